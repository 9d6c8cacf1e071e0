// Fuzzes the JavaScript minifier over arbitrary bytes scanned in place.
//
// The input sits in an array with one spare byte holding a canary. Checked after every run:
//   - the minifier succeeds (malformed scripts are never rejected);
//   - the canary is back, whether the run succeeded or failed, and every input byte is as it
//     was except inside the bodies of important comments (between "/*!" and "*/"), which the
//     minifier collapses in place;
//   - the output lexes to the same tokens as the input once whitespace, line terminators and
//     comments are left out: same kinds, same bytes, same order, apart from ';' tokens
//     before a '}' that no statement head, "else", "do" or label needs; and so it does
//     however the script's context settles what the lexer cannot tell: as a classic script
//     or a module, with every unsure '/' a regular expression or a division;
//   - the input given without room after it (copied by the lexer, the canary never touched)
//     and the stream adapter (M::MinifyStream, a reader in, a plain io::Writer out) give the
//     same bytes as the run in place;
//   - the plain loop that takes every token on its own (MinifyTokenByToken) writes the same
//     bytes as the stretches that Minify copies whole;
//   - a writer that refuses the second half of the output ends the adapter's run with its own
//     error, having been given only the first half;
//   - the run with a source map (MinifyMapped) writes the same bytes, and reports one segment
//     for every token of the output that is not a blank, in output order, each sent to an
//     input byte equal to the token's first; the map is built over them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/collect.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"
#include "lexkit/js/lex.h"
#include "squeeze/js/js.h"

namespace {

using lexkit::Span;
using lexkit::js::TokenType;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "js_minify_fuzz: %s\n", what);
    std::abort();
  }
}

bool important(const lexkit::js::Token& t) {
  Span c = t.text;
  return (t.type == TokenType::SingleLineCommentToken ||
          t.type == TokenType::MultiLineCommentToken) &&
         c.len > 5 && c[1] == '*' && c[2] == '!' && c[c.len - 2] == '*' && c[c.len - 1] == '/';
}

struct Solid {
  TokenType type;
  std::string text;
  bool head = false;  // a ')' after which a statement may follow ("if (a)")
  bool operator==(const Solid& o) const { return type == o.type && text == o.text; }
};

// The tokens of p[0:n] that carry meaning, read as `how`; `mutable_` marks the bytes of
// important comments' bodies when given. Lexed in place in a copy with room for the sentinel.
std::vector<Solid> solid(const uint8_t* p, size_t n, std::vector<bool>* mutable_,
                         uint8_t how = lexkit::js::kScript) {
  std::vector<uint8_t> in(p, p + n);
  in.push_back('x');
  const uint8_t* base = in.data();
  lexkit::js::Lexer l = lexkit::js::NewLexerBytes(Span::Prefix(in, n));
  l.SetReading(how);
  std::vector<Solid> out;
  for (;;) {
    lexkit::js::Token t = l.Next();
    switch (t.type) {
      case TokenType::ErrorToken:
        return out;
      case TokenType::WhitespaceToken:
      case TokenType::LineTerminatorToken:
        break;
      case TokenType::SingleLineCommentToken:
      case TokenType::MultiLineCommentToken:
        if (mutable_ && important(t)) {
          size_t at = size_t(t.text.ptr - base);
          for (size_t i = at + 3; i < at + t.text.len - 2; i++) (*mutable_)[i] = true;
        }
        break;
      default: {
        auto c = l.LastParen();
        bool head = t.type == TokenType::PunctuatorToken && t.text.str() == ")" &&
                    (c == lexkit::js::ParsingContext::StmtParensContext ||
                     c == lexkit::js::ParsingContext::AwaitParensContext);
        out.push_back({t.type, t.text.str(), head});
      }
    }
  }
}

bool is(const Solid& s, const char* text) {
  return s.type == TokenType::PunctuatorToken && s.text == text;
}

// Whether out is in with some ';' left out, each of them followed by a '}' and needed by
// nothing before it: no statement head's ')', "else", "do" or ':' (a label or a case).
bool sameApartFromSemicolons(const std::vector<Solid>& in, const std::vector<Solid>& out) {
  size_t j = 0;
  for (size_t i = 0; i < in.size(); i++) {
    if (j < out.size() && in[i] == out[j]) {
      j++;
      continue;
    }
    if (!is(in[i], ";") || i + 1 == in.size() || !is(in[i + 1], "}")) return false;
    if (i > 0) {
      const Solid& b = in[i - 1];
      if (is(b, ":") || (is(b, ")") && b.head)) return false;
      if (b.type == TokenType::IdentifierToken && (b.text == "else" || b.text == "do")) {
        return false;
      }
    }
  }
  return j == out.size();
}

using fuzz::Collect;
using fuzz::Input;

