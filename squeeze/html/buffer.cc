// The token buffer. Tokens are read into one array; a look-ahead that needs more room than it
// has grows the array geometrically (twice the old capacity plus what is needed) and otherwise
// moves the unconsumed tokens to its front, so the array is reused for the whole run.
#include "squeeze/html/buffer.h"

#include <algorithm>

#include "lexkit/util.h"

namespace squeeze::html {

using lexkit::html::TokenType;

TokenBuffer::TokenBuffer(lexkit::html::Lexer& lexer) : l(lexer), buf(new Token[8]) {}

void TokenBuffer::read(Token& t) {
  lexkit::html::Token lt = l.Next();
  t.TokenType = lt.type;
  t.Data = lt.data;
  t.Text = l.Text();
  switch (lt.type) {
    case TokenType::AttributeToken: {
      // The value without its quotes. Surrounding whitespace stays: whether it means
      // something depends on the attribute, which the minifier decides.
      lexkit::Span v = l.AttrVal();
      if (v.len > 0 && (v[0] == '"' || v[0] == '\'')) {
        const bool closed = v.len > 1 && v[v.len - 1] == v[0];
        v = v.sub(1, closed ? v.len - 1 : v.len);
      }
      t.AttrVal = v;
      t.Hash = lexkit::html::ToHash(t.Text);
      t.Traits = attrMap[t.Hash];
      break;
    }
    case TokenType::StartTagToken:
    case TokenType::EndTagToken:
      t.AttrVal = lexkit::Span();
      t.Hash = lexkit::html::ToHash(t.Text);
      t.Traits = tagMap[t.Hash];
      break;
    default:
      t.AttrVal = lexkit::Span();
      t.Hash = 0;
      t.Traits = 0;
  }
}

Token& TokenBuffer::Peek(size_t i) {
  const size_t k = pos + i;
  if (k < len) return buf[k];
  if (len > 0 && buf[len - 1].TokenType == TokenType::ErrorToken) return buf[len - 1];
  const size_t p = i + 1;      // tokens needed from pos on
  const size_t d = len - pos;  // tokens still buffered
  if (cap < 2 * p) {
    const size_t newCap = 2 * cap + p;
    std::unique_ptr<Token[]> grown(new Token[newCap]);
    std::copy(buf.get() + pos, buf.get() + len, grown.get());
    buf = std::move(grown);  // the old array is freed: stale references are caught by ASan
    cap = newCap;
  } else if (pos > 0) {
    std::copy(buf.get() + pos, buf.get() + len, buf.get());
  }
  pos = 0;
  len = d;
  while (len < p) {
    Token& t = buf[len++];
    read(t);
    if (t.TokenType == TokenType::ErrorToken) return t;
  }
  return buf[i];
}

Token& TokenBuffer::Shift() {
  if (pos < len) return buf[pos++];
  // Nothing buffered: the token goes to a consumed slot, and pos and len stay. Peek reads
  // that slot back only as "the last token" when it is buf[len - 1], which is then right:
  // the token is the end exactly when it is an ErrorToken.
  read(buf[0]);
  return buf[0];
}

std::span<Token* const> TokenBuffer::Attributes(std::initializer_list<lexkit::html::Hash> hashes) {
  size_t n = 0;
  while (Peek(n).TokenType == TokenType::AttributeToken) n++;
  if (attrCap < hashes.size()) {
    attrCap = hashes.size();
    attrBuffer.reset(new Token*[attrCap]);
  }
  std::fill(attrBuffer.get(), attrBuffer.get() + hashes.size(), nullptr);
  for (size_t j = 0; j < n; j++) {
    Token* t = &buf[pos + j];
    size_t h = 0;
    for (lexkit::html::Hash want : hashes) {
      if (t->Hash == want) attrBuffer[h] = t;
      h++;
    }
  }
  return {attrBuffer.get(), hashes.size()};
}

}  // namespace squeeze::html
