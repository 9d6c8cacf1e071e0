// The CSS minifier's shared records: what its three parts work on. The driver (css.cc) reads
// the parser's units and writes them; the value shortening (value.cc) rewrites each token of a
// declaration's value on its own; the property rules (property.cc) then rewrite the list of
// value tokens by what they know of the property. Internal to squeeze/css.
//
// One run is one cssMinifier on the stack of Minifier::Minify: the registry, the output, the
// parser, the settings, and the lists it reuses from one declaration to the next. A value token
// is a token of the input (its bytes rewritten in place where the shorter form fits) or a
// constant text from the tables; a function carries the parser's tokens of all its arguments.
#pragma once

#include <string.h>  // memmem

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lexkit/css/hash.h"
#include "lexkit/css/lex.h"
#include "lexkit/css/parse.h"
#include "lexkit/err.h"
#include "lexkit/span.h"
#include "squeeze/css/css.h"
#include "squeeze/minify/minify.h"

namespace squeeze::css::detail {

namespace lc = lexkit::css;
using lc::GrammarType;
using lc::Hash;
using lc::TokenType;
using lexkit::Err;
using lexkit::Span;
using enum lc::TokenType;

// ---- Constant texts ---------------------------------------------------------------------------

// A span over a constant text. Constant spans are only ever written out: nothing rewrites a
// token that minifyProperty or the colour tables put in place.
inline Span text(std::string_view s) {
  return Span(reinterpret_cast<uint8_t*>(const_cast<char*>(s.data())), s.size());
}

inline bool is(Span d, std::string_view s) {
  return d.view() == s;
}
inline bool isDelim(TokenType tt, Span d, uint8_t c) {
  return tt == DelimToken && d.len == 1 && d[0] == c;
}

// Lower-cases ASCII letters in place, writing only the bytes that change.
inline void toLower(Span b) {
  for (uint8_t& c : b) {
    if (uint8_t(c - 'A') < 26) c += 32;
  }
}

inline bool equalFoldASCII(std::string_view a, std::string_view lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != lowerB[i]) return false;
  }
  return true;
}

// A backslash that escapes nothing is a delimiter only because a newline follows it: written
// before a space or any other byte it would escape that byte ("\ url(" is an identifier).
inline bool isBackslash(TokenType tt, Span d) {
  return isDelim(tt, d, '\\');
}

// ---- Output -----------------------------------------------------------------------------------

// What a mapped run keeps beside its output: where its input lies, and the input as it came
// (the sink's: the run rewrites its own array in place), to find there the punctuation that the
// run writes itself (":" after a name, ";" between declarations, "{", "}", ",").
struct OutMap {
  const uint8_t* base = nullptr;  // the run's input array
  size_t len = 0;
  const uint8_t* pristine = nullptr;  // its bytes as they came
  minify::SegmentSink* sink = nullptr;
  size_t w0 = 0;                          // the writer's length when the run began
  size_t flushed = 0;                     // bytes handed to the writer
  std::vector<minify::Segment> segments;  // those whose tokens the writer does not hold yet
};
struct NoMap {};

// The output: collected in a buffer of its own and appended to the writer a chunk at a time,
// so that the many short writes of a run (a name, a colon, a number) are plain stores. A write
// of at most 16 bytes from a span with room for 16 copies 16 bytes at once and keeps n of
// them. The common writes are inline and take the span's fields one by one: a span passed
// whole goes through memory, and read back at once it would wait for the stores that made it.
//
// With kMap every write that starts a token also notes a segment: the output offset and the
// start of the input token it came from (`from`; a write of input bytes comes from where they
// lie, a constant from nowhere unless `from` says). more() continues the token written before
// and byte() writes a separator; punct() writes punctuation that stands for the input's own,
// the first after `after` past blanks and comments. Without kMap the `from` and `after`
// arguments are never read, and the run compiles as it would without them.
template <bool kMap>
class Out {
 public:
  explicit Out(minify::Writer& w) : w_(w), buf_(new uint8_t[kChunk + kSlack]) {
    at_ = buf_.get();
    chunkEnd_ = at_ + kChunk;
  }
  Out(minify::Writer& w, OutMap&& map) : Out(w) { map_ = std::move(map); }

