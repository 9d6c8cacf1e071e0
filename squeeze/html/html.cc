// The HTML minifier's token loop and its attribute step.
//
// A run takes tokens from the token buffer one at a time and writes each one, shortened, or
// nothing. Decisions look ahead: whether a space at the end of a text is rendered depends on
// the next tag; whether an end tag may be left out depends on what follows it. The rules are
// those of the HTML parser and of CSS whitespace processing, kept to what a one-pass writer
// can know; where it cannot know (a style sheet might render an inline element's edge), it
// keeps one space or the tag.
//
// The output goes to the registry's buffer::Writer in many small pieces, most of them joined
// into runs of the input before they are copied (Out).
#include "squeeze/html/html.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "lexkit/common.h"
#include "lexkit/html/hash.h"
#include "lexkit/html/lex.h"
#include "lexkit/html/references.h"
#include "lexkit/html/util.h"
#include "lexkit/util.h"
#include "squeeze/common/common.h"
#include "squeeze/html/buffer.h"
#include "squeeze/html/styles.h"
#include "squeeze/html/table.h"

namespace squeeze::html {
namespace {

using lexkit::Err;
namespace lh = lexkit::html;
using Bytes = lexkit::Span;
using lh::Hash;
using enum lh::TokenType;

constexpr std::string_view gtBytes = ">";
constexpr std::string_view isBytes = "=";
constexpr std::string_view spaceBytes = " ";
constexpr std::string_view doctypeBytes = "<!doctype html>";
constexpr std::string_view jsMimeBytes = "application/javascript";
constexpr std::string_view cssMimeBytes = "text/css";
constexpr std::string_view htmlMimeBytes = "text/html";
constexpr std::string_view svgMimeBytes = "image/svg+xml";
constexpr std::string_view mathMimeBytes = "application/mathml+xml";
constexpr std::string_view endifBytes = "<![endif]-->";

// The HTML runs active on this thread: nested runs (iframe content, hidden conditional
// comments, HTML in data URIs) call back into this minifier through the registry.
thread_local int depth = 0;

// The writer. Pieces that lie in the input array one after the other extend one pending run,
// copied out only when a piece starts elsewhere: most of a tag, and a text with the tag after
// it, are one copy. Pieces from elsewhere (the run's scratch buffers, which change) are written
// at once. The pending run must be flushed before anything else writes to the writer (a nested
// minifier) and at the end. The writer never fails: every put succeeds, and `err` stays empty.
struct Out {
  minify::Writer& w;
  const uint8_t* inBegin;  // the input array and its room: pieces there may stay pending
  const uint8_t* inEnd;
  Err err;
  const uint8_t* from = nullptr;  // the pending run
  const uint8_t* to = nullptr;
  size_t handed = 0;  // bytes handed to the writer through this Out

