// The lexer over real pages: the manuals of the corpus that scripts/setup-corpus installs
// (QUENZO_CORPUS, default ~/.cache/quenzo/corpus). A missing corpus is a failure, not a skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lexkit/html/lex.h"

namespace lexkit::html {
namespace {

std::filesystem::path corpusDir() {
  if (const char* d = std::getenv("QUENZO_CORPUS"); d && *d)
    return std::filesystem::path(d) / "html";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".cache/quenzo/corpus/html";
}

uint8_t lowerByte(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c;
}

// Every page lexes to tokens that write it back (lower-cased where the lexer lower-cases in
// place, and nowhere else a byte changes but in letter case), ending cleanly at the end.
TEST(HtmlLexCorpus, TokensWriteEveryPageBack) {
  const std::filesystem::path dir = corpusDir();
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir << " is missing: run scripts/setup-corpus";
  size_t pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> page((std::istreambuf_iterator<char>(in)), {});
    SCOPED_TRACE(entry.path().filename().string());
    std::vector<uint8_t> buf = page;
    buf.push_back('#');
    std::string joined;
    size_t tokens = 0;
    {
      Lexer l = NewLexerBytes(lexkit::Span::Prefix(buf, page.size()));
      for (;;) {
        Token t = l.Next();
        if (t.type == TokenType::ErrorToken) break;
        joined.append(t.data.view());
        tokens++;
      }
      EXPECT_EQ(l.Err(), ErrEOF);
    }
    EXPECT_EQ(buf.back(), '#');
    buf.pop_back();
    ASSERT_EQ(joined.size(), buf.size());
    const std::string after(buf.begin(), buf.end());
    auto diff = std::mismatch(joined.begin(), joined.end(), after.begin());
    EXPECT_TRUE(diff.first == joined.end())
        << "differs at " << (diff.first - joined.begin()) << ": «"
        << joined.substr(size_t(diff.first - joined.begin()), 40) << "»";
    for (size_t i = 0; i < page.size(); i++) {
      if (buf[i] != page[i]) {
        ASSERT_EQ(buf[i], lowerByte(page[i])) << "offset " << i;
      }
    }
    EXPECT_GT(tokens, 100u);
    pages++;
  }
  EXPECT_GE(pages, 30u);
}

}  // namespace
}  // namespace lexkit::html
