// The CSS minifier's driver: the parser's units in, the shortest text that means the same out.
//
// minifyGrammar pulls one unit at a time from the parser and writes it at once: at-rules and
// selectors nearly as the parser handed them, declarations through minifyDeclaration. A ';' is
// owed after every declaration and written only before the next unit, so the last declaration
// of a block goes without one. A declaration the parser cannot read is written back as it
// came.
//
// A declaration's value is "simple" when it is single tokens and functions separated by
// whitespace, commas and slashes. Only simple values are rewritten: each token by shortenToken
// (value.cc: in place in the input buffer where the shorter form fits, or replaced by a
// constant text), then the list by minifyProperty (property.cc), which knows the property.
// What both must know of the property (classify) and whether the rules may run at all
// (hasSubstitution) are settled here, once per declaration. Anything else (brackets, a
// function nested in a function, tokens not separated) is written as the parser normalised
// it, with its numbers shortened.
//
// A run with a source map is the same run compiled with kMap (see Out in run.h): every write
// that starts a token names the input token it came from, and a shortened value names the one
// it was shortened from.
#include "squeeze/css/css.h"

#include <span>
#include <string_view>
#include <vector>

#include "lexkit/css/parse.h"
#include "lexkit/css/util.h"
#include "lexkit/util.h"
#include "squeeze/css/run.h"

