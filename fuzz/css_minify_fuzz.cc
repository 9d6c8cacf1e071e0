// Fuzzes the CSS minifier over arbitrary bytes scanned in place, as a style sheet and as a
// style attribute.
//
// The input sits in an array with one spare byte holding a canary. Checked after every run:
//   - the minifier succeeds, or fails only with the parse error of input that ends inside a
//     selector (UnclosedSelector);
//   - the canary is back, whether the run succeeded or failed;
//   - the input given without room after it (copied, the canary never touched) and the
//     stream adapter (M::MinifyStream, a reader in, a plain io::Writer out) give the same bytes
//     and the same ending as the run in place;
//   - a writer that refuses the second half of the output ends the adapter's run with its own
//     error, having been given only the first half;
//   - the output of a run that succeeded minifies again, to the same bytes (see cutInBlock for
//     the one exception);
//   - the run with a source map (MinifyMapped) ends the same and writes the same bytes; its
//     segments come in output order, each at a byte of the output and sent to one of the
//     input, punctuation (":;{},") to the same byte; the map is built over them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/collect.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"
#include "squeeze/css/css.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "css_minify_fuzz: %s\n", what);
    std::abort();
  }
}

using fuzz::Collect;
using fuzz::Input;

bool allowed(const lexkit::Err& e) {
  return !e || e.Code() == lexkit::ErrorCode::UnclosedSelector;
}

const squeeze::minify::M& registry() {
  static const squeeze::minify::M m = [] {
    squeeze::minify::M r;
    r.AddFunc("text/css", squeeze::css::Minify);
    return r;
  }();
  return m;
}

// The one way in which a second run may differ: "t{e;;" -> "t{e;" -> "t{e" in a style
// attribute, "{(;;" -> "{(;" -> "{(" in a sheet. A declaration the parser cannot read is
// written back as it came, less the ';' that ends it; when the end of the input cuts it off
// inside a block ({}, () or []), the last ';' is the block's, yet it goes as well, and the
// next run leaves out what came before it. The browser drops that declaration whatever its
// block holds. So the second output may only lack ';' and blanks at the end of the first,
// which opens a block.
bool cutInBlock(const std::string& out, const std::string& again) {
  return again.size() < out.size() && out.starts_with(again) &&
         out.find_first_not_of("; \t\n\f\r", again.size()) == std::string::npos &&
         again.find_first_of("{([") != std::string::npos;
}

struct Run {
  lexkit::Err err;
  std::string out;
};

Run minify(const uint8_t* data, size_t size, const squeeze::minify::Params* params,
         bool inPlace = true) {
  Input in(data, size);
  lexkit::buffer::Writer w(size);
  Run run;
  run.err = squeeze::css::Minify(registry(), w, inPlace ? in.InPlace() : in.NoRoom(), params);
  check(in.CanaryBack(), "the sentinel's byte was not put back");
  run.out = std::string(w.Bytes().view());
  return run;
}

// A run of the stream adapter into c.
lexkit::Err minifyInto(Collect& c, const uint8_t* data, size_t size,
                       const squeeze::minify::Params* params) {
  Input in(data, size);
  lexkit::buffer::Reader r(in.InPlace());
  lexkit::Err err = registry().MinifyStream(params ? "text/css;inline=1" : "text/css", c, r);
  check(in.CanaryBack(), "the canary after the input changed");
  return err;
}

void one(const uint8_t* data, size_t size, const squeeze::minify::Params* params) {
  Run run = minify(data, size, params);
  check(allowed(run.err), "the minifier failed with an unexpected error");

  Run copied = minify(data, size, params, false);
  check(copied.err.Code() == run.err.Code(), "the run without room ends differently");
  Collect c;
  lexkit::Err err2 = minifyInto(c, data, size, params);
  check(err2.Code() == run.err.Code(), "the stream adapter ends differently");
  if (run.err) return;
  check(copied.out == run.out, "the run without room writes other bytes");
  check(c.got == run.out, "the stream adapter writes other bytes");

  {
    Input mapped(data, size);
    lexkit::buffer::Writer mw(size);
    const std::string_view came(reinterpret_cast<const char*>(data), size);
    squeeze::minify::SegmentList list(came);
    lexkit::Err merr =
        squeeze::css::DefaultMinifier.MinifyMapped(registry(), mw, mapped.InPlace(), params, list);
    check(mapped.CanaryBack(), "the mapped run did not put the sentinel's byte back");
    check(merr.Code() == run.err.Code(), "the mapped run ends differently");
    check(mw.Bytes().view() == run.out, "the mapped run writes other bytes");
    check(!list.early, "a segment reached the sink before the output that holds it");
    for (size_t k = 0; k < list.segments.size(); k++) {
      const squeeze::minify::Segment s = list.segments[k];
      check(k == 0 || s.out > list.segments[k - 1].out, "the segments are out of order");
      check(s.out < run.out.size() && s.in < size, "a segment lies outside its texts");
      const char c = run.out[s.out];
      check(std::string_view(":;{},").find(c) == std::string_view::npos || came[s.in] == c,
            "punctuation is sent to another byte");
    }
    std::string map = squeeze::minify::BuildSourceMap(came, run.out, list.segments, {});
    check(map.starts_with("{\"version\":3,") && map.ends_with("\"}"), "the map is cut");
  }

  if (!run.out.empty()) {
    Collect half(run.out.size() / 2);
    check(minifyInto(half, data, size, params) == half.refused,
          "a run whose writer refused bytes did not end with the writer's error");
    check(run.out.starts_with(half.got), "a run whose writer refused bytes wrote other bytes");
  }

  Run second = minify(reinterpret_cast<const uint8_t*>(run.out.data()), run.out.size(), params);
  check(!second.err, "the output does not minify again");
  check(second.out == run.out || cutInBlock(run.out, second.out),
        "the output minifies again to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(data, size, nullptr);
  const squeeze::minify::Params inlineParams{{"inline", "1"}};
  one(data, size, &inlineParams);
  return 0;
}
