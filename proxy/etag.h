// Entity tags of the replies under /modules/, and the If-None-Match test that turns a reply
// into 304 Not Modified.
//
// A tag names the bytes of one reply: the body as served (the minified or the fetched
// variant), its content type and the content coding, so the gzip, DEFLATE and unencoded replies
// of one entry carry three tags and any change of the body gives a new one. Tags are computed
// from the body on every reply rather than stored: a hit already holds the body in memory, the
// checksums cost about 3 us per 20 KB (against some 230 us for compressing it), and entries
// keep the three files every process sharing the cache directory expects. A gzip reply costs
// less still, about 0.5 us: the compressor computes the body's CRC-32 for the member's trailer,
// and the tag takes it from there.
//
// Tags are weak (W/"..."): they come from checksums, not from a digest, and the compressed
// bytes depend on the compressor's build, so a tag promises the same content rather than the
// same octets. If-None-Match compares weakly anyway, which is all a revalidation needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace quenzo::proxy {

// What a tag is made of.
struct TagSums {
  uint32_t crc = 0;    // CRC-32 of the body: the one a gzip member's trailer holds
  uint32_t adler = 0;  // Adler-32 of the content type followed by the body
  size_t size = 0;     // the body's length
};

// The sums of a body: typeSums gives adler and size only (crc left 0), bodySums all three.
TagSums typeSums(std::string_view contentType, std::string_view body);
TagSums bodySums(std::string_view contentType, std::string_view body);
uint32_t bodyCrc(std::string_view body);

// The tag of a reply whose body (before compression) has these sums, sent with the coding
// named ("" for none, "gzip", "deflate"):
//   W/"<CRC-32><Adler-32>-<length>[-<coding>]", hexadecimal.
std::string entityTag(const TagSums& sums, std::string_view coding);

// entityTag(bodySums(contentType, body), coding).
std::string entityTag(std::string_view contentType, std::string_view body,
                      std::string_view coding);

// True when an If-None-Match field of r (any number of them, each a comma-separated list)
// holds "*" or a tag equal to tag under weak comparison (the W/ prefixes ignored, the quoted
// texts equal byte for byte). Members that are not tags are passed over.
bool tagMatches(const http::Request& r, std::string_view tag);

}  // namespace quenzo::proxy
