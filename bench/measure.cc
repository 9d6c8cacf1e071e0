// squeeze-measure: our side of bench/compare.
//
// Minifies a set of files of one kind in-process, the way the peers are measured: one warm-up
// pass over every file, then whole passes until the time is up, and reports the throughput
// as JSON on standard output. Each run gets a fresh copy of its input (minifiers may rewrite
// the bytes they scan), made outside the timed region; outputs of the last pass are written
// to a directory so that the caller can compare sizes and compressed sizes.
//
//   squeeze-measure --type js --seconds 2 --out DIR FILE...
// Exit status 3 means that no minifier for the kind is built in.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "squeeze/registry/registry.h"

namespace {

// A language's name or alias, or a media type ("js", "text/css"); anything else as written.
std::string mediatype(const std::string& kind) {
  const squeeze::Language* l = squeeze::LanguageOfType(kind);
  return l ? std::string(l->mediatype) : kind;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind, outDir;
  double seconds = 2;
  std::vector<std::string> files;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--type" && i + 1 < argc) kind = argv[++i];
    else if (a == "--seconds" && i + 1 < argc) seconds = std::stod(argv[++i]);
    else if (a == "--out" && i + 1 < argc) outDir = argv[++i];
    else files.push_back(a);
  }
  if (kind.empty() || files.empty()) {
    std::cerr << "usage: squeeze-measure --type KIND [--seconds S] [--out DIR] FILE...\n";
    return 2;
  }
  const std::string mt = mediatype(kind);
  squeeze::minify::M m = squeeze::NewRegistry();
  if (!m.Has(mt)) {
    std::cerr << "squeeze-measure: no minifier for " << mt << "\n";
    return 3;
  }

  struct Input {
    std::string name;
    std::vector<uint8_t> data;
    std::vector<uint8_t> work;  // the copy a run may rewrite, one byte longer for the sentinel
    size_t outSize = 0;
  };
  std::vector<Input> inputs;
  size_t total = 0;
  for (const std::string& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::cerr << "squeeze-measure: cannot read " << f << "\n";
      return 1;
    }
    Input x{std::filesystem::path(f).filename().string(),
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), {}, 0};
    x.work.resize(x.data.size() + 1);
    total += x.data.size();
    inputs.push_back(std::move(x));
  }
  size_t maxSize = 0;
  for (const Input& x : inputs) maxSize = std::max(maxSize, x.data.size());
  lexkit::buffer::Writer w(maxSize);

  using clock = std::chrono::steady_clock;
  auto pass = [&](bool keep) -> double {
    double spent = 0;
    for (Input& x : inputs) {
      std::copy(x.data.begin(), x.data.end(), x.work.begin());
      w.Reset();
      const lexkit::Span in = lexkit::Span::Prefix(x.work, x.data.size());
      auto t0 = clock::now();
      lexkit::Err err = m.MinifyMimetype(mt, w, in, nullptr);
      spent += std::chrono::duration<double>(clock::now() - t0).count();
      if (err) {
        std::cerr << "squeeze-measure: " << x.name << ": " << err.Message() << "\n";
        std::exit(1);
      }
      x.outSize = w.Len();
      if (keep && !outDir.empty()) {
        std::filesystem::create_directories(outDir);
        std::ofstream o(outDir + "/" + x.name, std::ios::binary);
        o.write(reinterpret_cast<const char*>(w.Bytes().ptr), std::streamsize(w.Len()));
      }
    }
    return spent;
  };

  pass(true);  // warm-up, and the outputs
  double spent = 0;
  int passes = 0;
  while (spent < seconds || passes < 3) {
    spent += pass(false);
    passes++;
  }

  std::printf("{\"bytes\":%zu,\"passes\":%d,\"seconds\":%.6f,\"files\":[", total, passes, spent);
  for (size_t i = 0; i < inputs.size(); i++) {
    std::printf("%s{\"name\":\"%s\",\"in\":%zu,\"out\":%zu}", i ? "," : "",
                inputs[i].name.c_str(), inputs[i].data.size(), inputs[i].outSize);
  }
  std::printf("]}\n");
  return 0;
}
