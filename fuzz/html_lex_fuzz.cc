// Fuzzes the HTML lexer over arbitrary bytes scanned in place.
//
// The input sits in an array with one spare byte holding a canary, so the lexer places its
// sentinel there and must put the canary back. Checked after every run:
//   - every token but the ErrorToken has data, and each starts where the last one ended; what
//     no token covers at the end is whitespace inside an unclosed start tag, or an svg or math
//     element holding a NUL (then Err() is "unexpected null character"); otherwise the tokens
//     cover the input (a NUL that ends it too: the sentinel goes after it);
//   - the end is ErrorToken with no data, again on the next call, and Err() is ErrEOF or the
//     positioned NUL error;
//   - the canary is back, and every input byte is as it was or its lower-case letter;
//   - scanning sixteen bytes at a time gives the same tokens, Text and AttrVal as scanning
//     byte by byte;
//   - the input as text collapses under CollapseWhitespace exactly as under the plain
//     ReplaceMultipleWhitespace, whether or not its span has room to read sixteen bytes at a
//     time; and as an attribute value it is quoted by EscapeAttrVal exactly as the plain
//     byte-by-byte algorithm written out below quotes it, alone and in either quote character.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lexkit/common.h"
#include "lexkit/html/lex.h"
#include "lexkit/html/util.h"
#include "lexkit/parse_error.h"
#include "lexkit/util.h"

namespace {

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "html_lex_fuzz: %s\n", what);
    std::abort();
  }
}

struct Seen {
  lexkit::html::TokenType type;
  size_t at, len;
  ptrdiff_t text, textLen, val, valLen;  // -1 for none
  bool operator==(const Seen&) const = default;
};

ptrdiff_t offset(lexkit::Span s, const uint8_t* base) {
  return lexkit::html::None(s) ? -1 : s.ptr - base;
}

std::vector<Seen> tokens(const uint8_t* data, size_t size, bool bytewise) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  lexkit::html::Lexer l = lexkit::html::NewLexerBytes(lexkit::Span::Prefix(buf, size));
  if (bytewise) l.ScanBytewise();
  std::vector<Seen> out;
  for (;;) {
    lexkit::html::Token t = l.Next();
    if (t.type == lexkit::html::TokenType::ErrorToken) return out;
    out.push_back({t.type, size_t(t.data.ptr - buf.data()), t.data.len,
                   offset(l.Text(), buf.data()), ptrdiff_t(l.Text().len),
                   offset(l.AttrVal(), buf.data()), ptrdiff_t(l.AttrVal().len)});
  }
}

uint8_t lower(uint8_t c) {
  return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c;
}
bool tagWs(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// EscapeAttrVal, one byte at a time as the quoting rules state it.
std::string escapePlain(lexkit::Span orig, lexkit::Span b) {
  size_t singles = 0, doubles = 0;
  bool unquoted = true, entities = false;
  for (size_t i = 0; i < b.len; i++) {
    const uint8_t c = b[i];
    if (!lexkit::html::charTable[c]) continue;
    if (c == '&') {
      entities = true;
      const lexkit::QuoteEntityResult q = lexkit::QuoteEntity(b.sub(i));
      if (q.quote != 0) {
        unquoted = false;
        (q.quote == '"' ? doubles : singles)++;
      }
      continue;
    }
    unquoted = false;
    doubles += c == '"';
    singles += c == '\'';
  }
  if (unquoted) return b.str();
  if (!entities && orig.len == b.len + 2 &&
      ((singles == 0 && orig[0] == '\'') || (doubles == 0 && orig[0] == '"'))) {
    return orig.str();
  }
  const char quote = singles < doubles ? '\'' : '"';
  const char* escape = quote == '\'' ? "&#39;" : "&#34;";
  std::string out(1, quote);
  for (size_t i = 0; i < b.len; i++) {
    const uint8_t c = b[i];
    if (c == '&') {
      const lexkit::QuoteEntityResult q = lexkit::QuoteEntity(b.sub(i));
      if (q.quote != 0) {
        out += q.quote == quote ? std::string(escape) : std::string(1, char(q.quote));
        i += q.n - 1;
        continue;
      }
    }
    out += c == uint8_t(quote) ? std::string(escape) : std::string(1, char(c));
  }
  return out + quote;
}

// The fast paths of CollapseWhitespace and EscapeAttrVal against the plain ones, over the input
// with room after it (sixteen bytes at a time) and without (byte by byte).
void checkTextHelpers(const uint8_t* data, size_t size) {
  std::vector<uint8_t> plain(data, data + size);
  const std::string want = lexkit::ReplaceMultipleWhitespace(lexkit::Span::Of(plain)).str();
  for (size_t room : {size_t(0), size_t(32)}) {
    std::vector<uint8_t> text(data, data + size);
    text.resize(size + room);
    check(lexkit::html::CollapseWhitespace(lexkit::Span::Prefix(text, size)).view() == want,
          "CollapseWhitespace differs from ReplaceMultipleWhitespace");
  }
  std::vector<uint8_t> quoted;
  for (uint8_t q : {uint8_t('"'), uint8_t('\'')}) {
    quoted.clear();
    quoted.push_back(q);
    quoted.insert(quoted.end(), data, data + size);
    quoted.push_back(q);
    for (size_t room : {size_t(0), size_t(32)}) {
      quoted.resize(size + 2 + room);
      const lexkit::Span orig = lexkit::Span::Prefix(quoted, size + 2);
      const lexkit::Span b = orig.sub(1, size + 1);
      std::vector<uint8_t> buf;
      check(lexkit::html::EscapeAttrVal(buf, orig, b).view() == escapePlain(orig, b),
            "EscapeAttrVal differs from the plain algorithm");
      check(lexkit::html::EscapeAttrVal(buf, b, b).view() == escapePlain(b, b),
            "EscapeAttrVal differs from the plain algorithm without quotes");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(tokens(data, size, false) == tokens(data, size, true),
        "the wide and the bytewise scans disagree");
  checkTextHelpers(data, size);

  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  {
    using lexkit::html::TokenType;
    lexkit::html::Lexer l = lexkit::html::NewLexerBytes(lexkit::Span::Prefix(buf, size));
    size_t covered = 0;
    bool inTag = false;
    for (;;) {
      lexkit::html::Token t = l.Next();
      if (t.type == TokenType::ErrorToken) {
        check(lexkit::html::None(t.data), "ErrorToken with data");
        check(l.Next().type == TokenType::ErrorToken, "a token after the end");
        lexkit::Err err = l.Err();
        if (err == lexkit::ErrEOF) {
          for (size_t i = covered; i < size; i++) {
            check(inTag && tagWs(buf[i]), "tokens do not cover the input");
          }
        } else {
          const auto* e = err.As<lexkit::Error>();
          check(err.Code() == lexkit::ErrorCode::NullCharacter && e != nullptr,
                "an unexpected error");
          check(e->Offset < size && buf[e->Offset] == 0, "the error is not at a NUL");
        }
        break;
      }
      check(t.data.len > 0, "an empty token");
      check(t.data.ptr == buf.data() + covered, "a token does not follow the last");
      covered += t.data.len;
      check(covered <= size, "tokens run past the input");
      inTag = t.type == TokenType::StartTagToken || t.type == TokenType::AttributeToken;
    }
  }
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  for (size_t i = 0; i < size; i++) {
    check(buf[i] == data[i] || buf[i] == lower(data[i]), "the lexer changed more than case");
  }
  return 0;
}
