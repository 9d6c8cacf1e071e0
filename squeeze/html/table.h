// The HTML minifier's element and attribute tables: one byte of traits per known name.
//
// The tables are built at compile time from the lists in table.cc and only read afterwards.
// A lookup is one multiply and, on average, little more than one probe.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "lexkit/common.h"
#include "lexkit/html/hash.h"

namespace squeeze::html {

using lexkit::html::Hash;

// What the minifier knows of an element or an attribute. Element and attribute traits share
// the byte but never one table.
using traits = uint8_t;
inline constexpr traits rawTag = 1;          // content is raw text; script, style and iframe
                                             // content goes to other minifiers
inline constexpr traits nonPhrasingTag = 2;  // block-level: whitespace next to its tags goes
inline constexpr traits objectTag = 4;       // inline replaced: whitespace after its tags stays
inline constexpr traits booleanAttr = 8;     // the value is never written
inline constexpr traits caselessAttr = 16;   // the value is lower-cased
inline constexpr traits urlAttr = 32;        // the value is a URL
inline constexpr traits omitPTag = 64;       // its start tag after </p> lets that end tag go
inline constexpr traits closePTag = 128;     // its end tag closes an open p, so a </p> before
                                             // it may go

// Hash -> traits, 0 for names not listed.
class TraitMap {
 public:
  struct Entry {
    Hash key;
    traits value;
  };
  constexpr TraitMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) {
      size_t i = slot(e.key);
      while (table_[i].key != 0 && table_[i].key != e.key) i = (i + 1) % kSlots;
      table_[i].key = e.key;
      table_[i].value |= e.value;
    }
  }
  constexpr traits operator[](Hash h) const {
    if (h == 0) return 0;
    for (size_t i = slot(h);; i = (i + 1) % kSlots) {
      if (table_[i].key == h) return table_[i].value;
      if (table_[i].key == 0) return 0;
    }
  }

 private:
  static constexpr size_t kSlots = 512;  // room for every listed name at a low load
  static constexpr size_t slot(Hash h) { return (h * 0x9E3779B1u) >> 23; }
  std::array<Entry, kSlots> table_{};
};

// Element Hash -> traits.
extern const TraitMap tagMap;
// Attribute Hash -> traits.
extern const TraitMap attrMap;

// The parameters handed to the CSS minifier for a style attribute: "inline" -> "1".
extern const lexkit::Params inlineParams;

// The values of a script's type attribute that state the default.
extern const std::set<std::string, std::less<>> jsMimetypes;

// An attribute value that states what the browser assumes anyway, so writing it says nothing.
// `tag` 0 stands for every element.
struct AttrDefault {
  Hash attr;
  Hash tag;
  std::string_view value;
};
// The default values, matched byte for byte after the value's case rules ran; a script's type
// has jsMimetypes instead.
inline constexpr AttrDefault attrDefaults[] = {
    {lexkit::html::Type, lexkit::html::Style, "text/css"},
    {lexkit::html::Type, lexkit::html::Link, "text/css"},
    {lexkit::html::Type, lexkit::html::Input, "text"},
    {lexkit::html::Type, lexkit::html::Button, "submit"},
    {lexkit::html::Method, 0, "get"},
    {lexkit::html::Enctype, 0, "application/x-www-form-urlencoded"},
    {lexkit::html::Colspan, 0, "1"},
    {lexkit::html::Rowspan, 0, "1"},
    {lexkit::html::Span, 0, "1"},
    {lexkit::html::Frameborder, 0, "1"},
    {lexkit::html::Shape, 0, "rect"},
    {lexkit::html::Clear, 0, "none"},
    {lexkit::html::Scrolling, 0, "auto"},
    {lexkit::html::Valuetype, 0, "data"},
    {lexkit::html::Media, lexkit::html::Style, "all"},
};

// One bit of 64 per attribute in attrDefaults, chosen by a multiplicative hash of its name's
// Hash: most attributes (class, href, id) have no default, and one test turns nearly all of
// them away.
constexpr unsigned attrDefaultBit(Hash attr) { return (uint32_t(attr) * 0x9E3779B1u) >> 26; }
inline constexpr uint64_t attrDefaultFilter = [] {
  uint64_t m = 0;
  for (const AttrDefault& d : attrDefaults) m |= uint64_t(1) << attrDefaultBit(d.attr);
  return m;
}();

// Whether val is the default value of the attribute attr on the element tag.
inline bool IsDefaultValue(Hash tag, Hash attr, std::string_view val) {
  if (((attrDefaultFilter >> attrDefaultBit(attr)) & 1) == 0) return false;
  if (attr == lexkit::html::Type && tag == lexkit::html::Script) return jsMimetypes.contains(val);
  for (const AttrDefault& d : attrDefaults) {
    if (d.attr == attr && (d.tag == 0 || d.tag == tag) && d.value == val) return true;
  }
  return false;
}

}  // namespace squeeze::html
