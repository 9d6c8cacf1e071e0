#include "squeeze/html/html.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "lexkit/util.h"
#include "squeeze/js/js.h"

namespace squeeze::html {
namespace {

using lexkit::Err;
using lexkit::Span;

// A stand-in for the CSS minifier: drops spaces and a trailing ';', and shows the "inline"
// parameter as a leading '@' so tests can see which content got it. "fail" fails.
Err fakeCSS(const minify::M&, minify::Writer& w, Span in, const minify::Params* params) {
  std::string s(in.view());
  if (s.find("fail") != std::string::npos) return lexkit::TextErr("css failed");
  std::string o = params && params->count("inline") && s.front() != '@' ? "@" : "";
  for (char c : s) {
    if (c != ' ') o += c;
  }
  if (!o.empty() && o.back() == ';') o.pop_back();
  if (o == "@") o.clear();
  w.Write(o);
  return Err();
}

minify::M registry(const Minifier& html) {
  minify::M m;
  m.Add("text/html", std::make_shared<const Minifier>(html));
  m.AddFunc("application/javascript", js::Minify);
  m.AddFunc("text/css", fakeCSS);
  return m;
}

// Minifies `in` scanned in place, with one spare byte after it that must be put back.
std::string minifyString(std::string_view in, const Minifier& o = DefaultMinifier,
                         Err* err = nullptr) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('#');
  lexkit::buffer::Writer w(in.size());
  Err e = o.Minify(registry(o), w, Span::Prefix(buf, in.size()), nullptr);
  EXPECT_EQ(buf.back(), '#') << "the sentinel's byte was not put back";
  if (err) {
    *err = e;
  } else {
    EXPECT_FALSE(e) << e.Message();
  }
  return std::string(w.Bytes().view());
}

void expectMinified(std::string_view in, std::string_view want, const Minifier& o = DefaultMinifier,
                    bool idempotent = true) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  std::string got = minifyString(in, o);
  EXPECT_EQ(got, want);
  if (idempotent) {
    EXPECT_EQ(minifyString(got, o), got) << "minifying again changes nothing";
  }
}

Minifier with(bool Minifier::*setting) {
  Minifier o;
  o.*setting = true;
  return o;
}

TEST(HtmlMinify, Whitespace) {
  expectMinified("  <p> a  b </p>  c", "<p>a b</p>c");
  expectMinified("a <b>x</b> c", "a <b>x</b> c");
  expectMinified("a <div>x</div>", "a<div>x</div>");
  expectMinified("x <img> y", "x <img> y");
  expectMinified("<pre>  x  </pre>", "<pre>  x  </pre>");
  expectMinified("a <b>x </b> c", "a <b>x </b>c");
  expectMinified("a <b>x </b><!-- c --> c", "a <b>x </b>c");
  expectMinified(" \n\t ", "");
  expectMinified("a\n\n  b", "a\nb");
  expectMinified("<input> <button>b</button>", "<input> <button>b</button>");
  expectMinified("<a href=a>x</a> <a href=b>y</a>", "<a href=a>x</a> <a href=b>y</a>");
  expectMinified("a <div> b </div> c", "a <div> b </div> c", with(&Minifier::KeepWhitespace));
  // Inline svg and math, empty inline elements, and elements that may stand inside text.
  expectMinified("<p>a <svg></svg> b", "<p>a <svg></svg> b");
  expectMinified("<p>a <math></math> b", "<p>a <math></math> b");
  expectMinified("<div><i class=icon></i> Home", "<div><i class=icon></i> Home");
  expectMinified("<div><x-icon></x-icon> Home", "<div><x-icon></x-icon> Home");
  expectMinified("<div><b> x</b>", "<div><b>x</b>");
  expectMinified("a <meta itemprop=x> b", "a <meta itemprop=x>b");
  expectMinified("a <output>1</output> b", "a <output>1</output> b");
  expectMinified("a <embed src=x> b", "a <embed src=x> b");
  expectMinified("a <style>p{}</style> b", "a <style>p{}</style>b");
  expectMinified("a <noscript>x</noscript> b", "a <noscript>x</noscript> b");
  // Preformatted content stays, textarea and the legacy preformatted elements included.
  expectMinified("<textarea>  a\n  b </textarea>", "<textarea>  a\n  b </textarea>");
  expectMinified("<xmp>  a  </xmp> b", "<xmp>  a  </xmp>b");
  expectMinified("<listing>  a  </listing>", "<listing>  a  </listing>");
  expectMinified("<plaintext>  a  </plaintext>", "<plaintext>  a  </plaintext>");
  expectMinified("<pre>a<pre>b</pre>  c  </pre>", "<pre>a<pre>b</pre>  c  </pre>");
  expectMinified("<title> a   b </title>", "<title>a b</title>");
  // "<pre>\n" loses its first line feed to the parser; a dropped comment must not expose one.
  expectMinified("<pre><!-- c -->\nx</pre>", "<pre>\n\nx</pre>");
  expectMinified("<pre>\nx</pre>", "<pre>\nx</pre>");
}

