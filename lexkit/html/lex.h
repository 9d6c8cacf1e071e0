// The HTML lexer: cuts a document into a flat stream of tokens for the streaming minifier.
//
// It builds no tree, checks no nesting and decodes no character references. A start tag comes
// out as its name (StartTagToken), then one AttributeToken per attribute, then the closing
// '>' or "/>"; everything else is one token each: text, comments, the doctype, end tags, and
// whole svg and math elements. Names of start tags and attributes, and whole end tags, are
// lower-cased in place: the input array must belong to the caller of this run. Token data
// are spans of the input array, valid while that array lives; a span whose ptr is null is
// "none" (no text, no value), an empty span elsewhere is empty.
//
// The contents of script, style, textarea, title, xmp, iframe and plaintext are one text token
// each, never tags. They end at the first "</" followed by the element's name in any letter
// case and then whitespace, '/' or '>', as in browsers ("</scripts>" and "</script1>" end
// nothing); plaintext runs to the end. Inside script, "<!--" starts an escaped section that
// "-->" ends, in which "<script" nests and only an unnested "</script" ends the text.
//
// Every document is taken, however malformed; nothing is rejected:
//   a < b            text: a '<' that starts no tag is text
//   </>              text
//   </ x>  <?x>      bogus comments, up to the first '>'
//   <!-->  <!--->    complete, empty comments (the browser's abrupt closings)
//   <![CDATA[x]]>    one text token, the markers included
//   <div class=x     at the end of the input: StartTagToken, AttributeToken, then ErrorToken
//   "<!-- x"         an unclosed comment, doctype, CDATA section, end tag, quoted value, raw
//                    text or svg/math element runs to the end of the input
// The tokens cover the input byte for byte and in order, with two exceptions: the whitespace
// between the last attribute of a start tag and the end of the input, and an svg or math
// element that holds a NUL byte, which ends the scan with ErrorToken and the positioned error
// "unexpected null character". A NUL byte anywhere else is an ordinary byte; the sentinel
// (the buffer's own NUL after the input) ends it.
//
// Whole svg and math elements end where a browser ends them: at the end tag of the element's
// own name that closes the outermost one, outside the quoted attribute values of tags, outside
// comments and CDATA sections; "<svg/>" is a whole element. Where it cannot tell, the scan
// runs on (a longer token is written unchanged, which is always safe).
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "lexkit/buffer/lexer.h"
#include "lexkit/err.h"
#include "lexkit/html/hash.h"
#include "lexkit/span.h"

namespace lexkit::html {

// The kinds of token. The values are fixed: minifiers compare against them.
enum class TokenType : uint8_t {
  ErrorToken,          // no data: end of input or a NUL in svg or math; Err() says which
  CommentToken,        // <!-- x -->   <!x>   <?x>   </ x>      Text: the body
  DoctypeToken,        // <!DOCTYPE html>                         Text: " html"
  StartTagToken,       // <div        (the name lower-cased)      Text: "div"
  StartTagCloseToken,  // " >"        whitespace and '>'          Text: ">"
  StartTagVoidToken,   // " />"       whitespace and "/>"         Text: "/>"
  EndTagToken,         // </div >     (all of it lower-cased)     Text: "div"
  AttributeToken,      // " class='x'"  whitespace, name, value   Text: "class", AttrVal: 'x'
  TextToken,           // text, raw-text content, <![CDATA[ ... ]]>
  SvgToken,            // <svg ...> ... </svg>  the whole element  Text: "svg"
  MathToken,           // <math> ... </math>    the whole element  Text: "math"
  Count
};
inline constexpr std::string_view kTokenNames[] = {
    "Error",  "Comment",   "Doctype", "StartTag", "StartTagClose", "StartTagVoid",
    "EndTag", "Attribute", "Text",    "Svg",      "Math"};
static_assert(std::size(kTokenNames) == size_t(TokenType::Count), "name every token kind");

struct Token {
  TokenType type;
  lexkit::Span data;  // points into the input; valid while the input array lives
};

// A span that stands for "none" (no text, no attribute value).
inline bool None(lexkit::Span s) {
  return s.ptr == nullptr;
}

class Lexer {
 public:
  // A lexer over an input buffer; the buffer's Restore runs when the lexer is destroyed.
  explicit Lexer(buffer::Lexer r);

  // The next token and its data. At the end (or at an error) ErrorToken with no data, again
  // on every later call.
  Token Next() {
    const TokenType tt = next();
    return {tt, span(tokFrom, tokTo)};
  }

  // Next for a caller that keeps tokens in an array of its own: the token's data and Text are
  // written into its fields directly, one word at a time.
  TokenType Next(lexkit::Span& data, lexkit::Span& text) {
    const TokenType tt = next();
    setSpan(data, tokFrom, tokTo);
    setSpan(text, textFrom, textTo);
    return tt;
  }

