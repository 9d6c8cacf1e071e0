// Reading a page's style sheets for the declarations that make whitespace visible.
//
// A sheet is lexed once into a token list (comments left out) and walked as nested blocks:
// at-rules with a block hold rules (and, inside a style rule, declarations for the same
// elements), style rules hold declarations and nested rules. Nothing is validated: a
// declaration the browser would reject may still be recorded, which only keeps whitespace that
// could have gone.
#include "squeeze/html/styles.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lexkit/css/lex.h"

namespace squeeze::html {

namespace {

namespace css = lexkit::css;
using TT = css::TokenType;
using Bytes = lexkit::Span;

struct Tok {
  TT t;
  Bytes d;
};

bool isHex(uint8_t c) {
  return uint8_t(c - '0') < 10 || uint8_t((c | 0x20) - 'a') < 6;
}

// A name as CSS reads it, escapes resolved, ASCII letters lower-cased: ".md\:inline" names the
// class "md:inline", "\49 D" the type "id".
std::string name(Bytes b) {
  std::string s;
  s.reserve(b.len);
  for (size_t i = 0; i < b.len; i++) {
    uint8_t c = b[i];
    if (c == '\\' && i + 1 < b.len) {
      size_t j = i + 1;
      uint32_t v = 0;
      size_t n = 0;
      while (j < b.len && n < 6 && isHex(b[j])) {
        v = v * 16 + uint32_t(b[j] <= '9' ? b[j] - '0' : (b[j] | 0x20) - 'a' + 10);
        j++, n++;
      }
      if (n == 0) {
        c = b[j];
        i = j;
      } else {
        if (j < b.len && (b[j] == ' ' || b[j] == '\t' || b[j] == '\n' || b[j] == '\f')) j++;
        i = j - 1;
        if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
        if (v >= 0x80) {
          // UTF-8, as the page's own names are compared byte for byte.
          if (v < 0x800) {
            s += char(0xC0 | v >> 6);
          } else {
            if (v < 0x10000) {
              s += char(0xE0 | v >> 12);
            } else {
              s += char(0xF0 | v >> 18);
              s += char(0x80 | (v >> 12 & 0x3F));
            }
            s += char(0x80 | (v >> 6 & 0x3F));
          }
          s += char(0x80 | (v & 0x3F));
          continue;
        }
        c = uint8_t(v);
      }
    }
    s += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return s;
}

// Which elements a rule may apply to: those with one of the keys, or all of them.
struct Key {
  uint8_t kind;  // 0 type, 1 class, 2 id, 3 attribute
  std::string name;
};
struct Keys {
  bool any = false;
  std::vector<Key> list;
  void add(const Keys& o) {
    any |= o.any;
    if (!any) list.insert(list.end(), o.list.begin(), o.list.end());
  }
};

// The display values that leave an element block-level; any other value, a function (var(),
// ...) and a CSS-wide keyword other than revert may make it inline-level, lay its content out
// in the surrounding line ("contents") or take it out of the text ("none").
bool blockDisplay(std::string_view v) {
  static constexpr std::string_view block[] = {
      "block",     "flex",       "grid",         "table",          "list-item",
      "flow-root", "flow",       "-webkit-box",    "-webkit-flex",
      "-ms-flexbox", "-ms-grid", "-moz-box",     "masonry",        "revert",
      "important", "table-row-group", "table-header-group", "table-footer-group", "table-row",
      "table-cell", "table-column-group", "table-column", "table-caption"};
  for (std::string_view b : block) {
    if (v == b) return true;
  }
  return false;
}

class Walker {
 public:
  Walker(const std::vector<Tok>& v, PageStyles& out) : v(v), out(out) {}

  // Reads items up to the '}' that ends the block (taken) or the end. declKeys: the elements
  // that declarations here apply to; none at the top level of a sheet.
  void items(const Keys* declKeys, bool keyframes) {
    while (i < v.size()) {
      const TT t = v[i].t;
      if (t == TT::WhitespaceToken || t == TT::SemicolonToken || t == TT::CDOToken ||
          t == TT::CDCToken) {
        i++;
        continue;
      }
      if (t == TT::RightBraceToken) {
        i++;
        return;
      }
      if (t == TT::AtKeywordToken) {
        const std::string at = name(v[i].d);
        i++;
        const size_t end = statementEnd();
        i = end;
        if (i < v.size() && v[i].t == TT::LeftBraceToken) {
          i++;
          // Keyframe selectors name no element: what a keyframe sets may apply anywhere.
          items(declKeys, keyframes || at.find("keyframes") != std::string::npos);
        } else if (i < v.size() && v[i].t == TT::SemicolonToken) {
          i++;
        }
        continue;
      }
      const size_t start = i;
      const size_t end = statementEnd();
      i = end;
      if (i < v.size() && v[i].t == TT::LeftBraceToken) {
        i++;
        Keys k;
        if (keyframes) {
          k.any = true;
        } else {
          k = selectorKeys(start, end, declKeys);
        }
        items(&k, false);
        continue;
      }
      if (declKeys) {
        if (StyleEffects e = declarationEffects(start, end)) record(*declKeys, e);
      }
    }
  }

  StyleEffects declarationEffects(size_t s, size_t e) const {
    while (s < e && v[s].t == TT::WhitespaceToken) s++;
    if (s >= e || v[s].t != TT::IdentToken) return 0;
    const std::string prop = name(v[s].d);
    s++;
    while (s < e && v[s].t == TT::WhitespaceToken) s++;
    if (s >= e || v[s].t != TT::ColonToken) return 0;
    s++;
    const bool whiteSpace = prop == "white-space" || prop == "white-space-collapse";
    const bool display = prop == "display";
    const bool all = prop == "all";
    if (!whiteSpace && !display && !all) return 0;
    for (; s < e; s++) {
      const Tok& k = v[s];
      if (k.t == TT::FunctionToken) return whiteSpace ? kKeepInside : kInlineLevel;
      if (k.t != TT::IdentToken) continue;
      const std::string x = name(k.d);
      if (whiteSpace) {
        // pre, pre-wrap, pre-line, preserve, preserve-breaks, preserve-spaces, break-spaces
        if (x.find("pre") != std::string::npos || x == "break-spaces") return kKeepInside;
      } else if (display) {
        if (!blockDisplay(x)) return kInlineLevel;
      } else if (x != "revert" && x != "important") {
        return kInlineLevel;  // all: initial, inherit and unset may all make it inline
      }
    }
    return 0;
  }

 private:
  // From i, the index of the ';', '{' or '}' that ends a statement at this depth (or the end),
  // passing over balanced (), [] and function blocks.
  size_t statementEnd() {
    size_t j = i;
    while (j < v.size()) {
      const TT t = v[j].t;
      if (t == TT::SemicolonToken || t == TT::LeftBraceToken || t == TT::RightBraceToken) break;
      j = t == TT::LeftParenthesisToken || t == TT::FunctionToken || t == TT::LeftBracketToken
              ? blockEnd(j)
              : j + 1;
    }
    return j;
  }

  // The index after the block opened at j ('(', '[' or a function), nested blocks included.
  size_t blockEnd(size_t j) const {
    int depth = 0;
    for (; j < v.size(); j++) {
      const TT t = v[j].t;
      if (t == TT::LeftParenthesisToken || t == TT::FunctionToken ||
          t == TT::LeftBracketToken || t == TT::LeftBraceToken) {
        depth++;
      } else if (t == TT::RightParenthesisToken || t == TT::RightBracketToken ||
                 t == TT::RightBraceToken) {
        if (--depth == 0) return j + 1;
      }
    }
    return j;
  }

  bool combinator(const Tok& k) const {
    if (k.t == TT::ColumnToken) return true;
    if (k.t != TT::DelimToken || k.d.len != 1) return false;
    return k.d[0] == '>' || k.d[0] == '+' || k.d[0] == '~';
  }
  bool delim(size_t j, char c) const {
    return j < v.size() && v[j].t == TT::DelimToken && v[j].d.len == 1 && v[j].d[0] == c;
  }

  // The keys of a selector list [s, e): the union over its selectors of the keys of their
  // rightmost compounds. parent: the keys of the enclosing style rule, for '&'.
  Keys selectorKeys(size_t s, size_t e, const Keys* parent) const {
    Keys all;
    size_t from = s;
    for (size_t j = s; j <= e; j++) {
      if (j < e && v[j].t != TT::CommaToken) {
        if (v[j].t == TT::LeftParenthesisToken || v[j].t == TT::FunctionToken ||
            v[j].t == TT::LeftBracketToken) {
          j = std::min(blockEnd(j), e) - 1;
        }
        continue;
      }
      all.add(complexKeys(from, j, parent));
      if (all.any) return all;
      from = j + 1;
    }
    return all;
  }

  // The keys of the rightmost compound of the complex selector [s, e).
  Keys complexKeys(size_t s, size_t e, const Keys* parent) const {
    while (s < e && v[s].t == TT::WhitespaceToken) s++;
    while (e > s && v[e - 1].t == TT::WhitespaceToken) e--;
    size_t cs = s;
    for (size_t j = s; j < e; j++) {
      const TT t = v[j].t;
      if (t == TT::LeftParenthesisToken || t == TT::FunctionToken || t == TT::LeftBracketToken) {
        j = std::min(blockEnd(j), e) - 1;
        continue;
      }
      if (combinator(v[j])) {
        cs = j + 1;
      } else if (t == TT::WhitespaceToken && j + 1 < e && !combinator(v[j + 1])) {
        cs = j + 1;
      }
    }
    while (cs < e && v[cs].t == TT::WhitespaceToken) cs++;
    return compoundKeys(cs, e, parent);
  }

  Keys compoundKeys(size_t s, size_t e, const Keys* parent) const {
    const std::string* cls = nullptr;
    std::string clsName, typeName, attrName;
    bool type = false, nest = false, attr = false;
    Keys alt;
    bool hasAlt = false;
    for (size_t j = s; j < e; j++) {
      const Tok& k = v[j];
      switch (k.t) {
        case TT::HashToken:
          return Keys{false, {Key{2, name(k.d.sub(1))}}};
        case TT::DelimToken:
          if (delim(j, '.') && j + 1 < e && v[j + 1].t == TT::IdentToken) {
            if (!cls) {
              clsName = name(v[j + 1].d);
              cls = &clsName;
            }
            j++;
          } else if (delim(j, '&')) {
            nest = true;
          }
          break;
        case TT::IdentToken:
          // A type: first in the compound, or after a namespace's '|'.
          if (j == s || delim(j - 1, '|')) {
            typeName = name(k.d);
            type = true;
          }
          break;
        case TT::LeftBracketToken: {
          // "[ns|name=value]": the attribute's name, after a namespace if there is one.
          const size_t be = std::min(blockEnd(j), e);
          size_t n = j + 1;
          while (n < be && v[n].t == TT::WhitespaceToken) n++;
          if (n + 2 < be && delim(n + 1, '|') && v[n + 2].t == TT::IdentToken) n += 2;
          if (n + 1 < be && delim(n, '|') && v[n + 1].t == TT::IdentToken) n++;
          if (!attr && n < be && v[n].t == TT::IdentToken) {
            attrName = name(v[n].d);
            attr = true;
          }
          j = be - 1;
          break;
        }
        case TT::LeftParenthesisToken:
        case TT::FunctionToken:
          j = std::min(blockEnd(j), e) - 1;
          break;
        case TT::ColonToken:
          if (j + 1 < e && v[j + 1].t == TT::ColonToken) j++;  // a pseudo-element
          if (j + 1 < e && v[j + 1].t == TT::FunctionToken) {
            const size_t f = j + 1;
            const size_t fe = std::min(blockEnd(f), e);
            const std::string fn = name(v[f].d);
            // An element matching :is(.a, .b) matches one of them.
            if (fn == "is(" || fn == "where(" || fn == "matches(" || fn == "-webkit-any(" ||
                fn == "-moz-any(") {
              Keys inner = selectorKeys(f + 1, v[fe - 1].t == TT::RightParenthesisToken ? fe - 1 : fe,
                                        parent);
              if (!hasAlt || inner.any) alt = inner;
              hasAlt = true;
            }
            j = fe - 1;
          } else if (j + 1 < e) {
            j++;  // a pseudo-class or pseudo-element by name
          }
          break;
        default:
          break;
      }
    }
    if (cls) return Keys{false, {Key{1, *cls}}};
    if (type) return Keys{false, {Key{0, typeName}}};
    if (attr) return Keys{false, {Key{3, attrName}}};
    if (hasAlt && !alt.any) return alt;
    if (nest && parent && !parent->any) return *parent;
    Keys any;
    any.any = true;
    return any;
  }

  void record(const Keys& k, StyleEffects e) {
    if (k.any) {
      out.all |= e;
      return;
    }
    for (const Key& key : k.list) {
      // The html and body elements hold the whole page; their tags are often left out.
      if (key.kind == 0 && (key.name == "html" || key.name == "body")) {
        out.all |= e;
        continue;
      }
      auto& map = key.kind == 0   ? out.types
                  : key.kind == 1 ? out.classes
                  : key.kind == 2 ? out.ids
                                  : out.attrs;
      map[key.name] |= e;
    }
  }

  const std::vector<Tok>& v;
  PageStyles& out;
  size_t i = 0;
};

// The tokens of css, in an array each thread keeps from one sheet to the next (a page has a
// sheet or two and many style attributes; a fresh array for each would fault its pages in
// again and again). Sheets are never read inside one another, so one array per thread does.
const std::vector<Tok>& tokens(Bytes css) {
  thread_local std::vector<Tok> v;
  constexpr size_t kKeep = 1 << 16;  // tokens kept between sheets; a larger array is given back
  if (v.capacity() > kKeep) std::vector<Tok>().swap(v);
  v.clear();
  css::Lexer l = css::NewLexerBytes(css);
  for (;;) {
    const css::Token k = l.Next();
    if (k.TokenType == TT::ErrorToken) break;
    if (k.TokenType == TT::CommentToken) continue;
    v.push_back({k.TokenType, k.Data});
  }
  return v;  // the lexer puts back the byte it borrowed; the spans stay valid
}

bool startsFold(const uint8_t* p, const uint8_t* e, std::string_view lower) {
  if (size_t(e - p) < lower.size()) return false;
  for (size_t i = 0; i < lower.size(); i++) {
    uint8_t c = p[i];
    if (c >= 'A' && c <= 'Z') c += 32;
    if (c != uint8_t(lower[i])) return false;
  }
  return true;
}

bool nameEnds(const uint8_t* p, const uint8_t* e) {
  return p == e || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\f' || *p == '\r' ||
         *p == '/' || *p == '>';
}

// The first "<st" (in any case) at or after p, or e: sixteen bytes at a time while the room
// after the document allows reading that far, as a page has a '<' every few bytes and few of
// them start "<st".
const uint8_t* nextStyleCandidate(const uint8_t* p, const uint8_t* e, const uint8_t* room) {
#if defined(__SSE2__)
  while (p < e && room - p >= 18) {
    const __m128i lt = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                      _mm_set1_epi8('<'));
    const __m128i s = _mm_cmpeq_epi8(
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1)), _mm_set1_epi8(0x20)),
        _mm_set1_epi8('s'));
    const __m128i t = _mm_cmpeq_epi8(
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2)), _mm_set1_epi8(0x20)),
        _mm_set1_epi8('t'));
    const unsigned m = unsigned(_mm_movemask_epi8(_mm_and_si128(lt, _mm_and_si128(s, t))));
    if (m) {
      const uint8_t* q = p + __builtin_ctz(m);
      return q < e ? q : e;
    }
    p += 16;
  }