// Checks after a run over in: the canary is back and only bytes that may change did.
void checkInput(const Input& in, const uint8_t* data, const std::vector<bool>& mayChange) {
  check(in.CanaryBack(), "the sentinel's byte was not put back");
  for (size_t i = 0; i < in.size; i++) {
    check(in.bytes[i] == data[i] || mayChange[i],
          "an input byte changed outside important comments");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<bool> mayChange(size, false);
  std::vector<Solid> want = solid(data, size, &mayChange);

  static const squeeze::minify::M registry = [] {
    squeeze::minify::M m;
    m.AddFunc("application/javascript", squeeze::js::Minify);
    return m;
  }();
  Input in(data, size);
  lexkit::buffer::Writer w(size);
  lexkit::Err err = squeeze::js::Minify(registry, w, in.InPlace(), nullptr);
  check(!err, "the minifier failed");
  checkInput(in, data, mayChange);
  Span out = w.Bytes();
  std::string output(out.view());
  auto sameOutput = [&](const std::vector<Solid>& expect, uint8_t how) {
    return sameApartFromSemicolons(expect, solid(out.ptr, out.len, nullptr, how));
  };
  check(sameOutput(want, lexkit::js::kScript), "the output lexes to other tokens");
  for (uint8_t how : {uint8_t(lexkit::js::kModule), uint8_t(lexkit::js::kDivideWhenUnsure),
                      uint8_t(lexkit::js::kModule | lexkit::js::kDivideWhenUnsure)}) {
    check(sameOutput(solid(data, size, nullptr, how), how),
          "the output lexes to other tokens when the script's context reads it otherwise");
  }

  {
    Input plain(data, size);
    lexkit::buffer::Writer pw(size);
    check(!squeeze::js::MinifyTokenByToken(pw, plain.InPlace()), "the plain loop failed");
    checkInput(plain, data, mayChange);
    check(pw.Bytes().view() == output, "the stretches and the plain loop write different bytes");
  }
  {
    Input copy(data, size);
    lexkit::buffer::Writer cw(size);
    check(!squeeze::js::Minify(registry, cw, copy.NoRoom(), nullptr), "the copying run failed");
    checkInput(copy, data, mayChange);
    check(cw.Bytes().view() == output, "the run without room writes other bytes");
  }
  {
    Input copy(data, size);
    lexkit::buffer::Reader cr(copy.NoRoom());
    Collect c;
    check(!registry.MinifyStream("application/javascript", c, cr), "the stream adapter failed");
    check(copy.CanaryBack() && (size == 0 || std::memcmp(copy.bytes.data(), data, size) == 0),
          "the stream adapter changed its reader's bytes");
    check(c.got == output, "the stream adapter writes other bytes");
  }
  {
    Input mapped(data, size);
    lexkit::buffer::Writer mw(size);
    squeeze::minify::SegmentList list(std::string_view(reinterpret_cast<const char*>(data), size));
    check(!squeeze::js::DefaultMinifier.MinifyMapped(registry, mw, mapped.InPlace(), nullptr, list),
          "the mapped run failed");
    checkInput(mapped, data, mayChange);
    check(mw.Bytes().view() == output, "the mapped run writes other bytes");
    check(!list.early, "a segment reached the sink before the output that holds it");
    std::vector<uint8_t> copy(output.begin(), output.end());
    copy.push_back(0);  // room for the sentinel: the tokens point into copy
    lexkit::js::Lexer l = lexkit::js::NewLexerBytes(Span::Prefix(copy, output.size()));
    size_t k = 0;
    for (;;) {
      const lexkit::js::Token t = l.Next();
      if (t.type == TokenType::ErrorToken) break;
      if (t.type == TokenType::WhitespaceToken || t.type == TokenType::LineTerminatorToken) continue;
      check(k < list.segments.size(), "an output token has no segment");
      const squeeze::minify::Segment s = list.segments[k++];
      check(s.out == size_t(t.text.ptr - copy.data()), "a segment is not at its token's start");
      check(s.in < size && data[s.in] == uint8_t(output[s.out]), "a segment sends its token elsewhere");
    }
    check(k == list.segments.size(), "a segment where no token starts");
    std::string map = squeeze::minify::BuildSourceMap(
        std::string_view(reinterpret_cast<const char*>(data), size), output, list.segments, {});
    check(map.starts_with("{\"version\":3,") && map.ends_with("\"}"), "the map is cut");
  }
  if (!output.empty()) {
    Input part(data, size);
    lexkit::buffer::Reader hr(part.InPlace());
    Collect half(output.size() / 2);
    check(registry.MinifyStream("application/javascript", half, hr) == half.refused,
          "a run whose writer refused bytes did not end with the writer's error");
    check(output.starts_with(half.got), "a run whose writer refused bytes wrote other bytes");
  }
  return 0;
}
