// The CSS parser's states and steps.
//
// Next takes the current token (from the lexer, or the "}" that the last unit consumed for its
// enclosing block, or a token held back behind a whitespace unit) and calls the state on top
// of the stack. A state looks at the token and returns one unit, reading on through the steps
// parseAtRule, parseQualifiedRule, parseDeclaration, parseDeclarationError and
// parseCustomProperty as far as the unit goes. `level` counts open brackets inside preludes
// and values; block braces that open and close states do not count.
//
// Inside a block of declarations, a nested style rule looks like a declaration until its "{":
// "b:hover{...}" starts like "b: hover", and "& p{...}" like a broken declaration. The steps
// that read declarations remember where the item began (itemStart) and, on meeting a "{" at
// level 0, rewind the lexer there and read the item again as a rule. Nothing is written into
// the input before that decision: the property name is lower-cased and a "*" hack joined only
// when the declaration is complete.
#include "lexkit/css/parse.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/buffer/lexer.h"
#include "lexkit/util.h"

namespace lexkit::css {
namespace {

using enum TokenType;

// Constant token texts. Nothing writes to them: the parser hands them out only as the data of
// whitespace, brace and empty comment tokens, which no caller rewrites.
uint8_t kSpace[] = {' '};
uint8_t kRightBrace[] = {'}'};
uint8_t kNothing[] = {0};
uint8_t kEmptyComment[] = {'/', '*', '*', '/'};

inline bool single(Span d, uint8_t c) {
  return d.len == 1 && d.ptr[0] == c;
}

inline bool isNameByte(uint8_t c) {
  return unsigned((c | 0x20) - 'a') < 26u || unsigned(c - '0') < 10u || c == '-' || c == '_' || c >= 0x80;
}

// Whether two tokens written side by side would read as other tokens: "p" "b" as "pb", "a"
// "(" as a function, "1" ".5" as "1.5".
bool wouldMerge(Span before, Span after) {
  if (before.len == 0 || after.len == 0) return false;
  const uint8_t a = before.back(), b = after[0];
  if (a == '\\') return true;
  if (!isNameByte(a)) return false;
  // A "." alone is a class selector's delimiter; only a number such as ".5" can merge.
  return isNameByte(b) || b == '\\' || b == '(' || b == '%' || (b == '.' && after.len > 1);
}

bool equalName(Span name, std::string_view want) {
  return name.view() == want;
}

// The change of the bracket depth at a token: +1 at an opener (a function's name included),
// -1 at a closer.
constexpr std::array<int8_t, size_t(TokenType::Count)> makeLevelDelta() {
  std::array<int8_t, size_t(TokenType::Count)> t{};
  for (TokenType o : {FunctionToken, LeftParenthesisToken, LeftBracketToken, LeftBraceToken}) {
    t[size_t(o)] = 1;
  }
  for (TokenType c : {RightParenthesisToken, RightBracketToken, RightBraceToken}) {
    t[size_t(c)] = -1;
  }
  return t;
}
constexpr std::array<int8_t, size_t(TokenType::Count)> levelDelta = makeLevelDelta();

// The tokens that may end a declaration's value or a selector, looked at before anything else.
constexpr std::array<bool, size_t(TokenType::Count)> makeEnds() {
  std::array<bool, size_t(TokenType::Count)> t{};
  for (TokenType e : {ErrorToken, SemicolonToken, RightBraceToken, LeftBraceToken}) {
    t[size_t(e)] = true;
  }
  return t;
}
constexpr std::array<bool, size_t(TokenType::Count)> ends = makeEnds();

// Whether a value token is one that no whitespace needs to stand before or after: the data
// "!", ",", "/", ":" or "=" (a comma and a colon are tokens of their own, the others delimiters).
inline bool valueSeparator(TokenType tt, Span d) {
  if (tt == CommaToken || tt == ColonToken) return true;
  if (tt != DelimToken || d.len != 1) return false;
  const uint8_t c = d[0];
  return c == '!' || c == '/' || c == '=';
}

// Lower-cases ASCII letters in place, writing only the bytes that change.
inline void toLower(Span b) {
#if defined(__SSE2__)
  // Names are nearly always lower case already: one look at sixteen bytes says so for the
  // short ones. The room after a span is the owner's, so reading it is safe.
  if (b.len <= 16 && b.cap >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.ptr));
    const __m128i upper = _mm_cmplt_epi8(_mm_sub_epi8(v, _mm_set1_epi8(char('A' + 128))),
                                         _mm_set1_epi8(char(26 - 128)));
    if ((unsigned(_mm_movemask_epi8(upper)) & ((1u << b.len) - 1)) == 0) return;
  }
#endif
  for (uint8_t& c : b) {
    if (uint8_t(c - 'A') < 26) c += 32;
  }
}

}  // namespace