  [[gnu::always_inline]] void write(Span s) { write(s.ptr, s.len, s.cap, s.ptr); }
  [[gnu::always_inline]] void write(Span s, const uint8_t* from) {
    write(s.ptr, s.len, s.cap, from);
  }
  void write(std::string_view s, const uint8_t* from = nullptr) {
    writeSlow(reinterpret_cast<const uint8_t*>(s.data()), s.size(), from);
  }
  [[gnu::always_inline]] void write(const uint8_t* p, size_t n, size_t cap, const uint8_t* from) {
    if (n && p[0] == '*') [[unlikely]]
      apart();
    if constexpr (kMap) {
      if (n) mark(from);
    }
    // at_ is below chunkEnd_ between writes, so kSlack bytes always fit.
    if (n <= kSlack && cap >= kSlack) {
      std::memcpy(at_, p, kSlack);
      at_ += n;
      if (at_ >= chunkEnd_) [[unlikely]]
        flush();
      return;
    }
    put(p, n);
  }
  void write(const uint8_t* p, size_t n, const uint8_t* from) { writeSlow(p, n, from); }
  // The rest of the token written last.
  [[gnu::always_inline]] void more(Span s) { write(s.ptr, s.len, s.cap, nullptr); }
  // A family name out of its quotes, words between single spaces: several tokens now, the
  // first sent to `from` (the string), each other to its own bytes inside the string where
  // they stand as they came (a line continuation closed up in the string moved them).
  void words(Span s, const uint8_t* from) {
    if constexpr (kMap) {
      size_t start = 0;
      for (size_t i = 0; i <= s.len; i++) {
        if (i < s.len && s[i] != ' ') continue;
        if (start > 0) byte(' ');
        const uint8_t* own = s.ptr + start;
        const bool came = inInput(own) &&
                          std::memcmp(map_.pristine + (own - map_.base), own, i - start) == 0;
        write(s.sub(start, i), start == 0 || !came ? from : own);
        start = i + 1;
      }
    } else {
      write(s, from);
    }
  }
  // Input bytes as they stand, however many tokens they hold: each gets its segment.
  void verbatim(Span s) {
    if constexpr (kMap) {
      // Noted once the bytes are written: a segment inside them must not reach the sink
      // before they reach the writer (the write may flush).
      const size_t here = map_.flushed + size_t(at_ - buf_.get());
      more(s);
      markEach(s, here);
    } else {
      more(s);
    }
  }
  [[gnu::always_inline]] void byte(uint8_t c) {
    if (c == '*') [[unlikely]]
      apart();
    *at_++ = c;
    if (at_ >= chunkEnd_) [[unlikely]]
      flush();
  }
  // A one-byte token that came from the token at `from`.
  void byte(uint8_t c, const uint8_t* from) {
    if constexpr (kMap) mark(from);
    byte(c);
  }
  // Punctuation that stands for the input's own c, the first non-blank after `after` (with
  // `name`, past the rest of a name too: "* zoom" is written over its own bytes as "*zoom").
  [[gnu::always_inline]] void punct(uint8_t c, const uint8_t* after, bool name = false) {
    if constexpr (kMap) mark(find(c, after, name));
    byte(c);
  }
  // Whether p points into the input (a token of the parser's own is a constant).
  bool inInput(const uint8_t* p) const {
    if constexpr (kMap) {
      const uintptr_t f = reinterpret_cast<uintptr_t>(p);
      const uintptr_t b = reinterpret_cast<uintptr_t>(map_.base);
      return f >= b && f < b + map_.len;
    }
    return false;
  }
  // Where the input token after the one at p started, for a token that the parser joined to
  // the one before it over blanks ("* zoom" is written "*zoom"); null when there is none.
  const uint8_t* nextToken(const uint8_t* p) const {
    if constexpr (kMap) return find(0, p + 1, false);
    return nullptr;
  }