// Text collapses exactly as ReplaceMultipleWhitespace does (the minifier's own loop is faster
// where nothing changes), then loses its first and last blank at the edges of the document.
TEST(HtmlMinify, TextCollapsesLikeThePlainLoop) {
  uint32_t seed = 12345;
  const char alphabet[] = {'a', 'b', ' ', ' ', '\n', '\t', '\r', '\f', 'c'};
  for (int n = 0; n < 2000; n++) {
    std::string in;
    const int len = n % 60;
    for (int i = 0; i < len; i++) {
      seed = seed * 1103515245 + 12345;
      in += alphabet[(seed >> 16) % sizeof(alphabet)];
    }
    std::vector<uint8_t> plain(in.begin(), in.end());
    Span want = lexkit::ReplaceMultipleWhitespace(Span::Of(plain));
    std::string w(want.view());
    if (!w.empty() && (w[0] == ' ' || w[0] == '\n')) w.erase(0, 1);
    if (!w.empty() && (w.back() == ' ' || w.back() == '\n')) w.pop_back();
    ASSERT_EQ(minifyString(in), w) << "input: «" << in << "»";
  }
}

TEST(HtmlMinify, WhitespaceInHead) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<head>\n<script src=a></script>\n<script src=b></script>\n<title> </title>\n</head>\n"
       "<script src=c></script>\n<body>\n<span>a</span> <script src=d></script> <b>b</b>",
       "<script src=a></script><script src=b></script><title></title><script "
       "src=c></script><span>a</span> <script src=d></script> <b>b</b>"},
      // Text, or a tag that the head does not hold, starts the body.
      {"<meta charset=utf-8> x <script src=a></script> <b>b</b>",
       "<meta charset=utf-8>x <script src=a></script> <b>b</b>"},
      // Template content may be placed next to inline content: its edges keep their space.
      {"<script src=a></script> <template> <b>b</b></template> <script src=b></script> <i>i</i>",
       "<script src=a></script><template> <b>b</b></template><script src=b></script> <i>i</i>"},
  };
  for (auto [in, want] : cases) expectMinified(in, want);
}

TEST(HtmlMinify, TextReferences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Bytes that read the same bare.
      {"a &gt; b &GT; c", "a > b > c"},
      {"&quot;x&QUOT; &apos;y&#39; &#34;&#x22;&#X27;&#0062;&#x3e;&#64;", "\"x\" 'y' \"\"'>>@"},
      {"<pre>&gt;&gt;&gt; f(&#39;x&#39;)</pre>", "<pre>>>> f('x')</pre>"},
      {"a &amp; b", "a & b"},
      {"a &amp;, b", "a &, b"},
      // A bare '&' would start a reference, or what follows the text is not known.
      {"&amp;lt; &amp;#39; &amp;x", "&amp;lt; &amp;#39; &amp;x"},
      {"a &amp;<b>lt</b>", "a &amp;<b>lt</b>"},
      {"a &amp;&gt;", "a &>"},
      // With the table: a '&' before letters that spell no name reads as itself.
      {"Q &amp;A x &amp;Quot; x", "Q &A x &Quot; x"},
      {"&amp;copy x &amp;QUOT x &amp;notit x &amp;notin; x", "&amp;copy x &amp;QUOT x &amp;notit x &amp;notin; x"},
      {"&amp;#x; x &amp;#1 x", "&#x; x &amp;#1 x"},
      {"&Quot; &Apos; &APOS;", "&Quot; &Apos; &APOS;"},
      // Others stay: markup, whitespace, letters and the many named references.
      {"&lt;b> &#60; &#38;lt; &#32; &#65; &nbsp; &#8212; &Gt; &gt &#39 &#x3e",
       "&lt;b> &#60; &#38;lt; &#32; &#65; &nbsp; &#8212; &Gt; &gt &#39 &#x3e"},
      {"&#0000000062;", "&#0000000062;"},
      // Raw text, CDATA sections and noscript content stay as written; a title's text is
      // text with whitespace collapsed, its references read as anywhere else.
      {"<textarea>&gt;</textarea><title>&gt;</title>", "<textarea>&gt;</textarea><title>></title>"},
      {"<noscript>&gt;</noscript>&gt;", "<noscript>&gt;</noscript>>"},
      {"<![CDATA[&gt;]]>", "<![CDATA[&gt;]]>"},
      {"<p title=\"&gt;\">&gt;", "<p title=&gt;>>"},
  };
  for (auto [in, want] : cases) expectMinified(in, want);
}

