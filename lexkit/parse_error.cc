// The positioned parse error: its constructors, and finding the line and column of a byte
// offset by walking the text once through an input buffer, with the excerpt around it.
#include "lexkit/parse_error.h"

#include <cstdio>

#include "lexkit/buffer/reader.h"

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
      Err err = l.Err();
      return {line, col, positionContext(l, line, col), err ? err : ErrEOF};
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

Error::Error(std::string message, std::vector<uint8_t> text, size_t offset)
    : Msg(std::move(message)), Offset(offset), text_(std::move(text)) {}

const Error::Pos& Error::Position() const {
  if (line_ == 0) {
    // Position reads through an input buffer, which places its sentinel in the array: give it
    // a private array so this const object's text is never written.
    std::vector<uint8_t> copy(text_);
    buffer::Reader r(Span::Of(copy));
    PositionResult p = lexkit::Position(r, Offset);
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

Err NewError(std::string message, io::Reader& source, size_t offset) {
  std::vector<uint8_t> text;
  if (auto* src = dynamic_cast<io::BytesSource*>(&source)) {
    text = textThroughLine(src->Bytes(), offset);
  } else {
    io::ReadAllResult all = io::ReadAll(source);
    text = textThroughLine(Span::Of(all.data), offset);
  }
  return Err(std::make_shared<Error>(std::move(message), std::move(text), offset));
}

Err NewErrorLexer(std::string message, const buffer::Lexer& l) {
  // The lexer's buffer includes its sentinel; it is not part of the text.
  Span b = l.Bytes();
  Span text = b.first(b.len > 0 ? b.len - 1 : 0);
  return Err(
      std::make_shared<Error>(std::move(message), textThroughLine(text, l.Offset()), l.Offset()));
}

PositionResult Position(io::Reader& source, size_t offset) {
  buffer::Lexer l = buffer::NewLexer(&source);
  return positionIn(l, offset);
}

std::string positionContext(buffer::Lexer& l, int line, int column) {
  // The line runs from the lexeme start to the first LF or CR, or to the end of the input; a
  // NUL inside the text does not end it.
  l.Rewind(0);
  for (;;) {
    uint8_t c = l.Peek(0);
    if (c == '\n' || c == '\r') break;
    if (c == 0 && l.Err()) break;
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
