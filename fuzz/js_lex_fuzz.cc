// Fuzzes the JavaScript lexer over arbitrary bytes scanned in place.
//
// The input sits in an array with one spare byte holding a canary, so the lexer places its
// sentinel there and must put the canary back. Checked after every run:
//   - the tokens cover the input exactly, in order, each non-empty (a NUL that ends the input
//     too: the sentinel goes after it);
//   - the end is ErrorToken with an empty text, again on the next call, and Err() is ErrEOF;
//   - the canary and every input byte are as they were;
//   - the inline fast path (Next) agrees with the plain switch (NextPlain) token for token,
//     state included, and skipping blanks with SkipBlanks leaves the other tokens as they were;
//   - read as a module or with every unsure '/' a division, and from a fork at each of the
//     first ambiguous tokens on, the tokens still cover the input exactly;
//   - NextRuns after each token takes exactly the tokens that Next would return next: solid
//     ones with nothing between them in each stretch, blanks between stretches, the kind it
//     tells by a first byte right, and the same state behind.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lexkit/js/lex.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "js_lex_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

struct Seen {
  lexkit::js::TokenType type;
  size_t at, len;
  lexkit::js::TokenState state;
  bool unsure;
  bool ambiguous;  // for regular expressions and comments
  bool operator==(const Seen&) const = default;
};