// Whitespace that the page's own styles make visible: inside elements whose white-space keeps
// it, and around block elements made inline-level. A rule reaches the elements named by the
// type, class or id of its rightmost compound; one that names none reaches all of them.
TEST(HtmlMinify, PageStyles) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // A style element before or after the elements, by class, type and id.
      {"<style>.v{white-space:pre}</style><div class=v>  a\n  b  </div> <div> c  d </div>",
       "<style>.v{white-space:pre}</style><div class=v>  a\n  b  </div><div>c d</div>"},
      {"<div class=\"x V\"> a  <b> b </b> </div> <p> c </p><style>.v{white-space:pre-wrap}</style>",
       "<div class=\"x V\"> a  <b> b </b> </div><p>c</p><style>.v{white-space:pre-wrap}</style>"},
      {"<style>p{white-space:pre-line}</style><p> a\n b </p><div> c </div>",
       "<style>p{white-space:pre-line}</style><p> a\n b </p><div>c</div>"},
      {"<style>#x{white-space-collapse:preserve-breaks}</style><div id=x> a </div><div> b </div>",
       "<style>#x{white-space-collapse:preserve-breaks}</style><div id=x> a </div><div>b</div>"},
      {"<style>div.w{white-space:break-spaces}</style><div class=w> a </div>",
       "<style>div.w{white-space:break-spaces}</style><div class=w> a </div>"},
      {"<style>.w{white-space:var(--w)}</style><div class=w> a </div>",
       "<style>.w{white-space:var(--w)}</style><div class=w> a </div>"},
      // Inherited: everything inside stays until the element's own end tag.
      {"<style>.v{white-space:pre}</style><div class=v> a <div> b </div> c </div> d",
       "<style>.v{white-space:pre}</style><div class=v> a <div> b </div> c </div>d"},
      {"<style>.v{white-space:pre}</style>a <span class=v>x </span> y",
       "<style>.v{white-space:pre}</style>a <span class=v>x </span> y"},
      // Optional end tags inside stay: the whitespace after them would move inside.
      {"<style>.v{white-space:pre}</style><ul class=v><li>a</li>\n<li>b</li></ul> <p> c </p>",
       "<style>.v{white-space:pre}</style><ul class=v><li>a</li>\n<li>b</li></ul><p>c"},
      {"<style>li{white-space:pre}</style><ul><li> a </li>\n<li> b </li></ul>",
       "<style>li{white-space:pre}</style><ul><li> a </li><li> b </li></ul>"},
      // Block elements made inline-level keep the spaces around them, as a span does.
      {"<style>div.i{display:inline-block}</style>a <div class=i> b </div> c <div> d </div> e",
       "<style>div.i{display:inline-block}</style>a <div class=i> b </div> c<div>d</div>e"},
      {"<style>h2{display:inline}</style>a <h2> b </h2> c",
       "<style>h2{display:inline}</style>a <h2> b </h2> c"},
      {"<style>p.i{display:inline}</style><p class=i>a</p> <p class=i>b</p>",
       "<style>p.i{display:inline}</style><p class=i>a</p> <p class=i>b"},
      {"<style>p.i{display:inline}</style><p class=i>a</p><p class=i> b</p>",
       "<style>p.i{display:inline}</style><p class=i>a<p class=i> b"},
      {"<style>.c{display:contents}</style><p>a <div class=c> b </div> c",
       "<style>.c{display:contents}</style><p>a <div class=c> b </div> c"},
      {"<style>.f{display:flex}.n{color:red;display:table-cell}</style>a <div class=f> b </div> c",
       "<style>.f{display:flex}.n{color:red;display:table-cell}</style>a<div class=f>b</div>c"},
      // Not displayed: the spaces on either side meet.
      {"<style>.n{display:none}</style>a <div class=n> b </div> c",
       "<style>.n{display:none}</style>a <div class=n> b </div> c"},
      {"a <div hidden> b </div> c <div> d </div>", "a <div hidden> b </div> c<div>d</div>"},
      // By attribute name.
      {"<style>[data-x]{display:inline}</style>a <p data-x> b </p> c <p> d </p>",
       "<style>[data-x]{display:inline}</style>a <p data-x> b </p> c<p>d"},
      {"<style>.a{all:unset}</style>a <div class=a> b </div> c",
       "<style>.a{all:unset}</style>a <div class=a> b </div> c"},
      // Selectors: escapes, media queries, :is(), nesting, namespaces; the rightmost compound.
      {"<style>.md\\:inline{display:inline}</style>a <div class=md:inline> b </div> c",
       "<style>.md\\:inline{display:inline}</style>a <div class=md:inline> b </div> c"},
      {"<style>@media (min-width:1px){.v{white-space:pre}}</style><div class=v> a </div>",
       "<style>@media(min-width:1px){.v{white-space:pre}}</style><div class=v> a </div>"},
      {"<style>:is(.a,.b){white-space:pre}</style><div class=b> a </div><div class=c> b </div>",
       "<style>:is(.a,.b){white-space:pre}</style><div class=b> a </div><div class=c>b</div>"},
      {"<style>.card{&>.t{white-space:pre}}</style><div class=card> a <div class=t> b </div></div>",
       "<style>.card{&>.t{white-space:pre}}</style><div class=card>a<div class=t> b </div></div>"},
      {"<style>.card{&:hover{white-space:pre}}</style><div class=card> a </div>",
       "<style>.card{&:hover{white-space:pre}}</style><div class=card> a </div>"},
      {"<style>.v\n.w{white-space:pre}</style><div class=v> a </div><div class=w> b </div>",
       "<style>.v\n.w{white-space:pre}</style><div class=v>a</div><div class=w> b </div>"},
      // A rule for every element, or for html or body: the whole page keeps its whitespace.
      {"<style>*{white-space:pre}</style> <div> a </div>\n<p> b </p>\n",
       "<style>*{white-space:pre}</style> <div> a </div>\n<p> b </p>\n"},
      {"<style>:not(.x){display:inline}</style><div> a </div> <div> b </div>",
       "<style>:not(.x){display:inline}</style><div> a </div> <div> b </div>"},
      {"<html><body> <style>body{white-space:pre-wrap}</style> <p> a </p> </body></html>",
       "<html><body> <style>body{white-space:pre-wrap}</style> <p> a </p> </body></html>"},
      {"<style>@keyframes k{to{display:inline}}</style><div> a </div> <div> b </div>",
       "<style>@keyframesk{to{display:inline}}</style><div> a </div> <div> b </div>"},
      // A style element that only mentions them, or sets other properties, changes nothing.
      {"<style>.v{color:red}/* white-space:pre */</style><div class=v> a </div>",
       "<style>.v{color:red}/*white-space:pre*/</style><div class=v>a</div>"},
  };
  for (auto [in, want] : cases) expectMinified(in, want);
  // Style attributes (the stand-in CSS minifier writes what no browser reads: not again).
  expectMinified("<div style=\"white-space: pre\"> a  b </div> <div> c </div>",
                 "<div style=@white-space:pre> a  b </div><div>c</div>", DefaultMinifier, false);
  expectMinified("a <div style=\"display: inline-block\"> b </div> c",
                 "a <div style=@display:inline-block> b </div> c", DefaultMinifier, false);
  expectMinified("a <div style=\"DISPLAY: INLINE&#x2d;block\"> b </div> c",
                 "a <div style=@DISPLAY:INLINE-block> b </div> c", DefaultMinifier, false);
  expectMinified("a <div style=\"color: red\"> b </div> c", "a<div style=@color:red>b</div>c",
                 DefaultMinifier, false);
}

