// Throughput of the CSS lexer, parser and minifier on the style sheets of real frameworks,
// one thread.
//
// Lex runs the lexer alone to the end; Parse pulls every grammar unit from the parser (lexer
// included) and touches its values, which is what the minifier builds on; Minify runs the
// whole minifier into a buffer::Writer the way the registry does. Lex and Parse rewrite at
// most a few bytes (lower-cased names) and run on one copy of each input; the minifier
// shortens values in place, so every Minify iteration starts from fresh copies, made while
// the timer is paused. The sheets
// cover both styles: unminified (bootstrap, bulma, foundation: indentation and comments) and
// minified (bootstrap.min: short tokens back to back). "all" runs the unminified frameworks of
// the corpus one after another, for one overall figure. MinifyMapped is the minifier with a
// source map, its JSON text built.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "lexkit/buffer/writer.h"
#include "lexkit/css/lex.h"
#include "lexkit/css/parse.h"
#include "squeeze/css/css.h"
#include "squeeze/registry/registry.h"

namespace {

const char* const kCorpus[] = {
    "bootstrap/dist/css/bootstrap.css",
    "bootstrap/dist/css/bootstrap.min.css",
    "bulma/css/bulma.css",
    "@fortawesome/fontawesome-free/css/all.css",
    "foundation-sites/dist/css/foundation.css",
    "animate.css/animate.css",
    "normalize.css/normalize.css",
};

// The files that bench/compare measures, for the "all" figure.
bool inCompareSet(const std::string& name) {
  return name.find(".min.") == std::string::npos;
}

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

using Files = std::vector<const quenzo::bench::CorpusFile*>;

void lex(benchmark::State& state, Files files) {
  std::vector<Input> inputs;
  size_t bytes = 0;
  for (auto* f : files) {
    inputs.emplace_back(f->data);
    bytes += f->data.size();
  }
  for (auto _ : state) {
    for (Input& in : inputs) {
      lexkit::css::Lexer l = lexkit::css::NewLexerBytes(in.span());
      size_t tokens = 0;
      while (l.Next().TokenType != lexkit::css::TokenType::ErrorToken) tokens++;
      benchmark::DoNotOptimize(tokens);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void parse(benchmark::State& state, Files files) {
  std::vector<Input> inputs;
  size_t bytes = 0;
  for (auto* f : files) {
    inputs.emplace_back(f->data);
    bytes += f->data.size();
  }
  for (auto _ : state) {
    for (Input& in : inputs) {
      lexkit::css::Parser p = lexkit::css::NewParserBytes(in.span(), false);
      size_t values = 0;
      for (;;) {
        lexkit::css::Unit u = p.Next();
        if (u.GrammarType == lexkit::css::GrammarType::ErrorGrammar) break;
        values += p.Values().size();
      }
      if (!(p.Err() == lexkit::ErrEOF)) state.SkipWithError(p.Err().Message().c_str());
      benchmark::DoNotOptimize(values);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// The minifier over every file each iteration, each on a fresh copy of its input (the run
// rewrites its array in place), copied outside the timed region; run(writer, input span, file)
// is one run.
template <class RunOne>
void minifyEach(benchmark::State& state, Files files, RunOne run) {
  std::vector<Input> inputs, work;
  size_t bytes = 0;
  for (auto* f : files) {
    inputs.emplace_back(f->data);
    work.emplace_back(f->data);
    bytes += f->data.size();
  }
  lexkit::buffer::Writer w(bytes);
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t i = 0; i < inputs.size(); i++) {
      std::memcpy(work[i].buf.data(), inputs[i].buf.data(), inputs[i].len);
    }
    state.ResumeTiming();
    for (size_t i = 0; i < inputs.size(); i++) {
      w.Reset();
      lexkit::Err err = run(w, work[i].span(), *files[i]);
      if (err) state.SkipWithError(err.Message().c_str());
      benchmark::DoNotOptimize(w.Bytes().ptr);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void minify(benchmark::State& state, Files files) {
  const squeeze::minify::M m = squeeze::NewRegistry();
  minifyEach(state, files, [&](lexkit::buffer::Writer& w, lexkit::Span in, const auto&) {
    return squeeze::css::Minify(m, w, in, nullptr);
  });
}

// The minifier with a source map: the same run with its segments noted, and the map's JSON
// text built from them, against the input as it came. (The registry's BytesMapped adds a copy
// of the input, which the run rewrites in place, as Bytes does.)
void minifyMapped(benchmark::State& state, Files files) {
  const squeeze::minify::M m = squeeze::NewRegistry();
  const squeeze::minify::MapSettings settings;
  minifyEach(state, files, [&](lexkit::buffer::Writer& w, lexkit::Span in, const auto& f) {
    const std::string_view pristine(reinterpret_cast<const char*>(f.data.data()), f.data.size());
    squeeze::minify::MapBuilder map(pristine, settings);
    lexkit::Err err = squeeze::css::DefaultMinifier.MinifyMapped(m, w, in, nullptr, map);
    std::string json = map.Finish();
    benchmark::DoNotOptimize(json.data());
    return err;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<quenzo::bench::CorpusFile> files;
  if (!quenzo::bench::ReadCorpus("css_bench", kCorpus, files)) return 1;
  Files all;
  for (const auto& f : files) {
    if (inCompareSet(f.name)) all.push_back(&f);
    benchmark::RegisterBenchmark(("CssLex/" + f.name).c_str(), lex, Files{&f});
    benchmark::RegisterBenchmark(("CssParse/" + f.name).c_str(), parse, Files{&f});
    benchmark::RegisterBenchmark(("CssMinify/" + f.name).c_str(), minify, Files{&f});
    benchmark::RegisterBenchmark(("CssMinifyMapped/" + f.name).c_str(), minifyMapped, Files{&f});
  }
  benchmark::RegisterBenchmark("CssLex/all", lex, all);
  benchmark::RegisterBenchmark("CssParse/all", parse, all);
  benchmark::RegisterBenchmark("CssMinify/all", minify, all);
  benchmark::RegisterBenchmark("CssMinifyMapped/all", minifyMapped, all);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