using enum GrammarType;

Parser::Parser(Lexer lx, bool isInline) : l(std::move(lx)) {
  state.reserve(4);
  buf.resize(16);
  state.push_back(isInline ? &Parser::parseDeclarationList : &Parser::parseStylesheet);
}

Parser NewParserBytes(Span b, bool isInline) {
  return Parser(NewLexerBytes(b), isInline);
}

inline void Parser::adjustLevel() {
  level += levelDelta[size_t(tt)];
}

// The type of the next token that is neither whitespace nor a comment to drop; from is set
// to where it starts (its data is l.SpanFrom(from)), ws and comment say whether whitespace or
// a dropped comment came before it. The hot loops keep the token and the flags in locals and
// write the parser's fields only when they return: a span stored field by field and copied
// at once soon after would make the copy wait for the stores.
[[gnu::always_inline]] inline TokenType Parser::nextType(bool allowComment, const uint8_t*& from,
                                                         bool& ws, bool& comment) {
  ws = l.SkipWhitespace();
  comment = false;
  for (;;) {
    from = l.Mark();
    const TokenType k = l.NextType();
    if (k == CommentToken && !(allowComment && state.size() == 1)) [[unlikely]] {
      comment = true;
      ws |= l.SkipWhitespace();
      continue;
    }
    return k;
  }
}

[[gnu::always_inline]] inline void Parser::popToken(bool allowComment) {
  const uint8_t* from;
  bool ws, comment;
  tt = nextType(allowComment, from, ws, comment);
  data = l.SpanFrom(from);
  prevWS = ws;
  prevComment = comment;
}

Token* Parser::growBuf(Token* at) {
  const size_t n = size_t(at - buf.data());
  buf.resize(buf.size() * 2);
  return buf.data() + n;
}

// Appends to buf from nbuf on; Done stores the count back. Its cursor lives in registers
// across the lexer's calls, which a field of the parser would not (the lexer's and the
// values' byte stores may alias any field).
class Parser::Appender {
 public:
  explicit Appender(Parser& p)
      : p_(p), at_(p.buf.data() + p.nbuf), end_(p.buf.data() + p.buf.size()) {}
  [[gnu::always_inline]] void push(css::TokenType tt, Span d) {
    if (at_ == end_) [[unlikely]] {
      at_ = p_.growBuf(at_);
      end_ = p_.buf.data() + p_.buf.size();
    }
    at_->TokenType = tt;
    at_->Data = d;
    at_++;
  }
  void pushWhitespace() { push(WhitespaceToken, Span(kSpace, 1)); }
  bool empty() const { return at_ == p_.buf.data(); }
  const Token& back() const { return at_[-1]; }
  void done() { p_.nbuf = size_t(at_ - p_.buf.data()); }

 private:
  Parser& p_;
  Token* at_;
  Token* end_;
};

Unit Parser::Next() {
  if (err) err = lexkit::Err();
  if (prevEnd) {
    prevEnd = false;
    tt = RightBraceToken;
    data = Span(kRightBrace, 1);
  } else if (pending) {
    pending = false;
    tt = pendingToken.TokenType;
    data = pendingToken.Data;
    prevWS = prevComment = false;
  } else {
    popToken(true);
  }
  GrammarType gt = (this->*state.back())();
  // Field by field: the state has just stored them so, and a copy of the span at once would
  // wait for those stores.
  Unit u;
  u.GrammarType = gt;
  u.TokenType = tt;
  u.Data.ptr = data.ptr;
  u.Data.len = data.len;
  u.Data.cap = data.cap;
  return u;
}

void Parser::pushWhitespace() {
  pushBuf(WhitespaceToken, Span(kSpace, 1));
}

bool Parser::inDeclarationList() const {
  State s = state.back();
  return s == &Parser::parseDeclarationList || s == &Parser::parseAtRuleDeclarationList ||
         s == &Parser::parseQualifiedRuleDeclarationList;
}

// ---- States ----------------------------------------------------------------------------------

GrammarType Parser::parseStylesheet() {
  switch (tt) {
    case ErrorToken:
      return ErrorGrammar;
    case AtKeywordToken:
      return parseAtRule();
    case CDOToken:
    case CDCToken:
      return TokenGrammar;
    case CommentToken:
      return CommentGrammar;
    default:
      return parseQualifiedRule();
  }
}