TEST(HtmlMinify, KeepAllWhitespace) {
  const Minifier keepAll = with(&Minifier::KeepAllWhitespace);
  expectMinified("<html> <head> <title> t </title> </head>\n<body> <p> a  b </p>\n<ul><li> x </li> </ul> </body> </html>\n",
                 "<html> <head> <title> t </title> </head>\n<body> <p> a  b </p>\n<ul><li> x </li> </ul> </body> </html>\n",
                 keepAll);
  // Everything else is shortened as ever.
  expectMinified("<!DOCTYPE html><p class=''> <!-- c --> &gt; </p>", "<!doctype html><p>  > </p>",
                 keepAll);
}

TEST(HtmlMinify, OptionalTags) {
  expectMinified("<p>a</p><div>b</div>", "<p>a<div>b</div>");
  expectMinified("<p>a</p><a>b</a>", "<p>a</p><a>b</a>");
  expectMinified("<p>a</p> ", "<p>a");
  // The whitespace goes after the </p> or at the end of the p alike: it keeps no </p>.
  expectMinified("<p>a</p>\n<dialog>x</dialog>", "<p>a<dialog>x</dialog>");
  expectMinified("<p>a</p>\n<b>x</b>", "<p>a</p><b>x</b>");
  // Whitespace after a document tag left out is where a block starts or ends.
  expectMinified("<title>M</title><body>\n<span>x</span>", "<title>M</title><span>x</span>");
  expectMinified("<ul><li>a</li><li>b</li></ul>", "<ul><li>a<li>b</ul>");
  expectMinified("<ul>\n  <li>a</li>\n  <li>b</li>\n</ul>", "<ul><li>a<li>b</ul>");
  expectMinified("<html><head><title>x</title></head><body>y</body></html>", "<title>x</title>y");
  expectMinified("<html><head><title>x</title></head><body>y</body></html>",
                 "<html><head><title>x</title></head><body>y</body></html>",
                 with(&Minifier::KeepDocumentTags));
  expectMinified("<ul><li>a</li></ul>", "<ul><li>a</li></ul>", with(&Minifier::KeepEndTags));
  // A </p> goes only where the parser closes the p anyway.
  for (std::string_view end : {"a", "span", "canvas", "video", "audio", "noscript", "ins", "del",
                               "map", "x-card", "label"}) {
    std::string in = "<" + std::string(end) + "><p>x</p></" + std::string(end) + ">";
    expectMinified(in, in);
  }
  expectMinified("<div><p>x</p></div>", "<div><p>x</div>");
  expectMinified("<td><p>x</p></td>", "<td><p>x");
  expectMinified("<p>x</p><!-- c --><div>", "<p>x<div>");
  expectMinified("<p>x</p><table>", "<p>x</p><table>");
  expectMinified("<!doctype html><p>x</p><table>", "<!doctype html><p>x<table>");
  expectMinified("<p>x</p></body></html>", "<p>x");
  expectMinified("<p>x</p><button>", "<p>x</p><button>");
  // A </p> with no p open makes an empty p: it stays.
  expectMinified("<p>a<div>b</div></p></div>", "<p>a<div>b</div></p></div>");
  expectMinified("<p>a</p></p><div>", "<p>a</p></p><div>");
  // Ruby, definition lists, tables, selects.
  expectMinified("<ruby>a<rt>b</rt>c</ruby>", "<ruby>a<rt>b</rt>c</ruby>");
  expectMinified("<ruby>a<rt>b</rt><rt>c</rt></ruby>", "<ruby>a<rt>b<rt>c</ruby>");
  expectMinified("<dl><dt>a</dt><dd>b</dd></dl>", "<dl><dt>a<dd>b</dl>");
  expectMinified("<dl><dt>a</dt></dl>", "<dl><dt>a</dt></dl>");
  expectMinified("<table><thead><tr><th>a</th></tr></thead></table>",
                 "<table><thead><tr><th>a</thead></table>");
  expectMinified(
      "<table><thead><tr><td>a</td></tr></thead><tbody><tr><td>b</td></tr></tbody></table>",
      "<table><thead><tr><td>a<tbody><tr><td>b</table>");
  expectMinified("<table><tr><td>a</td></tr></table>x", "<table><tr><td>a</table>x");
  expectMinified("<tr><td>a</td>b", "<tr><td>a</td>b");
  expectMinified("<select><option>a</option><option>b</option></select>",
                 "<select><option>a<option>b</select>");
  expectMinified("<optgroup><option>a</option></optgroup><option>b",
                 "<optgroup><option>a</optgroup><option>b");
  // colgroup: the start tag goes only before a col, and not right after another colgroup.
  expectMinified("<table><colgroup><col></colgroup><tr>", "<table><col><tr>");
  expectMinified("<table><colgroup></colgroup><tr>", "<table><colgroup><tr>");
  expectMinified("<table><colgroup><col></colgroup><colgroup><col></colgroup>",
                 "<table><col><colgroup><col>");
  // The body start tag stays where its first child would otherwise go to the head.
  for (std::string_view first : {"script", "style", "link", "meta", "noscript", "template"}) {
    std::string in = "<head></head><body><" + std::string(first) + ">";
    std::string got = minifyString(in);
    EXPECT_NE(got.find("<body>"), std::string::npos) << in << " -> " << got;
  }
  expectMinified("<body><p>x", "<p>x");
  expectMinified("<template><p>x</p></template> y", "<template><p>x</template>y");
  expectMinified("<script></script><style></style>x", "x");
  expectMinified("<script src=a.js></script>", "<script src=a.js></script>");
}