  // Hands what is pending to the writer, and the segments of it to the sink.
  void flush() {
    uint8_t* const base = buf_.get();
    if (at_ > base) {
      last_ = at_[-1];
      w_.Append(base, size_t(at_ - base));
      if constexpr (kMap) map_.flushed += size_t(at_ - base);
    }
    at_ = base;
    if constexpr (kMap) drain();
  }
  // The last byte written, or 0 before the first.
  uint8_t last() const { return at_ > buf_.get() ? at_[-1] : last_; }

 private:
  static constexpr size_t kChunk = 1 << 16;
  static constexpr size_t kSlack = 16;

  // A "/" and a "*" written side by side would open a comment that swallows what follows
  // ("a{b:c / *d}"): wherever the blanks between two tokens went, a space keeps them apart.
  void apart() {
    if (last() == '/') *at_++ = ' ';  // kSlack leaves room for it
  }

  void writeSlow(const uint8_t* p, size_t n, const uint8_t* from) {
    if (n == 0) return;
    if (p[0] == '*') apart();
    if constexpr (kMap) mark(from);
    put(p, n);
  }
  void put(const uint8_t* p, size_t n) {
    if (n > size_t(chunkEnd_ + kSlack - at_)) {
      flush();
      if (n > kChunk) {
        last_ = p[n - 1];
        w_.Append(p, n);
        if constexpr (kMap) {
          map_.flushed += n;
          drain();
        }
        return;
      }
    }
    if (n <= kSlack) {
      // Constant texts and tokens at the very end of the input, which have no room after
      // them: a loop costs less than a call for these few bytes.
      for (size_t i = 0; i < n; i++) at_[i] = p[i];
    } else {
      std::memcpy(at_, p, n);
    }
    at_ += n;
    if (at_ >= chunkEnd_) flush();
  }

  // The segment of a token written at the current position from the input token at `from`;
  // nothing for a token from nowhere (a constant, a span of the parser's own).
  void mark(const uint8_t* from) {
    if (!inInput(from)) return;
    map_.segments.push_back({uint32_t(map_.flushed + size_t(at_ - buf_.get())),
                             uint32_t(from - map_.base)});
  }
  void drain() {
    if (map_.segments.empty()) return;
    map_.sink->Output(w_.Bytes().view().substr(map_.w0));
    for (const minify::Segment& s : map_.segments) map_.sink->Add(s);
    map_.segments.clear();
  }
  const uint8_t* find(uint8_t c, const uint8_t* after, bool name) const;
  void markEach(Span s, size_t here);

  minify::Writer& w_;
  // Pending bytes up to at_; room for kSlack more past kChunk. Never cleared (a run on a small
  // input would otherwise pay for 64 KiB of zeros): nothing reads past at_.
  std::unique_ptr<uint8_t[]> buf_;
  uint8_t* at_;
  uint8_t* chunkEnd_;
  uint8_t last_ = 0;  // the last byte handed to the writer
  [[no_unique_address]] std::conditional_t<kMap, OutMap, NoMap> map_;
};

// The input's c at or after `after` past blanks and comments (and name bytes with `name`),
// in the input as it came; c 0 finds whatever comes first. Null when something else comes.
template <bool kMap>
const uint8_t* Out<kMap>::find(uint8_t c, const uint8_t* after, bool name) const {
  if (!inInput(after) && after != map_.base + map_.len) return nullptr;
  const uint8_t* p = map_.pristine;
  const size_t n = map_.len;
  for (size_t i = size_t(after - map_.base); i < n;) {
    const uint8_t b = p[i];
    if (b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\f' ||
        (name && (b == '-' || b == '_' || b >= 0x80 || uint8_t((b | 0x20) - 'a') < 26 ||
                  uint8_t(b - '0') < 10))) {
      i++;
    } else if (b == '/' && i + 1 < n && p[i + 1] == '*') {
      const void* end = i + 2 < n ? memmem(p + i + 2, n - i - 2, "*/", 2) : nullptr;
      if (!end) return nullptr;
      i = size_t(static_cast<const uint8_t*>(end) - p) + 2;
    } else {
      return c == 0 || b == c ? map_.base + i : nullptr;
    }
  }
  return nullptr;
}