// The tokens of data as `how` hands them out, blanks left out when `solidOnly`.
template <class How>
std::vector<Seen> tokens(const uint8_t* data, size_t size, bool solidOnly, How how) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  lexkit::js::Lexer l = lexkit::js::NewLexerBytes(lexkit::Span::Prefix(buf, size));
  std::vector<Seen> out;
  for (;;) {
    lexkit::js::Token t = how(l);
    if (t.type == lexkit::js::TokenType::ErrorToken) return out;
    bool blank = t.type == lexkit::js::TokenType::WhitespaceToken ||
                 t.type == lexkit::js::TokenType::LineTerminatorToken;
    if (!solidOnly || !blank) {
      bool mayBe = t.type == lexkit::js::TokenType::RegexpToken ||
                   t.type == lexkit::js::TokenType::SingleLineCommentToken;
      out.push_back({t.type, size_t(t.text.ptr - buf.data()), t.text.len, l.State(), l.Unsure(),
                     mayBe && l.Ambiguous()});
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    using lexkit::js::Lexer;
    auto fast = tokens(data, size, false, [](Lexer& l) { return l.Next(); });
    auto plain = tokens(data, size, false, [](Lexer& l) { return l.NextPlain(); });
    check(fast == plain, "Next and NextPlain disagree");
    auto solid = tokens(data, size, true, [](Lexer& l) { return l.Next(); });
    auto skipping = tokens(data, size, true, [](Lexer& l) {
      l.SkipBlanks();
      return l.Next();
    });
    check(solid == skipping, "SkipBlanks changes the other tokens");

    std::vector<uint8_t> buf(data, data + size);
    buf.push_back(kCanary);
    Lexer l = lexkit::js::NewLexerBytes(lexkit::Span::Prefix(buf, size));
    // Both ways of reading a stretch, and switching between them.
    l.SetSkipAfter(size == 0 ? 0 : data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 4 : 1 << 20);
    size_t j = 0;
    auto seen = [&](const lexkit::js::Token& t) {
      bool mayBe = t.type == lexkit::js::TokenType::RegexpToken ||
                   t.type == lexkit::js::TokenType::SingleLineCommentToken;
      return Seen{t.type,     size_t(t.text.ptr - buf.data()), t.text.len, l.State(),
                  l.Unsure(), mayBe && l.Ambiguous()};
    };
    using enum lexkit::js::TokenType;
    // Next's tokens without the blanks, which NextRuns may pass in other pieces (it leaves a
    // CR that follows a line feed to Next).
    std::vector<Seen> nb;
    for (const Seen& x : fast) {
      if (x.type != WhitespaceToken && x.type != LineTerminatorToken) nb.push_back(x);
    }
    size_t cursor = 0;  // how far the input has been handed out
    // The tokens from j up to the stretch's end are a stretch: solid, nothing between them, no
    // ';' right before a '}', the last one as NextRuns says, with the state it leaves.
    auto stretch = [&](const Lexer::Run& r) {
      if (r.lastType == ErrorToken) return;
      const size_t to = size_t(r.end - buf.data());
      while (j < nb.size() && nb[j].at + nb[j].len <= to) {
        check(nb[j].type >= IdentifierToken, "NextRuns took a comment or an unknown token");
        check(nb[j].at == cursor, "NextRuns took a gap");
        check(!(nb[j].type == PunctuatorToken && buf[nb[j].at] == ';' && buf[nb[j].at + 1] == '}'),
              "NextRuns took a ';' before a '}'");
        cursor = nb[j].at + nb[j].len;
        j++;
      }
      check(j > 0 && cursor == to, "NextRuns ended inside a token");
      const Seen& last = nb[j - 1];
      check(last.at == size_t(r.lastStart - buf.data()) && last.type == r.lastType,
            "NextRuns names another last token");
      check(l.State() == last.state && l.Unsure() == last.unsure, "NextRuns left another state");
    };
    unsigned coin = 0;
    for (lexkit::js::Token t = l.Next(); t.type != ErrorToken; t = l.Next()) {
      cursor = size_t(t.text.ptr - buf.data()) + t.text.len;
      if (t.type == WhitespaceToken || t.type == LineTerminatorToken) continue;
      check(j < nb.size() && seen(t) == nb[j], "Next after NextRuns disagrees");
      j++;
      Lexer::Run r = l.NextRuns([&](const Lexer::Gap& g) {
        stretch(g.before);
        unsigned blanks = 0;
        const size_t at = size_t(g.next - buf.data());
        for (; cursor < at; cursor++) {
          uint8_t c = buf[cursor];
          check(c == ' ' || c == '\t' || c == '\n', "NextRuns passed more than blanks");
          blanks |= c == '\n' ? 2 : 1;
        }
        check(blanks == g.blanks && blanks != 0, "NextRuns reports other blanks");
        check(g.nextKind == ErrorToken ||
                  (j < nb.size() && nb[j].at == at && nb[j].type == g.nextKind),
              "NextRuns tells another kind");
        // Go on or stop, as the input's bytes say.
        coin = coin * 31 + (size ? data[(coin + j) % size] : 0);
        return g.nextKind != ErrorToken && (coin & 4) == 0;
      });
      stretch(r);
    }
    check(j == nb.size(), "NextRuns lost tokens");
  }

  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  // From `covered` on, l's tokens follow each other up to the end of the input.
  auto covers = [&](lexkit::js::Lexer& l, size_t covered, bool plain) {
    for (;;) {
      lexkit::js::Token t = plain ? l.NextPlain() : l.Next();
      if (t.type == lexkit::js::TokenType::ErrorToken) {
        check(t.text.len == 0, "ErrorToken with text");
        check(l.NextPlain().type == lexkit::js::TokenType::ErrorToken, "a token after the end");
        break;
      }
      check(t.text.len > 0, "an empty token");
      check(size == 0 || t.text.ptr == buf.data() + covered, "a token does not follow the last");
      covered += t.text.len;
      check(covered <= size, "tokens run past the input");
    }
    check(covered == size, "tokens do not cover the input");
  };
  {
    lexkit::js::Lexer l = lexkit::js::NewLexerBytes(lexkit::Span::Prefix(buf, size));
    covers(l, 0, false);
    check(l.Err() == lexkit::ErrEOF, "the end is not ErrEOF");
  }
  for (uint8_t how : {lexkit::js::kModule, lexkit::js::kDivideWhenUnsure}) {
    lexkit::js::Lexer l = lexkit::js::NewLexerBytes(lexkit::Span::Prefix(buf, size));
    l.SetReading(how);
    covers(l, 0, true);
  }
  {
    lexkit::js::Lexer l = lexkit::js::NewLexerBytes(lexkit::Span::Prefix(buf, size));
    int forks = 0;
    for (lexkit::js::Token t = l.Next(); t.type != lexkit::js::TokenType::ErrorToken && forks < 4;
         t = l.Next()) {
      bool mayBe = t.type == lexkit::js::TokenType::RegexpToken ||
                   t.type == lexkit::js::TokenType::SingleLineCommentToken;
      if (!mayBe || !l.Ambiguous()) continue;
      forks++;
      lexkit::js::Lexer f = l.Fork(t);
      covers(f, size_t(t.text.ptr - buf.data()), true);
    }
  }
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  check(std::memcmp(buf.data(), data, size) == 0, "the lexer changed the input");
  return 0;
}