TEST(HtmlMinify, Doctype) {
  expectMinified("<!DOCTYPE html>", "<!doctype html>");
  expectMinified("<!DocType HTML>", "<!doctype html>");
  expectMinified("<!DOCTYPE html SYSTEM \"about:legacy-compat\">", "<!doctype html>");
  expectMinified(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
      "\"http://www.w3.org/TR/html4/strict.dtd\">",
      "<!doctype html>");
  expectMinified(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">",
      "<!doctype html>");
  // Quirks and limited-quirks doctypes stay as they are.
  for (std::string_view d : {
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">",
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">",
           "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 3.2 Final//EN\">",
           "<!DOCTYPE svg>",
           "<!DOCTYPE html",
           "<!DOCTYPE>",
       }) {
    expectMinified(d, d);
  }
}

TEST(HtmlMinify, Comments) {
  expectMinified("a<!-- c -->b", "ab");
  expectMinified("<!--[if IE]>  <b> x </b>  <![endif]-->", "");
  const Minifier keep = with(&Minifier::KeepConditionalComments);
  expectMinified("<!--[if IE]>  <b> x </b>  <![endif]-->", "<!--[if IE]><b>x</b><![endif]-->",
                 keep);
  expectMinified("<!--[if !IE]><!-->x<!--<![endif]-->", "<!--[if !IE]><!-->x<!--<![endif]-->",
                 keep);
  expectMinified("a<!-- c -->b", "ab", keep);
  expectMinified("<!-->x", "x");
}