// A segment for each token in s's bytes, each at the same distance from `here`, where s was
// written. s is input that no rule rewrites (a custom property's value): lexed where it lies,
// the byte after it lent for the lexer's sentinel and put back.
template <bool kMap>
void Out<kMap>::markEach(Span s, size_t here) {
  if (!inInput(s.ptr) || s.len == 0) return;
  const size_t from = size_t(s.ptr - map_.base);
  lc::Lexer l = lc::NewLexerBytes(s);
  const uint8_t* start = nullptr;
  for (;;) {
    const lc::Token t = l.Next();
    if (t.TokenType == ErrorToken) break;
    if (!start) start = t.Data.ptr;  // the lexer's array: s, or a copy of it
    if (t.TokenType == WhitespaceToken || t.TokenType == CommentToken) continue;
    const size_t at = size_t(t.Data.ptr - start);
    map_.segments.push_back({uint32_t(here + at), uint32_t(from + at)});
  }
}

// ---- Value tokens -----------------------------------------------------------------------------

// A token of a declaration's value. A function carries the parser's tokens of the whole
// function, from the function token through its ")".
struct Token {
  lc::TokenType TokenType;
  Span Data;
  std::span<const lc::Token> Components;
  // Where the input token that this one came from starts: its own first byte, or that of the
  // token it was shortened or rewritten from ("bold" for 700, "left" for 0%). What a source
  // map sends the token to; the rules that replace a token keep it.
  const uint8_t* From;

  bool Equal(const Token& o) const {
    if (TokenType != o.TokenType || Data.view() != o.Data.view()) return false;
    if (Components.size() != o.Components.size()) return false;
    for (size_t i = 0; i < Components.size(); i++) {
      if (Components[i].TokenType != o.Components[i].TokenType ||
          Components[i].Data.view() != o.Components[i].Data.view()) {
        return false;
      }
    }
    return true;
  }
  bool isIdent(std::string_view s) const { return TokenType == IdentToken && Data.view() == s; }
  bool isZero() const { return Data.len == 1 && Data[0] == '0'; }
};

// Constant tokens, each standing for the token `from` came from.
inline Token ident(std::string_view s, const Token& from) {
  return {IdentToken, text(s), {}, from.From};
}
inline Token number(std::string_view s, const Token& from) {
  return {NumberToken, text(s), {}, from.From};
}
inline Token percentage(std::string_view s, const Token& from) {
  return {PercentageToken, text(s), {}, from.From};
}
// t becomes another token that stands where it stood.
inline void rewrite(Token& t, TokenType tt, Span d) {
  t.TokenType = tt;
  t.Data = d;
  t.Components = {};
}

// The end (one past the ")") of the function or parenthesis that opens at values[i], or the
// end of values when it does not close.
inline size_t closeOf(std::span<const lc::Token> values, size_t i) {
  int depth = 0;
  for (size_t j = i; j < values.size(); j++) {
    const TokenType tt = values[j].TokenType;
    if (tt == FunctionToken || tt == LeftParenthesisToken) {
      depth++;
    } else if (tt == RightParenthesisToken && --depth == 0) {
      return j + 1;
    }
  }
  return values.size();
}

// ---- Properties -------------------------------------------------------------------------------

// What the rules need to know of a declaration's property.
struct Property {
  Hash hash = 0;                // the keyword of the whole (lower-cased) name, or 0
  bool integer = false;         // z-index and the like: numbers are left as written
  bool keepColorNames = false;  // names there are names: "font-family: Black", "animation: white"
  bool keepZeroUnit = false;    // a unitless zero is a number there: flex, tab-size, ...
};

// For each length, the first and the last bytes (by their low five bits) of the names of the
// properties that the rules look at (property.cc): a name that fails it is none of them, and
// needs no keyword lookup.
struct PropertyFilter {
  uint32_t first[lc::Hash_maxLen + 1] = {};
  uint32_t last[lc::Hash_maxLen + 1] = {};
  bool maybe(Span name) const {
    return name.len > 0 && name.len <= lc::Hash_maxLen && (first[name.len] >> (name[0] & 31) & 1) &&
           (last[name.len] >> (name.back() & 31) & 1);
  }
};
extern const PropertyFilter propertyFilter;

