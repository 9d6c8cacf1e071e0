// Fuzzes the CSS minifier over arbitrary bytes scanned in place, as a style sheet and as a
// style attribute.
//
// The input sits in an array with one spare byte holding a canary. Checked after every run:
//   - the minifier succeeds, or fails only with the parse error of input that ends inside a
//     selector ("unexpected ending in qualified rule, expected left brace token");
//   - the canary is back;
//   - the stream adapter (M::MinifyStream, a reader in and a plain io::Writer out) ends the same
//     way as the direct run, with the same bytes;
//   - the output of a run that succeeded minifies again without error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/collect.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"
#include "squeeze/css/css.h"

namespace {

using lexkit::Span;

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "css_minify_fuzz: %s\n", what);
    std::abort();
  }
}

using fuzz::Collect;

bool allowed(const lexkit::Err& e) {
  return !e || e.Code() == lexkit::ErrorCode::UnclosedSelector;
}

struct Run {
  lexkit::Err err;
  std::string out;
};

Run minify(const uint8_t* data, size_t size, const squeeze::minify::Params* params) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  lexkit::buffer::Writer w(size);
  Run run;
  run.err = squeeze::css::Minify(squeeze::minify::New(), w, Span::Prefix(buf, size), params);
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  run.out = std::string(w.Bytes().view());
  return run;
}

void one(const uint8_t* data, size_t size, const squeeze::minify::Params* params) {
  Run run = minify(data, size, params);
  check(allowed(run.err), "the minifier failed with an unexpected error");

  std::vector<uint8_t> again(data, data + size);
  lexkit::buffer::Reader r2(Span::Of(again));
  Collect c;
  static const squeeze::minify::M m = [] {
    squeeze::minify::M r;
    r.AddFunc("text/css", squeeze::css::Minify);
    return r;
  }();
  lexkit::Err err2 = m.MinifyStream(params ? "text/css; inline=1" : "text/css", c, r2);
  check(err2.Code() == run.err.Code(), "the stream adapter ends differently");
  if (!run.err) check(c.got == run.out, "the stream adapter's output differs");

  if (!run.err) {
    Run second = minify(reinterpret_cast<const uint8_t*>(run.out.data()), run.out.size(), params);
    check(!second.err, "the output does not minify again");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(data, size, nullptr);
  const squeeze::minify::Params inlineParams{{"inline", "1"}};
  one(data, size, &inlineParams);
  return 0;
}
