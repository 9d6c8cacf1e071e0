// The JavaScript minifier's token loop.
//
// One pass, one token at a time: the lexer hands out a token, the loop either drops it
// (whitespace, line terminators, ordinary comments: each only raises a "queued" flag) or
// writes it unchanged, preceded by a separator when one is needed. A separator is decided
// from a few values remembered about what was written last: the previous token's kind and
// last byte, the last two output bytes, whether the previous token was a plain decimal
// integer, and whether a token on the current line fell back because of a line break.
// Nothing is buffered and nothing is allocated per token.
//
// The loop is a template over its output. Written to a buffer::Writer (what the registry
// passes), tokens that lie next to each other in the input are appended as one run with the
// writer's non-virtual Append; any other io::Writer receives one Write per token or
// separator and the first failure ends the run.
#include "squeeze/js/js.h"

#include "lexkit/buffer/writer.h"
#include "lexkit/js/lex.h"
#include "lexkit/util.h"

namespace squeeze::js {
namespace {

using lexkit::Err;
using lexkit::Span;
using lexkit::js::Token;
using lexkit::js::TokenType;
using enum TokenType;

constexpr uint8_t spaceBytes[1] = {' '};
constexpr uint8_t newlineBytes[1] = {'\n'};

// Any io::Writer: one Write per piece, stopping at the first error.
struct StreamOut {
  lexkit::io::Writer& w;
  Err err;
  bool put(const uint8_t* p, size_t n) {
    lexkit::io::WriteResult res = w.Write(p, n);
    if (res.err) {
      err = res.err;
      return false;
    }
    return true;
  }
  void finish() {}
};

// A buffer::Writer: pieces that follow each other in memory are merged into one Append. The
// bytes of a pending run are read only when it is flushed; the input changes in place only
// inside important comments, which always lie after everything pending.
struct BufferOut {
  lexkit::buffer::Writer& w;
  const uint8_t* from = nullptr;
  const uint8_t* to = nullptr;
  Err err;
  bool put(const uint8_t* p, size_t n) {
    if (p != to) {
      w.Append(from, size_t(to - from));
      from = p;
    }
    to = p + n;
    return true;
  }
  void finish() {
    w.Append(from, size_t(to - from));
    from = to = nullptr;
  }
};

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether writing a token that begins with `first` right after the output bytes `b3 b2 b1`
// could make the lexer (or a browser) read different tokens there.
bool joins(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t first) {
  switch (first) {
    case '=':
      // "a = =b" -> "a= =b": "==", "!=", "<=", "+=", ">>=" ... would form.
      return b1 == '=' || b1 == '!' || b1 == '<' || b1 == '>' || b1 == '+' || b1 == '-' ||
             b1 == '*' || b1 == '/' || b1 == '%' || b1 == '&' || b1 == '|' || b1 == '^';
    case '+':
    case '-':
      // "a - -b" -> "a- -b": dropping the space would make "--".
      // "1e +5" -> "1e +5": "1e+5" would be one number (the identifier e follows a 1).
      // "<! --x" -> "<! --x": "<!--" opens an HTML-like comment.
      return b1 == first || (isDigit(b2) && (b1 | 0x20) == 'e') ||
             (first == '-' && b2 == '<' && b1 == '!');
    case '&':
    case '|':
    case '<':
      // "a & &b", "a < <b": "&&", "<<".
      return b1 == first;
    case '>':
      // "a > >b", "a = >b": ">>", "=>".
      // "x-- >y" -> "x-- >y": "-->" at the start of a line opens an HTML-like comment.
      return b1 == '>' || b1 == '=' || (b2 == '-' && b1 == '-');
    case '/':
      // "a / /re/" -> "a/ /re/": "//" would start a comment.
      // "a < /re/" -> "a< /re/": "</" ends an inline script when this is one ("</script/").
      return b1 == '/' || b1 == '<';
    case '*':
      // "a / *b": "/*" would start a comment.
      return b1 == '/';
    case '!':
      // "a < !--b" -> "a< !--b": "<!--" opens an HTML-like comment.
      return b1 == '<';
    case '{':
      // "`a$ {" -> "`a$ {": after a backtick that opens no template (none closes it), "${"
      // would open one.
      return b1 == '$';
    default:
      if (!isDigit(first)) return false;
      // "a. 5" -> "a. 5": ".5" would be a number.
      // "1e+ 5" -> "1e+ 5": "1e+5" would be one number (the identifier e follows a 1).
      return b1 == '.' || ((b1 == '+' || b1 == '-') && (b2 | 0x20) == 'e' && isDigit(b3));
  }
}

bool isHex(Span s) {
  for (uint8_t c : s) {
    if (!isDigit(c) && !((c | 0x20) >= 'a' && (c | 0x20) <= 'f')) return false;
  }
  return true;
}

// A decimal integer such as 255 or 1_000: a '.' right after it would be its decimal point.
bool isDecimalInteger(Span s) {
  for (uint8_t c : s) {
    if (!isDigit(c) && c != '_') return false;
  }
  return true;
}

// The length of the line terminator at the start of s (CRLF, LF, CR, U+2028, U+2029).
size_t firstLineTerminator(Span s) {
  if (s[0] == '\r') return s.len > 1 && s[1] == '\n' ? 2 : 1;
  return s[0] == '\n' ? 1 : 3;
}

template <class Out>
Err run(lexkit::js::Lexer& l, Out& out) {
  // The run values. `prev` is LineTerminatorToken until the first token is written, so that
  // nothing is ever written before it.
  TokenType prev = LineTerminatorToken;
  uint8_t prevLast = ' ';
  bool lineTerminatorQueued = false;
  bool whitespaceQueued = false;
  // The last three output bytes, comments and separators included.
  uint8_t out3 = 0, out2 = 0, out1 = 0;
  bool prevDecimalInteger = false;
  // A string or regular expression on this line fell back at its line terminator.
  bool keepLineBreak = false;
  // How far the output has come into what could become a Unicode escape once separators are
  // dropped: 1 after an unknown '\', 2 after its "u", 3 after "{", 4 after hex digits.
  int escape = 0;

  auto put = [&](const uint8_t* p, size_t n) {
    if (n >= 3) {
      out3 = p[n - 3];
      out2 = p[n - 2];
      out1 = p[n - 1];
    } else if (n == 2) {
      out3 = out1;
      out2 = p[0];
      out1 = p[1];
    } else if (n == 1) {
      out3 = out2;
      out2 = out1;
      out1 = p[0];
    }
    return out.put(p, n);
  };
  // A line feed that ends the current line. Right after an unknown backslash it would only
  // continue a string that fell back: "'a \\ <LF>" -> "'a\\<LF><LF>", the second one ends it.
  auto putNewline = [&](const uint8_t* from) {
    if (out1 == '\\' && keepLineBreak && !put(newlineBytes, 1)) return false;
    keepLineBreak = false;
    return put(from, 1);
  };

  Token t = l.Next();
  // "#!/usr/bin/env node": the interpreter line stays as it is, with its line break.
  if (t.type == SingleLineCommentToken && t.text[0] == '#') {
    if (!put(t.text.ptr, t.text.len)) return out.err;
    t = l.Next();
    if (t.type == LineTerminatorToken) {
      if (!put(t.text.ptr, firstLineTerminator(t.text))) return out.err;
      t = l.Next();
    }
  }

  for (;; t = l.Next()) {
    switch (t.type) {
      case ErrorToken:
        if (l.Err() != lexkit::ErrEOF) return l.Err();
        // "x = 'a<LF>" -> "x= 'a<LF>": without its line break the string would run to the end.
        if (keepLineBreak && lineTerminatorQueued && !putNewline(newlineBytes)) return out.err;
        return Err();
      case LineTerminatorToken:
        lineTerminatorQueued = true;
        continue;
      case WhitespaceToken:
        whitespaceQueued = true;
        continue;
      case SingleLineCommentToken:
      case MultiLineCommentToken: {
        Span c = t.text;
        bool important = c.len > 5 && c[1] == '*' && c[2] == '!' && c[c.len - 2] == '*' &&
                         c[c.len - 1] == '/';
        if (!important) {
          (t.type == MultiLineCommentToken ? lineTerminatorQueued : whitespaceQueued) = true;
          continue;
        }
        // "x = 'a<LF>/*! ' */" -> "x= 'a<LF>/*!' */": the comment must not join the line of
        // a string or regular expression that fell back at that line's end.
        if (keepLineBreak && lineTerminatorQueued && !putNewline(newlineBytes)) return out.err;
        // "a / /*! c */ b" -> "a/ /*!c*/b": "//*!" would start a line comment.
        if (prev == PunctuatorToken && prevLast == '/' && out1 == '/' && !put(spaceBytes, 1)) {
          return out.err;
        }
        // "'a /*! \\ <LF> */" -> kept whole: on the line of a string that fell back, collapsing
        // could turn the line break that ended the string into a line continuation.
        if (keepLineBreak) {
          if (!put(c.ptr, c.len)) return out.err;
          continue;
        }
        Span body = lexkit::ReplaceMultipleWhitespace(c.sub(3, c.len - 2));
        if (t.type == SingleLineCommentToken) body = lexkit::TrimWhitespace(body);
        if (!put(c.ptr, 3) || !put(body.ptr, body.len) || !put(c.ptr + c.len - 2, 2)) {
          return out.err;
        }
        // The run values stay: the comment is invisible to the spacing around it.
        continue;
      }
      default:
        break;
    }

    const uint8_t first = t.text[0];
    const uint8_t* sep = nullptr;
    if (lineTerminatorQueued || whitespaceQueued) {
      if (prev == LineTerminatorToken) {
        // Nothing written yet. " #!x" -> " #!x": at the start "#!" would be a hashbang.
        if (first == '#' && t.text.ptr[1] == '!' && out1 == 0) sep = spaceBytes;
      } else if (prev == UnknownToken || t.type == UnknownToken) {
        // An unknown token lexes the same only with its neighbours as they were: "\ u0041"
        // would become an identifier, "' <LF> '" a string.
        sep = lineTerminatorQueued ? newlineBytes : spaceBytes;
      } else if (lineTerminatorQueued &&
                 (keepLineBreak ||
                  ((prev != PunctuatorToken || prevLast == '}' || prevLast == ']' ||
                    prevLast == ')' || prevLast == '+' || prevLast == '-') &&
                   (t.type != PunctuatorToken || first == '{' || first == '[' || first == '(' ||
                    first == '+' || first == '-' || first == '!' || first == '~' ||
                    first == '*')))) {
        // A line break between a token that can end a statement and one that can start one
        // may be a statement's end: "return<LF>x", "a<LF>(b)", "x<LF>++y", "a = 1<LF>#b = 2".
        // '*' starts a generator method after a class field: "a = 1<LF>*g() {}".
        sep = newlineBytes;
      } else if (whitespaceQueued && prev != StringToken && prev != PunctuatorToken &&
                 t.type != PunctuatorToken) {
        // "var a", "return 'x'", "/re/ in o": words, numbers and literals would run together.
        sep = spaceBytes;
      } else if (joins(out3, out2, out1, first)) {
        sep = spaceBytes;
      } else if (prevDecimalInteger && first == '.') {
        // "255 .toString(16)" -> "255 .toString(16)": "255." would be a number.
        sep = spaceBytes;
      }
    }
    if (escape >= 2 && !sep && (lineTerminatorQueued || whitespaceQueued) &&
        ((escape == 2 && first == '{') || (escape >= 3 && isHex(t.text)) ||
         (escape == 4 && first == '}'))) {
      // "\u {2 }" -> "\u {2 }": an invalid escape must not become "\u{2}", an identifier.
      sep = spaceBytes;
    }
    if (sep) {
      // The same byte just before the token in the input keeps the output one run.
      const uint8_t* from = t.text.ptr[-1] == *sep ? t.text.ptr - 1 : sep;
      if (!(*sep == '\n' ? putNewline(from) : put(from, 1))) return out.err;
    }
    if (!put(t.text.ptr, t.text.len)) return out.err;

    if ((first == '/' || first == '\'' || first == '"') && l.FellBack()) keepLineBreak = true;
    prevDecimalInteger = t.type == NumericToken && isDecimalInteger(t.text);
    if (t.type == UnknownToken && first == '\\') {
      escape = 1;
    } else if (escape == 1 && t.text == "u") {
      escape = 2;
    } else if (escape == 2 && t.text == "{") {
      escape = 3;
    } else if (escape >= 3 && t.type != PunctuatorToken && isHex(t.text)) {
      escape = 4;
    } else {
      escape = 0;
    }
    prev = t.type;
    prevLast = t.text[t.text.len - 1];
    lineTerminatorQueued = whitespaceQueued = false;
  }
}

}  // namespace

const Minifier DefaultMinifier;

Err Minifier::Minify(const minify::M&, lexkit::io::Writer& w, lexkit::io::Reader& r,
                     const minify::Params*) const {
  // The lexer's destructor puts back the byte borrowed for the sentinel, on every way out.
  lexkit::js::Lexer l = lexkit::js::NewLexer(&r);
  if (auto* bw = dynamic_cast<lexkit::buffer::Writer*>(&w)) {
    BufferOut out{*bw, nullptr, nullptr, Err()};
    Err err = run(l, out);
    out.finish();
    return err;
  }
  StreamOut out{w, Err()};
  return run(l, out);
}

Err Minify(const minify::M& m, lexkit::io::Writer& w, lexkit::io::Reader& r,
           const minify::Params* params) {
  return DefaultMinifier.Minify(m, w, r, params);
}

}  // namespace squeeze::js