namespace squeeze::css {
namespace detail {
namespace {

// The name without a vendor prefix: "-webkit-flex" is flex.
std::string_view unprefixed(std::string_view name) {
  if (name.size() > 1 && name[0] == '-') {
    size_t dash = name.find('-', 1);
    if (dash != std::string_view::npos) return name.substr(dash + 1);
  }
  return name;
}

// What the value shortening and the property rules must know of the property named `name`.
// Inline in each run's variant, as it was in the one run there was.
[[gnu::always_inline]] inline Property classify(Span name) {
  Property p;
  p.hash = propertyFilter.maybe(name) ? lc::ToHash(name) : 0;
  p.integer = p.hash == lc::Z_Index || p.hash == lc::Counter_Increment ||
              p.hash == lc::Counter_Reset || p.hash == lc::Orphans || p.hash == lc::Widows;
  const std::string_view n = unprefixed(name.view());
  if (n.empty()) return p;
  switch (n[0]) {
    case 'a':
      p.keepColorNames = n == "animation" || n == "animation-name";
      break;
    case 'b':
      p.keepZeroUnit = n == "border-image" || n == "border-image-width" ||
                       n == "border-image-outset" || n == "box-flex";
      break;
    case 'c':
      p.keepColorNames = n == "counter-reset" || n == "counter-increment" || n == "counter-set" ||
                         n == "container" || n == "container-name";
      break;
    case 'f':
      p.keepColorNames = n == "font" || n == "font-family";
      p.keepZeroUnit = n == "flex";
      break;
    case 'g':
      p.keepColorNames = n.starts_with("grid");
      break;
    case 'l':
      p.keepColorNames = n == "list-style" || n == "list-style-type";
      break;
    case 'm':
      p.keepZeroUnit = n == "mask-border" || n == "mask-border-width" ||
                       n == "mask-border-outset" || n == "mask-box-image" ||
                       n == "mask-box-image-width" || n == "mask-box-image-outset";
      break;
    case 'p':
      p.keepColorNames = n == "page";
      break;
    case 't':
      p.keepColorNames = n == "transition" || n == "transition-property";
      p.keepZeroUnit = n == "tab-size";
      break;
    case 'v':
      p.keepColorNames = n == "view-transition-name" || n == "view-transition-class";
      break;
    case 'w':
      p.keepColorNames = n == "will-change";
      break;
    default:
      break;
  }
  return p;
}

// Whether a value holds a function that the browser replaces by tokens only when it computes
// the value, at any depth: var(), env(), attr(), if() and custom functions (--name()). A
// function name written with an escape ("v\61r(") counts as one too.
bool hasSubstitution(std::span<const lc::Token> values) {
  for (const lc::Token& t : values) {
    if (t.TokenType != FunctionToken) continue;
    const std::string_view name = t.Data.view().substr(0, t.Data.len - 1);
    if (equalFoldASCII(name, "var") || equalFoldASCII(name, "env") ||
        equalFoldASCII(name, "attr") || equalFoldASCII(name, "if") || name.starts_with("--") ||
        name.find('\\') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

template <bool kMap>
void cssMinifier<kMap>::minifyDeclaration(Span property, std::span<const lc::Token> values) {
  if (values.empty()) return;
  bool important = false;
  const size_t n = values.size();
  // "! important" is written "!important": two tokens, each sent to its own.
  const uint8_t* bang = nullptr;
  const uint8_t* word = nullptr;
  if (n > 2 && values[n - 2].TokenType == DelimToken && values[n - 2].Data[0] == '!' &&
      lc::ToHash(values[n - 1].Data) == lc::Important) {
    important = true;
    bang = values[n - 2].Data.ptr;
    word = values[n - 1].Data.ptr;
    values = values.first(n - 2);
  }
  auto writeImportant = [&] {
    w.write("!", bang);
    w.write("important", word);
  };

  valuesBuffer.clear();
  bool simple = true, prevSep = true;
  for (size_t i = 0; i < values.size(); i++) {
    const lc::Token& t = values[i];
    switch (t.TokenType) {
      case LeftBracketToken:
      case RightBracketToken:
      case LeftParenthesisToken:
      case RightParenthesisToken:
      case LeftBraceToken:
      case RightBraceToken:
        simple = false;
        break;
      case WhitespaceToken:
        prevSep = true;
        continue;
      case CommaToken:
        pushValue(t, {});
        prevSep = true;
        continue;
      default:
        if (isBackslash(t.TokenType, t.Data)) {
          simple = false;
          break;
        }
        if (isDelim(t.TokenType, t.Data, '/')) {
          pushValue(t, {});
          prevSep = true;
          continue;
        }
        if (!prevSep) {
          simple = false;
          break;
        }
        if (t.TokenType == FunctionToken) {
          // Through the ")" that closes it, functions inside it included.
          const size_t end = closeOf(values, i);
          pushValue(t, values.subspan(i, end - i));
          i = end - 1;
        } else {
          pushValue(t, {});
        }
        prevSep = false;
        continue;
    }
    break;
  }

  if (simple) {
    const Property prop = classify(property);
    for (Token& t : valuesBuffer) shortenToken(prop, t);
    const bool descriptor = !descriptors.empty() && descriptors.back();
    // The property rules count, drop, merge and reorder components, which a substitution
    // hides: "background-size:var(--w) auto" is not "var(--w)" when --w is "1px 2px", nor
    // "margin:var(--a) 1px var(--a)" "var(--a) 1px". Such a value keeps its components.
    if (!valuesBuffer.empty() && prop.hash != 0 && !(descriptor && prop.hash == lc::Font_Weight) &&
        !hasSubstitution(values)) {
      minifyProperty(prop, valuesBuffer);
    }
    for (size_t i = 0; i < valuesBuffer.size(); i++) {
      const Token& t = valuesBuffer[i];
      if (i > 0) {
        const Token& prev = valuesBuffer[i - 1];
        const bool sep =
            [](const Token& x) {
              return x.TokenType == CommaToken || isDelim(x.TokenType, x.Data, '/');
            }(prev) ||
            t.TokenType == CommaToken || isDelim(t.TokenType, t.Data, '/');
        // Nothing merges with a ")": "url(a) format(b)" is "url(a)format(b)". (A number or a
        // sign keeps its space.)
        const bool afterParen =
            w.last() == ')' &&
            (t.TokenType == IdentToken || t.TokenType == FunctionToken || t.TokenType == URLToken ||
             t.TokenType == HashToken || t.TokenType == StringToken);
        if (!sep && !afterParen) w.byte(' ');
      }
      if (t.TokenType == FunctionToken && !t.Components.empty()) {
        minifyFunction(t.Components);
      } else if (kMap && t.TokenType == IdentToken && t.Data.ptr != t.From) {
        w.words(t.Data, t.From);  // a family name that came in quotes
      } else {
        w.write(t.Data, t.From);
      }
    }
  } else {
    // filter: progid:DXImageTransform.Microsoft.Alpha(Opacity=80) is alpha(opacity=80).
    if (values.size() == 11 && lc::ToHash(property) == lc::Filter && is(values[0].Data, "progid") &&
        values[1].TokenType == ColonToken && is(values[2].Data, "DXImageTransform") &&
        values[3].Data.len > 0 && values[3].Data[0] == '.' && is(values[4].Data, "Microsoft") &&
        values[5].Data.len > 0 && values[5].Data[0] == '.' && is(values[6].Data, "Alpha(") &&
        values[8].Data.len > 0 && values[8].Data[0] == '=' && values[10].Data.len > 0 &&
        values[10].Data[0] == ')') {
      toLower(values[7].Data);
      if (is(values[7].Data, "opacity")) {
        w.write("alpha(", values[6].Data.ptr);
        writeTokens(values.subspan(7));
        if (important) writeImportant();
        return;
      }
    }
    writeComponents(values, false, 0);
  }
  if (important) writeImportant();
}

template <bool kMap>
void cssMinifier<kMap>::minifySelectors(std::span<const lc::Token> values) {
  bool inAttribute = false;
  TokenType prev = WhitespaceToken;  // the token before, for what may follow it
  for (size_t i = 0; i < values.size(); i++) {
    const lc::Token& t = values[i];
    // The four pseudo-elements of CSS 2 keep their one-colon form: "::before" is ":before".
    if (!inAttribute && t.TokenType == ColonToken && i + 2 < values.size() &&
        values[i + 1].TokenType == ColonToken && values[i + 2].TokenType == IdentToken) {
      const std::string_view name = values[i + 2].Data.view();
      if (equalFoldASCII(name, "before") || equalFoldASCII(name, "after") ||
          equalFoldASCII(name, "first-line") || equalFoldASCII(name, "first-letter")) {
        continue;
      }
    }
    if (!inAttribute) {
      // Pseudo-class and pseudo-element names mean the same in any case. Other names keep
      // theirs: SVG type selectors (clipPath) and namespace prefixes match case-sensitively.
      if (prev == ColonToken && (t.TokenType == IdentToken || t.TokenType == FunctionToken)) {
        toLower(t.Data);
      } else if (t.TokenType == LeftBracketToken) {
        inAttribute = true;
      }
      writeToken(t.TokenType, t.Data);
    } else {
      if (t.TokenType == StringToken && t.Data.len > 2 && t.Data.back() == t.Data[0]) {
        Span content = t.Data.sub(1, t.Data.len - 1);
        w.write(lc::IsIdent(content) ? content : t.Data, t.Data.ptr);
      } else if (t.TokenType == RightBracketToken) {
        inAttribute = false;
        w.write(t.Data);
      } else if (t.TokenType == IdentToken && t.Data.len == 1 &&
                 ((t.Data[0] | 0x20) == 'i' || (t.Data[0] | 0x20) == 's') &&
                 (prev == StringToken || prev == IdentToken)) {
        // The case flag after the value: [x=y i].
        w.byte(' ');
        w.write(t.Data);
      } else {
        writeToken(t.TokenType, t.Data);
      }
    }
    prev = t.TokenType;
  }
}

template <bool kMap>
Err cssMinifier<kMap>::minifyGrammar() {
  bool semicolonQueued = false;
  for (;;) {
    const lc::Unit u = p.Next();
    switch (u.GrammarType) {
      case GrammarType::ErrorGrammar: {
        Err e = p.Err();
        if (e.Code() != lexkit::ErrorCode::BadDeclaration) return e;
        // A declaration the parser cannot read is written back as it came.
        if (semicolonQueued) w.punct(';', unitEnd);
        writeToken(u.TokenType, u.Data);
        std::span<const lc::Token> values = p.Values();
        if constexpr (kMap) unitEnd = endOf(values, u.Data.ptr + u.Data.len);
        if (!values.empty() && values.back().TokenType == SemicolonToken) {
          if constexpr (kMap) unitEnd = values.back().Data.ptr;
          values = values.first(values.size() - 1);
          semicolonQueued = true;
        }
        writeTokens(values);
        continue;
      }
      case GrammarType::EndAtRuleGrammar:
      case GrammarType::EndRulesetGrammar:
        // A block that the end of the input closes stays open: the end closes it again, and a
        // "}" could land inside a string or url( cut by the end.
        if (u.Data.len > 0) w.punct('}', w.inInput(u.Data.ptr) ? u.Data.ptr : unitEnd);
        if (!descriptors.empty()) descriptors.pop_back();
        semicolonQueued = false;
        continue;
      default:
        break;
    }
    if (semicolonQueued) w.punct(';', unitEnd);
    semicolonQueued = false;
    switch (u.GrammarType) {
      case GrammarType::AtRuleGrammar: {
        w.write(u.Data);
        std::span<const lc::Token> values = p.Values();
        if (lc::ToHash(u.Data.sub(1)) == lc::Import && values.size() == 2 &&
            values[1].TokenType == URLToken && values[1].Data.len > 4 &&
            values[1].Data.back() == ')') {
          // @import url(a.css) is @import "a.css": written over the URL token's bytes.
          Span d = values[1].Data;
          const size_t open = d.view().find('(');
          Span inner = lexkit::TrimWhitespace(d.sub(open + 1, d.len - 1));
          const bool quoted = inner.len > 0 && (inner[0] == '"' || inner[0] == '\'');
          w.write(values[0].Data);
          if (quoted && inner.len >= 2 && inner.back() == inner[0]) {
            w.write(inner, d.ptr);
          } else if (!quoted && (inner.len == 0 || inner.back() != '\\')) {
            w.byte('"', d.ptr);
            w.more(inner);
            w.byte('"');
          } else {
            w.write(d);  // a string cut by the end, or an escape that would take the quote
          }
        } else {
          writeTokens(values);
        }
        if constexpr (kMap) unitEnd = endOf(values, u.Data.ptr + u.Data.len);
        semicolonQueued = true;
        break;
      }
      case GrammarType::BeginAtRuleGrammar: {
        w.write(u.Data);
        writeTokens(p.Values());
        w.punct('{', endOf(p.Values(), u.Data.ptr + u.Data.len));
        std::string_view name = unprefixed(u.Data.sub(1).view());
        descriptors.push_back(name == "font-face");
        break;
      }
      case GrammarType::QualifiedRuleGrammar:
        minifySelectors(p.Values());
        w.punct(',', endOf(p.Values(), nullptr));
        break;
      case GrammarType::BeginRulesetGrammar:
        minifySelectors(p.Values());
        w.punct('{', endOf(p.Values(), unitEnd));
        descriptors.push_back(false);
        break;
      case GrammarType::DeclarationGrammar:
        if (kMap && u.Data.len > 1 && u.Data[0] == '*') {
          // "* zoom" came as two tokens and goes as "*zoom": each is sent to its own.
          w.write(u.Data.first(1));
          w.write(u.Data.sub(1), w.nextToken(u.Data.ptr));
        } else {
          writeToken(u.TokenType, u.Data);  // a lone backslash for a name keeps its line break
        }
        w.punct(':', u.Data.ptr + u.Data.len, true);
        minifyDeclaration(u.Data, p.Values());
        if constexpr (kMap) unitEnd = endOf(p.Values(), u.Data.ptr + u.Data.len);
        semicolonQueued = true;
        break;
      case GrammarType::CustomPropertyGrammar: {
        w.write(u.Data);
        w.punct(':', u.Data.ptr + u.Data.len);
        // The value as it came, without the whitespace around it (which means nothing), but
        // never empty, and never ending in a backslash that would escape the ';' after it.
        const Span v = p.Values()[0].Data;
        size_t a = 0, b = v.len;
        while (a < b && lexkit::IsWhitespace(v[a])) a++;
        while (b > a && lexkit::IsWhitespace(v[b - 1])) b--;
        if (a == b && v.len > 0) {
          w.more(v.first(1));
        } else {
          if (b < v.len && v[b - 1] == '\\') b++;
          w.verbatim(v.sub(a, b));
        }
        if constexpr (kMap) unitEnd = v.ptr + v.len;
        semicolonQueued = true;
        break;
      }
      case GrammarType::CommentGrammar: {
        Span c = u.Data;
        if (c.len > 5 && c[2] == '!') {
          w.write("/*!", c.ptr);
          Span body =
              lexkit::TrimWhitespace(lexkit::ReplaceMultipleWhitespace(c.sub(3, c.len - 2)));
          w.more(body);
          w.more(c.sub(c.len - 2));
        }
        break;
      }
      default:  // TokenGrammar
        writeToken(u.TokenType, u.Data);
        break;
    }
  }
}

template class cssMinifier<false>;
template class cssMinifier<true>;

}  // namespace detail

using lexkit::Err;
using lexkit::Span;

const Minifier DefaultMinifier;

Err Minifier::Minify(const minify::M& m, minify::Writer& w, Span in,
                     const minify::Params* params) const {
  bool isInline = false;
  if (params) {
    auto it = params->find("inline");
    isInline = it != params->end() && it->second == "1";
  }
  // The parser's input buffer puts the borrowed byte back on any way out.
  lexkit::css::Parser p = lexkit::css::NewParserBytes(in, isInline);
  detail::Out<false> out(w);
  detail::cssMinifier<false> c(m, out, p, *this);
  Err err = c.minifyGrammar();
  out.flush();
  p.Restore();
  if (err.Code() != lexkit::ErrorCode::EndOfInput) return err;
  return Err();
}

Err Minifier::MinifyMapped(const minify::M& m, minify::Writer& w, Span in,
                           const minify::Params* params,
                           minify::SegmentSink& sink) const {
  bool isInline = false;
  if (params) {
    auto it = params->find("inline");
    isInline = it != params->end() && it->second == "1";
  }
  detail::OutMap map;
  map.base = in.ptr;
  map.len = in.len;
  const std::string_view came = sink.Input();
  map.pristine = reinterpret_cast<const uint8_t*>(came.size() == in.len ? came.data()
                                                                          : reinterpret_cast<const char*>(in.ptr));
  map.sink = &sink;
  map.w0 = w.Len();
  lexkit::css::Parser p = lexkit::css::NewParserBytes(in, isInline);
  detail::Out<true> out(w, std::move(map));
  detail::cssMinifier<true> c(m, out, p, *this);
  Err err = c.minifyGrammar();
  out.flush();
  p.Restore();
  if (err.Code() != lexkit::ErrorCode::EndOfInput) return err;
  return Err();
}

Err Minify(const minify::M& m, minify::Writer& w, Span in, const minify::Params* params) {
  return DefaultMinifier.Minify(m, w, in, params);
}

namespace {

// Whether the last byte of t is preceded by an odd number of backslashes (escaped).
bool escapedEnd(Span t) {
  size_t n = 0;
  while (n + 1 < t.len && t[t.len - 2 - n] == '\\') n++;
  return n % 2 == 1;
}

}  // namespace

bool EndsOpen(std::string_view sheet) {
  std::vector<uint8_t> copy(sheet.begin(), sheet.end());
  copy.push_back(0);
  lexkit::css::Lexer l = lexkit::css::NewLexerBytes(Span::Prefix(copy, sheet.size()));
  lexkit::css::Token last{lexkit::css::TokenType::ErrorToken, {}};
  for (;;) {
    const lexkit::css::Token t = l.Next();
    if (t.TokenType == lexkit::css::TokenType::ErrorToken) break;
    last = t;
  }
  const Span d = last.Data;
  if (d.len == 0) return false;
  if (d.back() == '\\' && !escapedEnd(d)) return true;
  switch (last.TokenType) {
    case lexkit::css::TokenType::StringToken:
      return d.len < 2 || d.back() != d[0] || escapedEnd(d);
    case lexkit::css::TokenType::URLToken:
    case lexkit::css::TokenType::BadURLToken:
      return d.back() != ')' || escapedEnd(d);
    default:
      return false;
  }
}

}  // namespace squeeze::css
