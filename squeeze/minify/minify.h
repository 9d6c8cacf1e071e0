// The minifier registry: media type -> minifier, and the one way to run a minifier.
//
// The contract of every minifier: it takes its whole input as one byte span with a spare byte
// of room after the data (Span.cap > Span.len: the input buffer's sentinel goes there and is
// put back on every way out; without it the input is copied once), appends its output to a
// buffer::Writer, and returns an error value. It may rewrite the input bytes it scans
// (lower-cased names, shortened numbers), so every run gets an array of its own. It receives
// the registry that called it, so that content of another language embedded in its input (a
// style element in HTML, a data URI in CSS) goes back through the registry to the right
// minifier.
//
// Callers that hold a stream rather than an array use the one adapter at the edge,
// MinifyStream; nothing inside a minifier reads or writes a stream.
//
// Lookup is by exact media type first (case-sensitive: "Text/CSS" is not "text/css"), then
// through the pattern entries in the order they were added. A registry is filled at start-up
// and only read afterwards, so any number of tasks may run minifiers through it at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "lexkit/common.h"
#include "lexkit/err.h"
#include "lexkit/io.h"
#include "lexkit/span.h"
#include "squeeze/minify/sourcemap.h"

namespace re2 {
class RE2;
}

namespace squeeze::minify {

using lexkit::Err;
using lexkit::Span;
using Writer = lexkit::buffer::Writer;
// The parameters of a media type ("inline" -> "1"), or absent.
using Params = lexkit::Params;

class M;

class Minifier {
 public:
  virtual ~Minifier() = default;
  // Minifies `in` into w (appending to what w holds). On failure whatever was appended is to be
  // discarded. The bytes of `in` may be rewritten; the spare byte after them is put back.
  virtual Err Minify(const M& m, Writer& w, Span in, const Params* params) const = 0;
  // Minifies as Minify does, writing the same bytes, and reports to `sink` one Segment for
  // every token written, in output order (after sink.Begin with the whole output): where it
  // starts in the output (counted from where w stood at the call) and where the token it came
  // from starts in `in`. The minifiers of languages without source maps keep this default,
  // which returns ErrNoSourceMap with nothing written.
  virtual Err MinifyMapped(const M& m, Writer& w, Span in, const Params* params,
                           SegmentSink& sink) const;
};

// A plain function as a Minifier: Minify calls it with its arguments unchanged.
using MinifierFuncType = Err(const M& m, Writer& w, Span in, const Params* params);
class MinifierFunc final : public Minifier {
 public:
  // Implicit, so that a plain function can be registered as it is.
  template <class F>
    requires std::is_invocable_r_v<Err, F, const M&, Writer&, Span, const Params*>
  MinifierFunc(F f) : f_(std::move(f)) {}  // NOLINT(google-explicit-constructor)
  Err Minify(const M& m, Writer& w, Span in, const Params* params) const override {
    return f_(m, w, in, params);
  }

 private:
  std::function<MinifierFuncType> f_;
};

// "minifier does not exist for mimetype", code NoMinifier.
extern const Err ErrNotExist;
// "no source maps for this language", code NoSourceMap.
extern const Err ErrNoSourceMap;

struct patternMinifier {
  std::shared_ptr<re2::RE2> pattern;
  std::shared_ptr<const Minifier> minifier;
};

struct BytesResult {
  std::vector<uint8_t> out;
  Err err;
};

struct MappedResult {
  std::vector<uint8_t> out;
  std::string map;  // the source map's JSON text; empty on failure
  Err err;
};

class M {
 public:
  M();
  ~M();

  // Stores f under exactly this media type, replacing an earlier entry of the same text.
  void AddFunc(std::string mimetype, MinifierFunc f);
  void Add(std::string mimetype, std::shared_ptr<const Minifier> minifier);
  // Adds a pattern entry, tried after the exact entries, in the order added. The expression
  // matches anywhere in the media type unless it anchors itself. Fails (BadPattern) for a bad
  // expression.
  Err AddFuncRegexp(std::string_view pattern, MinifierFunc f);

  // True when a minifier would run for this bare media type.
  bool Has(std::string_view mimetype) const { return find(mimetype) != nullptr; }

  // Runs the minifier for a bare media type over `in` (a spare byte after the data, see the
  // top of this file); ErrNotExist, with nothing read or written, when there is none.
  Err MinifyMimetype(Span mimetype, Writer& w, Span in, const Params* params) const;
  Err MinifyMimetype(std::string_view mimetype, Writer& w, Span in, const Params* params) const {
    return MinifyMimetype(lexkit::ReadOnlySpan(mimetype), w, in, params);
  }
  // Splits "type/subtype; name=value" into the bare type and its parameters, then runs it.
  Err Minify(std::string_view mediatype, Writer& w, Span in) const;

  // Minifies v under the media type and returns the output. v itself is never changed: the
  // minifier runs on a private copy, so on failure the result holds exactly the bytes of v.
  BytesResult Bytes(std::string_view mediatype, Span v) const;
  BytesResult Bytes(std::string_view mediatype, std::string_view v) const {
    return Bytes(mediatype, lexkit::ReadOnlySpan(v));
  }
  // Bytes with a source map from v to the output (MinifyMapped, BuildSourceMap). v is never
  // changed, and it is what the map's lines and columns count in. On failure the result holds
  // exactly the bytes of v and no map; ErrNoSourceMap when the minifier writes no maps.
  MappedResult BytesMapped(std::string_view mediatype, std::string_view v,
                           const MapSettings& settings) const;

  // The adapter for streams: reads r to its end into an array with a spare byte, minifies it
  // as Minify does, and hands the whole output to w in one Write. A failure to read (the
  // reader's error, or ErrNoProgress) or to minify comes back with nothing written; a failure
  // to write comes back as w's error, or ErrShortWrite when w took fewer bytes without one.
  Err MinifyStream(std::string_view mediatype, lexkit::io::Writer& w, lexkit::io::Reader& r) const;

 private:
  const Minifier* find(std::string_view mimetype) const;

  std::unordered_map<std::string, std::shared_ptr<const Minifier>> literal;
  std::vector<patternMinifier> pattern;
};

// A new registry with no entries.
inline M New() { return M(); }

}  // namespace squeeze::minify