// Whether the content of a quoted family name may stand without its quotes: plain
// identifiers separated by single spaces, none of them a keyword.
bool unquotableFamily(Span content);

// ---- The run ----------------------------------------------------------------------------------

// What rewrites a value's tokens, and writes nothing itself (value.cc, property.cc): the same
// for a run with a source map and one without.
class shortener {
 public:
  shortener(const minify::M& m, const Minifier& o) : m(m), o(o) {}

 protected:
  // The value shortening (value.cc).
  void shortenToken(const Property& prop, Token& t);
  Span shortenNumber(Span num);
  Span shortenURL(Span data);
  Span shortenMantissa(TokenType tt, Span d);
  // The property rules (property.cc), over the shortened value tokens.
  void minifyProperty(const Property& prop, std::vector<Token>& values);

  const minify::M& m;
  const Minifier& o;
};

// One run; with kMap it also notes the segments of a source map (see Out). Its writing
// functions are instantiated for both in css.cc and value.cc.
template <bool kMap>
class cssMinifier : shortener {
 public:
  cssMinifier(const minify::M& m, Out<kMap>& w, lc::Parser& p, const Minifier& o)
      : shortener(m, o), w(w), p(p) {
    valuesBuffer.reserve(16);
  }

  // The main loop: every unit of the parser, to the end of the input or a parse error.
  Err minifyGrammar();

 private:
  // The driver (css.cc): selectors, and a declaration's value taken apart into value tokens.
  void minifySelectors(std::span<const lc::Token> values);
  void minifyDeclaration(Span property, std::span<const lc::Token> components);
  // Appends a value token to valuesBuffer field by field: the parser has only just stored the
  // token, and a copy of it whole would wait for those stores.
  [[gnu::always_inline]] void pushValue(const lc::Token& t, std::span<const lc::Token> components) {
    Token& v = valuesBuffer.emplace_back();
    v.TokenType = t.TokenType;
    v.Data.ptr = t.Data.ptr;
    v.Data.len = t.Data.len;
    v.Data.cap = t.Data.cap;
    v.Components = components;
    v.From = t.Data.ptr;
  }

  // The value shortening's writing half (value.cc).
  void minifyFunction(std::span<const lc::Token> values, int depth = 0);
  void writeComponents(std::span<const lc::Token> values, bool colors, int depth);
  void minifyColorAsHex(const uint8_t rgba[4], const uint8_t* from);

  // Tokens as they stand (below).
  void writeToken(TokenType tt, Span d);
  void writeTokens(std::span<const lc::Token> values);
  // For a source map: one past the last of values that lies in the input (the parser's
  // whitespace tokens are constants), or `none`.
  const uint8_t* endOf(std::span<const lc::Token> values, const uint8_t* none) const {
    for (size_t k = values.size(); k-- > 0;) {
      if (w.inInput(values[k].Data.ptr)) return values[k].Data.ptr + values[k].Data.len;
    }
    return none;
  }

  Out<kMap>& w;
  lc::Parser& p;
  std::vector<Token> valuesBuffer;
  // One entry per open block: whether its declarations are @font-face descriptors, where
  // "font-weight: bold" stays (the browser keeps the keyword; as a property it computes to
  // 700).
  std::vector<bool> descriptors;
  std::vector<lc::Token> scratch;  // a colour function's tokens, shortened in place
  // With kMap: where the last declaration or at-rule ended in the input, for the ';' written
  // after it and a '}' that it consumed.
  const uint8_t* unitEnd = nullptr;
};

template <bool kMap>
[[gnu::always_inline]] inline void cssMinifier<kMap>::writeToken(TokenType tt, Span d) {
  w.write(d);
  if (isBackslash(tt, d)) w.byte('\n');
}

template <bool kMap>
inline void cssMinifier<kMap>::writeTokens(std::span<const lc::Token> values) {
  for (const lc::Token& t : values) writeToken(t.TokenType, t.Data);
}

}  // namespace squeeze::css::detail
