// The positioned parse error: its constructors, and finding the line and column of a byte
// offset by walking the text once through an input buffer, with the excerpt around it.
#include "lexkit/parse_error.h"

#include <cstdio>
#include <cstring>

namespace lexkit {

namespace {

// The text from its start to the end of the line holding `offset`: all that the position and
// the excerpt need. Offsets past the text keep the whole text.
std::vector<uint8_t> textThroughLine(Span b, size_t offset) {
  size_t end = offset < b.len ? offset : b.len;
  while (end < b.len && b[end] != '\n' && b[end] != '\r') end++;
  // Keep a CR LF pair whole: an offset at its LF is reported on the CR's line.
  if (end < b.len && b[end] == '\r' && end + 1 < b.len && b[end + 1] == '\n') end++;
  if (end < b.len) end++;
  return std::vector<uint8_t>(b.ptr, b.ptr + end);
}

PositionResult positionIn(buffer::Lexer& l, size_t offset) {
  int line = 1;
  for (;;) {
    uint8_t c = l.Peek(0);
    size_t here = size_t(l.Pos());
    if (c == 0) {
      int col = int(here) + 1;
      return {line, col, positionContext(l, line, col), ErrEOF};
    }
    if (offset == here) {
      int col = int(here) + 1;
      return {line, col, positionContext(l, line, col), Err()};
    }
    bool newLine = false;
    if (c == '\n') {
      l.Move(1);
      newLine = true;
    } else if (c == '\r' && l.Peek(1) == '\n') {
      if (offset == here + 1) {
        // The offset points at the line feed of the pair: it belongs to this line.
        l.Move(1);
      } else {
        l.Move(2);
        newLine = true;
      }
    } else if (c == '\r') {
      l.Move(1);
      newLine = true;
    } else {
      l.Move(1);
    }
    if (newLine) {
      line++;
      size_t consumed = size_t(l.Pos());
      offset = offset >= consumed ? offset - consumed : 0;
      l.Skip();
    }
  }
}

}  // namespace

Error::Error(ErrorCode code, std::string message, std::vector<uint8_t> text, size_t offset)
    : ErrorValue(code), Msg(std::move(message)), Offset(offset), text_(std::move(text)) {}

const Error::Pos& Error::Position() const {
  if (line_ == 0) {
    // Position reads through an input buffer, which places its sentinel in the array: give it
    // a private array, with room for the sentinel, so this const object's text is never
    // written.
    std::vector<uint8_t> copy(text_.size() + 1);
    if (!text_.empty()) std::memcpy(copy.data(), text_.data(), text_.size());
    PositionResult p = lexkit::Position(Span::Prefix(copy, text_.size()), Offset);
    pos_ = {p.line, p.column, std::move(p.context)};
    line_ = p.line;
  }
  return pos_;
}

std::string Error::Message() const {
  const Pos& p = Position();
  return "parse error:" + std::to_string(p.line) + ":" + std::to_string(p.column) + ": " + Msg +
         "\n" + p.context;
}

Err NewError(ErrorCode code, std::string message, Span text, size_t offset) {
  return Err(
      std::make_shared<Error>(code, std::move(message), textThroughLine(text, offset), offset));
}

Err NewErrorLexer(ErrorCode code, std::string message, const buffer::Lexer& l) {
  // The lexer's buffer includes its sentinel; it is not part of the text.
  Span b = l.Bytes();
  return NewError(code, std::move(message), b.first(b.len > 0 ? b.len - 1 : 0), l.Offset());
}

PositionResult Position(Span text, size_t offset) {
  buffer::Lexer l = buffer::NewLexerBytes(text);
  return positionIn(l, offset);
}

std::string positionContext(buffer::Lexer& l, int line, int column) {
  // The line runs from the lexeme start to the first LF or CR, or to the end of the input; a
  // NUL inside the text does not end it.
  l.Rewind(0);
  for (;;) {
    uint8_t c = l.Peek(0);
    if (c == '\n' || c == '\r') break;
    if (c == 0 && l.AtEnd()) break;
    l.Move(1);
  }
  std::string text(l.Lexeme().view());
  for (char& c : text) {
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = ' ';
  }
  char num[32];
  std::snprintf(num, sizeof num, "%5d: ", line);
  std::string ctx = num + text + "\n";
  ctx.append(size_t(column + 6), ' ');
  ctx += '^';
  return ctx;
}

}  // namespace lexkit