// Text that comes to follow text when what stood between goes must not join it into a tag, a
// comment or a reference: its first byte is then written as a reference.
TEST(HtmlMinify, TextThatMeetsText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<<!---->b>x", "<&#98;>x"},
      {"<<!-- -->/p>", "<&#47;p>"},
      {"<<!---->!-- c -->", "<&#33;-- c -->"},
      {"<<!---->?x>", "<&#63;x>"},
      {"x<<body>y", "x<&#121;"},
      {"<pre><<!---->b></pre>", "<pre><&#98;></pre>"},
      {"&am<!---->p;", "&am&#112;;"},
      {"&<!---->amp;", "&&#97;mp;"},
      {"&#<!---->60;", "&#&#54;0;"},
      {"x &lt<!---->;", "x &lt&#59;"},
      // Nothing to join: a blank, a '<' before them, a complete reference.
      {"<<!----> b>", "< b>"},
      {"a<<!----><b>c</b>", "a<<b>c</b>"},
      {"a &amp;<!---->lt;", "a &amp;lt;"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
}

// A '/' in a start tag that does not close it ends a name, as in browsers: "<script/x>" opens
// a script (its content is a script, not markup), "<a/b>" has the attribute b.
TEST(HtmlMinify, SlashInStartTag) {
  expectMinified("<script/x> if (a <b) c() </script>", "<script x>if(a<b)c()</script>");
  expectMinified("<a/href=x>y</a>", "<a href=x>y</a>");
  expectMinified("<s//>a", "<s>a");
  // The attributes a and "=x": after a bare name, "<m a =x>" would read as a="x".
  expectMinified("<m a/=x>", "<m a/=x>");
  expectMinified("<m a/=>", "<m a/=>");
  expectMinified("<m a=b/=x>", "<m a=\"b/=x\">");
  expectMinified("<m a=\"b\"/=x>", "<m a=b =x>");
}

TEST(HtmlMinify, Tags) {
  expectMinified("<br/>", "<br>");
  expectMinified("</DIV  >x", "</div>x");
  expectMinified("<DIV CLASS=a>x</DIV>", "<div class=a>x</div>");
  // A tag that the end of the input cuts off is dropped by browsers.
  expectMinified("a<div class=x", "a");
  expectMinified("a</div  ", "a</div  ");
  expectMinified("<textarea>", "<textarea>");
}

TEST(HtmlMinify, Attributes) {
  expectMinified("<input type=TEXT value=''>", "<input>");
  expectMinified("<input type=radio value=ON checked=checked>",
                 "<input type=radio value=ON checked>");
  expectMinified("<input type=radio value=on checked=checked>", "<input type=radio checked>");
  expectMinified("<input type=checkbox value=''>", "<input type=checkbox value>");
  expectMinified("<input type=submit value=''>", "<input type=submit value>");
  expectMinified("<a id=x name=x href=HTTP://h/p>", "<a id=x href=http://h/p>");
  expectMinified("<a name=x id=x href=HTTP://h/p>", "<a id=x href=http://h/p>");
  expectMinified("<meta http-equiv=Content-Type content='text/html; charset=UTF-8'>",
                 "<meta charset=utf-8>");
  expectMinified("<meta name=viewport content='width=device-width, initial-scale=1.0'>",
                 "<meta name=viewport content=\"width=device-width,initial-scale=1\">");
  expectMinified("<meta name=keywords content='a, b, c'>", "<meta name=keywords content=a,b,c>");
  expectMinified("<meta name=keywords content='a ,  b  , c d'>", "<meta name=keywords content=\"a,b,c d\">");
  expectMinified(
      "<script src=a.js charset=utf-8 type=text/javascript language=javascript></script>",
      "<script src=a.js charset=utf-8></script>");
  expectMinified("<div class='' title='' data-x=''>", "<div title data-x>");
  expectMinified("<div class='  a  b ' id=' x '>", "<div class=\"a  b\" id=' x '>");
  expectMinified("<img alt=\" a \" src=' x.png '>", "<img alt=\" a \" src=x.png>");
  expectMinified("<p lang=''>", "<p lang>");
  expectMinified("<p hidden=until-found translate=no>", "<p hidden=until-found translate=no>");
  expectMinified("<input disabled=disabled>", "<input disabled>");
  expectMinified("<a target=_Blank rel=NoOpener>", "<a target=_Blank rel=noopener>");
  expectMinified("<ol type=A><li type=I>", "<ol type=A><li type=I>");
  expectMinified("<source type='video/MP4; codecs=\"av01.0.05M.08\"'>",
                 "<source type='video/mp4;codecs=\"av01.0.05M.08\"'>");
  // With references, the media type they stand for, written so that it reads the same.
  expectMinified("<link type=\"text/CSS; x=&quot;a b&quot;\" href=a>",
                 "<link type='text/css;x=\"a b\"' href=a>");
  expectMinified("<link type=\"text/CSS; x=&eacute;\" href=a>",
                 "<link type=\"text/CSS; x=&eacute;\" href=a>");
  expectMinified("<form method=GET action='' enctype=application/x-www-form-urlencoded>", "<form>");
  expectMinified("<td colspan=1 rowspan=2>", "<td rowspan=2>");
  expectMinified("<p title=\"a &quot;b&quot;\">", "<p title='a \"b\"'>");
  expectMinified("<p title='a\"b'>", "<p title='a\"b'>");
  expectMinified("<p title=\"it's\">", "<p title=\"it's\">");
  expectMinified("<p class=a class=b>", "<p class=a>");
  expectMinified("<p class='' class=b>", "<p>");
  // A script's language names its type when there is no type attribute.
  expectMinified("<script language=vbscript>a  b</script>",
                 "<script language=vbscript>a  b</script>");
  expectMinified("<script language=JavaScript> x = 1 </script>", "<script>x=1</script>");
}

TEST(HtmlMinify, EmbeddedContent) {
  expectMinified("<p style='color: red ; '>", "<p style=@color:red>");
  expectMinified("<p style=' '>", "<p>");
  expectMinified("<button onclick='javascript:f( 1 );'>", "<button onclick=f(1);>");
  // The label goes however it is written, every one of them, but not when something names it.
  expectMinified("<a onclick='javascript : f( 2 )'>", "<a onclick=f(2)>");
  expectMinified("<a onclick='/* c */ JavaScript:javascript: f()'>", "<a onclick=f()>");
  expectMinified("<a onclick='javascript: for(;;) { break javascript }'>",
                 "<a onclick=\"javascript:for(;;){break javascript}\">");
  expectMinified("<style> p { } </style>", "<style>p{}</style>");
  expectMinified("<style type=text/css media=all> p { } </style>", "<style>p{}</style>");
  expectMinified("<script> x = 1 </script>", "<script>x=1</script>");
  // The type goes as the default, and its content goes to the JavaScript minifier.
  expectMinified("<script type=text/javascript> x = 1 </script>", "<script>x=1</script>");
  expectMinified("<script type=application/x-javascript> x = 1 </script>",
                 "<script type=application/x-javascript>x=1</script>");
  expectMinified("<script type=module> x = 1 </script>", "<script type=module> x = 1 </script>");
  expectMinified("<style type='text/css; x=1'> p { } </style>",
                 "<style type='text/css; x=1'> p { } </style>");
  expectMinified("<iframe> <p> a </p> </iframe>", "<iframe><p>a</iframe>");
  // References in values are decoded before minifying and escaped again.
  expectMinified("<p style=\"font-family:&quot;A B&quot;; color:red\">",
                 "<p style='@font-family:\"AB\";color:red'>");
  expectMinified("<a onclick=\"a &amp;&amp; b()\">", "<a onclick=a&&b()>");
  expectMinified("<svg><text>  a  </text></svg> x", "<svg><text>  a  </text></svg> x");
}

// Attribute values with character references: the minifiers get the value as the browser
// reads it, and it is written back with references where it needs them.
TEST(HtmlMinify, AttributeReferences) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Every name of the table is decoded; a '&' goes back as "&amp;" only where it would
      // start a reference.
      {"<a onclick=\"a &amp;&amp; b()\">", "<a onclick=a&&b()>"},
      {"<p style=\"content: '&lbrace;&amp;copy;&amp;x'\">", "<p style=\"@content:'{&amp;copy;&x'\">"},
      {"<p style='content: \"&amp;amp\"'>", "<p style='@content:\"&amp;amp\"'>"},
      // A legacy name before a letter, a digit or '=' is text in a value.
      {"<a onclick=\"x &copy=1\">", "<a onclick=\"x&copy=1\">"},
      {"<a onclick=\"x=&copy\">", "<a onclick=\"x=&#169;\">"},
      {"<a onclick=\"x=&amp;copy\">", "<a onclick=\"x=&amp;copy\">"},
      // Names match byte for byte: "&Quot;" is text.
      {"<p style=\"content: '&Quot;&amp;quot;'\">", "<p style=\"@content:'&Quot;&amp;quot;'\">"},
      // Decoded non-ASCII characters go back as references (the page's encoding is not
      // known); a value that also holds raw non-ASCII bytes, or a reference to a control
      // character, stays as written.
      {"<p style=\"content: '&eacute;&#x1F600;'\">", "<p style=\"@content:'&#233;&#128512;'\">"},
      {"<p style=\"content: '\xC3\xA9 &eacute;'\">", "<p style=\"content: '\xC3\xA9 &eacute;'\">"},
      {"<p style=\"content: '\xC3\xA9 &amp;'\">", "<p style=\"@content:'\xC3\xA9&'\">"},
      {"<p style=\"content: '&#13;'\">", "<p style=\"content: '&#13;'\">"},
      // Quote references: only the exact names count, and the quote is chosen by what the
      // value holds.
      {"<p title='&Quot;x\"'>", "<p title='&Quot;x\"'>"},
      {"<p title='&QUOT;x'>", "<p title='\"x'>"},
      {"<p title=\"&APOS;'\">", "<p title=\"&APOS;'\">"},
      // Lower-casing a value leaves the names of references alone.
      {"<p lang=\"EN&Eacute;\" dir=\"&NewLine;LTR\">", "<p lang=en&Eacute; dir=&NewLine;ltr>"},
      // Media types and viewport values with references stay as written.
      {"<meta name=viewport content=\"a=&not b\">", "<meta name=viewport content=\"a=&not b\">"},
  };
  for (auto [in, want] : cases) expectMinified(in, want);
  expectMinified("<svg><text>  a  </text></svg> x", "<svg><text>  a  </text></svg> x");
}

