// The token buffer: the HTML minifier's look-ahead over the lexer.
//
// It pulls tokens from the lexer, adds each one's keyword identifier and traits, and lets the
// minifier look any number of tokens ahead (Peek), take the next one (Shift) and find the
// attributes of the current tag by name (Attributes), changing them in place before they are
// written.
//
// Lifetimes. Spans in tokens point into the lexer's input array, which holds the whole
// document for the whole run, so looking ahead never invalidates a span. References to tokens
// are another matter:
//   - a reference from Peek or Attributes stays valid until the next Peek or Attributes call
//     that has to read beyond the tokens already buffered (the buffered tokens may then move
//     to the front of the array, or to a new, larger array: the old one is freed, so a use
//     after that growth is a use after free that AddressSanitizer reports), or a Shift that
//     finds no buffered token left;
//   - the reference from Shift is valid only until the next call of any operation: copy it.
//
// The lexer runs a few tokens ahead of what was asked for: a token is then read well before
// the minifier copies it, and the copy does not wait for the stores that filled it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>

#include "lexkit/html/hash.h"
#include "lexkit/html/lex.h"
#include "lexkit/span.h"
#include "squeeze/html/table.h"

namespace squeeze::html {

namespace detail {
class ShortNames;
}

struct Token {
  lexkit::html::TokenType TokenType;
  lexkit::html::Hash Hash;  // start tags, end tags, attributes: the Hash of Text; else 0
  lexkit::Span Data;        // the lexer's data
  lexkit::Span Text;        // the lexer's Text; an attribute whose Text is none is dropped
  lexkit::Span AttrVal;     // attributes: the value without its quotes; none without '='
  traits Traits;            // tagMap for tags, attrMap for attributes, else 0
};

class TokenBuffer {
 public:
  explicit TokenBuffer(lexkit::html::Lexer& l);

  // The token i places after the next one to be taken (Peek(0) is the next token). Past the
  // end of the document: the final ErrorToken.
  Token& Peek(size_t i) {
    const size_t k = pos + i;
    if (k < len) [[likely]] {
      return buf[k];
    }
    return peekMore(i);
  }
  // The next token, which is thereby taken.
  Token& Shift() {
    if (pos < len) [[likely]] {
      return buf[pos++];
    }
    return shiftMore();
  }
  // One entry per requested Hash, in order: the attribute of that name among the attribute
  // tokens that come next (the later one when a name occurs twice), or nullptr. The array is
  // reused by the next call.
  std::span<Token* const> Attributes(std::initializer_list<lexkit::html::Hash> hashes);

  // Tokens that fit in the array before it must grow.
  size_t Capacity() const { return cap; }

 private:
  Token& peekMore(size_t i);
  Token& shiftMore();
  // Reads tokens into buf from len on until `want` are buffered, then a few more while the
  // array has room; stops after an ErrorToken.
  void fill(size_t want);
  // Inlined into fill, its one caller: a call per token would save and restore the same
  // registers for each of them.
  [[gnu::always_inline]] inline void read(Token& t);

  lexkit::html::Lexer& l;
  const detail::ShortNames* names;  // the Hash and traits of short names
  std::unique_ptr<Token[]> buf;
  size_t len = 0;  // tokens in buf
  size_t cap = 8;
  size_t pos = 0;  // the next token to hand out; pos <= len
  std::unique_ptr<Token*[]> attrBuffer;
  size_t attrCap = 0;
};

}  // namespace squeeze::html
