// Recognisers shared by the lexers and minifiers: numbers, media types, data URIs and the
// character references that stand for quotes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit {

using Params = std::map<std::string, std::string>;

// The length of the longest prefix of b of the form
//   [+-]? ( digits ('.' digits)? | '.' digits ) ([eE] [+-]? digits)?
// or 0 when there is none. A '.' or exponent that no digit follows is not taken: "1." gives 1,
// "1e+" gives 1.
size_t Number(Span b);

struct MediatypeResult {
  Span mimetype;                 // a span of b, not lower-cased and not checked
  std::optional<Params> params;  // absent when b has no parameter part
};
// Splits "type/subtype; name=value; ..." into the bare type and its parameters. Leading spaces
// are skipped; the bare type ends at the first ';' or space from its fourth byte on.
MediatypeResult Mediatype(Span b);

struct DataURIResult {
  std::vector<uint8_t> mediatype;  // "text/plain" when the URI names none
  std::vector<uint8_t> data;       // decoded
  Err err;
};
// Splits "data:[<mediatype>][;base64],<data>" and decodes the data. Percent-encoded data is
// decoded as browsers do, by percent escapes alone: '+' stays a plus sign, and a '%' without
// two hex digits stays as it is. Only a last parameter "base64", in any case, means base64.
// Fails with ErrBadDataURI without "data:" or a comma, and with the decoder's error for bad
// base64.
DataURIResult DataURI(Span b);

struct QuoteEntityResult {
  uint8_t quote;  // '"' or '\'' ; 0 when b does not start with such a reference
  size_t n;       // the reference's length, ';' included
};
// Recognises &quot; &QUOT; &apos; &#34; &#39; &#x22; &#x27; (with leading zeros in the number,
// either case of the 'x') at the start of b, each with its ';'. Names are matched byte for
// byte, as the HTML parser matches them: "&Quot;" and "&APOS;" are text.
QuoteEntityResult QuoteEntity(Span b);

// "not a data URI"
extern const Err ErrBadDataURI;

// Standard base64 (RFC 4648 alphabet, '=' padding). Decoding skips line feeds and carriage
// returns, as MIME-wrapped data carries them, and rejects anything else that is out of place.
std::string Base64Encode(Span b);
struct Base64Result {
  std::vector<uint8_t> data;
  Err err;
};
Base64Result Base64Decode(Span b);

}  // namespace lexkit
