// Source maps (version 3): where each token of a minified output came from in its input.
//
// A minifier that writes maps (Minifier::MinifyMapped) reports one Segment per token it wrote
// to a SegmentSink: the byte offset where the token starts in the output and the byte offset
// where the token it came from starts in the input. MapBuilder, a sink, turns those byte
// offsets into the map's lines and columns as they come and writes the JSON text: a run hands
// its segments over once the output holds their tokens (the CSS run a chunk at a time, the
// JavaScript run at its end, from a list each thread keeps). The minifiers never count lines
// or columns themselves, so the rules below live here once:
//
//   lines    end at LF, CR, CR LF (one line end), U+2028 and U+2029, in CSS as in JavaScript:
//            the line terminators of JavaScript, which engines count anywhere in a script,
//            inside strings and comments too. For style sheets with LF or CR LF line ends,
//            which is nearly all, every reading agrees.
//   columns  count UTF-16 code units from the start of the line, as browsers and the source-map
//            package do: one per character, two for a character beyond U+FFFF. Bytes that are
//            not UTF-8 count as the browser's decoder reads them: one U+FFFD for each maximal
//            ill-formed sequence.
//   names    stays empty: nothing is renamed.
//
// Segments come in the order of their output offsets; two at the same output offset keep the
// first. The map has one source, named by MapSettings::source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace squeeze::minify {

// Offsets of 32 bits keep the segments of a run small (a map's input is at most
// kMaxMappedInput bytes, and a minified output is never much longer than its input).
struct Segment {
  uint32_t out;  // where a token starts in the output
  uint32_t in;   // where the token it came from starts in the input
};
inline constexpr size_t kMaxMappedInput = size_t(1) << 31;

struct MapSettings {
  std::string file;             // "file", the name of the output; empty leaves it out
  std::string source = "<input>";  // the one entry of "sources", a URL relative to the map
  bool sourcesContent = false;  // the input's text goes into "sourcesContent"
};

// What a mapped run reports to: its segments in output order, each after an Output call that
// shows the output as far as the segment's start (a run may report as it goes, a chunk at a
// time).
class SegmentSink {
 public:
  virtual ~SegmentSink() = default;
  // The run's input as it came, before the run rewrote it in place: what the map counts in.
  virtual std::string_view Input() const = 0;
  // What the run has appended to its writer so far, longer at each call; valid until the next
  // call or the end of the run.
  virtual void Output(std::string_view out) = 0;
  virtual void Add(Segment s) = 0;
};

// A sink that keeps the segments, for tests, and notes a segment that came before the output
// that holds its start.
class SegmentList final : public SegmentSink {
 public:
  explicit SegmentList(std::string_view input) : input_(input) {}
  std::string_view Input() const override { return input_; }
  void Output(std::string_view out) override { shown_ = out.size(); }
  void Add(Segment s) override {
    early |= s.out > shown_;
    segments.push_back(s);
  }
  // Each segment as "token@offset": its text in out (up to the next segment, with any of the
  // bytes in `blanks` at its end left out) and the input offset it sends that text to.
  std::vector<std::string> Texts(std::string_view out, std::string_view blanks) const {
    std::vector<std::string> texts;
    for (size_t k = 0; k < segments.size(); k++) {
      const size_t end = k + 1 < segments.size() ? segments[k + 1].out : out.size();
      std::string_view text = out.substr(segments[k].out, end - segments[k].out);
      while (!text.empty() && blanks.find(text.back()) != std::string_view::npos)
        text.remove_suffix(1);
      texts.push_back(std::string(text) + "@" + std::to_string(segments[k].in));
    }
    return texts;
  }

  std::vector<Segment> segments;
  bool early = false;

 private:
  std::string_view input_;
  size_t shown_ = 0;
};