GrammarType Parser::parseDeclarationList() {
  if (tt == CommentToken) popToken(false);
  while (tt == SemicolonToken) popToken(false);
  return parseDeclarationListItem();
}

GrammarType Parser::parseQualifiedRuleDeclarationList() {
  while (tt == SemicolonToken) popToken(false);
  if (tt == ErrorToken || tt == RightBraceToken) {
    state.pop_back();
    return EndRulesetGrammar;
  }
  return parseDeclarationListItem();
}

GrammarType Parser::parseAtRuleDeclarationList() {
  while (tt == SemicolonToken) popToken(false);
  if (tt == ErrorToken || tt == RightBraceToken) {
    state.pop_back();
    return EndAtRuleGrammar;
  }
  return parseDeclarationListItem();
}

GrammarType Parser::parseAtRuleRuleList() {
  if (tt == ErrorToken || tt == RightBraceToken) {
    state.pop_back();
    return EndAtRuleGrammar;
  }
  if (tt == AtKeywordToken) return parseAtRule();
  return parseQualifiedRule();
}

// Content of an at-rule block the parser does not know, one token per unit. Whitespace between
// two tokens comes out as a unit of its own before the second: "a b" must not become "ab", nor
// ".a .b" ".a.b". Just inside the braces and next to ';' it means nothing and is left out.
GrammarType Parser::parseAtRuleUnknown() {
  if ((tt == RightBraceToken && level == 0) || tt == ErrorToken) {
    state.pop_back();
    return EndAtRuleGrammar;
  }
  if (prevWS && unknownLast != LeftBraceToken && unknownLast != SemicolonToken &&
      tt != SemicolonToken && tt != RightBraceToken) {
    pending = true;
    pendingToken = {tt, data};
    unknownLast = WhitespaceToken;
    tt = WhitespaceToken;
    data = Span(kSpace, 1);
    return TokenGrammar;
  }
  adjustLevel();
  unknownLast = tt;
  return TokenGrammar;
}

// ---- Steps -----------------------------------------------------------------------------------

GrammarType Parser::parseDeclarationListItem() {
  itemStart = data.ptr;
  itemLevel = level;
  switch (tt) {
    case ErrorToken:
      return ErrorGrammar;
    case IdentToken:
      return parseDeclaration(false);
    case DelimToken:
      if (single(data, '*')) {
        // "*zoom: 1" and "* zoom: 1": an old hack that keeps the "*" with the property name.
        // Joined only to a name: "* p{...}" and "*:hover{...}" are nested rules.
        const uint8_t* mark = l.Mark();
        const Token starToken{tt, data};
        const bool ws = prevWS, cm = prevComment;
        popToken(false);
        if (tt == IdentToken) {
          star = starToken.Data;
          starGap = prevWS || prevComment;
          return parseDeclaration(true);
        }
        l.Rewind(mark);
        tt = starToken.TokenType;
        data = starToken.Data;
        prevWS = ws;
        prevComment = cm;
      }
      return parseDeclaration(false);
    case AtKeywordToken:
      return parseAtRule();
    case CustomPropertyNameToken:
      return parseCustomProperty();
    default:
      initBuf();
      err = l.NewError(ErrorCode::BadDeclaration, "unexpected token in declaration");
      return parseDeclarationError(false, {tt, data});
  }
}

// Reads the current declaration-list item again from its start as a nested style rule.
GrammarType Parser::reparseAsRule() {
  l.Rewind(itemStart);
  level = itemLevel;
  err = lexkit::Err();
  popToken(false);
  return parseQualifiedRule();
}

