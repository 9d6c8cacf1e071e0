// The positioned parse error and its constructors.
#include "lexkit/error.h"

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
  return Err(std::make_shared<Error>(std::move(message), textThroughLine(text, l.Offset()),
                                     l.Offset()));
}

}  // namespace lexkit
