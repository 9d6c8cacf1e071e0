// genhash: writes a language's keyword table for the lexers.
//
// Input: a word list (one keyword per line, '#' starts a comment line), a seed and a slot
// count. Output: hash.h and hash.cc with
//   - the packed keyword text: every keyword stored once, laid end to end so that the end of
//     one overlaps the start of the next where they agree (a keyword that occurs inside
//     another is not stored again);
//   - a named constant per keyword, its Hash: offset in the packed text × 256 + length, so
//     every Hash is non-zero and 0 can mean "not a keyword";
//   - Hash_table: `slots` entries, each keyword placed at one of its two probe slots,
//     h % slots or (h >> 16) % slots, where h is the 32-bit FNV-1a hash of the keyword's bytes
//     started from the seed instead of the usual offset basis.
//
// Placement is cuckoo insertion: a keyword whose two slots are taken evicts one occupant, which
// moves to its other slot, and so on. If the given seed cannot place every keyword within a
// bounded number of evictions, the next seed from a fixed sequence is tried, so the output is
// a function of the inputs alone and the build is reproducible.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string words, wordsName, ns, include, outDir;
  uint32_t seed = 0;
  uint32_t slots = 0;
};

uint32_t fnv(uint32_t h, const std::string& s) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// The name of a keyword's constant: its '-'-separated words, each begun with an upper-case
// letter, joined by '_', a leading '-' dropped ("-ms-filter" -> Ms_Filter, "z-index" -> Z_Index).
std::string constantName(const std::string& w) {
  std::string out;
  bool startWord = true;
  for (size_t i = 0; i < w.size(); i++) {
    char c = w[i];
    if (c == '-') {
      if (!out.empty()) out += '_';
      startWord = true;
      continue;
    }
    if (startWord && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    out += c;
    startWord = false;
  }
  return out;
}

size_t overlap(const std::string& a, const std::string& b) {
  for (size_t k = std::min(a.size(), b.size()) - 1; k > 0; k--) {
    if (a.compare(a.size() - k, k, b, 0, k) == 0) return k;
  }
  return 0;
}

// Greedy shortest common superstring: repeatedly join the pair with the largest overlap. Ties
// go to the earliest pair in word-list order, so the text is deterministic.
std::string pack(std::vector<std::string> words) {
  std::vector<std::string> parts;
  for (const auto& w : words) {
    bool inside = false;
    for (const auto& o : words) {
      if (o != w && o.find(w) != std::string::npos) inside = true;
    }
    if (!inside && std::find(parts.begin(), parts.end(), w) == parts.end()) parts.push_back(w);
  }
  while (parts.size() > 1) {
    size_t bi = 0, bj = 1, best = 0;
    bool found = false;
    for (size_t i = 0; i < parts.size(); i++) {
      for (size_t j = 0; j < parts.size(); j++) {
        if (i == j) continue;
        size_t k = overlap(parts[i], parts[j]);
        if (!found || k > best) {
          best = k, bi = i, bj = j, found = true;
        }
      }
    }
    parts[bi] += parts[bj].substr(best);
    parts.erase(parts.begin() + long(bj));
  }
  return parts.empty() ? std::string() : parts[0];
}

// Places every keyword at one of its two slots; false when the seed cannot.
bool place(const std::vector<std::string>& words, uint32_t seed, uint32_t slots,
           std::vector<int>& table) {
  table.assign(slots, -1);
  for (size_t w = 0; w < words.size(); w++) {
    int cur = int(w);
    uint32_t h = fnv(seed, words[w]);
    uint32_t a = h % slots, b = (h >> 16) % slots;
    if (table[a] < 0) {
      table[a] = cur;
      continue;
    }
    if (table[b] < 0) {
      table[b] = cur;
      continue;
    }
    // Both taken: cur takes slot a, and each evicted keyword moves to its other slot.
    uint32_t slot = a;
    bool placed = false;
    for (uint32_t kicks = 0; kicks < 4 * slots && !placed; kicks++) {
      std::swap(cur, table[slot]);
      uint32_t hc = fnv(seed, words[size_t(cur)]);
      uint32_t ca = hc % slots, cb = (hc >> 16) % slots;
      uint32_t other = slot == ca ? cb : ca;
      if (table[other] < 0) {
        table[other] = cur;
        placed = true;
      }
      slot = other;
    }
    if (!placed) return false;
  }
  return true;
}

int run(const Options& o) {
  std::ifstream in(o.words);
  if (!in) {
    std::cerr << "genhash: cannot read " << o.words << "\n";
    return 1;
  }
  std::vector<std::string> words;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (std::find(words.begin(), words.end(), line) != words.end()) {
      std::cerr << "genhash: duplicate keyword " << line << "\n";
      return 1;
    }
    if (line.size() > 255) {
      std::cerr << "genhash: keyword longer than 255 bytes: " << line << "\n";
      return 1;
    }
    words.push_back(line);
  }
  std::map<std::string, std::string> names;
  for (const auto& w : words) {
    auto [it, fresh] = names.emplace(constantName(w), w);
    if (!fresh) {
      std::cerr << "genhash: " << w << " and " << it->second << " share a constant name\n";
      return 1;
    }
  }

  std::string text = pack(words);
  size_t maxLen = 0;
  std::vector<uint32_t> hashOf(words.size());
  for (size_t i = 0; i < words.size(); i++) {
    size_t off = text.find(words[i]);
    if (off >= (1u << 24)) {
      std::cerr << "genhash: packed text too long\n";
      return 1;
    }
    hashOf[i] = uint32_t(off) << 8 | uint32_t(words[i].size());
    maxLen = std::max(maxLen, words[i].size());
  }

  uint32_t seed = o.seed;
  std::vector<int> table;
  int tries = 0;
  while (!place(words, seed, o.slots, table)) {
    if (++tries > 100000) {
      std::cerr << "genhash: no seed places every keyword; use more slots\n";
      return 1;
    }
    seed = seed * 1664525u + 1013904223u;  // the next seed of a fixed sequence
  }

  std::ostringstream h, cc;
  const std::string banner =
      "// Generated by tools/genhash from " + o.wordsName +
      ". Do not edit: change the word list and rebuild.\n";
  h << banner << "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n#include <string_view>\n\n"
    << "#include \"lexkit/span.h\"\n\nnamespace " << o.ns << " {\n\n"
    << "// A keyword identifier: offset in the packed keyword text × 256 + length; 0 for any\n"
    << "// other word.\nusing Hash = uint32_t;\n\n";
  for (size_t i = 0; i < words.size(); i++) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", hashOf[i]);
    h << "inline constexpr Hash " << constantName(words[i]) << " = " << buf << ";  // "
      << words[i] << "\n";
  }
  h << "\ninline constexpr uint32_t Hash_hash0 = 0x" << std::hex << seed << std::dec << ";\n"
    << "inline constexpr size_t Hash_maxLen = " << maxLen << ";\n"
    << "inline constexpr size_t Hash_slots = " << o.slots << ";\n"
    << "inline constexpr size_t Hash_count = " << words.size() << ";\n"
    << "extern const char Hash_text[];\n"
    << "extern const Hash Hash_table[" << o.slots << "];\n\n"
    << "// The Hash of the keyword spelled exactly (byte for byte) by s, or 0.\n"
    << "inline Hash ToHash(const uint8_t* s, size_t n) {\n"
    << "  if (n == 0 || n > Hash_maxLen) return 0;\n"
    << "  uint32_t h = Hash_hash0;\n"
    << "  for (size_t i = 0; i < n; i++) h = (h ^ s[i]) * 16777619u;\n"
    << "  Hash k = Hash_table[h % Hash_slots];\n"
    << "  if ((k & 0xff) == n && __builtin_memcmp(Hash_text + (k >> 8), s, n) == 0) return k;\n"
    << "  k = Hash_table[(h >> 16) % Hash_slots];\n"
    << "  if ((k & 0xff) == n && __builtin_memcmp(Hash_text + (k >> 8), s, n) == 0) return k;\n"
    << "  return 0;\n}\n"
    << "inline Hash ToHash(lexkit::Span s) { return ToHash(s.ptr, s.len); }\n"
    << "inline Hash ToHash(std::string_view s) {\n"
    << "  return ToHash(reinterpret_cast<const uint8_t*>(s.data()), s.size());\n}\n\n"
    << "// The keyword's text; empty for 0.\n"
    << "inline std::string_view String(Hash k) { return {Hash_text + (k >> 8), k & 0xff}; }\n\n"
    << "}  // namespace " << o.ns << "\n";

  cc << banner << "#include \"" << o.include << "\"\n\nnamespace " << o.ns << " {\n\n"
     << "// " << words.size() << " keywords packed into " << text.size() << " bytes.\n"
     << "const char Hash_text[] =\n";
  for (size_t i = 0; i < text.size(); i += 72) {
    cc << "    \"" << text.substr(i, 72) << "\"\n";
  }
  cc << "    ;\n\nconst Hash Hash_table[" << o.slots << "] = {\n";
  for (uint32_t s = 0; s < o.slots; s++) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", table[s] < 0 ? 0u : hashOf[size_t(table[s])]);
    cc << (s % 8 == 0 ? "    " : " ") << buf << ",";
    if (s % 8 == 7 || s + 1 == o.slots) cc << "\n";
  }
  cc << "};\n\n}  // namespace " << o.ns << "\n";

  auto write = [&](const std::string& name, const std::string& content) {
    std::string path = o.outDir + "/" + name;
    std::string tmp = path + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary);
      f << content;
      if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
  };
  if (!write("hash.h", h.str()) || !write("hash.cc", cc.str())) {
    std::cerr << "genhash: cannot write into " << o.outDir << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--words") o.words = v;
    else if (k == "--words-name") o.wordsName = v;
    else if (k == "--seed") o.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    else if (k == "--slots") o.slots = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    else if (k == "--namespace") o.ns = v;
    else if (k == "--include") o.include = v;
    else if (k == "--out-dir") o.outDir = v;
    else {
      std::cerr << "genhash: unknown option " << k << "\n";
      return 2;
    }
  }
  if (o.words.empty() || o.ns.empty() || o.outDir.empty() || o.include.empty() || o.slots == 0) {
    std::cerr << "usage: genhash --words FILE --seed N --slots N --namespace NS --include PATH "
                 "--out-dir DIR [--words-name NAME]\n";
    return 2;
  }
  return run(o);
}