// What browsers read from a document stays as they read it: each row was a fault once.
TEST(HtmlMinify, WhatBrowsersReadStays) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Handlers are the attributes browsers know as handlers on that element; any other
      // attribute that starts with "on" keeps its bytes.
      {"<p onclick=' f( 1 ) ' onmousewheel=' g( 2 ) '>",
       "<p onclick=f(1) onmousewheel=' g( 2 ) '>"},
      {"<x-a onfoo='Hello,  world !' online=' a  b ' onchange-text='x , y'>",
       "<x-a onfoo='Hello,  world !' online=' a  b ' onchange-text='x , y'>"},
      {"<div onhashchange=' a ( ) '>", "<div onhashchange=' a ( ) '>"},
      {"<body onhashchange=' a ( ) '>x", "<body onhashchange=a()>x"},
      // Template content keeps the spaces at its edges, and the text after the template goes
      // on as if it were not there.
      {"<div><template> <b>a</b> </template></div>", "<div><template> <b>a</b> </template></div>"},
      {"<div><template><p>a</p></template> x</div>", "<div><template><p>a</template>x</div>"},
      {"<p><span>a</span><template>x</template> b", "<p><span>a</span><template>x</template> b"},
      {"<p>a <template>x</template> b", "<p>a <template>x</template>b"},
      // A title in a body is hidden: the spaces on both sides of it meet.
      {"<p>a <title>t</title> b", "<p>a <title>t</title> b"},
      // A blank between two viewport properties separates them.
      {"<meta name=viewport content='width=device-width initial-scale=2.0'>",
       "<meta name=viewport content=\"width=device-width initial-scale=2\">"},
      {"<meta name=viewport content='width = 500 ,  user-scalable = no'>",
       "<meta name=viewport content=\"width=500,user-scalable=no\">"},
      // Only classic scripts and CSS style sheets go to a minifier; a data block, a module and
      // a sheet of another type keep their bytes, and their type keeps its blanks.
      {"<script type='application/javascript; charset=utf-8'> a  b </script>",
       "<script type='application/javascript; charset=utf-8'> a  b </script>"},
      {"<script type=text/html> <b> x </b> </script>",
       "<script type=text/html> <b> x </b> </script>"},
      {"<script type=' APPLICATION/JAVASCRIPT '> x = 1 </script>", "<script>x=1</script>"},
      {"<style type=' text/css'> p { } </style>", "<style type=' text/css'> p { } </style>"},
      {"<style type=TEXT/CSS> p { } </style>", "<style>p{}</style>"},
      // Data URIs are read as the browser reads them: references decoded, line breaks
      // dropped, the content ending at a '#'.
      {"<a href='data:text/plain,a&amp;b'>", "<a href=data:,a%26b>"},
      {"<a href='data:text/plain,a\nb #top'>", "<a href=data:,ab%20#top>"},
      {"<a href='data:text/plain,caf%C3%A9'>", "<a href=data:text/plain,caf%C3%A9>"},
  };
  for (auto [in, want] : cases) expectMinified(in, want);
}

