/*
 * Passes byte strings to DetectContentType and compares the whole returned string, charset
 * parameter included. The table mixes signatures with near misses that must fall back to plain
 * text or binary, and the second test fixes where the examined window ends.
 */
#include "http/sniff.h"

#include <gtest/gtest.h>

namespace quenzo::http {
namespace {

TEST(DetectContentType, Table) {
  using namespace std::string_literals;
  // Rows with an inner NUL carry the s suffix, since a std::string built from a plain char pointer
  // stops at the first NUL: the font/ttf row would shrink to an empty input. Some literals are
  // split because a hex escape takes every hex digit that follows, so "\x00" joined to "asm" would
  // read the 'a' as part of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"cache cleared", "text/plain; charset=utf-8"},
      {"404 page not found\n", "text/plain; charset=utf-8"},
      {"\xe2\x82\xac uft-8 text\n", "text/plain; charset=utf-8"},
      {"a\x01", "application/octet-stream"},
      {"\x1b[1m escape is text", "text/plain; charset=utf-8"},
      // HTML: case-insensitive tag after white space, ended by a blank or '>'.
      {"<html>", "text/html; charset=utf-8"},
      {"  \n<!DOCTYPE html>", "text/html; charset=utf-8"},
      {"<HtMl><body>", "text/html; charset=utf-8"},
      {"<p>x", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<bold>", "text/plain; charset=utf-8"},
      {"<html", "text/plain; charset=utf-8"},
      {"x<html>", "text/plain; charset=utf-8"},
      {"\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xfe\xff\x00h"s, "text/plain; charset=utf-16be"},
      {"\xff\xfeh\x00"s, "text/plain; charset=utf-16le"},
      {"\xef\xbb\xbf\x01", "text/plain; charset=utf-8"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"BM....", "image/bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00"
       "AVI LIST"s,
       "video/avi"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"\x00\x00\x00\x18"
       "ftypmp42\x00\x00\x00\x00mp41isom"s,
       "video/mp4"},
      {"\x00\x00\x00\x18"
       "ftypisom\x00\x00\x00\x00mp41mp42"s,
       "video/mp4"},
      {"\x1a\x45\xdf\xa3", "video/webm"},
      {"\x00\x01\x00\x00\x00"s, "font/ttf"},
      {"OTTO", "font/otf"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {"\x1f\x8b\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"Rar!\x1a\x07\x00"s, "application/x-rar-compressed"},
      {"\x00"
       "asm\x01\x00\x00\x00"s,
       "application/wasm"},
  };
  // EXPECT_EQ lets the remaining rows run after a mismatch, and PrintToString shows control bytes
  // as escapes, so the failing row can be recognised.
  for (const auto& [in, want] : cases)
    EXPECT_EQ(DetectContentType(in), want) << ::testing::PrintToString(in);
}

// The control byte first sits at index 512, one past the window, and must not count. Moved to
// index 511, the last byte inside, it must turn the answer into the binary type.
TEST(DetectContentType, LooksAtTheFirst512BytesOnly) {
  std::string text(512, 'a');
  EXPECT_EQ(DetectContentType(text + '\x01'), "text/plain; charset=utf-8");
  text.back() = '\x01';
  EXPECT_EQ(DetectContentType(text), "application/octet-stream");
}

}  // namespace
}  // namespace quenzo::http
