// Throughput of the HTML lexer and minifier on real pages, one thread.
//
// The pages are the manuals of the corpus (scripts/setup-corpus installs them under
// QUENZO_CORPUS, default ~/.cache/quenzo/corpus/html): Python's, PostgreSQL's and Git's
// largest pages, text-heavy with dense inline markup. Lex runs the lexer alone to the end;
// Minify runs the whole minifier through the registry (style and script content included)
// into a buffer::Writer that keeps its capacity, and copies the page afresh before each run
// (outside the timed region), since the minifier rewrites the array it scans. "all" runs
// every page one after another, for one overall figure. The lexer lower-cases names in place,
// so lexing iterations after the first see lower-cased names; that changes no token.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "lexkit/html/lex.h"
#include "squeeze/registry/registry.h"

namespace {

struct Page {
  std::string name;
  std::vector<uint8_t> buf;  // the page and one spare byte
  size_t len;
  lexkit::Span span() { return lexkit::Span::Prefix(buf, len); }
};

std::filesystem::path corpusDir() {
  if (const char* d = std::getenv("QUENZO_CORPUS"); d && *d)
    return std::filesystem::path(d) / "html";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".cache/quenzo/corpus/html";
}

std::vector<Page> pages;

void lex(benchmark::State& state, std::vector<Page*> set) {
  size_t bytes = 0;
  for (Page* p : set) bytes += p->len;
  for (auto _ : state) {
    for (Page* p : set) {
      lexkit::html::Lexer l = lexkit::html::NewLexerBytes(p->span());
      size_t tokens = 0;
      while (l.Next().type != lexkit::html::TokenType::ErrorToken) tokens++;
      benchmark::DoNotOptimize(tokens);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void minify(benchmark::State& state, std::vector<Page*> set) {
  size_t bytes = 0, most = 0;
  for (Page* p : set) {
    bytes += p->len;
    most = std::max(most, p->buf.size());
  }
  const squeeze::minify::M m = squeeze::NewRegistry();
  lexkit::buffer::Writer w(most);
  std::vector<uint8_t> work(most);
  for (auto _ : state) {
    for (Page* p : set) {
      state.PauseTiming();
      std::copy(p->buf.begin(), p->buf.end(), work.begin());
      w.Reset();
      state.ResumeTiming();
      const lexkit::Span in = lexkit::Span::Prefix(work, p->len);
      lexkit::Err err = m.MinifyMimetype("text/html", w, in, nullptr);
      if (err) state.SkipWithError(err.Message().c_str());
      benchmark::DoNotOptimize(w.Bytes().ptr);
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = corpusDir();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::ifstream in(e.path(), std::ios::binary);
    Page p{e.path().filename().string(),
           std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), 0};
    p.len = p.buf.size();
    p.buf.push_back(' ');
    pages.push_back(std::move(p));
  }
  if (pages.empty()) {
    std::fprintf(stderr, "html_bench: no pages under %s (run scripts/setup-corpus)\n", dir.c_str());
    return 1;
  }
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.name < b.name; });
  std::vector<Page*> all;
  for (Page& p : pages) {
    all.push_back(&p);
    benchmark::RegisterBenchmark(("HtmlLex/" + p.name).c_str(), lex, std::vector<Page*>{&p});
    benchmark::RegisterBenchmark(("HtmlMinify/" + p.name).c_str(), minify, std::vector<Page*>{&p});
  }
  benchmark::RegisterBenchmark("HtmlLex/all", lex, all);
  benchmark::RegisterBenchmark("HtmlMinify/all", minify, all);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