// Line and column (both from 0, the column in UTF-16 code units) of byte offsets into a text,
// by the rules above. Offsets may come in any order; ascending ones cost a walk over the bytes
// between them, one that goes back at most a walk from the nearest earlier mark (one every
// 64 bytes or so of the text walked).
class Positions {
 public:
  struct At {
    uint32_t line;
    uint32_t column;
  };
  explicit Positions(std::string_view text = {});
  // The same text, grown at its end.
  void Grow(std::string_view longer) {
    s_ = longer;
    special_ = nextSpecial(cur_.off);
  }
  At Of(size_t offset) {
    if (offset >= cur_.off && offset < special_) [[likely]] {
      // Nothing but plain ASCII between: one column a byte.
      cur_.column += uint32_t(offset - cur_.off);
      cur_.off = offset;
      return {cur_.line, cur_.column};
    }
    return slow(offset);
  }

 private:
  At slow(size_t offset);
  size_t nextSpecial(size_t from) const;
  struct Mark {
    size_t off;
    uint32_t line;
    uint32_t column;
  };
  Mark walk(Mark from, size_t to) const;

  std::string_view s_;
  Mark cur_{0, 0, 0};
  size_t special_ = 0;        // the first byte at or after cur_ that is not plain ASCII
  std::vector<Mark> marks_;  // ascending; where walks forward stopped, at least 64 bytes apart
  size_t lastMark_ = 0;      // the offset of the last mark
};

// The sink that writes the map: the JSON text up to the mappings at once, each segment as it
// comes, the rest at Finish.
class MapBuilder final : public SegmentSink {
 public:
  MapBuilder(std::string_view input, const MapSettings& settings);
  std::string_view Input() const override { return input_; }
  void Output(std::string_view out) override;
  // Inline (below), for a run that calls it on a MapBuilder it knows to be one.
  void Add(Segment s) override;
  // The JSON text; the builder is done.
  std::string Finish();

 private:
  void grow(size_t need);
  std::string_view input_;
  std::string json_;
  size_t at_ = 0;  // the end of what is written in json_ (its size is room)
  Positions in_, out_;
  uint32_t line_ = 0, last_ = 0;
  int64_t column_ = 0, srcLine_ = 0, srcColumn_ = 0;
  bool lineStart_ = true, any_ = false, sized_ = false;
};

namespace detail {

inline constexpr char kBase64[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A signed number in base64 VLQ: the sign in the lowest bit, five bits a digit, lowest first.
inline char* vlq(char* o, int64_t v) {
  uint64_t u = v < 0 ? (uint64_t(-v) << 1) | 1 : uint64_t(v) << 1;
  while (u >= 32) {
    *o++ = kBase64[(u & 31) | 32];
    u >>= 5;
  }
  *o++ = kBase64[u];
  return o;
}

}  // namespace detail

inline void MapBuilder::Add(Segment s) {
  if (any_ && s.out <= last_) return;
  any_ = true;
  last_ = s.out;
  const Positions::At g = out_.Of(s.out);
  const Positions::At o = in_.Of(s.in);
  // At most a ';' per line, a ',' and four numbers of up to seven digits.
  const size_t need = size_t(g.line - line_) + 1 + 4 * 7;
  if (json_.size() - at_ < need) [[unlikely]]
    grow(need);
  char* c = json_.data() + at_;
  for (; line_ < g.line; line_++) {
    *c++ = ';';
    column_ = 0;
    lineStart_ = true;
  }
  if (!lineStart_) *c++ = ',';
  lineStart_ = false;
  c = detail::vlq(c, int64_t(g.column) - column_);
  *c++ = 'A';  // the one source, index 0 throughout
  c = detail::vlq(c, int64_t(o.line) - srcLine_);
  c = detail::vlq(c, int64_t(o.column) - srcColumn_);
  at_ = size_t(c - json_.data());
  column_ = g.column;
  srcLine_ = o.line;
  srcColumn_ = o.column;
}

// The JSON text of the map from input to output, from a list of segments.
std::string BuildSourceMap(std::string_view input, std::string_view output,
                           std::span<const Segment> segments, const MapSettings& settings);

// The map as a data URL ("data:application/json;charset=utf-8;base64,..."), for a map that
// travels inside its output.
std::string SourceMapDataURL(std::string_view json);

// A file name or relative path as a URL path: bytes other than letters, digits, '/' and
// "-._~!$&'()*+,;=@" percent-encoded, so that "#", "?", "%", ":" and spaces stay part of the
// name.
std::string EncodeURLPath(std::string_view path);

}  // namespace squeeze::minify
