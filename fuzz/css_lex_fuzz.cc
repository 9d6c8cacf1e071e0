// Fuzzes the CSS lexer over arbitrary bytes scanned in place.
//
// The input sits in an array with one spare byte holding a canary, so the lexer places its
// sentinel there and must put the canary back. Checked after every run:
//   - the tokens cover the input exactly, in order, each non-empty (a NUL that ends the input
//     too: the sentinel goes after it);
//   - the end is ErrorToken with empty data, again on the next call, and Err() is ErrEOF;
//   - the canary and every input byte are as they were;
//   - the inline fast path (Next) agrees with the plain switch (NextPlain) token for token, and
//     skipping whitespace with SkipWhitespace leaves the other tokens as they were;
//   - IsIdent and IsURLUnquoted agree with the lexer on each token's text: an IdentToken is an
//     identifier, and a URLToken "url(x)" with plain content x has IsURLUnquoted(x).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lexkit/css/lex.h"
#include "lexkit/css/util.h"

namespace {

using lexkit::Span;
using lexkit::css::Lexer;
using lexkit::css::Token;
using lexkit::css::TokenType;

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "css_lex_fuzz: %s\n", what);
    std::abort();
  }
}

struct Seen {
  TokenType type;
  size_t at, len;
  bool operator==(const Seen&) const = default;
};

// The tokens of data as `how` hands them out, whitespace left out when `solidOnly`.
template <class How>
std::vector<Seen> tokens(const uint8_t* data, size_t size, bool solidOnly, How how) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  Lexer l = lexkit::css::NewLexerBytes(Span::Prefix(buf, size));
  std::vector<Seen> out;
  for (;;) {
    Token t = how(l);
    if (t.TokenType == TokenType::ErrorToken) return out;
    if (!solidOnly || t.TokenType != TokenType::WhitespaceToken) {
      out.push_back({t.TokenType, size_t(t.Data.ptr - buf.data()), t.Data.len});
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    auto fast = tokens(data, size, false, [](Lexer& l) { return l.Next(); });
    auto plain = tokens(data, size, false, [](Lexer& l) { return l.NextPlain(); });
    check(fast == plain, "Next and NextPlain disagree");
    auto solid = tokens(data, size, true, [](Lexer& l) { return l.Next(); });
    auto skipping = tokens(data, size, true, [](Lexer& l) {
      l.SkipWhitespace();
      return l.Next();
    });
    check(solid == skipping, "SkipWhitespace changes the other tokens");
  }

  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  {
    Lexer l = lexkit::css::NewLexerBytes(Span::Prefix(buf, size));
    size_t covered = 0;
    for (;;) {
      Token t = l.Next();
      if (t.TokenType == TokenType::ErrorToken) {
        check(t.Data.len == 0, "ErrorToken with data");
        check(l.Next().TokenType == TokenType::ErrorToken, "a token after the end");
        check(l.Err() == lexkit::ErrEOF, "the end is not ErrEOF");
        break;
      }
      check(t.Data.len > 0, "an empty token");
      check(size == 0 || t.Data.ptr == buf.data() + covered, "a token does not follow the last");
      covered += t.Data.len;
      check(covered <= size, "tokens run past the input");

      // Copies without room, so the predicates scan copies of their own.
      std::vector<uint8_t> text(t.Data.ptr, t.Data.ptr + t.Data.len);
      if (t.TokenType == TokenType::IdentToken) {
        check(lexkit::css::IsIdent(Span::Of(text)), "an IdentToken that IsIdent rejects");
      }
      if (t.TokenType == TokenType::URLToken && text.size() >= 5 && text.back() == ')' &&
          text[4] != '"' && text[4] != '\'' && text[4] > ' ' && text[text.size() - 2] > ' ' &&
          (text[0] | 0x20) == 'u' && text[3] == '(') {
        std::vector<uint8_t> inner(text.begin() + 4, text.end() - 1);
        check(lexkit::css::IsURLUnquoted(Span::Of(inner)), "URL content IsURLUnquoted rejects");
      }
    }
    check(covered == size, "tokens do not cover the input");
  }
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  check(std::memcmp(buf.data(), data, size) == 0, "the lexer changed the input");
  return 0;
}