  bool write(const uint8_t* p, size_t n) {
    if (n == 0) return true;
    handed += n;
    w.Append(p, n);
    return true;
  }
  // How much this Out has written, the pending run included: equal at two moments when
  // nothing was put between them.
  size_t Size() const { return handed + size_t(to - from); }
  [[gnu::always_inline]] bool put(const uint8_t* p, size_t n) {
    if (p == to) {
      to += n;
      return true;
    }
    return startRun(p, n);
  }
  [[gnu::noinline]] bool startRun(const uint8_t* p, size_t n) {
    if (n == 0) return true;
    if (from != to) {
      const uint8_t* f = from;
      const size_t len = size_t(to - from);
      from = to = nullptr;
      if (!write(f, len)) return false;
    }
    if (p >= inBegin && p < inEnd) {
      from = p;
      to = p + n;
      return true;
    }
    return write(p, n);
  }
  bool put(Bytes b) { return put(b.ptr, b.len); }
  bool put(std::string_view s) { return put(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
  // Writes out the pending run.
  bool finish() {
    if (from == to) return true;
    const uint8_t* f = from;
    const size_t len = size_t(to - from);
    from = to = nullptr;
    return write(f, len);
  }
};

bool isSpaceOrNewline(uint8_t c) {
  return c == ' ' || c == '\n';
}

bool isAlnum(uint8_t c) {
  return (c >= '0' && c <= '9') || uint8_t((c | 0x20) - 'a') < 26;
}
using lh::None;

// Whether a value holds a '&', which may start a character reference.
bool hasAmp(Bytes b) {
  return b.len > 0 && std::memchr(b.ptr, '&', b.len) != nullptr;
}

bool contains(Bytes b, Bytes part) { return b.view().find(part.view()) != std::string_view::npos; }

bool is(Bytes b, std::string_view s) {
  return b.view() == s;
}

// The browser's document mode as a doctype selects it.
enum class Mode { Quirks, LimitedQuirks, NoQuirks };

// Whether a doctype's text (after "<!doctype") selects standards mode, limited-quirks mode or
// possibly quirks mode. Only doctypes known to select one of the first two are recognised:
// "html" alone, "about:legacy-compat", and the strict and XHTML identifiers; anything else,
// an unclosed doctype included, may be quirks and stays as it is.
Mode doctypeMode(Bytes data, Bytes text) {
  if (data.len == 0 || data[data.len - 1] != '>') return Mode::Quirks;
  std::string t;
  for (uint8_t c : text.view()) t += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // Name, then optional PUBLIC "id" and/or SYSTEM/"id" parts, all whitespace-separated.
  size_t i = 0;
  auto skipWs = [&] {
    while (i < t.size() && lexkit::IsWhitespace(uint8_t(t[i]))) i++;
  };
  auto quoted = [&](std::string& out) {
    skipWs();
    if (i >= t.size() || (t[i] != '"' && t[i] != '\'')) return false;
    char q = t[i++];
    size_t e = t.find(q, i);
    if (e == std::string::npos) return false;
    out = t.substr(i, e - i);
    i = e + 1;
    return true;
  };
  skipWs();
  if (t.compare(i, 4, "html") != 0) return Mode::Quirks;
  i += 4;
  skipWs();
  std::string pub, sys;
  bool hasPub = false, hasSys = false;
  if (t.compare(i, 6, "public") == 0) {
    i += 6;
    if (!quoted(pub)) return Mode::Quirks;
    hasPub = true;
    skipWs();
    if (i < t.size()) {
      if (!quoted(sys)) return Mode::Quirks;
      hasSys = true;
    }
  } else if (t.compare(i, 6, "system") == 0) {
    i += 6;
    if (!quoted(sys)) return Mode::Quirks;
    hasSys = true;
  }
  skipWs();
  if (i != t.size()) return Mode::Quirks;
  if (hasSys && sys == "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd") {
    return Mode::Quirks;
  }
  if (!hasPub) return Mode::NoQuirks;
  auto starts = [&](std::string_view p) { return pub.compare(0, p.size(), p) == 0; };
  if (starts("-//w3c//dtd xhtml 1.0 transitional//") ||
      starts("-//w3c//dtd xhtml 1.0 frameset//") ||
      (hasSys && (starts("-//w3c//dtd html 4.01 transitional//") ||
                  starts("-//w3c//dtd html 4.01 frameset//")))) {
    return Mode::LimitedQuirks;
  }
  static constexpr std::string_view standards[] = {
      "-//w3c//dtd html 4.01//en",
      "-//w3c//dtd html 4.0//en",
      "-//w3c//dtd xhtml 1.0 strict//en",
      "-//w3c//dtd xhtml 1.1//en",
      "-//w3c//dtd xhtml basic 1.0//en",
      "-//w3c//dtd xhtml basic 1.1//en",
      "-//w3c//dtd xhtml 1.1 plus mathml 2.0//en",
      "-//w3c//dtd xhtml 1.1 plus mathml 2.0 plus svg 1.1//en"};
  for (std::string_view s : standards) {
    if (pub == s) return Mode::NoQuirks;
  }
  return Mode::Quirks;
}

// The JavaScript media types that "text/" and a script's language attribute may name.
bool jsLanguage(Bytes lang) {
  static constexpr std::string_view names[] = {"javascript",    "javascript1.0", "javascript1.1",
                                               "javascript1.2", "javascript1.3", "javascript1.4",
                                               "javascript1.5", "jscript",       "livescript",
                                               "ecmascript",    "x-ecmascript",  "x-javascript"};
  for (std::string_view n : names) {
    if (lexkit::EqualFold(lang, n)) return true;
  }
  return false;
}

// Event handler attributes: the names that browsers compile into a function on every element,
// and those that they compile only on body and frameset (which hand them to the window). Any
// other attribute that starts with "on" (a custom element's "onfoo", "online", "onchange-text")
// is plain text, and so is "onhashchange" on a div: their values keep every byte.
// clang-format off
constexpr std::string_view handlerNames[] = {
    "onabort", "onanimationcancel", "onanimationend", "onanimationiteration", "onanimationstart",
    "onauxclick", "onbeforeinput", "onbeforematch", "onbeforetoggle", "onblur", "oncancel",
    "oncanplay", "oncanplaythrough", "onchange", "onclick", "onclose", "oncontextlost",
    "oncontextmenu", "oncontextrestored", "oncopy", "oncuechange", "oncut", "ondblclick", "ondrag",
    "ondragend", "ondragenter", "ondragleave", "ondragover", "ondragstart", "ondrop",
    "ondurationchange", "onemptied", "onended", "onerror", "onfocus", "onformdata",
    "ongotpointercapture", "oninput", "oninvalid", "onkeydown", "onkeypress", "onkeyup", "onload",
    "onloadeddata", "onloadedmetadata", "onloadstart", "onlostpointercapture", "onmousedown",
    "onmouseenter", "onmouseleave", "onmousemove", "onmouseout", "onmouseover", "onmouseup",
    "onpaste", "onpause", "onplay", "onplaying", "onpointercancel", "onpointerdown",
    "onpointerenter", "onpointerleave", "onpointermove", "onpointerout", "onpointerover",
    "onpointerup", "onprogress", "onratechange", "onreset", "onresize", "onscroll", "onscrollend",
    "onsecuritypolicyviolation", "onseeked", "onseeking", "onselect", "onselectionchange",
    "onselectstart", "onslotchange", "onstalled", "onsubmit", "onsuspend", "ontimeupdate",
    "ontoggle", "ontransitioncancel", "ontransitionend", "ontransitionrun", "ontransitionstart",
    "onvolumechange", "onwaiting", "onwebkitanimationend", "onwebkitanimationiteration",
    "onwebkitanimationstart", "onwebkittransitionend", "onwheel"};
constexpr std::string_view windowHandlerNames[] = {
    "onafterprint", "onbeforeprint", "onbeforeunload", "onhashchange", "onlanguagechange",
    "onmessage", "onmessageerror", "onoffline", "ononline", "onpagehide", "onpageshow",
    "onpopstate", "onrejectionhandled", "onstorage", "onunhandledrejection", "onunload"};
// clang-format on
static_assert(std::is_sorted(std::begin(handlerNames), std::end(handlerNames)));
static_assert(std::is_sorted(std::begin(windowHandlerNames), std::end(windowHandlerNames)));

// Whether attribute `name` (lower case) of element `tag` is an event handler.
bool isHandler(Bytes name, Hash tag) {
  if (name.len < 5 || name[0] != 'o' || name[1] != 'n') return false;
  const std::string_view n = name.view();
  if (std::binary_search(std::begin(handlerNames), std::end(handlerNames), n)) return true;
  return (tag == lh::Body || tag == lh::Frameset) &&
         std::binary_search(std::begin(windowHandlerNames), std::end(windowHandlerNames), n);
}

// The bytes that end a name or a value in a viewport declaration.
bool viewportSeparator(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '=' || c == ',' || c == ';';
}

// Whether a script of this type (lower case, without surrounding blanks) is a classic script:
// a JavaScript media type, whole. A parameter ("; charset=utf-8") or any other type makes the
// script a data block, which the browser never runs and scripts read byte for byte.
bool classicScript(Bytes type) {
  static constexpr std::string_view application[] = {
      "application/ecmascript", "application/javascript", "application/x-ecmascript",
      "application/x-javascript"};
  for (std::string_view a : application) {
    if (type.view() == a) return true;
  }
  return type.len > 5 && type.view().starts_with("text/") && jsLanguage(type.sub(5));
}

// Attributes whose surrounding whitespace means nothing: URLs, class lists, style sheets,
// scripts and integers are read past it. Every other value keeps its whitespace.
bool trimmable(const Token& t, Hash tag) {
  if (t.Traits & urlAttr) return true;
  switch (t.Hash) {
    case lh::Class:
    case lh::Style:
    case lh::Width:
    case lh::Height:
    case lh::Size:
    case lh::Cols:
    case lh::Rows:
    case lh::Colspan:
    case lh::Rowspan:
    case lh::Span:
    case lh::Tabindex:
    case lh::Maxlength:
    case lh::Border:
    case lh::Start:
    case lh::Srcset:
      return true;
    default:
      return isHandler(t.Text, tag);
  }
}

// Media types in attribute values: whitespace outside quotes goes, and the type and subtype
// are lower-cased; parameters keep their case (codecs="av01.0.05M.08"). In place. A value
// with a character reference stays as it is: a reference may stand for a quote or a blank,
// and a blank dropped after a legacy name ("&not x") would join the name to the next letter.
Bytes mediatype(Bytes b) {
  if (hasAmp(b)) return b;
  size_t w = 0;
  bool inQuotes = false, inParams = false;
  for (size_t r = 0; r < b.len; r++) {
    uint8_t c = b[r];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && lexkit::IsWhitespace(c)) {
      continue;
    }
    if (c == ';') inParams = true;
    if (!inParams && c >= 'A' && c <= 'Z') c += 32;
    b[w++] = c;
  }
  return b.first(w);
}

// The UTF-8 bytes of code point c.
void appendUtf8(std::vector<uint8_t>& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(uint8_t(c));
  } else if (c < 0x800) {
    out.push_back(uint8_t(0xC0 | c >> 6));
    out.push_back(uint8_t(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(uint8_t(0xE0 | c >> 12));
    out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
    out.push_back(uint8_t(0x80 | (c & 0x3F)));
  } else {
    out.push_back(uint8_t(0xF0 | c >> 18));
    out.push_back(uint8_t(0x80 | (c >> 12 & 0x3F)));
    out.push_back(uint8_t(0x80 | (c >> 6 & 0x3F)));
    out.push_back(uint8_t(0x80 | (c & 0x3F)));
  }
}

// Decodes the character references of an attribute value into out, as the browser reads them
// (legacy names by the attribute rule: "&copy=2" is text). False when the decoded value could
// not be written back to read the same: a reference to a control character other than tab,
// line feed and form feed (a raw carriage return would read as a line feed), or one to a
// non-ASCII character in a value that also holds raw non-ASCII bytes. The page's encoding is
// not known here, so decoded non-ASCII characters go back as references, and that needs them
// told apart from raw bytes.
bool decodeReferences(Bytes b, std::vector<uint8_t>& out) {
  out.clear();
  bool rawHigh = false, refHigh = false;
  for (size_t i = 0; i < b.len; i++) {
    const uint8_t c = b[i];
    if (c != '&') {
      rawHigh |= c >= 0x80;
      out.push_back(c);
      continue;
    }
    const lh::Reference r = lh::ReadReference(b.sub(i), lh::RefContext::Attribute);
    if (r.n == 0) {
      out.push_back(c);
      continue;
    }
    for (char32_t cp : r.cp) {
      if (cp == 0) break;
      if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\f') return false;
      refHigh |= cp >= 0x80;
      appendUtf8(out, cp);
    }
    i += r.n - 1;
  }
  return !(rawHigh && refHigh);
}

// decodeReferences for values that are rewritten as ASCII text (media types, data URIs):
// false also when a reference stands for a non-ASCII character, which would have to be
// written raw, to be read by the page's encoding, which is not known here.
bool decodeAsciiReferences(Bytes b, std::vector<uint8_t>& out) {
  auto high = [](const uint8_t* p, size_t n) {
    return std::count_if(p, p + n, [](uint8_t c) { return c >= 0x80; });
  };
  return decodeReferences(b, out) && high(out.data(), out.size()) == high(b.ptr, b.len);
}

// The minified value of a decoded attribute written back into `out`: a '&' as "&amp;" where
// the bytes after it would start a reference, and, when `escapeHigh` says every non-ASCII
// character came from a reference, each of those as the shorter numeric reference. False
// when the value holds bytes that are no UTF-8 (then it is not written back).
bool encodeReferences(Bytes v, bool escapeHigh, std::vector<uint8_t>& out) {
  out.clear();
  for (size_t i = 0; i < v.len; i++) {
    const uint8_t c = v[i];
    if (c == '&') {
      if (lh::ReadReference(v.sub(i), lh::RefContext::Attribute).n != 0) {
        out.insert(out.end(), {'&', 'a', 'm', 'p', ';'});
      } else {
        out.push_back(c);
      }
      continue;
    }
    if (c < 0x80 || !escapeHigh) {
      out.push_back(c);
      continue;
    }
    const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > v.len) return false;
    uint32_t cp = c & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
      if ((v[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (v[i + k] & 0x3F);
    }
    i += n - 1;
    char dec[16], hex[16];
    const int nd = std::snprintf(dec, sizeof dec, "&#%u;", cp);
    const int nh = std::snprintf(hex, sizeof hex, "&#x%X;", cp);
    const char* ref = nh < nd ? hex : dec;
    out.insert(out.end(), ref, ref + std::min(nd, nh));
  }
  return true;
}

// ASCII lower-casing of an attribute value in place, leaving the names of references as they
// are: "&Eacute;" and "&eacute;" are different characters, and "&NewLine;" lower-cased is no
// reference at all.
void lowerValue(Bytes b) {
  if (!hasAmp(b)) {
    lexkit::ToLower(b);
    return;
  }
  for (size_t i = 0; i < b.len; i++) {
    if (b[i] == '&') {
      while (i + 1 < b.len && isAlnum(b[i + 1])) i++;
    } else if (b[i] >= 'A' && b[i] <= 'Z') {
      b[i] += 32;
    }
  }
}

// Whether a start tag (or end tag) of element h keeps a document within its head: the
// elements that the parser puts in the head, and the head and html tags. Anything else starts
// the body, or may (a template's content could be placed anywhere).
bool headTag(Hash h, bool start) {
  switch (h) {
    case lh::Meta:
    case lh::Link:
    case lh::Script:
    case lh::Style:
    case lh::Title:
    case lh::Noscript:
    case lh::Head:
      return true;
    case lh::Base:
    case lh::Basefont:
    case lh::Bgsound:
    case lh::Html:
      return start;
    default:
      return false;
  }
}

class Run {
 public:
  Run(const Minifier& o, const minify::M& m, minify::Writer& w, lh::Lexer& l)
      : o(o), m(m), out{w, l.RoomStart(), l.RoomEnd(), Err()}, l(l), tb(l) {
    if (!o.KeepAllWhitespace) styles = ScanPageStyles(l.Input());
    keepAll = o.KeepAllWhitespace || styles.all != 0;
  }

  Err run();

 private:
  Err writeText(Token& t);
  Err writeTag(const Token& tag);
  Err writeAttributes(const Token& tag);
  void metaRules();
  bool scriptKeepsLanguage();
  void inputValueRules();
  [[gnu::always_inline]] void caseRules(const Token& t, Hash th, Bytes& val);
  [[gnu::always_inline]] Err valueRules(const Token& t, Hash th, Bytes& val, bool& gone);
  [[gnu::always_inline]] bool writeAttribute(const Token& t, Bytes val, bool hasValue,
                                              bool& bareBefore);
  Err writeComment(const Token& t);
  Err minifyContent(std::string_view mimetype, Bytes content, const lexkit::Params* params);
  Err minifyAttribute(std::string_view mimetype, Bytes& val, const lexkit::Params* params);
  bool endTagMayGo(const Token& t, bool blockEnd);
  size_t nextSignificant(size_t from, size_t* past = nullptr);
  bool keptComment(const Token& t) const;
  void dropped() { preDropped |= afterPreStart; }
  StyleEffects tagEffects(Bytes name, size_t firstAttr, size_t count);
  StyleEffects attrEffects(Hash ah, Bytes name, Bytes v);
  // What the page's sheets do to every element of this type.
  StyleEffects styleTypes(Bytes name) const {
    if (styles.types.empty()) return 0;
    auto it = styles.types.find(name.view());
    return it == styles.types.end() ? 0 : it->second;
  }
  StyleEffects styleAttrEffects(Bytes value);
  bool inlineStart(size_t at);
  bool inlineEnd(Bytes name, bool innermost) const;
  void styledStart(Hash h, Bytes name, traits tr, StyleEffects e);
  void styledEnd(Hash h, Bytes name);
  // Text inside an element whose white-space keeps spaces and line breaks, or on a page where
  // all text may be: written as it is.
  bool keepText() const { return keepAll || keepInside > 0; }
  bool putText(Bytes text);
  // The text data, or the part of it that is written, with references written bare where they
  // read the same; a CDATA section (a comment, in HTML content) and noscript content stay.
  Bytes bareReferences(Bytes data, Bytes text) const {
    if (inNoscript > 0 || (data.len >= 3 && data[0] == '<' && data[1] == '!')) return text;
    return lh::DecodeTextReferences(text);
  }

  const Minifier& o;
  const minify::M& m;
  Out out;
  lh::Lexer& l;
  TokenBuffer tb;

  bool omitSpace = true;  // a space or line feed at the start of the next text may go
  // How the last text written ends ('<', '&' for a reference's start, or 0), and out.Size()
  // right after it: text written when the size is still that follows it directly.
  uint8_t textTail = 0;
  size_t textEnd = 0;
  // Only what a document's head holds has come so far (in the document itself, not in one
  // nested in it): whitespace text there is never rendered.
  bool inHead = depth == 1;
  bool inTitle = false;  // the last tag was a title start tag: its text is the title's
  int inPre = 0;         // open pre, listing, xmp and plaintext elements: text stays as it is
  // Open noscript elements: where scripting is on, their content is raw text, in which a
  // reference is not one, so references there stay as written.
  int inNoscript = 0;
  Hash rawTagHash = 0;  // the rawTag element whose start tag came last, until the next tag
  bool hasMediatype = false;
  std::vector<uint8_t> rawTagMediatype;  // its type, as the attribute step rewrote it
  bool standards = false;                // the doctype selects no-quirks or limited-quirks mode
  bool sawDoctype = false;
  // A pre or listing start tag was the last thing written, and tokens were dropped after it:
  // a line feed that now follows the start tag directly would be eaten by the parser.
  bool afterPreStart = false;
  bool preDropped = false;
  Bytes lastStart;             // the name of the phrasing element whose start tag was written
                               // last, if nothing came after it: its end tag makes it empty
  bool afterColgroup = false;  // only a colgroup and its cols since the last colgroup tag
  bool pOpen = false;          // a p element is open, as far as one pass can tell
  // omitSpace at the start tag of each open template. Template content may be placed anywhere,
  // next to inline content too, so a space at its edges stays; the template itself shows
  // nothing, so after it the text goes on as if it were not there.
  std::vector<bool> templateSpace;

  // What the page's own style sheets may do to whitespace, and the open elements they reach
  // (innermost last). An entry counts the elements of its own name opened inside it, and the
  // lists, tables and selects, so that its end tag is found without a tree; where that
  // guesses, it guesses long (keeps an entry open), which only keeps whitespace.
  struct Styled {
    Hash hash;
    Bytes name;
    StyleEffects effects;
    int nested = 0;
    int containers = 0;
  };
  PageStyles styles;
  bool keepAll = false;  // all text whitespace stays as written (setting, or a rule for all)
  StyleEffects tagStyle = 0;  // what the attributes of the start tag being written allow
  std::vector<Styled> styled;
  int keepInside = 0;  // entries of styled with kKeepInside

  minify::Writer attrMinifyBuffer{64};
  std::vector<uint8_t> attrByteBuffer = std::vector<uint8_t>(64);
  std::vector<uint8_t> decoded;    // an attribute value with its references decoded
  std::vector<uint8_t> rewritten;  // a value rewritten into a new array (data URIs, escapes)
  Bytes closing;                   // the token after the attributes of the last tag
};

// Writes text that the parser reads as text. Where what stood between two texts went (a
// comment, an optional tag, whitespace), the second must not turn the end of the first into
// markup or a reference: "<<!---->b>" is the text "<b>", not a tag, "<<!-- -->/p>" the text
// "</p>", and "&am<!---->p;" the text "&amp;", not "&". The first byte of the second is then
// written as a numeric reference, which ends a tag's opening and a reference's name alike.
bool Run::putText(Bytes text) {
  if (text.len == 0) return true;
  if (textTail != 0 && out.Size() == textEnd) {
    const uint8_t c = text[0];
    const bool joins = textTail == '<' ? uint8_t((c | 0x20) - 'a') < 26 || c == '!' || c == '/' ||
                                             c == '?'
                                       : isAlnum(c) || c == '#' || c == ';';
    if (joins) {
      char ref[8];
      const int n = std::snprintf(ref, sizeof ref, "&#%d;", int(c));
      if (!out.put(std::string_view(ref, size_t(n)))) return false;
      text = text.sub(1);
    }
  }
  if (!out.put(text)) return false;
  // "&", "&am", "&#6", "&#x3" at the end: a reference that the next text could go on with.
  size_t k = text.len;
  while (k > 0 && text.len - k < 40 && isAlnum(text[k - 1])) k--;
  if (k > 0 && text[k - 1] == '#') k--;
  textTail = text.len > 0 && text[text.len - 1] == '<' ? '<'
             : k > 0 && text[k - 1] == '&'              ? '&'
                                                        : 0;
  textEnd = out.Size();
  return true;
}

// Hands content to the registry; without a minifier for the media type it is written as it
// is. The content is a span of this run's input: the nested input buffer borrows the byte
// after it for its sentinel and puts it back before it returns.
Err Run::minifyContent(std::string_view mimetype, Bytes content, const lexkit::Params* params) {
  if (!m.Has(mimetype)) {
    if (!out.put(content)) return out.err;
    return Err();
  }
  if (!out.finish()) return out.err;
  Err err = m.MinifyMimetype(mimetype, out.w, content, params);
  if (err.Code() == lexkit::ErrorCode::NoMinifier) {
    if (!out.put(content)) return out.err;
    return Err();
  }
  return err;
}

// Minifies an attribute value into attrMinifyBuffer; val becomes the result. A value holding
// character references is decoded first and the result written back with references where it
// needs them, so the minifier sees what the browser sees; one whose references cannot be
// decoded and written back here stays.
Err Run::minifyAttribute(std::string_view mimetype, Bytes& val, const lexkit::Params* params) {
  Bytes in = val;
  const bool references = hasAmp(val);
  bool rawHigh = false;
  if (references) {
    if (!decodeReferences(val, decoded)) return Err();
    for (uint8_t c : val.view()) rawHigh |= c >= 0x80;
    decoded.push_back(0);  // room for the sentinel
    in = Bytes::Prefix(decoded, decoded.size() - 1);
  }
  attrMinifyBuffer.Reset();
  Err err = m.MinifyMimetype(mimetype, attrMinifyBuffer, in, params);
  if (err.Code() == lexkit::ErrorCode::NoMinifier) return Err();
  if (err) return err;
  Bytes res = attrMinifyBuffer.Bytes();
  if (!references) {
    val = res;
    return Err();
  }
  if (encodeReferences(res, !rawHigh, rewritten)) val = Bytes::Of(rewritten);
  return Err();
}

// Whether a style attribute might set white-space, display or all: a cheap look before the CSS
// lexer reads it ("all" also finds "small", which costs a lexing and nothing else).
bool mayStyleWhitespace(Bytes v) {
  for (size_t i = 0; i + 2 < v.len; i++) {
    const uint8_t c = v[i] | 0x20;
    if (v[i] == '\\') return true;
    if (c == 'a' && (v[i + 1] | 0x20) == 'l' && (v[i + 2] | 0x20) == 'l') return true;
    if (i + 4 < v.len && (c == 'p' || c == 'h') && (v[i + 1] | 0x20) == (c == 'p' ? 'l' : 'i') &&
        (v[i + 2] | 0x20) == (c == 'p' ? 'a' : 't') && (v[i + 3] | 0x20) == (c == 'p' ? 'y' : 'e')) {
      return true;  // "display", "white-space"
    }
  }
  return false;
}

std::string lowered(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return r;
}

bool voidElement(Hash h) {
  switch (h) {
    case lh::Area:
    case lh::Base:
    case lh::Basefont:
    case lh::Bgsound:
    case lh::Br:
    case lh::Col:
    case lh::Embed:
    case lh::Frame:
    case lh::Hr:
    case lh::Img:
    case lh::Input:
    case lh::Keygen:
    case lh::Link:
    case lh::Meta:
    case lh::Param:
    case lh::Source:
    case lh::Track:
    case lh::Wbr:
      return true;
    default:
      return false;
  }
}

// Lists, tables and selects: their end tags close the items left open inside them.
bool container(Hash h) {
  return h == lh::Ul || h == lh::Ol || h == lh::Menu || h == lh::Dl || h == lh::Table ||
         h == lh::Select || h == lh::Datalist;
}

// Whether a start tag of element h closes an open element e whose end tag was left out, when
// nothing of e's own kind and no list or table is open inside e ("<li>a<li>b", "<td>a<td>b").
bool closesOpen(Hash h, Hash e) {
  switch (e) {
    case lh::Li:
    case lh::Option:
    case lh::Optgroup:
    case lh::Tr:
    case lh::Thead:
    case lh::Tbody:
    case lh::Tfoot:
      return h == e;
    case lh::Dt:
    case lh::Dd:
      return h == lh::Dt || h == lh::Dd;
    case lh::Td:
    case lh::Th:
      return h == lh::Td || h == lh::Th || h == lh::Tr;
    default:
      return false;
  }
}

// What the page's styles may do to the element whose start tag is named `name` and whose
// attributes are the `count` tokens from Peek(firstAttr) on: its type, class, id and
// attributes as the page's sheets name them, its own style attribute, and the hidden
// attribute.
StyleEffects Run::tagEffects(Bytes name, size_t firstAttr, size_t count) {
  StyleEffects e = styleTypes(name);
  for (size_t i = firstAttr; i < firstAttr + count; i++) {
    const Token& a = tb.Peek(i);
    e |= attrEffects(a.Hash, a.Text, a.AttrVal);
  }
  return e;
}

// What one attribute of an element lets the page's styles do to it.
StyleEffects Run::attrEffects(Hash ah, Bytes name, Bytes v) {
  StyleEffects e = 0;
  // "a <div hidden>x</div> b" reads "a b": the element is not displayed, and the spaces on
  // either side meet.
  if (ah == lh::Hidden) e |= kInlineLevel;
  if (!styles.attrs.empty() && !None(name)) {
    auto it = styles.attrs.find(name.view());
    if (it != styles.attrs.end()) e |= it->second;
  }
  if (None(v) || v.len == 0) return e;
  if (ah == lh::Style) return e | styleAttrEffects(v);
  if (ah != lh::Class && ah != lh::Id) return e;
  const NameMap& map = ah == lh::Class ? styles.classes : styles.ids;
  if (map.empty()) return e;
  if (hasAmp(v)) {
    // A name spelled with references: any of the page's names might be it.
    for (const auto& [k, x] : map) e |= x;
    return e;
  }
  // Names are compared in lower case: quirks mode matches them in any case.
  for (size_t k = 0; k < v.len;) {
    while (k < v.len && lexkit::IsWhitespace(v[k])) k++;
    const size_t from = k;
    bool upper = false;
    for (; k < v.len && !lexkit::IsWhitespace(v[k]); k++) upper |= v[k] >= 'A' && v[k] <= 'Z';
    if (k == from) break;
    const std::string_view word = v.view().substr(from, k - from);
    auto it = upper ? map.find(lowered(word)) : map.find(word);
    if (it != map.end()) e |= it->second;
    if (ah == lh::Id) break;
  }
  return e;
}

StyleEffects Run::styleAttrEffects(Bytes v) {
  if (!mayStyleWhitespace(v)) return 0;
  std::vector<uint8_t> css;
  if (hasAmp(v)) {
    if (!decodeReferences(v, css)) return kKeepInside | kInlineLevel;
  } else {
    css.assign(v.begin(), v.end());
  }
  css.push_back(0);  // room for the sentinel
  return DeclarationEffects(Bytes::Prefix(css, css.size() - 1));
}

// Whether the start tag at Peek(at), of a block element, is made inline-level by the page's
// styles.
bool Run::inlineStart(size_t at) {
  if (keepAll) return true;
  const Bytes name = tb.Peek(at).Text;
  size_t n = 0;
  while (tb.Peek(at + 1 + n).TokenType == AttributeToken) n++;
  return tagEffects(name, at + 1, n) & kInlineLevel;
}

// Whether an end tag named `name` may close an element that the page's styles make
// inline-level: the innermost open one of that name (when the end tag is taken), or any
// (when looking ahead, past end tags not yet taken).
bool Run::inlineEnd(Bytes name, bool innermost) const {
  if (keepAll) return true;
  for (size_t i = styled.size(); i-- > 0;) {
    const Styled& s = styled[i];
    if (s.name.view() != name.view()) continue;
    if (s.effects & kInlineLevel) return true;
    if (innermost) return false;
  }
  return false;
}

void Run::styledStart(Hash h, Bytes name, traits tr, StyleEffects e) {
  if (!styled.empty()) {
    auto pop = [&](size_t from) {
      for (size_t k = from; k < styled.size(); k++) keepInside -= styled[k].effects & kKeepInside;
      styled.resize(from);
    };
    // Elements whose end tags were left out close here ("<p class=x>a<div>", "<li>a<li>").
    for (size_t i = styled.size(); i-- > 0;) {
      const Styled& s = styled[i];
      if (s.containers > 0) break;
      if ((s.hash == lh::P && (tr & omitPTag)) ||
          (s.nested == 0 && closesOpen(h, s.hash))) {
        pop(i);
        break;
      }
    }
    if (container(h)) {
      for (Styled& s : styled) s.containers++;
    }
    if (e == 0 || voidElement(h)) {
      for (size_t i = styled.size(); i-- > 0;) {
        if (styled[i].name.view() == name.view()) {
          styled[i].nested++;
          break;
        }
      }
    }
  }
  if (e != 0 && !voidElement(h)) {
    styled.push_back({h, name, e});
    keepInside += e & kKeepInside;
  }
}

void Run::styledEnd(Hash h, Bytes name) {
  auto pop = [&](size_t from) {
    for (size_t k = from; k < styled.size(); k++) keepInside -= styled[k].effects & kKeepInside;
    styled.resize(from);
  };
  if (container(h)) {
    // Items left open inside the list or table close with it.
    size_t k = styled.size();
    while (k > 0 && styled[k - 1].containers == 0 && styled[k - 1].name.view() != name.view()) k--;
    pop(k);
    for (Styled& s : styled) {
      if (s.containers > 0) s.containers--;
    }
  }
  for (size_t i = styled.size(); i-- > 0;) {
    Styled& s = styled[i];
    if (s.name.view() != name.view()) continue;
    if (s.nested > 0) {
      s.nested--;
    } else {
      pop(i);  // with whatever was left open inside it
    }
    return;
  }
}

bool Run::keptComment(const Token& t) const {
  if (!o.KeepConditionalComments) return false;
  Bytes x = t.Text;
  if (x.len <= 6) return false;
  std::string_view v = x.view();
  return v.starts_with("[if ") || v.ends_with("[endif]") || v.ends_with("[endif]--");
}

// The index (for Peek) of the first token from Peek(from) on that the output will show next:
// dropped comments, the end tags of body and html, and whitespace text that will vanish
// (before a block-level tag or the end) are passed over. `past` gets the index of the first
// token past any whitespace text as well, whether that vanishes or not.
size_t Run::nextSignificant(size_t from, size_t* past) {
  size_t i = from;
  size_t space = SIZE_MAX;  // the first whitespace text passed over
  for (;; i++) {
    Token& t = tb.Peek(i);
    switch (t.TokenType) {
      case CommentToken:
        if (keptComment(t)) break;
        continue;
      case EndTagToken:
        if ((t.Hash == lh::Body || t.Hash == lh::Html) && !(o.KeepDocumentTags || keepAll)) continue;
        break;
      case TextToken:
        if (!o.KeepWhitespace && lexkit::IsAllWhitespace(t.Data)) {
          if (space == SIZE_MAX) space = i;
          continue;
        }
        break;
      default:
        break;
    }
    break;
  }
  if (past) *past = i;
  if (space == SIZE_MAX) return i;
  const Token& t = tb.Peek(i);
  bool vanishes = t.TokenType == ErrorToken;
  if ((t.TokenType == StartTagToken || t.TokenType == EndTagToken) && (t.Traits & nonPhrasingTag)) {
    // Not next to a block element that the page's styles make inline-level.
    vanishes = t.TokenType == StartTagToken ? !inlineStart(i) : !inlineEnd(t.Text, false);
  }
  return vanishes ? i : space;
}

// Whether an optional end tag may be left out: only where the parser closes the element at the
// same place without it.
bool Run::endTagMayGo(const Token& t, bool blockEnd) {
  Hash h = t.Hash;
  switch (h) {
    case lh::P:
    case lh::Li:
    case lh::Dt:
    case lh::Dd:
    case lh::Rt:
    case lh::Rp:
    case lh::Rb:
    case lh::Rtc:
    case lh::Optgroup:
    case lh::Option:
    case lh::Thead:
    case lh::Tbody:
    case lh::Tfoot:
    case lh::Tr:
    case lh::Td:
    case lh::Th:
      break;
    default:
      return false;
  }
  size_t past = 0;
  const size_t next = nextSignificant(0, &past);
  // "x</p> <dialog>": after the end of a block, whitespace is not rendered, and at the end of
  // the p that the next start tag closes it is not either, so it does not keep the </p>;
  // dropping the </p> ends the text run there as the end tag would (writeTag). Not so for a
  // p that the page's styles make inline-level (blockEnd false).
  const bool pastSpace = h == lh::P && blockEnd && past != next && !keepText() &&
                         tb.Peek(past).TokenType == StartTagToken &&
                         (tb.Peek(past).Traits & omitPTag);
  const Token& n = tb.Peek(pastSpace ? past : next);
  const bool start = n.TokenType == StartTagToken;
  const bool end = n.TokenType == EndTagToken;
  const bool last = n.TokenType == ErrorToken;
  auto startOf = [&](std::initializer_list<Hash> hs) {
    if (!start) return false;
    for (Hash x : hs) {
      if (n.Hash == x) return true;
    }
    return false;
  };
  // The parent ends: an end tag that closes every open element of these kinds on its way.
  const bool parentEnds = last || (end && (n.Traits & closePTag));
  switch (h) {
    case lh::P:
      // A </p> with no p open makes an empty p of its own: it stays.
      if (!pOpen) return false;
      // "<p>x</p><table>" keeps its </p> in quirks mode, where a table does not close a p.
      return last || (start && (n.Traits & omitPTag) && (n.Hash != lh::Table || standards)) ||
             // "</p></p>": the second makes an empty p, unless the first goes.
             (end && (n.Traits & closePTag) && n.Hash != lh::P);
    case lh::Li:
      return startOf({lh::Li}) || parentEnds;
    case lh::Dt:
      return startOf({lh::Dt, lh::Dd});
    case lh::Dd:
      return startOf({lh::Dt, lh::Dd}) || parentEnds;
    case lh::Rt:
    case lh::Rp:
      return startOf({lh::Rt, lh::Rp}) || parentEnds || (end && n.Hash == lh::Ruby);
    case lh::Rb:
      return startOf({lh::Rb, lh::Rt, lh::Rtc, lh::Rp}) || parentEnds ||
             (end && n.Hash == lh::Ruby);
    case lh::Rtc:
      return startOf({lh::Rb, lh::Rtc}) || parentEnds || (end && n.Hash == lh::Ruby);
    case lh::Optgroup:
      return startOf({lh::Optgroup}) || parentEnds ||
             (end && (n.Hash == lh::Select || n.Hash == lh::Datalist));
    case lh::Option:
      return startOf({lh::Option, lh::Optgroup}) || parentEnds ||
             (end && (n.Hash == lh::Select || n.Hash == lh::Datalist || n.Hash == lh::Optgroup));
    case lh::Thead:
      return startOf({lh::Tbody, lh::Tfoot});
    case lh::Tbody:
      return startOf({lh::Tbody, lh::Tfoot}) || parentEnds;
    case lh::Tfoot:
      return startOf({lh::Tbody}) || parentEnds;
    case lh::Tr:
      return startOf({lh::Tr, lh::Tbody, lh::Thead, lh::Tfoot}) || parentEnds;
    default:  // td, th
      return startOf({lh::Td, lh::Th, lh::Tr, lh::Tbody, lh::Thead, lh::Tfoot}) || parentEnds;
  }
}

Err Run::writeComment(const Token& t) {
  if (!keptComment(t)) {
    dropped();
    return Err();
  }
  afterPreStart = false;
  Bytes d = t.Data;
  std::string_view v = d.view();
  if (v.starts_with("<!--[if ") && v.ends_with(endifBytes) && v.size() >= 8 + endifBytes.size()) {
    // Hidden: the content is a document of its own, minified with the same settings.
    size_t gt = v.find('>');
    size_t close = v.size() - endifBytes.size();
    if (gt != std::string_view::npos && gt < close) {
      if (!out.put(d.first(gt + 1)) || !out.finish()) return out.err;
      if (Err err = o.Minify(m, out.w, d.sub(gt + 1, close), nullptr)) return err;
      if (!out.put(endifBytes)) return out.err;
      return Err();
    }
  }
  if (!out.put(d)) return out.err;
  return Err();
}

Err Run::writeText(Token& t) {
  // t is valid only until the next look-ahead.
  const Bytes data = t.Data;
  lastStart = Bytes();
  if (rawTagHash == lh::Style || rawTagHash == lh::Script) {
    afterPreStart = false;
    if (hasMediatype && !rawTagMediatype.empty()) {
      // Only what the browser reads as a style sheet or runs as a classic script goes to a
      // minifier; a module, a data block (JSON, a template) or a sheet of another type
      // keeps its bytes.
      const Bytes type = Bytes::Of(rawTagMediatype);
      if (rawTagHash == lh::Script ? !classicScript(type) : !is(type, "text/css")) {
        if (!out.put(data)) return out.err;
        return Err();
      }
      // Every JavaScript type ("text/javascript", "application/x-javascript", ...) names the
      // one language: its content goes to the JavaScript minifier, whatever the registry keys.
      return minifyContent(rawTagHash == lh::Script ? jsMimeBytes : type.view(), data, nullptr);
    }
    return minifyContent(rawTagHash == lh::Script ? jsMimeBytes : cssMimeBytes, data, nullptr);
  }
  if (rawTagHash == lh::Iframe) {
    return minifyContent(htmlMimeBytes, data, nullptr);
  }
  if (rawTagHash != 0 || inPre > 0 || keepText()) {
    // Spaces that styles keep: a collapsible space after them still shows ("x </span> y" in
    // a pre-wrap span), so the next text keeps its leading space.
    if (rawTagHash == 0 && inPre == 0) omitSpace = false;
    // "<pre><!-- c -->\nx": the parser eats one line feed right after the start tag, so with
    // the comment gone that line feed needs another before it.
    if (afterPreStart && preDropped && (data[0] == '\n' || data[0] == '\r') &&
        !out.put(std::string_view("\n"))) {
      return out.err;
    }
    afterPreStart = false;
    // Raw text is one token right after its start tag: nothing can join it.
    if (rawTagHash != 0) return out.put(data) ? Err() : out.err;
    if (!putText(bareReferences(data, data))) return out.err;
    return Err();
  }
  afterPreStart = false;
  if (inHead && !inTitle && templateSpace.empty()) {
    if (o.KeepWhitespace || !lexkit::IsAllWhitespace(data)) {
      inHead = false;
    } else {
      omitSpace = true;
      dropped();
      return Err();
    }
  }
  bool amp = false;
  Bytes text = lh::CollapseWhitespace(data, &amp);
  if (omitSpace && isSpaceOrNewline(text[0])) text = text.sub(1);
  if (text.len == 0) {
    omitSpace = true;
    return Err();
  }
  if (!isSpaceOrNewline(text[text.len - 1])) {
    omitSpace = false;
    if (amp) text = bareReferences(data, text);
    if (!putText(text)) return out.err;
    return Err();
  }
  // Whether the last space is rendered depends on what comes next.
  bool keep = false;
  for (size_t i = 0;; i++) {
    const Token& n = tb.Peek(i);
    switch (n.TokenType) {
      case ErrorToken:
        keep = false;
        break;
      case TextToken:
        // Whitespace alone goes (omitSpace) whatever comes after it: look past it.
        if (lexkit::IsAllWhitespace(n.Data)) continue;
        // "<code>1 </code> x": of two spaces the browser renders the first, in the code's
        // font; so this one stays and the next text's leading space goes (omitSpace).
        keep = true;
        break;
      case StartTagToken:
      case EndTagToken: {
        const bool templateTag = n.Hash == lh::Template;
        bool block = n.Traits & nonPhrasingTag;
        if (block && !o.KeepWhitespace) {
          // A block element that the page's styles make inline-level is phrasing here.
          block = n.TokenType == StartTagToken ? !inlineStart(i) : !inlineEnd(n.Text, false);
        }
        // n is not read again: the look-ahead above may have moved the tokens.
        if (o.KeepWhitespace || templateTag) {
          keep = true;  // "<template>a </template>": the end of content that may go anywhere
        } else if (block) {
          keep = false;
        } else if (tb.Peek(i).TokenType == StartTagToken) {
          keep = true;
        } else {
          continue;  // the end of an inline element: the space may still go
        }
        break;
      }
      case SvgToken:
      case MathToken:
        keep = true;  // inline content: "a <svg>" shows the space
        break;
      default:
        continue;
    }
    break;
  }
  if (!keep) text = text.first(text.len - 1);
  omitSpace = keep;
  if (amp) text = bareReferences(data, text);
  if (!putText(text)) return out.err;
  return Err();
}

Err Run::writeTag(const Token& tag) {
  const Token t = tag;
  rawTagHash = 0;
  const bool start = t.TokenType == StartTagToken;
  bool hasAttributes = false;
  const Hash h = t.Hash;
  if (inHead) inHead = headTag(h, start);
  inTitle = start && h == lh::Title;
  size_t n = 0;  // the start tag's attributes
  if (start) {
    // A start tag that the end of the input cuts off is dropped by browsers: nothing of it.
    while (tb.Peek(n).TokenType == AttributeToken) n++;
    if (tb.Peek(n).TokenType == ErrorToken) {
      for (size_t i = 0; i < n; i++) tb.Shift();
      return Err();
    }
    hasAttributes = n > 0;
    if (t.Traits & rawTag) {
      if (!hasAttributes && (h == lh::Script || h == lh::Style) &&
          tb.Peek(1).TokenType == EndTagToken) {
        tb.Shift();
        tb.Shift();
        dropped();
        return Err();
      }
      rawTagHash = h;
      hasMediatype = false;
    }
  }
  // The element as the page's styles leave it: a block element made inline-level counts as
  // phrasing for the whitespace around its tags. An end tag inside (or of) an element whose
  // whitespace stays keeps its place, or the whitespace after it would move inside.
  traits tr = t.Traits;
  const bool keptRegion = keepText();
  // Such an element is taken as an inline replaced one (objectTag): an inline-block lays out
  // its inside on its own, so the spaces after its tags show, whatever came before them.
  if (start) {
    // With attributes, the attribute step reads them; the tag's effects are settled below.
    if (!hasAttributes) {
      const StyleEffects e = keepAll ? 0 : styleTypes(t.Text);
      if ((tr & nonPhrasingTag) && (e & kInlineLevel)) tr = (tr & ~nonPhrasingTag) | objectTag;
      if (e != 0 || !styled.empty()) styledStart(h, t.Text, t.Traits, e);
    }
  } else if (!styled.empty()) {
    if ((tr & nonPhrasingTag) && inlineEnd(t.Text, true)) tr = (tr & ~nonPhrasingTag) | objectTag;
    styledEnd(h, t.Text);
  }
  if (h == lh::Template) {
    if (start) {
      templateSpace.push_back(omitSpace);
      omitSpace = false;
    } else if (!templateSpace.empty()) {
      omitSpace = templateSpace.back();
      templateSpace.pop_back();
    }
  }
  if (h == lh::Pre || h == lh::Listing || h == lh::Xmp || h == lh::Plaintext) {
    if (start) {
      inPre++;
    } else if (inPre > 0) {
      inPre--;
    }
  } else if (h == lh::Noscript) {
    if (start) {
      inNoscript++;
    } else if (inNoscript > 0) {
      inNoscript--;
    }
  }

  // Document tags and colgroup: left out where the parser puts them back at the same place.
  if (!hasAttributes) {
    bool leaveOut = false;
    // Where all whitespace stays, the tags stay too: without them whitespace next to them
    // would move between the html element, the head and the body.
    if (!(o.KeepDocumentTags || keepAll) && (h == lh::Html || h == lh::Head || h == lh::Body)) {
      leaveOut = true;
      // The first thing inside (or after, for end tags), whitespace and dropped comments
      // passed over: the parser puts whitespace before the body's first element elsewhere.
      size_t i = start ? 1 : 0;
      for (;; i++) {
        const Token& x = tb.Peek(i);
        if (x.TokenType == TextToken && lexkit::IsAllWhitespace(x.Data)) continue;
        if (x.TokenType == CommentToken && !keptComment(x)) continue;
        break;
      }
      const Token& n = tb.Peek(i);
      // "<body><script>": without the tag the script would go to the head.
      if (n.TokenType == CommentToken) leaveOut = false;
      if (start && h == lh::Body && n.TokenType == StartTagToken &&
          (n.Hash == lh::Script || n.Hash == lh::Style || n.Hash == lh::Link ||
           n.Hash == lh::Meta || n.Hash == lh::Noscript || n.Hash == lh::Template)) {
        leaveOut = false;
      }
    } else if (h == lh::Colgroup) {
      if (start) {
        // "<colgroup></colgroup>" is an element of its own; one right after another colgroup
        // would merge into it.
        const Token& n = tb.Peek(nextSignificant(1));
        leaveOut = !afterColgroup && n.TokenType == StartTagToken && n.Hash == lh::Col;
      } else {
        // Whitespace or a comment after it would move into it.
        const Token& n = tb.Peek(0);
        leaveOut = !(n.TokenType == CommentToken && keptComment(n)) &&
                   !(n.TokenType == TextToken && nextSignificant(0) == 0);
      }
    }
    // A col implies a colgroup of its own when none is open.
    afterColgroup = h == lh::Colgroup || h == lh::Col;
    if (leaveOut) {
      // A document tag left out still stands where a block begins or ends: whitespace right
      // after it is not rendered, as after the tag written out ("<body>\n<span>").
      if (h != lh::Colgroup && !o.KeepWhitespace) omitSpace = true;
      dropped();
      return Err();
    }
  } else {
    afterColgroup = h == lh::Colgroup || h == lh::Col;
  }

  // Whether a p is open, as far as one pass can tell: a p start tag opens one; the start tags
  // that close a p, end tags that close it on their way, and elements that a p outside them
  // is not in scope within end it (conservatively: a </p> with no p open stays).
  if (start) {
    if (h == lh::P) {
      pOpen = true;
    } else if ((t.Traits & omitPTag) || h == lh::Td || h == lh::Th || h == lh::Caption ||
               h == lh::Button || h == lh::Object || h == lh::Applet || h == lh::Marquee ||
               h == lh::Template || h == lh::Html || h == lh::Li || h == lh::Dd || h == lh::Dt) {
      pOpen = false;
    }
  } else if (h == lh::P || (t.Traits & closePTag)) {
    const bool wasOpen = pOpen;
    pOpen = false;
    if (h == lh::P) pOpen = wasOpen;  // read by endTagMayGo below, then closed
  }

  if (!start) {
    if (!o.KeepEndTags && !keptRegion && endTagMayGo(t, tr & nonPhrasingTag)) {
      if (h == lh::P) {
        // Whatever closes the p (a block's start tag, its parent's end, the end) comes next:
        // a space here would be at the end of a block, where it is not rendered; unless the
        // page's styles made the p inline-level.
        pOpen = false;
        if (!o.KeepWhitespace && (tr & nonPhrasingTag)) omitSpace = true;
      }
      dropped();
      return Err();
    }
    if (o.KeepWhitespace || (tr & objectTag)) {
      omitSpace = false;
    } else if (tr & nonPhrasingTag) {
      omitSpace = true;
    } else if (lastStart.len > 0 && lastStart.view() == t.Text.view()) {
      // "<i class=icon></i> Home": an empty inline element may show something (an icon, a
      // border), and the space after it then shows too.
      omitSpace = false;
    }
    if (h == lh::P) pOpen = false;
    lastStart = Bytes();
    afterPreStart = false;
    Bytes d = t.Data;
    // "</div  >" -> "</div>"; an end tag that the end of the input cuts off stays cut off.
    if (d.len > 3 + t.Text.len && d[d.len - 1] == '>') {
      d[2 + t.Text.len] = '>';
      d = d.first(3 + t.Text.len);
    }
    if (!out.put(d)) return out.err;
    return Err();
  }

  if (!out.put(t.Data)) return out.err;
  if (hasAttributes) {
    tagStyle = 0;
    if (Err err = writeAttributes(t)) return err;
    if (!keepAll) {
      const StyleEffects e = styleTypes(t.Text) | tagStyle;
      if ((tr & nonPhrasingTag) && (e & kInlineLevel)) tr = (tr & ~nonPhrasingTag) | objectTag;
      if (e != 0 || !styled.empty()) styledStart(h, t.Text, t.Traits, e);
    }
  } else {
    closing = tb.Peek(0).Data;
  }
  if (o.KeepWhitespace || (tr & objectTag)) {
    omitSpace = false;
  } else if (tr & nonPhrasingTag) {
    omitSpace = true;
  }
  lastStart = (tr & (nonPhrasingTag | objectTag)) ? Bytes() : t.Text;
  // The '>' of the closing token where it is one, so the tag stays one run with the input.
  const bool gtHere = closing.len > 0 && closing[closing.len - 1] == '>';
  if (!(gtHere ? out.put(closing.ptr + closing.len - 1, 1) : out.put(gtBytes))) return out.err;
  afterPreStart = h == lh::Pre || h == lh::Listing;
  preDropped = false;
  return Err();
}

// The content of a meta element: a charset declaration in its short form, keywords without
// the blanks next to their commas, a viewport with only the blanks that separate.
void Run::metaRules() {
  auto a = tb.Attributes({lh::Content, lh::Http_Equiv, lh::Charset, lh::Name});
  Token *content = a[0], *httpEquiv = a[1], *charset = a[2], *name = a[3];
  if (content) {
    if (httpEquiv && !charset && lexkit::EqualFold(httpEquiv->AttrVal, "content-type")) {
      content->AttrVal = mediatype(content->AttrVal);
      if (lexkit::EqualFold(content->AttrVal, "text/html;charset=utf-8")) {
        httpEquiv->Text = Bytes();
        content->Text = Bytes(
            const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(lh::String(lh::Charset).data())),
            7);
        content->Hash = lh::Charset;
        static uint8_t utf8[] = {'u', 't', 'f', '-', '8'};
        content->AttrVal = Bytes(utf8, 5);
      }
    }
    if (name && !None(name->AttrVal)) {
      if (lexkit::EqualFold(name->AttrVal, "keywords")) {
        // A list of keywords split at commas, each without the blanks around it: all of
        // them go next to a comma at once, so a second run finds none.
        Bytes v = content->AttrVal;
        size_t w = 0;
        for (size_t r = 0; r < v.len; r++) {
          if (v[r] == ',') {
            while (w > 0 && v[w - 1] == ' ') w--;
            v[w++] = ',';
            while (r + 1 < v.len && v[r + 1] == ' ') r++;
            continue;
          }
          v[w++] = v[r];
        }
        content->AttrVal = v.first(w);
      } else if (lexkit::EqualFold(name->AttrVal, "viewport") && !hasAmp(content->AttrVal)) {
        // A blank separates properties as a ',' does ("width=device-width initial-scale=1"),
        // and one between a name and what follows makes the browser skip to the next '=':
        // only blanks next to a separator or an end go. Only without references: "&not x"
        // less its blank would read as text.
        Bytes v = content->AttrVal;
        size_t w = 0;
        for (size_t r = 0; r < v.len; r++) {
          if (v[r] != ' ') {
            v[w++] = v[r];
            continue;
          }
          size_t next = r;
          while (next < v.len && v[next] == ' ') next++;
          if (w > 0 && !viewportSeparator(v[w - 1]) && next < v.len &&
              !viewportSeparator(v[next])) {
            v[w++] = ' ';
          }
          r = next - 1;
        }
        v = v.first(w);
        w = 0;
        for (size_t r = 0; r < v.len; r++) {
          v[w++] = v[r];
          if (v[r] == '=' && r + 2 < v.len) {
            size_t n = lexkit::Number(v.sub(r + 1));
            if (n > 0) {
              Bytes num = common::Number(v.sub(r + 1, r + 1 + n), -1);
              std::memmove(v.ptr + w, num.ptr, num.len);
              w += num.len;
              r += n;
            }
          }
        }
        content->AttrVal = v.first(w);
      }
    }
  }
}

// Whether a script's language attribute must stay. A language without a type names the
// script's type ("text/" and the language): it may go only when that is JavaScript, and the
// content of any other is not JavaScript, so that type is what the content is minified as. (A
// charset on "<script src>" says how the file is decoded: it stays.)
bool Run::scriptKeepsLanguage() {
  auto a = tb.Attributes({lh::Type, lh::Language});
  if (a[1] && !a[0] && !None(a[1]->AttrVal) && a[1]->AttrVal.len > 0 &&
      !jsLanguage(a[1]->AttrVal)) {
    rawTagMediatype.assign({'t', 'e', 'x', 't', '/'});
    for (uint8_t c : a[1]->AttrVal.view()) rawTagMediatype.push_back(c);
    hasMediatype = true;
    return true;
  }
  return false;
}

// An input's value that states the default ("on" for a radio button, empty for text).
void Run::inputValueRules() {
  auto a = tb.Attributes({lh::Type, lh::Value});
  Token *type = a[0], *value = a[1];
  if (type && value && !None(value->AttrVal) && !None(type->AttrVal)) {
    Bytes t = type->AttrVal;
    if (lexkit::EqualFold(t, "radio") || lexkit::EqualFold(t, "checkbox")) {
      // The default value is "on", exactly: "ON" is another value.
      if (lexkit::EqualFold(t, "radio") && is(value->AttrVal, "on")) value->Text = Bytes();
    } else if (!(lexkit::EqualFold(t, "submit") || lexkit::EqualFold(t, "reset") ||
                 lexkit::EqualFold(t, "button") || lexkit::EqualFold(t, "image"))) {
      // An empty value is no value, except on buttons (an empty label) and checkboxes.
      if (value->AttrVal.len == 0) value->Text = Bytes();
    }
  }
}

// The value of an attribute whose case does not count, in lower case: media types also
// shortened as media types, references and the names that count in their case left alone.
inline void Run::caseRules(const Token& t, Hash th, Bytes& val) {
  const Hash ah = t.Hash;
  // The type of a script or a style element is read as written, ignoring case (a script's
  // also without surrounding blanks): " text/css" is no style sheet, and a parameter makes
  // a script a data block. So it is only lower-cased (a script's also trimmed).
  const bool mediatypeAttr =
      ah == lh::Accept || ah == lh::Codetype || ah == lh::Enctype ||
      (ah == lh::Type &&
       (th == lh::A || th == lh::Link || th == lh::Object || th == lh::Param || th == lh::Source));
  if (mediatypeAttr) {
    if (!hasAmp(val)) {
      val = mediatype(val);
    } else if (decodeAsciiReferences(val, decoded) &&
               encodeReferences(mediatype(Bytes::Prefix(decoded, decoded.size())), false,
                                rewritten)) {
      // "text/CSS; x=&quot;a b&quot;" reads as the media type it stands for, and is
      // rewritten as one, so a second run, which reads the quotes written, finds it done.
      val = Bytes::Of(rewritten);
    }
  } else if (!(ah == lh::Type && (th == lh::Ol || th == lh::Li))) {
    // "<ol type=A>" and "<ol type=a>" count differently.
    lowerValue(val);
  }
  if (ah == lh::Type && th == lh::Script) val = lexkit::TrimWhitespace(val);
}

// The value of one attribute through what reads it: a style attribute through the CSS
// minifier, an event handler through the JavaScript minifier, a URL's scheme in lower case and a
// data URI shortened. gone: nothing is left, and the attribute goes.
inline Err Run::valueRules(const Token& t, Hash th, Bytes& val, bool& gone) {
  const Hash ah = t.Hash;
  if (ah == lh::Style) {
    if (Err err = minifyAttribute(cssMimeBytes, val, &inlineParams)) return err;
    if (val.len == 0) gone = true;
  } else if (isHandler(t.Text, th)) {
    if (Err err = minifyAttribute(jsMimeBytes, val, nullptr)) return err;
    // "javascript:" at the start of a handler, a habit from URLs, is a label of the first
    // statement; it goes unless the rest names it ("break javascript"). Taken from the
    // minified value, where "javascript :" and "/*c*/javascript:" read the same, so a
    // second run finds nothing more to drop.
    while (val.len > 11 && lexkit::EqualFold(val.first(11), "javascript:") &&
           !contains(val.sub(11), val.first(10))) {
      val = val.sub(11);
    }
    if (val.len == 0) gone = true;
  } else if (val.len > 5 && (t.Traits & urlAttr)) {
    if (lexkit::EqualFold(val.first(4), "http")) {
      if (val[4] == ':') {
        lexkit::ToLower(val.first(4));
      } else if ((val[4] | 0x20) == 's' && val[5] == ':') {
        lexkit::ToLower(val.first(5));
      }
    } else if (lexkit::EqualFold(val.first(5), "data:")) {
      // The URI as the browser reads it, references decoded ("a&amp;b" is "a&b"), and its
      // '&' escaped again. One whose references cannot be decoded here, or stand for
      // non-ASCII characters, stays as written: raw, those would read by the page's
      // encoding, which is not known here.
      const bool references = hasAmp(val);
      if (!references || decodeAsciiReferences(val, decoded)) {
        std::vector<uint8_t> uri =
            common::DataURI(m, references ? Bytes::Prefix(decoded, decoded.size()) : val);
        rewritten.clear();
        for (uint8_t c : uri) {
          if (c == '&') {
            rewritten.insert(rewritten.end(), {'&', 'a', 'm', 'p', ';'});
          } else {
            rewritten.push_back(c);
          }
        }
        val = Bytes::Of(rewritten);
      }
    }
  }
  return Err();
}

// Writes one attribute with its value (none when !hasValue), as a run of the input where it
// can. False when the writer failed (out.err).
inline bool Run::writeAttribute(const Token& t, Bytes val, bool hasValue, bool& bareBefore) {
  // The blank and '=' from the input where they stand there, so the tag stays one run.
  const bool inToken = t.Text.ptr > t.Data.ptr && t.Text.ptr < t.Data.end();
  if (t.Text[0] == '=' && bareBefore) {
    // "<m a/=x>" has the attributes a and "=x", "<m a =x>" only a="x": after a name written
    // without a value, a name that begins with '=' goes after a '/', which ends a name.
    if (!out.put(std::string_view("/")) || !out.put(t.Text)) return false;
  } else if (inToken && t.Text.ptr[-1] == ' ') {
    if (!out.put(t.Text.ptr - 1, t.Text.len + 1)) return false;
  } else if (!out.put(spaceBytes) || !out.put(t.Text)) {
    return false;
  }
  if (hasValue && val.len > 0 && !(t.Traits & booleanAttr)) {
    // The value as written, quotes included, for EscapeAttrVal to keep when it can.
    Bytes orig = t.AttrVal;
    if (orig.ptr > t.Data.ptr && (orig.ptr[-1] == '"' || orig.ptr[-1] == '\'')) {
      orig = Bytes(orig.ptr - 1, size_t(t.Data.end() - orig.ptr) + 1);
    }
    Bytes q = lh::EscapeAttrVal(attrByteBuffer, orig, val);
    const bool eqHere = inToken && t.Text.end() < t.Data.end() && *t.Text.end() == '=';
    if (!(eqHere ? out.put(t.Text.end(), 1) : out.put(isBytes)) || !out.put(q)) return false;
    bareBefore = false;
  } else {
    bareBefore = true;
  }
  return true;
}

// The attributes of the start tag `tag`, which was just written up to its name; takes every
// attribute token and the token after them.
Err Run::writeAttributes(const Token& tag) {
  const Hash th = tag.Hash;
  // Rules that look at several attributes of the element at once.
  bool keepLanguage = false;
  if (th == lh::Meta) {
    metaRules();
  } else if (th == lh::Script) {
    keepLanguage = scriptKeepsLanguage();
  } else if (th == lh::Input) {
    inputValueRules();
  }

  bool htmlEqualIdName = false;
  closing = Bytes();
  // Names written so far in this tag (the first 16), left uninitialised until used.
  constexpr size_t kSeen = 16;
  const uint8_t* seenName[kSeen];
  size_t seenLen[kSeen];
  size_t nseen = 0;
  bool bareBefore = false;  // the last attribute written has no value
  for (;;) {
    // writeTag looked ahead through the closing token, so taking these tokens reads nothing
    // and the reference stays valid through the Attributes calls below.
    const Token& t = tb.Shift();
    if (t.TokenType != AttributeToken) {
      closing = t.Data;
      break;
    }
    if (None(t.Text)) continue;
    // A name given twice: browsers keep the first and ignore the rest.
    const uint8_t* const name = t.Text.ptr;
    const size_t nameLen = t.Text.len;
    bool dup = false;
    for (size_t i = 0; i < nseen; i++) {
      dup |= seenLen[i] == nameLen && std::memcmp(seenName[i], name, nameLen) == 0;
    }
    if (dup) continue;
    if (nseen < kSeen) {
      seenName[nseen] = name;
      seenLen[nseen++] = nameLen;
    }
    if (!keepAll && (t.Hash == lh::Style || t.Hash == lh::Class || t.Hash == lh::Id ||
                     t.Hash == lh::Hidden || !styles.attrs.empty())) {
      tagStyle |= attrEffects(t.Hash, t.Text, t.AttrVal);
    }

    const Hash ah = t.Hash;
    if (th == lh::A) {
      if (ah == lh::Id) {
        auto a = tb.Attributes({lh::Name});
        if (a[0] && !None(a[0]->AttrVal) && a[0]->AttrVal.view() == t.AttrVal.view()) {
          htmlEqualIdName = true;
        }
      } else if (ah == lh::Name) {
        if (htmlEqualIdName) continue;
        auto a = tb.Attributes({lh::Id});
        if (a[0] && !None(a[0]->AttrVal) && a[0]->AttrVal.view() == t.AttrVal.view()) continue;
      }
    }

    Bytes val = t.AttrVal;
    const bool hasValue = !None(val);
    if (hasValue && val.len > 0 &&
        (lexkit::IsWhitespace(val[0]) || lexkit::IsWhitespace(val[val.len - 1])) &&
        trimmable(t, th)) {
      val = lexkit::TrimWhitespace(val);
    }
    if (hasValue && val.len == 0 &&
        (ah == lh::Class || ah == lh::Dir || ah == lh::Id || ah == lh::Name ||
         (ah == lh::Action && th == lh::Form))) {
      continue;
    }

    if ((t.Traits & caselessAttr) && hasValue) caseRules(t, th, val);
    if (rawTagHash != 0 && ah == lh::Type && hasValue) {
      rawTagMediatype.assign(val.begin(), val.end());
      hasMediatype = true;
    }

    if (!o.KeepDefaultAttrVals && hasValue && IsDefaultValue(th, ah, val.view())) continue;
    if (ah == lh::Language && th == lh::Script && !keepLanguage && !o.KeepDefaultAttrVals) {
      continue;
    }

    if (hasValue) {
      bool gone = false;
      if (Err err = valueRules(t, th, val, gone)) return err;
      if (gone) continue;
    }
    if (!writeAttribute(t, val, hasValue, bareBefore)) return out.err;
  }
  return Err();
}

Err Run::run() {
  for (;;) {
    // Valid until the next look-ahead: writeText takes what it needs before it looks ahead,
    // and writeTag copies the token.
    Token& t = tb.Shift();
    switch (t.TokenType) {
      case ErrorToken: {
        Err err = l.Err();
        if (err.Code() != lexkit::ErrorCode::EndOfInput) return err;
        if (!out.finish()) return out.err;
        return Err();
      }
      case DoctypeToken: {
        // Only a doctype that selects standards mode already may be shortened: a legacy one
        // that selects quirks or limited-quirks mode would change how the page lays out.
        Mode mode = doctypeMode(t.Data, t.Text);
        if (!sawDoctype) standards = mode != Mode::Quirks;
        sawDoctype = true;
        if (!(mode == Mode::NoQuirks ? out.put(doctypeBytes) : out.put(t.Data))) return out.err;
        break;
      }
      case CommentToken:
        if (Err err = writeComment(t)) return err;
        break;
      case SvgToken:
      case MathToken:
        inHead = false;
        afterPreStart = false;
        lastStart = Bytes();
        if (Err err = minifyContent(t.TokenType == SvgToken ? svgMimeBytes : mathMimeBytes, t.Data,
                                    nullptr)) {
          return err;
        }
        omitSpace = false;  // "<svg></svg> b": inline content, the space after it shows
        break;
      case TextToken:
        // Text before the doctype puts the page in quirks mode whatever the doctype says.
        if (!sawDoctype && !lexkit::IsAllWhitespace(t.Data)) sawDoctype = true;
        if (Err err = writeText(t)) return err;
        break;
      case StartTagToken:
      case EndTagToken:
        sawDoctype = true;  // a doctype after any element no longer sets the mode
        if (Err err = writeTag(t)) return err;
        break;
      default:
        break;
    }
  }
}

}  // namespace

const Minifier DefaultMinifier;

Err Minifier::Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                     const minify::Params*) const {
  if (depth >= kMaxDepth) {
    // Too deep: the content goes out as it came in.
    w.Append(in.ptr, in.len);
    return Err();
  }
  struct Depth {
    Depth() { depth++; }
    ~Depth() { depth--; }
  } guard;
  // The lexer's destructor puts back the byte borrowed for the sentinel, on every way out.
  lh::Lexer l = lh::NewLexerBytes(in);
  Run run(*this, m, w, l);
  return run.run();
}

Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in, const minify::Params* params) {
  return DefaultMinifier.Minify(m, w, in, params);
}

}  // namespace squeeze::html
