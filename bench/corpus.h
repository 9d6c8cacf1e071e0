// Locating the benchmark corpus: real library files from the npm packages that
// scripts/setup-tools installs outside the repository (QUENZO_TOOLS, default
// ~/.cache/quenzo/tools). Shared by the language benchmarks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quenzo::bench {

// The tools folder: $QUENZO_TOOLS, or ~/.cache/quenzo/tools.
inline std::string ToolsDir() {
  if (const char* d = std::getenv("QUENZO_TOOLS"); d && *d) return d;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : ".") + "/.cache/quenzo/tools";
}

struct CorpusFile {
  std::string name;           // the path under node_modules, e.g. "jquery/dist/jquery.js"
  std::vector<uint8_t> data;  // empty when the file could not be read
};

// Reads node_modules/<rel> of the tools folder.
inline CorpusFile ReadCorpusFile(const std::string& rel) {
  CorpusFile f{rel, {}};
  std::ifstream in(ToolsDir() + "/node_modules/" + rel, std::ios::binary);
  if (in) f.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return f;
}

// Reads every file of `rels` into `files`; says which one is missing, under `program`'s name,
// and returns false when one cannot be read.
template <size_t N>
bool ReadCorpus(const char* program, const char* const (&rels)[N], std::vector<CorpusFile>& files) {
  for (const char* rel : rels) {
    files.push_back(ReadCorpusFile(rel));
    if (files.back().data.empty()) {
      std::fprintf(stderr, "%s: cannot read %s under %s (run scripts/setup-tools)\n", program, rel,
                   ToolsDir().c_str());
      return false;
    }
  }
  return true;
}

}  // namespace quenzo::bench
