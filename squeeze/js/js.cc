// The JavaScript minifier's token loop.
//
// One pass, one token at a time: the lexer hands out a token, the loop either drops it
// (whitespace, line terminators, ordinary comments: each only raises a "queued" bit) or
// writes it unchanged, preceded by a separator when something was dropped before it and the
// two tokens need one. Blanks right after a written token are passed with Lexer::SkipBlanks,
// which reports them without a token each. A separator is decided from a few values kept
// about what was written last: the previous token's kind and text, the last output bytes,
// whether a string or regular expression on the current line fell back at its line break,
// and how far the output has come into a broken Unicode escape. Nothing is allocated per
// token, and the decisions run only where something was dropped.
//
// Tokens that follow each other in the input extend one pending run of the output and are
// copied once, through a staging array, into the buffer::Writer. Nothing here fails: the lexer
// reads any input, and the writer takes any output.
//
// For a source map the plain loop (token by token, the one MinifyTokenByToken runs) is compiled
// with an output that notes a segment for every token it writes (MappedOut): each token is
// written unchanged, so its segment is its own first byte in the input.
#include "squeeze/js/js.h"

#include <array>
#include <cstring>
#include <vector>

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
// What was dropped since the last token written (Lexer::SkipBlanks reports the same bits).
constexpr unsigned kSpaceQueued = 1, kLineQueued = 2;
constexpr uint8_t newlineBytes[1] = {'\n'};
constexpr uint8_t kByteOrderMark[3] = {0xEF, 0xBB, 0xBF};

// Keeps the last three of the bytes written so far in last3 (last3[0] the last) after p[0..n).
void keepLast3(uint8_t (&last3)[3], const uint8_t* p, size_t n) {
  for (size_t i = n > 3 ? n - 3 : 0; i < n; i++) {
    last3[2] = last3[1];
    last3[1] = last3[0];
    last3[0] = p[i];
  }
}

// The output, into a buffer::Writer. Pieces that follow each other in the input extend one
// pending run, so a stretch of tokens with nothing dropped between them costs no copy at all
// until it ends. A run ends when a piece starts elsewhere: it is then copied into a staging
// array on the stack, short runs with one fixed-size 32-byte move (the bytes past the run are
// copied too and overwritten by what follows) instead of a call to memcpy. Full stages go to
// the writer through its non-virtual Append. The input changes in place only inside important
// comments, which always lie after everything pending.
struct BufferOut {
  static constexpr size_t kStage = 16384;
  static constexpr size_t kWide = 32;
  minify::Writer& w;
  const uint8_t* from = nullptr;   // the pending run
  const uint8_t* to = nullptr;
  const uint8_t* limit = nullptr;  // how far bytes may be read after `from`
  size_t len = 0;                  // bytes in the stage
  uint8_t prior[3] = {0, 0, 0};    // the last bytes handed to the writer, prior[0] the last
  uint8_t stage[kStage];

  static constexpr bool kMapped = false;

  explicit BufferOut(minify::Writer& writer) : w(writer) {}
  // `room` is how many bytes may be read from p.
  [[gnu::always_inline]] void put(const uint8_t* p, size_t n, size_t room) {
    if (p != to) [[unlikely]] {
      flushRun();
      from = p;
      limit = p + room;
    }
    to = p + n;
  }
  // Writes a token; the same as put here (MappedOut notes its segment too).
  [[gnu::always_inline]] void token(const uint8_t* p, size_t n, size_t room) { put(p, n, room); }
  // Leaves out the ';' just put, the last byte of the pending run.
  void dropSemicolon() { to--; }
  [[gnu::always_inline]] void flushRun() {
    size_t n = size_t(to - from);
    if (n <= kWide && size_t(limit - from) >= kWide && len <= kStage - kWide) {
      std::memcpy(stage + len, from, kWide);
      len += n;
    } else {
      copyLong(from, n);
    }
  }
  [[gnu::noinline]] void copyLong(const uint8_t* p, size_t n) {
    if (n == 0) return;  // p may be null then
    if (n > kStage - len) {
      flushStage();
      if (n > kStage / 2) {
        w.Append(p, n);
        keepLast3(prior, p, n);
        return;
      }
    }
    std::memcpy(stage + len, p, n);
    len += n;
  }
  void flushStage() {
    w.Append(stage, len);
    keepLast3(prior, stage, len);
    len = 0;
  }
  // The k-th last byte of the output (k = 1, 2, 3), or 0 before the output has k bytes.
  uint8_t last(int k) const {
    size_t run = size_t(to - from);
    if (run >= size_t(k)) return to[-k];
    k -= int(run);
    if (len >= size_t(k)) return stage[len - k];
    return prior[k - len - 1];
  }
  void finish() {
    flushRun();
    from = to = nullptr;
    flushStage();
  }
};

