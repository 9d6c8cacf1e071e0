// Source maps (version 3): where each token of a minified output came from in its input.
//
// A minifier that writes maps (Minifier::MinifyMapped) reports one Segment per token it wrote:
// the byte offset where the token starts in the output and the byte offset where the token it
// came from starts in the input. BuildSourceMap turns those byte offsets into the map's lines
// and columns and writes the JSON text. The minifiers never count lines or columns themselves,
// so the rules below live here once:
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
// Segments must come in the order of their output offsets; two at the same output offset keep
// the first. The map has one source, named by MapSettings::source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace squeeze::minify {

struct Segment {
  size_t out;  // where a token starts in the output
  size_t in;   // where the token it came from starts in the input
};

struct MapSettings {
  std::string file;             // "file", the name of the output; empty leaves it out
  std::string source = "<input>";  // the one entry of "sources", a URL relative to the map
  bool sourcesContent = false;  // the input's text goes into "sourcesContent"
};

// The JSON text of the map from input to output.
std::string BuildSourceMap(std::string_view input, std::string_view output,
                           std::span<const Segment> segments, const MapSettings& settings);

// The map as a data URL ("data:application/json;charset=utf-8;base64,..."), for a map that
// travels inside its output.
std::string SourceMapDataURL(std::string_view json);

// A file name or relative path as a URL path: bytes other than letters, digits, '/' and
// "-._~!$&'()*+,;=@" percent-encoded, so that "#", "?", "%", ":" and spaces stay part of the
// name.
std::string EncodeURLPath(std::string_view path);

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
  explicit Positions(std::string_view text) : s_(text) {}
  At Of(size_t offset);

 private:
  struct Mark {
    size_t off;
    uint32_t line;
    uint32_t column;
  };
  Mark walk(Mark from, size_t to) const;

  std::string_view s_;
  Mark cur_{0, 0, 0};
  std::vector<Mark> marks_;  // ascending; where walks forward stopped, at least kMarkGap apart
};

}  // namespace squeeze::minify
