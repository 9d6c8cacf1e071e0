// Finding the line and column of a byte offset by walking the text once through an input
// buffer, and rendering the excerpt around it.
#include "lexkit/error.h"

#include <cstdio>

#include "lexkit/buffer/reader.h"

namespace lexkit {

namespace {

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