// BufferOut that also notes, for a source map, a segment for every token it writes: where
// the token starts in the output of this call and in the input. The run calls token() for
// every token, put() for separators; a stretch kept as it stands notes each of its tokens
// (Run::keep).
struct MappedOut : BufferOut {
  static constexpr bool kMapped = true;
  const size_t w0;  // the writer's length when the run began
  const uintptr_t inStart, inLen;
  std::vector<minify::Segment>& segments;

  MappedOut(minify::Writer& writer, Span in, std::vector<minify::Segment>& list)
      : BufferOut(writer),
        w0(writer.Len()),
        inStart(reinterpret_cast<uintptr_t>(in.ptr)),
        inLen(in.len),
        segments(list) {}
  // Where the next byte goes in the output of this call.
  size_t position() const { return w.Len() - w0 + len + size_t(to - from); }
  // The segment of the token at p, written at `at`.
  void note(size_t at, const uint8_t* p) {
    const uintptr_t off = reinterpret_cast<uintptr_t>(p) - inStart;
    if (off < inLen) segments.push_back({uint32_t(at), uint32_t(off)});
  }
  [[gnu::always_inline]] void token(const uint8_t* p, size_t n, size_t room) {
    note(position(), p);
    put(p, n, room);
  }
  void dropSemicolon() {
    BufferOut::dropSemicolon();
    if (!segments.empty() && segments.back().out == position()) segments.pop_back();
  }
};

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Whether writing a token that begins with `first` right after what `out` holds could make
// the lexer (or a browser) read different tokens there. b1, b2, b3 are the last, second-last
// and third-last output bytes, fetched only when a rule needs them.
bool joins(const BufferOut& out, uint8_t first) {
  const uint8_t b1 = out.last(1);
  switch (first) {
    case '=':
      // "a = =b" -> "a= =b": "==", "!=", "<=", "+=", ">>=" ... would form.
      return b1 == '=' || b1 == '!' || b1 == '<' || b1 == '>' || b1 == '+' || b1 == '-' ||
             b1 == '*' || b1 == '/' || b1 == '%' || b1 == '&' || b1 == '|' || b1 == '^';
    case '+':
    case '-':
      // "a - -b" -> "a- -b": dropping the space would make "--".
      if (b1 == first) return true;
      // "1e +5" -> "1e +5": "1e+5" would be one number (the identifier e follows a 1).
      if ((b1 | 0x20) == 'e') return isDigit(out.last(2));
      // "<! --x" -> "<! --x": "<!--" opens an HTML-like comment.
      return first == '-' && b1 == '!' && out.last(2) == '<';
    case '&':
    case '|':
    case '<':
      // "a & &b", "a < <b": "&&", "<<".
      return b1 == first;
    case '>':
      // "a > >b", "a = >b": ">>", "=>".
      // "x-- >y" -> "x-- >y": "-->" at the start of a line opens an HTML-like comment.
      return b1 == '>' || b1 == '=' || (b1 == '-' && out.last(2) == '-');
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
      if (b1 == '.') return true;
      // "1e+ 5" -> "1e+ 5": "1e+5" would be one number (the identifier e follows a 1).
      return (b1 == '+' || b1 == '-') && (out.last(2) | 0x20) == 'e' && isDigit(out.last(3));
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

constexpr unsigned bit(TokenType t) { return 1u << unsigned(t); }

// Whether a line break after prev (whose text is prevText) may end a statement: after a name,
// keyword, number, literal or closing bracket ("return<LF>x", "a<LF>b", "f()<LF>x",
// "{}<LF>x"), and after a postfix "++" or "--" ("a++<LF>b").
// "a +<LF>b" -> "a+b": a binary or prefix operator needs its operand, so that line break
// never matters. "`a ${<LF>b }`" -> "`a ${b}`": a template piece that opens a substitution
// ends in "${" and is followed by an expression, never by a statement's end.
// "if (a) {}<LF>b" -> "if(a){}b": the block of a statement head ends its statement already
// (blockClosed: the last '}' closed one, see Lexer::LastBrace); "x = {}<LF>b" keeps it.
inline bool endsStatement(TokenType prev, Span prevText, bool blockClosed) {
  const uint8_t last = prevText[prevText.len - 1];
  if (prev == PunctuatorToken) {
    return last == ')' || last == ']' || (last == '}' && !blockClosed) ||
           ((last == '+' || last == '-') && prevText.len == 2);
  }
  return prev != TemplateToken || last == '`';
}

// The punctuators that may start a statement after a line break: brackets ("a<LF>(b)",
// "a<LF>[b]", "}<LF>{"), unary operators ("x<LF>++y", "x<LF>-y", "x<LF>!y", "x<LF>~y"), and
// '*' of a generator method after a class field ("a = 1<LF>*g() {}").
constexpr std::array<bool, 256> startsStatementPunctuator = [] {
  std::array<bool, 256> t{};
  for (uint8_t c : {'{', '[', '(', '+', '-', '!', '~', '*'}) t[c] = true;
  return t;
}();

// Whether a line break before t may end a statement, t's first byte being `first`.
// "`a ${ b<LF>}`" -> "`a ${b}`": a template piece that closes a substitution starts with
// '}' and never starts a statement. One that starts a template does: "return<LF>`x`".
inline bool startsStatement(TokenType type, uint8_t first) {
  if (type == PunctuatorToken) return startsStatementPunctuator[first];
  return type != TemplateToken || first == '`';
}

// A space between two words keeps them apart: "var a", "return 1", "1 in o", "/re/g in o"
// (a regular expression's flags would take the word).
// "return 'x'" -> "return'x'", "'a' in b" -> "'a'in b", "tag `x`" -> "tag`x`",
// "`a ${ b } c`" -> "`a ${b} c`", "return /x/" -> "return/x/": a quote, a backtick, "${",
// '}' and a regular expression's opening '/' join no word on either side (a regular
// expression only follows a keyword, and the lexer decided that by the keyword, which stays).
constexpr unsigned kWordEnds = bit(IdentifierToken) | bit(NumericToken) | bit(RegexpToken);
constexpr unsigned kWordStarts = bit(IdentifierToken) | bit(NumericToken);
// The same as a table by the pair of kinds: one load instead of two variable shifts.
constexpr size_t kKinds = size_t(TokenType::Count);
constexpr std::array<bool, kKinds * kKinds> wordsMeet = [] {
  std::array<bool, kKinds * kKinds> t{};
  for (size_t a = 0; a < kKinds; a++) {
    for (size_t b = 0; b < kKinds; b++) {
      t[a * kKinds + b] = (kWordEnds >> a & kWordStarts >> b & 1) != 0;
    }
  }
  return t;
}();

// First bytes for which joins() or the rules after it may ask for a space.
constexpr std::array<bool, 256> mayJoin = [] {
  std::array<bool, 256> t{};
  for (uint8_t c : {'=', '+', '-', '&', '|', '<', '>', '/', '*', '!', '{', '.', '}'}) t[c] = true;
  for (int c = '0'; c <= '9'; c++) t[c] = true;
  for (int c = 'a'; c <= 'f'; c++) t[c] = t[c - 'a' + 'A'] = true;  // hex digits of an escape
  return t;
}();

// The separator to write between the previous token and t, when whitespace, line
// terminators or comments were dropped between them: spaceBytes, newlineBytes or nullptr.
[[gnu::always_inline]] inline const uint8_t* separator(TokenType prev, Span prevText,
                                                       const Token& t, bool lineTerminatorQueued,
                                                       bool whitespaceQueued, bool keepLineBreak,
                                                       int escape, bool wroteBefore,
                                                       bool blockClosed, const BufferOut& out) {
  const uint8_t first = t.text[0];
  if (prev == LineTerminatorToken) [[unlikely]] {
    // Nothing written yet, or a line break that a kept stretch ended with; the line's string
    // that fell back may still need one (a U+2028 does not end a string).
    if (lineTerminatorQueued && keepLineBreak) return newlineBytes;
    // " #!x" -> " #!x": at the start "#!" would be a hashbang.
    return first == '#' && t.text.ptr[1] == '!' && !wroteBefore ? spaceBytes : nullptr;
  }
  if (prev == UnknownToken || t.type == UnknownToken) [[unlikely]] {
    // An unknown token lexes the same only with its neighbours as they were: "\ u0041"
    // would become an identifier, "' <LF> '" a string.
    return lineTerminatorQueued ? newlineBytes : spaceBytes;
  }
  if (lineTerminatorQueued && (keepLineBreak || (endsStatement(prev, prevText, blockClosed) &&
                                                 startsStatement(t.type, first)))) {
    // A line break between a token that can end a statement and one that can start one may
    // be a statement's end: "return<LF>x", "a<LF>(b)", "x<LF>++y", "a = 1<LF>#b = 2".
    // After a string or regular expression that fell back on this line it ends that line's
    // tokens: "x = 'a<LF>= 'b'".
    return newlineBytes;
  }
  if (whitespaceQueued && wordsMeet[size_t(prev) * kKinds + size_t(t.type)]) {
    // "var a" -> "var a", "/re/g in o" -> "/re/g in o": two words would run together.
    return spaceBytes;
  }
  if (!mayJoin[first]) return nullptr;
  if (joins(out, first)) return spaceBytes;
  if (first == '.' && prev == NumericToken && isDecimalInteger(prevText)) {
    // "255 .toString(16)" -> "255 .toString(16)": "255." would be a number.
    return spaceBytes;
  }
  if (escape >= 2 && ((escape == 2 && first == '{') || (escape >= 3 && isHex(t.text)) ||
                      (escape == 4 && first == '}'))) {
    // "\u {2 }" -> "\u {2 }": an invalid escape must not become "\u{2}", an identifier.
    return spaceBytes;
  }
  return nullptr;
}

// How far the output has come into what could become a Unicode escape after a token of kind
// `type` and text `text`, from `escape` before it (see run): 1 after an unknown '\\', 2 after
// its "u", 3 after "{", 4 after hex digits, else 0. Out of line: it runs only around unknown
// tokens.
[[gnu::noinline]] int nextEscape(int escape, TokenType type, Span text) {
  if (type == UnknownToken && text[0] == '\\') return 1;
  if (escape == 1 && text == "u") return 2;
  if (escape == 2 && text == "{") return 3;
  if (escape >= 3 && type != PunctuatorToken && isHex(text)) return 4;
  return 0;
}

// The escape progress that the output may have reached with a token t that both readings
// of a kept stretch end on: as far as t could take it, whatever came before. Asking for a
// separator too often costs a byte; too seldom could join an escape.
int escapeAfterKept(const Token& t) {
  if (t.type == UnknownToken && t.text[0] == '\\') return 1;
  if (t.text == "u") return 2;
  if (t.text == "{") return 3;
  if (t.type != PunctuatorToken && t.type != LineTerminatorToken && isHex(t.text)) return 4;
  return 0;
}

// Whether the lexer l, which returned t, reads t one way where the script may mean another.
inline bool ambiguousToken(const lexkit::js::Lexer& l, const Token& t) {
  return (t.type == RegexpToken || t.type == SingleLineCommentToken) && l.Ambiguous();
}

// Whether t, just returned by l, fell back at a line break (see Lexer::FellBack).
inline bool fellBackToken(const lexkit::js::Lexer& l, const Token& t) {
  const uint8_t c = t.text.len ? t.text[0] : 0;
  return ((t.type == UnknownToken && (c == '\'' || c == '"')) ||
          (t.type == PunctuatorToken && c == '/')) &&
         l.FellBack();
}

inline const uint8_t* endOf(const Token& t) {
  return t.text.ptr + t.text.len;
}

inline bool sameToken(const Token& a, const Token& b) {
  return a.type == b.type && a.text.ptr == b.text.ptr && a.text.len == b.text.len;
}

// The stronger of two separators: a line feed over a space over nothing.
inline const uint8_t* stronger(const uint8_t* a, const uint8_t* b) {
  if (!a) return b;
  if (!b) return a;
  return *a == '\n' ? a : b;
}

// One minifier run over a lexer into an output. Without kStretches every token goes through
// Lexer::Next and the separator rules one at a time: the plain loop that the fuzz target
// compares the stretches with (MinifyTokenByToken).
template <bool kStretches = true, class Out = BufferOut>
class Run {
 public:
  Run(lexkit::js::Lexer& lexer, Out& output)
      : l(lexer), out(output), roomEnd(lexer.RoomEnd()) {}

  void go();

 private:
  enum class Kept { Going, Ended };

  void put(const uint8_t* p, size_t n) { out.put(p, n, n); }
  // A line feed that ends the current line. Right after an unknown backslash it would only
  // continue a string that fell back: "'a \\ <LF>" -> "'a\\<LF><LF>", the second one ends it.
  // Out of line: inlined, this rarer path lengthens the stretch loop of NextRuns, which it is
  // called from (0.3% more instructions on the corpus).
  [[gnu::noinline]] void putNewline(const uint8_t* from) {
    if (out.last(1) == '\\' && keepLineBreak) put(newlineBytes, 1);
    keepLineBreak = false;
    put(from, 1);
  }
  // Whether a ';' just read, which follows prev, may be left out if a '}' comes next: unless
  // it is an empty statement that a statement head, "else", "do" or a label needs
  // ("if (a);}", "else;}", "a:;}"), a block's or class body's last ';' can go ("x=1;}" ->
  // "x=1}", "{;}" -> "{}"). Where the output would need a separator between prev and the '}'
  // (after an unknown token, in an escape, on a line whose line break must stay), it stays.
  bool semicolonMayGo() const {
    if (escape != 0 || keepLineBreak || prev == UnknownToken) return false;
    if (prev == PunctuatorToken && prevText.len == 1) {
      if (prevText[0] == ':') return false;
      if (prevText[0] == ')') {
        lexkit::js::ParsingContext c = l.LastParen();
        return c != lexkit::js::ParsingContext::StmtParensContext &&
               c != lexkit::js::ParsingContext::AwaitParensContext;
      }
    }
    return !(prev == IdentifierToken && (prevText == "else" || prevText == "do"));
  }
  Kept keep(const Token& t);
  // Whether the last '}' that the lexer read closed a statement's block (Lexer::LastBrace):
  // when prev is that '}', a line break after it never ends a statement.
  bool blockClosed() const { return l.LastBrace() == lexkit::js::ParsingContext::BlockContext; }

  // Stretches of tokens from the lexer's position (Lexer::NextRuns), each written as it
  // stands, with the separator that each gap between them needs where the token after the gap
  // tells its kind by its first byte. Stops where Next must decide.
  void takeStretches() {
    const uint8_t* from = l.Here();
    auto onGap = [&](const lexkit::js::Lexer::Gap& g) {
      putStretch(from, g.before);
      queued |= g.blanks;
      if (g.nextKind == ErrorToken || prev == UnknownToken) return false;
      putSeparator(g.next, g.nextKind);
      from = g.next;
      return true;
    };
    lexkit::js::Lexer::Run run = l.NextRuns(onGap);
    putStretch(from, run);
  }
  // Writes the stretch from `from` to run.end, which follows what was written before it, and
  // makes its last token the previous one.
  [[gnu::always_inline]] void putStretch(const uint8_t* from, const lexkit::js::Lexer::Run& run) {
    if (run.lastType == ErrorToken) return;
    out.put(from, size_t(run.end - from), size_t(roomEnd - from));
    semicolonGoes = *run.lastStart == ';' && run.lastType == PunctuatorToken &&
                    semicolonMayGoAt(from, run.lastStart);
    prev = run.lastType;
    prevText = Span(const_cast<uint8_t*>(run.lastStart), size_t(run.end - run.lastStart),
                    size_t(roomEnd - run.lastStart));
  }
  // semicolonMayGo for the ';' at semi within a stretch that starts at `from`: the token
  // before it is prev when the ';' starts the stretch, else the one that ends right before
  // it, told by its last byte (a ')' or ':' punctuator, or a word).
  [[gnu::noinline]] bool semicolonMayGoAt(const uint8_t* from, const uint8_t* semi) const {
    if (semi == from) return semicolonMayGo();
    if (keepLineBreak) return false;
    const uint8_t b = semi[-1];
    if (b == ':') return false;
    if (b == ')') {
      lexkit::js::ParsingContext c = l.LastParen();
      return c != lexkit::js::ParsingContext::StmtParensContext &&
             c != lexkit::js::ParsingContext::AwaitParensContext;
    }
    const uint8_t* w = semi;
    while (w > from && lexkit::js::detail::cls[w[-1]] & lexkit::js::detail::kIdPart) w--;
    const std::string_view word(reinterpret_cast<const char*>(w), size_t(semi - w));
    return word != "else" && word != "do";
  }
  // Writes the separator that the token at p, of kind `kind` (by its first byte), needs after
  // what `queued` says was dropped; `queued` is then empty.
  [[gnu::always_inline]] void putSeparator(const uint8_t* p, TokenType kind) {
    const Token next{kind, Span(const_cast<uint8_t*>(p), 1, size_t(roomEnd - p))};
    const uint8_t* sep =
        separator(prev, prevText, next, queued & kLineQueued, queued & kSpaceQueued, keepLineBreak,
                  escape, wroteBefore, blockClosed(), out);
    queued = 0;
    // The same byte just before the token in the input keeps the output one run.
    if (sep) putSeparatorFrom(sep, p[-1] == *sep ? p - 1 : sep);
  }
  // Writes the separator sep (newlineBytes or spaceBytes), taking its byte from `from`.
  void putSeparatorFrom(const uint8_t* sep, const uint8_t* from) {
    if (*sep == '\n') {
      putNewline(from);
    } else {
      put(from, 1);
    }
  }

  lexkit::js::Lexer& l;
  Out& out;
  const uint8_t* const roomEnd;  // every token's room (its text.cap) ends here

  // The run values. `prev` is LineTerminatorToken until the first token is written, so that
  // nothing is ever written before it; prevText is the previous token's text (its last byte
  // is the spacing rules' prevLast).
  TokenType prev = LineTerminatorToken;
  Span prevText;
  // lineTerminatorQueued and whitespaceQueued, as the bits kLineQueued and kSpaceQueued.
  unsigned queued = 0;
  // Something (a hashbang, an important comment, a kept stretch) was written before.
  bool wroteBefore = false;
  // A string or regular expression on this line fell back at its line terminator.
  bool keepLineBreak = false;
  // How far the output has come into what could become a Unicode escape once separators are
  // dropped: 1 after an unknown '\', 2 after its "u", 3 after "{", 4 after hex digits.
  int escape = 0;
  // The last token written is a ';' that may be left out before a '}'.
  bool semicolonGoes = false;
};

// Where the script may mean two things (Lexer::Ambiguous), t and what follows are written
// exactly as they stand until every reading has come back to the same token in the same
// state, so that whichever the script means keeps its meaning: "return await /(\d+) items/"
// keeps its spaces whether the '/' starts a regular expression or divides, and
// "a <!-- c<LF>" stays a comment in a script and code in a module. Readings that meet more
// such places split again; past kMaxReadings the rest of the input is kept whole.
template <bool kStretches, class Out>
typename Run<kStretches, Out>::Kept Run<kStretches, Out>::keep(const Token& t) {
  constexpr size_t kMaxReadings = 8;
  struct Reading {
    lexkit::js::Lexer lx;
    Token last;
  };
  std::vector<Reading> others;
  bool fell = false;  // a string or regular expression fell back in some reading
  auto fork = [&](const lexkit::js::Lexer& from, const Token& x) {
    others.push_back({from.Fork(x), Token{}});
    Reading& o = others.back();
    o.last = o.lx.NextPlain();
    fell |= fellBackToken(o.lx, o.last);
  };
  fork(l, t);

  // The separator before the stretch: what either reading needs.
  const uint8_t* sep = nullptr;
  if (queued) {
    if (t.type == RegexpToken) {
      sep = separator(prev, prevText, t, queued & kLineQueued, queued & kSpaceQueued, keepLineBreak,
                      escape, wroteBefore, blockClosed(), out);
    }
    sep = stronger(
        sep, separator(prev, prevText, others[0].last, queued & kLineQueued, queued & kSpaceQueued,
                       keepLineBreak, escape, wroteBefore, blockClosed(), out));
  }
  if (t.type == SingleLineCommentToken && t.text[0] == '-' &&
      !(prev == LineTerminatorToken && !wroteBefore) && out.last(1) != '\n' &&
      out.last(1) != '\r') {
    // "-->" opens a comment only at the start of a line.
    sep = newlineBytes;
  }
  if (sep) putSeparatorFrom(sep, sep);

  const uint8_t* const from = t.text.ptr;
  // With a map, the start of every token of the stretch that is not a blank.
  std::vector<const uint8_t*> starts;
  auto noteToken = [&](const Token& x) {
    if constexpr (Out::kMapped) {
      if (x.type != ErrorToken && x.type != WhitespaceToken && x.type != LineTerminatorToken) {
        starts.push_back(x.text.ptr);
      }
    }
  };
  auto putKept = [&](const Token& last) {
    size_t at = 0;
    if constexpr (Out::kMapped) at = out.position();
    out.put(from, size_t(endOf(last) - from), size_t(roomEnd - from));
    if constexpr (Out::kMapped) {
      for (const uint8_t* p : starts) out.note(at + size_t(p - from), p);
    }
  };
  Token m = t;
  noteToken(m);
  for (;;) {
    const uint8_t* const mEnd = endOf(m);
    for (size_t i = 0; i < others.size(); i++) {
      while (others[i].last.type != ErrorToken && endOf(others[i].last) < mEnd) {
        others[i].last = others[i].lx.NextPlain();
        fell |= fellBackToken(others[i].lx, others[i].last);
        if (ambiguousToken(others[i].lx, others[i].last)) {
          if (others.size() == kMaxReadings) goto whole;
          fork(others[i].lx, others[i].last);
        }
      }
    }
    // Readings that stand where the main one does, in the same state, read on as it does.
    for (size_t i = 0; i < others.size();) {
      bool same = sameToken(others[i].last, m) && others[i].lx.SameReading(l);
      for (size_t j = 0; !same && j < i; j++) {
        same = sameToken(others[i].last, others[j].last) && others[i].lx.SameReading(others[j].lx);
      }
      if (same) {
        others.erase(others.begin() + ptrdiff_t(i));
      } else {
        i++;
      }
    }
    // End on a token that every reading has the same way, and that carries what the spacing
    // rules after it look at: a solid token, or a line break that the stretch keeps.
    if (others.empty() &&
        (m.type >= IdentifierToken || m.type == UnknownToken || m.type == LineTerminatorToken)) {
      break;
    }
    if (m.type == ErrorToken) break;
    m = l.NextPlain();
    noteToken(m);
    fell |= fellBackToken(l, m);
    if (ambiguousToken(l, m)) {
      if (others.size() == kMaxReadings) goto whole;
      fork(l, m);
    }
  }
  putKept(m);
  wroteBefore = true;
  semicolonGoes = false;
  queued = 0;
  if (m.type == ErrorToken) return Kept::Ended;
  if (m.type == LineTerminatorToken) {
    prev = LineTerminatorToken;  // as at the start: nothing joins what follows a line break
    // A string that fell back in some reading goes on past U+2028 and U+2029, and past a line
    // break that a backslash continues.
    bool ends = m.text.ptr[-1] != '\\';
    bool any = false;
    for (uint8_t c : m.text) any |= c == '\n' || c == '\r';
    ends &= any;
    keepLineBreak = ends ? false : keepLineBreak || fell;
    escape = 0;
  } else {
    prev = m.type;
    keepLineBreak |= fell;
    escape = escapeAfterKept(m);
  }
  prevText = m.text;
  return Kept::Going;

whole:
  while (m.type != ErrorToken) {
    m = l.NextPlain();
    noteToken(m);
  }
  putKept(m);
  return Kept::Ended;
}

template <bool kStretches, class Out>
void Run<kStretches, Out>::go() {
  // After a hashbang: its line break is written as it is.
  bool afterHashbang = false;

  // "\uFEFF" at the very start is the byte order mark, not whitespace to drop: browsers choose
  // a script's encoding by it before anything else. It is written before the loop and then
  // dropped with the whitespace token it begins.
  if (l.Start(3) == "\xEF\xBB\xBF") put(kByteOrderMark, 3);

  for (;;) {
    // Most tokens never reach Next below: stretches of tokens with nothing between them go out
    // in one piece each, and the gaps between them that are blanks before a token whose first
    // byte tells its kind get their separator without a token each.
    if (kStretches && escape == 0 && !afterHashbang) {
      if (queued) {
        // A gap that Next passed (a comment), before such a token.
        const uint8_t* p = l.Here();
        const TokenType kind = lexkit::js::detail::kindAt(p);
        if (kind != ErrorToken && prev != UnknownToken) putSeparator(p, kind);
      }
      // "{a;}" -> "{a}": a ';' that may go waits for the token after it here, since a '}'
      // that starts a stretch would be written with it (NextRuns stops before such a ';', and
      // Next has just returned it).
      if (!queued && !semicolonGoes) takeStretches();
    }

    const Token t = l.Next();
    if (t.type < IdentifierToken && t.type != UnknownToken) [[unlikely]] {
      switch (t.type) {
        case ErrorToken:
          // "x = 'a<LF>" -> "x= 'a<LF>": without its line break the string would run to the
          // end.
          if (keepLineBreak && (queued & kLineQueued)) putNewline(newlineBytes);
          return;
        case WhitespaceToken:
          queued |= kSpaceQueued;
          continue;
        case LineTerminatorToken:
          if (afterHashbang) {
            afterHashbang = false;
            put(t.text.ptr, firstLineTerminator(t.text));
            continue;
          }
          queued |= kLineQueued;
          continue;
        default:
          break;
      }
      Span c = t.text;
      // "#!/usr/bin/env node": the interpreter line stays as it is, with its line break. Only
      // the first token can be one.
      if (c[0] == '#') {
        out.token(c.ptr, c.len, c.len);
        wroteBefore = afterHashbang = true;
        continue;
      }
      if (ambiguousToken(l, t)) {
        // "<!--" and "-->": a comment in a script, code in a module.
        if (keep(t) == Kept::Ended) return;
        continue;
      }
      bool important = c.len > 5 && c[1] == '*' && c[2] == '!' && c[c.len - 2] == '*' &&
                       c[c.len - 1] == '/';
      if (!important) {
        queued |= t.type == MultiLineCommentToken ? kLineQueued : kSpaceQueued;
        continue;
      }
      // "x = 'a<LF>/*! ' */" -> "x= 'a<LF>/*!' */": the comment must not join the line of a
      // string or regular expression that fell back at that line's end.
      if (keepLineBreak && (queued & kLineQueued)) putNewline(newlineBytes);
      // "a / /*! c */ b" -> "a/ /*!c*/b": "//*!" would start a line comment.
      if (prev == PunctuatorToken && prevText[prevText.len - 1] == '/' && out.last(1) == '/') {
        put(spaceBytes, 1);
      }
      wroteBefore = true;
      semicolonGoes = false;
      // "'a /*! \\ <LF> */" -> kept whole: on the line of a string that fell back, collapsing
      // could turn the line break that ended the string into a line continuation.
      if (keepLineBreak) {
        out.token(c.ptr, c.len, c.len);
        continue;
      }
      Span body = lexkit::ReplaceMultipleWhitespace(c.sub(3, c.len - 2));
      if (t.type == SingleLineCommentToken) body = lexkit::TrimWhitespace(body);
      out.token(c.ptr, 3, 3);
      put(body.ptr, body.len);
      put(c.ptr + c.len - 2, 2);
      // The run values stay: the comment is invisible to the spacing around it.
      continue;
    }

    const uint8_t first = t.text[0];
    if (first == '/' && t.type == RegexpToken && l.Ambiguous()) [[unlikely]] {
      // "await /x /": a regular expression, or two divisions.
      if (keep(t) == Kept::Ended) return;
      continue;
    }
    if (first == '}' && semicolonGoes && t.type == PunctuatorToken) [[unlikely]] {
      // "x=1;}" -> "x=1}": nothing between the two needs a separator (semicolonMayGo).
      out.dropSemicolon();
    } else if (queued) {
      const uint8_t* sep = separator(prev, prevText, t, queued & kLineQueued, queued & kSpaceQueued,
                                     keepLineBreak, escape, wroteBefore, blockClosed(), out);
      // The same byte just before the token in the input keeps the output one run.
      if (sep) putSeparatorFrom(sep, t.text.ptr[-1] == *sep ? t.text.ptr - 1 : sep);
    }
    semicolonGoes = first == ';' && semicolonMayGo();
    out.token(t.text.ptr, t.text.len, size_t(roomEnd - t.text.ptr));

    if (first == '/' && t.type == PunctuatorToken && l.FellBack()) keepLineBreak = true;
    if (escape != 0 || t.type == UnknownToken) [[unlikely]] {
      if (t.type == UnknownToken && (first == '\'' || first == '"') && l.FellBack()) {
        keepLineBreak = true;
      }
      escape = nextEscape(escape, t.type, t.text);
    }
    prev = t.type;
    prevText = t.text;
    queued = 0;
  }
}

// Minify with the stretches taken in one piece each (kStretches) or token by token.
template <bool kStretches>
Err minify(minify::Writer& w, Span in) {
  // The lexer's destructor puts back the byte borrowed for the sentinel, on every way out.
  lexkit::js::Lexer l = lexkit::js::NewLexerBytes(in);
  BufferOut out(w);
  Run<kStretches>(l, out).go();
  out.finish();
  return Err();
}

// The minifier run token by token (the stretches that Minify copies whole hide their tokens'
// starts), each token noted as it is written, then the segments handed to the sink in order.
Err minifyMapped(minify::Writer& w, Span in, minify::SegmentSink& sink) {
  const size_t w0 = w.Len();
  // Kept from run to run on each thread, up to a size, so that mapping many files allocates
  // (and faults its pages in) once.
  thread_local std::vector<minify::Segment> segments;
  constexpr size_t kKeep = size_t(1) << 20;
  segments.clear();
  {
    lexkit::js::Lexer l = lexkit::js::NewLexerBytes(in);
    MappedOut out(w, in, segments);
    Run<false, MappedOut>(l, out).go();
    out.finish();
  }
  sink.Output(w.Bytes().view().substr(w0));
  // The map's own builder is called directly, so that its Add can be inlined into the loop.
  if (auto* builder = dynamic_cast<minify::MapBuilder*>(&sink)) {
    for (const minify::Segment& s : segments) builder->Add(s);
  } else {
    for (const minify::Segment& s : segments) sink.Add(s);
  }
  if (segments.capacity() > kKeep) std::vector<minify::Segment>().swap(segments);
  return Err();
}

}  // namespace

const Minifier DefaultMinifier;

Err Minifier::Minify(const minify::M&, minify::Writer& w, Span in, const minify::Params*) const {
  return minify<true>(w, in);
}

Err Minifier::MinifyMapped(const minify::M&, minify::Writer& w, Span in, const minify::Params*,
                           minify::SegmentSink& sink) const {
  return minifyMapped(w, in, sink);
}

Err Minify(const minify::M& m, minify::Writer& w, Span in, const minify::Params* params) {
  return DefaultMinifier.Minify(m, w, in, params);
}

Err MinifyTokenByToken(minify::Writer& w, Span in) { return minify<false>(w, in); }

}  // namespace squeeze::js
