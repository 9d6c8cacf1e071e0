// Registry lookup, the Bytes convenience wrapper and the stream adapter.
//
// Bytes is the entry point of the proxy: it must hand back the body exactly as fetched when a
// minifier fails. Minifiers rewrite the array they scan (the input buffer's sentinel, lower-
// cased names, shortened numbers), so Bytes never lets them see the caller's array: it copies
// the input into an array of its own with one spare byte, where the sentinel can go without a
// second copy. MinifyStream reads its stream into such an array in the first place.
#include "squeeze/minify/minify.h"

#include <re2/re2.h>

#include <cstring>

namespace squeeze::minify {

const Err ErrNotExist =
    lexkit::TextErr(lexkit::ErrorCode::NoMinifier, "minifier does not exist for mimetype");

const Err ErrNoSourceMap =
    lexkit::TextErr(lexkit::ErrorCode::NoSourceMap, "no source maps for this language");

Err Minifier::MinifyMapped(const M&, Writer&, Span, const Params*, SegmentSink&) const {
  return ErrNoSourceMap;
}

M::M() = default;
M::~M() = default;

void M::AddFunc(std::string mimetype, MinifierFunc f) {
  literal[std::move(mimetype)] = std::make_shared<MinifierFunc>(std::move(f));
}

void M::Add(std::string mimetype, std::shared_ptr<const Minifier> minifier) {
  literal[std::move(mimetype)] = std::move(minifier);
}

Err M::AddFuncRegexp(std::string_view expr, MinifierFunc f) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<RE2>(re2::StringPiece(expr.data(), expr.size()), opts);
  if (!re->ok()) {
    return lexkit::TextErr(lexkit::ErrorCode::BadPattern, "bad media type pattern: " + re->error());
  }
  pattern.push_back({std::move(re), std::make_shared<MinifierFunc>(std::move(f))});
  return Err();
}

const Minifier* M::find(std::string_view mimetype) const {
  if (auto it = literal.find(std::string(mimetype)); it != literal.end()) return it->second.get();
  for (const patternMinifier& p : pattern) {
    if (RE2::PartialMatch(re2::StringPiece(mimetype.data(), mimetype.size()), *p.pattern)) {
      return p.minifier.get();
    }
  }
  return nullptr;
}

Err M::MinifyMimetype(Span mimetype, Writer& w, Span in, const Params* params) const {
  const Minifier* mf = find(mimetype.view());
  if (mf == nullptr) return ErrNotExist;
  return mf->Minify(*this, w, in, params);
}

Err M::Minify(std::string_view mediatype, Writer& w, Span in) const {
  lexkit::MediatypeResult mt = lexkit::Mediatype(lexkit::ReadOnlySpan(mediatype));
  return MinifyMimetype(mt.mimetype, w, in, mt.params ? &*mt.params : nullptr);
}

BytesResult M::Bytes(std::string_view mediatype, Span v) const {
  std::vector<uint8_t> work(v.len + 1);
  if (v.len > 0) std::memcpy(work.data(), v.ptr, v.len);
  Writer out(v.len);
  Err err = Minify(mediatype, out, Span::Prefix(work, v.len));
  if (err) return {v.vec(), err};
  return {out.Take(), Err()};
}

MappedResult M::BytesMapped(std::string_view mediatype, std::string_view v,
                           const MapSettings& settings) const {
  lexkit::MediatypeResult mt = lexkit::Mediatype(lexkit::ReadOnlySpan(mediatype));
  const Minifier* mf = find(mt.mimetype.view());
  if (mf == nullptr) return {lexkit::ToBytes(v), "", ErrNotExist};
  if (v.size() >= kMaxMappedInput) {
    return {lexkit::ToBytes(v), "", lexkit::TextErr("input too large for a source map (2 GiB at most)")};
  }
  // The minifier rewrites its array in place; v stays as it came, for the map to count in.
  std::vector<uint8_t> work;
  work.reserve(v.size() + 1);
  work.assign(v.begin(), v.end());
  work.push_back(0);
  Writer out(v.size());
  MapBuilder map(v, settings);
  Err err = mf->MinifyMapped(*this, out, Span::Prefix(work, v.size()),
                             mt.params ? &*mt.params : nullptr, map);
  if (err) return {lexkit::ToBytes(v), "", err};
  std::string json = map.Finish();
  return {out.Take(), std::move(json), Err()};
}

Err M::MinifyStream(std::string_view mediatype, lexkit::io::Writer& w,
                    lexkit::io::Reader& r) const {
  lexkit::io::ReadAllResult all = lexkit::io::ReadAll(r);
  if (all.err) return all.err;
  const size_t n = all.data.size();
  all.data.push_back(0);  // the spare byte for the sentinel
  Writer out(n);
  if (Err err = Minify(mediatype, out, Span::Prefix(all.data, n))) return err;
  lexkit::io::WriteResult res = w.Write(out.Bytes());
  if (res.err) return res.err;
  if (res.n != out.Len()) return lexkit::io::ErrShortWrite;
  return Err();
}

}  // namespace squeeze::minify