GrammarType Parser::parseAtRule() {
  initBuf();
  toLower(data);
  const Token at{tt, data};

  // The rule's name without "@" and without a vendor prefix: "@-webkit-keyframes" is keyframes.
  Span name = data.sub(1);
  if (name.len > 0 && name[0] == '-') {
    const void* dash = name.len > 1 ? std::memchr(name.ptr + 1, '-', name.len - 1) : nullptr;
    if (dash) name = name.sub(size_t(static_cast<const uint8_t*>(dash) - name.ptr) + 1);
  }
  const Hash h = ToHash(name);
  const bool scope = equalName(name, "scope");

  bool first = true, skipWS = false;
  int64_t selectorLevel = 0;  // inside selector(...) while level >= selectorLevel > its start
  bool inSelector = false;
  for (;;) {
    popToken(false);
    if (tt == LeftBraceToken && level == 0) {
      const bool group = h == Media || h == Supports || h == Document ||
                         equalName(name, "container") || equalName(name, "layer") || scope ||
                         equalName(name, "starting-style");
      State next;
      if (h == Font_Face || h == Page) {
        next = &Parser::parseAtRuleDeclarationList;
      } else if (group || h == Keyframes) {
        // Nested in a style rule, a group rule holds declarations and rules like the rule.
        next = group && inDeclarationList() ? &Parser::parseAtRuleDeclarationList
                                            : &Parser::parseAtRuleRuleList;
      } else {
        next = &Parser::parseAtRuleUnknown;
        unknownLast = LeftBraceToken;
      }
      state.push_back(next);
      tt = at.TokenType;
      data = at.Data;
      return BeginAtRuleGrammar;
    }
    if (((tt == SemicolonToken || tt == RightBraceToken) && level == 0) || tt == ErrorToken) {
      if (tt == RightBraceToken) prevEnd = true;
      tt = at.TokenType;
      data = at.Data;
      return AtRuleGrammar;
    }
    adjustLevel();
    if (inSelector && level < selectorLevel) inSelector = false;

    // A comment between two prelude tokens separates them as whitespace does:
    // "screen/**/and" is "screen and".
    bool gap = prevWS || prevComment;
    if (first && (tt == LeftParenthesisToken || tt == LeftBracketToken)) gap = false;
    const bool comma = single(data, ',');
    const bool colon = single(data, ':');
    if (colon && (scope || inSelector)) {
      // ".a :hover" in a selector is not ".a:hover".
      if (gap && !skipWS) pushWhitespace();
    } else if (!comma && !colon && gap && !skipWS && tt != RightParenthesisToken) {
      pushWhitespace();
    }
    pushBuf(tt, data);
    if (tt == FunctionToken && !inSelector && EqualFold(data, "selector(")) {
      inSelector = true;
      selectorLevel = level;
    }
    skipWS = comma || colon || tt == LeftParenthesisToken || tt == FunctionToken;
    first = false;
  }
}

GrammarType Parser::parseQualifiedRule() {
  initBuf();
  bool skipWS = true, inAttribute = false;
  TokenType k = tt;
  Span d = data;
  bool ws = prevWS, comment = prevComment;
  int64_t lvl = level;
  Appender out(*this);
  // Hands the selector on and puts back into the parser the state that the loop keeps in
  // locals, with the token that comes next (nothing, for a "{" or "," that was taken).
  auto leave = [&](TokenType next, Span nextData) {
    out.done();
    level = lvl;
    prevWS = ws;
    prevComment = comment;
    tt = next;
    data = nextData;
  };
  for (;;) {
    if (ends[size_t(k)]) [[unlikely]] {
      if (k == LeftBraceToken && lvl == 0) {
        state.push_back(&Parser::parseQualifiedRuleDeclarationList);
        leave(WhitespaceToken, Span(kNothing, 0));
        return BeginRulesetGrammar;
      }
      if (k == ErrorToken) {
        leave(k, d);
        err = l.NewError(ErrorCode::UnclosedSelector,
                         "unexpected ending in qualified rule, expected left brace token");
        return ErrorGrammar;
      }
    }
    lvl += levelDelta[size_t(k)];
    if (k == CommaToken) {
      leave(WhitespaceToken, Span(kNothing, 0));
      return QualifiedRuleGrammar;
    }
    if (k == DelimToken && d.len == 1 && (d[0] == '+' || d[0] == '>' || d[0] == '~')) {
      skipWS = true;
    } else {
      // Inside ":is( a )" the spaces after "(" and before ")" mean nothing.
      // Inside "[ a = b ]" the spaces mean nothing, but "[a b]" is no selector and "[ab]" one.
      // (A lone backslash is kept apart from what follows by the writer, with a line break.)
      if (ws && !skipWS && k != RightParenthesisToken &&
          (!inAttribute || (!out.empty() && !out.back().Data.view().ends_with('\\') &&
                            wouldMerge(out.back().Data, d)))) {
        out.pushWhitespace();
      } else if (comment && !ws && !out.empty() && wouldMerge(out.back().Data, d)) {
        // "p/**/b" is no selector and the browser drops the rule; "pb" would be one, and
        // "p b" another. The comment keeps the two tokens apart without a combinator.
        out.push(CommentToken, Span(kEmptyComment, sizeof kEmptyComment));
      }
      skipWS = k == FunctionToken || k == LeftParenthesisToken;
    }
    out.push(k, d);
    if (k == LeftBracketToken) {
      inAttribute = true;
    } else if (k == RightBracketToken) {
      inAttribute = false;
    }
    const uint8_t* from;
    k = nextType(false, from, ws, comment);
    d = l.SpanFrom(from);
  }
}

