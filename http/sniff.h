// Content-type detection for replies whose handler set no Content-Type.
#pragma once

#include <string>
#include <string_view>

namespace quenzo::http {

// The media type of data judged from its first 512 bytes, by the WHATWG MIME sniffing rules
// browsers use: HTML and XML openings, PDF and PostScript, image, audio, video, font and
// archive signatures; failing those "text/plain; charset=utf-8" when no binary control byte
// occurs, else "application/octet-stream". Never empty.
std::string DetectContentType(std::string_view data);

}  // namespace quenzo::http
