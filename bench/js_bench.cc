// Throughput of the JavaScript lexer and minifier on real libraries, one thread.
//
// Each corpus file is benchmarked twice: Lex runs the lexer alone to the end (the floor of the
// minifier's cost), Minify runs the whole minifier into a buffer::Writer the way the registry
// does. Input and writer are set up outside the timed loop; the writer keeps its
// capacity between iterations, so the loop allocates nothing. Both unminified and minified
// builds are included: the first are dominated by whitespace and comments, the second by short
// tokens. "all" runs the files one after another, for one overall figure. MinifyMapped is the
// same with a source map, its JSON text built.
//
// The minifier collapses important comments in place, so iterations after the first see the
// collapsed form; those comments are a few hundred bytes and do not move the figure.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "lexkit/buffer/writer.h"
#include "lexkit/js/lex.h"
#include "squeeze/js/js.h"
#include "squeeze/registry/registry.h"

namespace {

const char* const kCorpus[] = {
    "jquery/dist/jquery.js",
    "jquery/dist/jquery.min.js",
    "lodash/lodash.js",
    "d3/dist/d3.js",
    "d3/dist/d3.min.js",
    "three/build/three.module.js",
    "three/build/three.module.min.js",
    "echarts/dist/echarts.js",
    "echarts/dist/echarts.min.js",
    "chart.js/dist/chart.umd.js",
    "moment/moment.js",
    "bootstrap/dist/js/bootstrap.js",
};

// An input with one spare byte after it, so the lexer scans it in place as it does for the
// registry's private copy.
struct Input {
  std::vector<uint8_t> buf;
  size_t len;
  explicit Input(const std::vector<uint8_t>& data) : buf(data), len(data.size()) {
    buf.push_back(' ');
  }
  lexkit::Span span() { return lexkit::Span::Prefix(buf, len); }
};

void lex(benchmark::State& state, std::vector<const quenzo::bench::CorpusFile*> files) {
  std::vector<Input> inputs;
  size_t bytes = 0;
  for (auto* f : files) {
    inputs.emplace_back(f->data);
    bytes += f->data.size();
  }
  for (auto _ : state) {
    for (Input& in : inputs) {
      lexkit::js::Lexer l = lexkit::js::NewLexerBytes(in.span());
      size_t tokens = 0;
      while (l.Next().type != lexkit::js::TokenType::ErrorToken) tokens++;
      benchmark::DoNotOptimize(tokens);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The minifier over every file each iteration; run(writer, input span, file) is one run. The
// JavaScript run changes its input only inside important comments, and the inputs are not
// copied afresh between iterations.
template <class RunOne>
void minifyEach(benchmark::State& state, const std::vector<const quenzo::bench::CorpusFile*>& files,
                RunOne run) {
  std::vector<Input> inputs;
  size_t bytes = 0;
  for (auto* f : files) {
    inputs.emplace_back(f->data);
    bytes += f->data.size();
  }
  lexkit::buffer::Writer w(bytes);
  for (auto _ : state) {
    for (size_t i = 0; i < inputs.size(); i++) {
      w.Reset();
      lexkit::Err err = run(w, inputs[i].span(), *files[i]);
      if (err) state.SkipWithError(err.Message().c_str());
      benchmark::DoNotOptimize(w.Bytes().ptr);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void minify(benchmark::State& state, std::vector<const quenzo::bench::CorpusFile*> files) {
  const squeeze::minify::M m = squeeze::NewRegistry();
  minifyEach(state, files, [&](lexkit::buffer::Writer& w, lexkit::Span in, const auto&) {
    return squeeze::js::Minify(m, w, in, nullptr);
  });
}

// The minifier with a source map: the same run with its segments noted, and the map's JSON
// text built from them, against the input as it came. (The registry's BytesMapped adds a copy
// of the input, which the run rewrites in place, as Bytes does.)
void minifyMapped(benchmark::State& state, std::vector<const quenzo::bench::CorpusFile*> files) {
  const squeeze::minify::M m = squeeze::NewRegistry();
  const squeeze::minify::MapSettings settings;
  minifyEach(state, files,
             [&](lexkit::buffer::Writer& w, lexkit::Span in, const quenzo::bench::CorpusFile& f) {
               const std::string_view pristine(reinterpret_cast<const char*>(f.data.data()),
                                               f.data.size());
               squeeze::minify::MapBuilder map(pristine, settings);
               lexkit::Err err = squeeze::js::DefaultMinifier.MinifyMapped(m, w, in, nullptr, map);
               std::string json = map.Finish();
               benchmark::DoNotOptimize(json.data());
               return err;
             });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<quenzo::bench::CorpusFile> files;
  if (!quenzo::bench::ReadCorpus("js_bench", kCorpus, files)) return 1;
  std::vector<const quenzo::bench::CorpusFile*> all;
  for (const auto& f : files) {
    all.push_back(&f);
    benchmark::RegisterBenchmark(("JsLex/" + f.name).c_str(), lex,
                                 std::vector<const quenzo::bench::CorpusFile*>{&f});
    benchmark::RegisterBenchmark(("JsMinify/" + f.name).c_str(), minify,
                                 std::vector<const quenzo::bench::CorpusFile*>{&f});
    benchmark::RegisterBenchmark(("JsMinifyMapped/" + f.name).c_str(), minifyMapped,
                                 std::vector<const quenzo::bench::CorpusFile*>{&f});
  }
  benchmark::RegisterBenchmark("JsLex/all", lex, all);
  benchmark::RegisterBenchmark("JsMinify/all", minify, all);
  benchmark::RegisterBenchmark("JsMinifyMapped/all", minifyMapped, all);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