GrammarType Parser::parseDeclaration(bool starred) {
  const Token name{tt, data};
  initBuf();
  popToken(false);
  if (tt != ColonToken) {
    err = l.NewError(ErrorCode::BadDeclaration, "unexpected token in declaration");
    if (starred) {
      // Reported as the "*" alone, the name and the rest as they came.
      if (starGap) pushWhitespace();
      pushBuf(name.TokenType, name.Data);
      return parseDeclarationError(true, {DelimToken, star});
    }
    return parseDeclarationError(true, name);
  }

  bool skipWS = true, ws, comment;
  int64_t lvl = level;
  Appender out(*this);
  for (;;) {
    const uint8_t* from;
    const TokenType k = nextType(false, from, ws, comment);
    const Span d = l.SpanFrom(from);
    if (ends[size_t(k)]) [[unlikely]] {
      if (((k == SemicolonToken || k == RightBraceToken) && lvl == 0) || k == ErrorToken) {
        if (k == RightBraceToken) prevEnd = true;
        break;
      }
      if (k == LeftBraceToken && lvl == 0 && nestedAllowed()) return reparseAsRule();
    }
    lvl += levelDelta[size_t(k)];
    if (valueSeparator(k, d)) {
      skipWS = true;
    } else {
      if ((ws || comment) && !skipWS) out.pushWhitespace();
      skipWS = false;
    }
    out.push(k, d);
  }
  out.done();
  level = lvl;
  prevWS = ws;
  prevComment = comment;

  // A declaration after all: now its name may be rewritten in place.
  toLower(name.Data);
  if (starred) {
    // The bytes between the "*" and the name (whitespace, comments) are consumed: the name
    // moves up behind the "*".
    std::memmove(star.ptr + 1, name.Data.ptr, name.Data.len);
    tt = name.TokenType;
    data = star.first(name.Data.len + 1);
  } else {
    tt = name.TokenType;
    data = name.Data;
  }
  return DeclarationGrammar;
}

// Collects a broken declaration up to the ';' or '}' that ends it at level 0 (or the end),
// keeping every token and a space wherever whitespace or a comment stood between two, so that
// writing it back changes nothing it meant. `reported` is the token Next reports; the current
// token is copied into the values first when copyFirst is set.
GrammarType Parser::parseDeclarationError(bool copyFirst, Token reported) {
  for (bool first = true;; first = false) {
    if (((tt == SemicolonToken || tt == RightBraceToken) && level == 0) || tt == ErrorToken) {
      if (first && !copyFirst && tt == RightBraceToken) {
        // A "}" that closes nothing (in a style attribute): it is the broken declaration
        // itself. Handing it back as the enclosing block's end would report it forever.
        break;
      }
      if (tt == RightBraceToken) prevEnd = true;
      if (tt == SemicolonToken) pushBuf(tt, data);
      break;
    }
    if (tt == LeftBraceToken && level == 0 && nestedAllowed()) return reparseAsRule();
    adjustLevel();
    if (!first || copyFirst) {
      if (prevWS || prevComment) pushWhitespace();
      pushBuf(tt, data);
    }
    popToken(false);
  }
  tt = reported.TokenType;
  data = reported.Data;
  return ErrorGrammar;
}

GrammarType Parser::parseCustomProperty() {
  const Token name{tt, data};
  initBuf();
  popToken(false);
  if (tt != ColonToken) {
    // Kept whole like any broken declaration: "--x y:red" must not come out as "--xy:red".
    err = l.NewError(ErrorCode::BadDeclaration, "unexpected token in declaration");
    return parseDeclarationError(true, name);
  }
  // The raw value is every byte from the colon to the end, whitespace and comments included:
  // one span of the input.
  const uint8_t* from = l.Mark();
  Span to;
  int64_t lvl = level;
  for (;;) {
    const uint8_t* at = l.Mark();
    const TokenType k = l.NextType();
    if (ends[size_t(k)] && (((k == SemicolonToken || k == RightBraceToken) && lvl == 0) ||
                            k == ErrorToken)) [[unlikely]] {
      if (k == RightBraceToken) prevEnd = true;
      to = l.SpanFrom(at);
      break;
    }
    lvl += levelDelta[size_t(k)];
  }
  level = lvl;
  const size_t n = size_t(to.ptr - from);
  pushBuf(CustomPropertyValueToken, Span(const_cast<uint8_t*>(from), n, to.cap + n));
  tt = name.TokenType;
  data = name.Data;
  return CustomPropertyGrammar;
}

}  // namespace lexkit::css