  // What the last token names (see TokenType); none for text and errors.
  lexkit::Span Text() const { return span(textFrom, textTo); }
  // After an AttributeToken: its value as written, quotes included; none without '='.
  lexkit::Span AttrVal() const { return span(valFrom, valTo); }

  // Empty while input remains; after ErrorToken: ErrEOF at the end, or the positioned
  // "unexpected null character" error (NullCharacter) of an svg or math element.
  lexkit::Err Err() const;
  // Puts back the byte that the sentinel borrowed from the caller's array.
  void Restore() { r.Restore(); }

  // The end of the room after the input array: the tokens' spans (their cap) reach it, so a
  // minifier may hand a token to another minifier whose input buffer borrows the byte after it.
  const uint8_t* RoomEnd() const { return capEnd; }
  // The start of the input array.
  const uint8_t* RoomStart() const { return base; }
  // The whole input, its room included (for a caller that looks through the document before
  // taking tokens; the sentinel lies at its end).
  lexkit::Span Input() const { return span(base, end); }

  // Scans every construct byte by byte from now on, never sixteen bytes at a time: the plain
  // path that the fast one must agree with token for token (the lexer's fuzz target checks).
  void ScanBytewise() { wide = base; }

 private:
  // The scanners leave a token's spans as pairs of pointers, and the accessors build the
  // spans where they are used: a caller that copies a span the callee had just stored as a
  // whole would wait for the store.
  TokenType token(const uint8_t* from, const uint8_t* to, TokenType tt) {
    tokFrom = from;
    tokTo = pos = to;
    return tt;
  }
  TokenType noToken() {
    tokFrom = tokTo = nullptr;
    return TokenType::ErrorToken;
  }
  void setText(const uint8_t* from, const uint8_t* to) {
    textFrom = from;
    textTo = to;
  }
  void setAttrVal(const uint8_t* from, const uint8_t* to) {
    valFrom = from;
    valTo = to;
  }
  // The span [from, to) with the room after it; none when from is null.
  lexkit::Span span(const uint8_t* from, const uint8_t* to) const {
    return lexkit::Span(const_cast<uint8_t*>(from), size_t(to - from),
                        from ? size_t(capEnd - from) : 0);
  }
  void setSpan(lexkit::Span& s, const uint8_t* from, const uint8_t* to) const {
    s.ptr = const_cast<uint8_t*>(from);
    s.len = size_t(to - from);
    // A select rather than a branch: whether a token has text varies from token to token.
    const size_t room =
        size_t(reinterpret_cast<uintptr_t>(capEnd) - reinterpret_cast<uintptr_t>(from));
    s.cap = from ? room : 0;
  }
  bool atEnd(const uint8_t* p) const { return *p == 0 && p == end; }

  TokenType next();
  TokenType shiftStartTag(const uint8_t* p);
  TokenType shiftAttribute(const uint8_t* p);
  TokenType shiftEndTag(const uint8_t* p);
  TokenType readMarkup(const uint8_t* p);
  TokenType shiftBogusComment(const uint8_t* p, const uint8_t* from);
  const uint8_t* rawTextEnd(const uint8_t* p, Hash tag) const;
  const uint8_t* scriptTextEnd(const uint8_t* p) const;
  TokenType shiftXml(const uint8_t* p, const uint8_t* nameEnd, Hash tag);
  const uint8_t* nulError(const uint8_t* p);

  buffer::Lexer r;
  lexkit::Err err;                   // set only by a NUL inside svg or math
  Hash rawTag = 0;                   // the raw-text element whose content comes next
  bool inTag = false;                // between a start tag's name and its '>' or "/>"
  const uint8_t* tokFrom = nullptr;  // the last token's data; null for none
  const uint8_t* tokTo = nullptr;
  const uint8_t* textFrom = nullptr;  // what Text returns; null for none
  const uint8_t* textTo = nullptr;
  const uint8_t* valFrom = nullptr;  // what AttrVal returns; null for none
  const uint8_t* valTo = nullptr;
  const uint8_t* pos;     // the next byte to read
  const uint8_t* base;    // r's array; the input never moves while the lexer lives
  const uint8_t* end;     // the sentinel: the NUL that ends the input
  const uint8_t* capEnd;  // the end of the room after the array, for the tokens' spans
  const uint8_t* wide;    // wide scans read sixteen bytes while sixteen remain before it
};

// A lexer over b, scanned in place when b has room for the sentinel.
Lexer NewLexerBytes(lexkit::Span b);

}  // namespace lexkit::html