TEST(HtmlMinify, Errors) {
  // A nested minifier's failure ends the run with it.
  Err err;
  minifyString("<p style='fail'>", DefaultMinifier, &err);
  EXPECT_EQ(err.Message(), "css failed");
  minifyString("<style>fail</style>", DefaultMinifier, &err);
  EXPECT_EQ(err.Message(), "css failed");
  // A NUL inside an svg element is the lexer's positioned error.
  minifyString(std::string_view("<svg>\0</svg>", 12), DefaultMinifier, &err);
  EXPECT_EQ(err.Code(), lexkit::ErrorCode::NullCharacter);
  EXPECT_NE(err.Message().find("unexpected null character"), std::string::npos);
}

// Nested runs stop at a fixed depth: deeper content is written as it is.
TEST(HtmlMinify, NestingIsBounded) {
  std::string in;
  for (int i = 0; i < 40; i++) in += "<iframe>  ";
  std::string got = minifyString(in);
  std::string want;
  for (int i = 0; i < kMaxDepth; i++) want += "<iframe>";
  want += "  ";
  for (int i = kMaxDepth; i < 40; i++) want += "<iframe>  ";
  EXPECT_EQ(got, want);
  const Minifier keep = with(&Minifier::KeepConditionalComments);
  std::string cc;
  for (int i = 0; i < 40; i++) cc += "<!--[if IE]> <b> x </b> ";
  for (int i = 0; i < 40; i++) cc += "<![endif]-->";
  EXPECT_FALSE(minifyString(cc, keep).empty());
}

}  // namespace
}  // namespace squeeze::html