#endif
  for (; p + 2 < e; p++) {
    if (p[0] == '<' && (p[1] | 0x20) == 's' && (p[2] | 0x20) == 't') return p;
  }
  return e;
}

}  // namespace

void AddStyleSheet(PageStyles& styles, lexkit::Span css) {
  const std::vector<Tok>& v = tokens(css);
  Walker(v, styles).items(nullptr, false);
}

StyleEffects DeclarationEffects(lexkit::Span css) {
  PageStyles self;
  const std::vector<Tok>& v = tokens(css);
  Keys any;
  any.any = true;
  Walker(v, self).items(&any, false);
  return self.all;
}

PageStyles ScanPageStyles(lexkit::Span doc) {
  PageStyles styles;
  const uint8_t* p = doc.ptr;
  const uint8_t* const e = doc.ptr + doc.len;
  const uint8_t* const room = doc.ptr + doc.cap;
  for (;;) {
    p = nextStyleCandidate(p, e, room);
    if (p >= e) break;
    p++;
    if (!startsFold(p, e, "style") || !nameEnds(p + 5, e)) continue;
    // The sheet runs from the end of the start tag to "</style" (in any case) and a byte
    // that ends the name, or to the end of the document.
    const uint8_t* gt = static_cast<const uint8_t*>(std::memchr(p, '>', size_t(e - p)));
    if (!gt) break;
    const uint8_t* from = gt + 1;
    const uint8_t* to = from;
    for (;;) {
      to = static_cast<const uint8_t*>(std::memchr(to, '<', size_t(e - to)));
      if (!to) {
        to = e;
        break;
      }
      if (to + 1 < e && to[1] == '/' && startsFold(to + 2, e, "style") && nameEnds(to + 7, e)) {
        break;
      }
      to++;
    }
    if (to > from) {
      AddStyleSheet(styles, Bytes(const_cast<uint8_t*>(from), size_t(to - from),
                                  doc.cap - size_t(from - doc.ptr)));
    }
    p = to;
  }
  return styles;
}

}  // namespace squeeze::html
