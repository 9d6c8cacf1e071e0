#include "squeeze/html/styles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace squeeze::html {
namespace {

// The recorded keys as "kind:name=effects" in order, kinds t(ype), c(lass), i(d), a(ttribute),
// and "*=effects" for rules that reach every element; effects 1 keep inside, 2 inline-level.
std::string keys(std::string_view page) {
  std::vector<uint8_t> doc(page.begin(), page.end());
  doc.push_back(0);  // the sentinel of the document's own lexer
  const PageStyles s = ScanPageStyles(lexkit::Span::Prefix(doc, page.size()));
  std::vector<std::string> out;
  auto add = [&](char kind, const auto& map) {
    for (const auto& [k, e] : map) out.push_back(std::string(1, kind) + ":" + k + "=" + std::to_string(e));
  };
  add('t', s.types);
  add('c', s.classes);
  add('i', s.ids);
  add('a', s.attrs);
  std::sort(out.begin(), out.end());
  if (s.all) out.insert(out.begin(), "*=" + std::to_string(s.all));
  std::string r;
  for (const std::string& x : out) r += (r.empty() ? "" : " ") + x;
  return r;
}

TEST(HtmlPageStyles, RightmostCompounds) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<style>pre{white-space:pre}P.Verse{white-space:pre-line}#X{display:inline}</style>",
       "c:verse=1 i:x=2 t:pre=1"},
      {"<STYLE type=text/css>td > div.verse { white-space: pre }</STYLE>", "c:verse=1"},
      {"<style>.a .b, ul li:hover, svg|text, [data-x=\"1\"], :is(.c, #d){display:inline-block}</style>",
       "a:data-x=2 c:b=2 c:c=2 i:d=2 t:li=2 t:text=2"},
      {"<style>.md\\:inline{display:inline}.\\31 0{display:inline}</style>",
       "c:10=2 c:md:inline=2"},
      {"<style>@media (min-width:1px){@supports (x:y){.m{white-space:pre-wrap}}}</style>", "c:m=1"},
      {"<style>.card{color:red;display:inline;&:hover{white-space:pre}& .t{display:contents}}</style>",
       "c:card=3 c:t=2"},
      {"<style>.x{display:none}.y{display:var(--d)}.z{all:initial}.w{white-space:var(--w)}</style>",
       "c:w=1 c:x=2 c:y=2 c:z=2"},
      // Values and properties that change nothing here.
      {"<style>.f{display:flex}.t{display:table-cell!important}.n{white-space:nowrap}"
       ".c{color:red}.a{all:revert}/*.q{white-space:pre}*/</style>",
       ""},
      // Rules that name no element reach them all, as rules for html and body do.
      {"<style>*{white-space:pre}</style>", "*=1"},
      {"<style>:root{display:inline}</style>", "*=2"},
      {"<style>body{white-space:pre-wrap}</style>", "*=1"},
      {"<style>@keyframes k{to{display:inline}}</style>", "*=2"},
      // Style elements anywhere, after the content, unclosed; text that only looks like one.
      {"<p>x</p><svg><style>.s{white-space:pre}</style></svg><style>.t{display:inline}", "c:s=1 c:t=2"},
      {"<styles>.s{white-space:pre}</styles><p>&lt;style>", ""},
  };
  for (auto [page, want] : cases) EXPECT_EQ(keys(page), want) << page;
}

TEST(HtmlPageStyles, Declarations) {
  const std::pair<std::string_view, StyleEffects> cases[] = {
      {"white-space: pre", kKeepInside},
      {"WHITE-SPACE:Pre-Wrap", kKeepInside},
      {"white-space-collapse: preserve-spaces", kKeepInside},
      {"wh\\69 te-space: pre", kKeepInside},
      {"color: red; display: inline-block", kInlineLevel},
      {"display: inline flow-root", kInlineLevel},
      {"display: block; white-space: break-spaces; display: none", kKeepInside | kInlineLevel},
      {"display: grid", 0},
      {"white-space: normal", 0},
      {"font: 12px serif", 0},
  };
  for (auto [css, want] : cases) {
    std::vector<uint8_t> b(css.begin(), css.end());
    b.push_back(0);
    EXPECT_EQ(DeclarationEffects(lexkit::Span::Prefix(b, css.size())), want) << css;
  }
}

}  // namespace
}  // namespace squeeze::html
