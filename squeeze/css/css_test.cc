#include "squeeze/css/css.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "squeeze/css/table.h"
#include "squeeze/registry/registry.h"

namespace squeeze::css {
namespace {

using lexkit::Err;
using lexkit::Span;

// Minifies `in` scanned in place, with one spare byte after it that must be put back.
std::string minifyString(std::string_view in, bool isInline = false, Err* err = nullptr,
                         const Minifier& o = DefaultMinifier) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('#');
  lexkit::buffer::Writer w(in.size());
  minify::Params params;
  if (isInline) params["inline"] = "1";
  const minify::M m = NewRegistry();
  Err e = o.Minify(m, w, Span::Prefix(buf, in.size()), isInline ? &params : nullptr);
  EXPECT_EQ(buf.back(), '#') << "the sentinel's byte was not put back";
  if (err) {
    *err = e;
  } else {
    EXPECT_FALSE(e) << e.Message();
  }
  return std::string(w.Bytes().view());
}

void expectMinified(std::string_view in, std::string_view want) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  std::string got = minifyString(in);
  EXPECT_EQ(got, want);
  EXPECT_EQ(minifyString(got), got) << "minifying again changes nothing";
}

void expectInline(std::string_view in, std::string_view want) {
  SCOPED_TRACE(std::string("inline: «") + std::string(in) + "»");
  std::string got = minifyString(in, true);
  EXPECT_EQ(got, want);
  EXPECT_EQ(minifyString(got, true), got) << "minifying again changes nothing";
}

// A declaration's value alone: "a{p:v}" minified, the value cut out.
void expectValue(std::string_view property, std::string_view in, std::string_view want) {
  expectMinified("a{" + std::string(property) + ":" + std::string(in) + "}",
                 "a{" + std::string(property) + ":" + std::string(want) + "}");
}

TEST(CssMinify, Structure) {
  expectMinified("a { color : red ; }", "a{color:red}");
  expectMinified("a{}", "a{}");
  expectMinified("a , b{x:y}", "a,b{x:y}");
  expectMinified("a{b:c;;d:e;}", "a{b:c;d:e}");
  expectMinified("@media screen { a { b : c } }", "@media screen{a{b:c}}");
  expectMinified("@media (min-width: 100px) and (max-width : 200px){a{b:c}}",
                 "@media(min-width:100px) and (max-width:200px){a{b:c}}");
  expectMinified("@charset \"utf-8\";\na{b:c}", "@charset \"utf-8\";a{b:c}");
  expectMinified("@font-face { font-family : x ; src : url( a.woff ) }",
                 "@font-face{font-family:x;src:url(a.woff)}");
  // Descriptors are no properties: "bold" stays; values are shortened all the same.
  expectMinified(
      "@font-face{font-weight:bold;font-family:'A B';src:url('a.woff')}a{font-weight:bold}",
      "@font-face{font-weight:bold;font-family:A B;src:url(a.woff)}a{font-weight:700}");
  expectMinified("@-webkit-keyframes x { from { a : b } 50% { a : c } }",
                 "@-webkit-keyframes x{from{a:b}50%{a:c}}");
  expectMinified("a{color:red;}\n\n/* note */\nb{color:blue}", "a{color:red}b{color:blue}");
  expectMinified("<!-- a{b:c} -->", "<!--a{b:c}-->");
}

TEST(CssMinify, Comments) {
  expectMinified("/*! Licence  text */a{}", "/*!Licence text*/a{}");
  expectMinified("/*!\n * Bootstrap\n *\n */\na{}", "/*!* Bootstrap\n**/a{}");
  expectMinified("/* note */a{}", "a{}");
  expectMinified("/*!*/a{}", "a{}");
  expectMinified("a{/*! inside */b:c}", "a{b:c}");
}

TEST(CssMinify, Selectors) {
  expectMinified("DIV.Foo:HOVER{}", "DIV.Foo:hover{}");
  expectMinified("a::BEFORE , A:NOT(.B){}", "a:before,A:not(.B){}");
  expectMinified("a::after,a::first-line,a::first-letter,a::marker,a::placeholder{}",
                 "a:after,a:first-line,a:first-letter,a::marker,a::placeholder{}");
  expectMinified("input[type='text']{}", "input[type=text]{}");
  expectMinified("a[title='two words']{}", "a[title='two words']{}");
  expectMinified("a[x='y' i]{}", "a[x=y i]{}");
  expectMinified("a[x=\"y\"I]{}", "a[x=y I]{}");
  expectMinified("a[x=i]{}", "a[x=i]{}");
  expectMinified("a[x='1']{}", "a[x='1']{}");
  expectMinified("a > b ~ c + d  e{}", "a>b~c+d e{}");
  // Case-sensitive names keep their case: SVG elements, namespace prefixes, the arguments of
  // ::part() and :state().
  expectMinified("svg clipPath,foreignObject{}", "svg clipPath,foreignObject{}");
  expectMinified("SVG|Rect{}", "SVG|Rect{}");
  expectMinified("::part(Label):state(Open)::highlight(Mark){}",
                 "::part(Label):state(Open)::highlight(Mark){}");
  // A comment between two selector tokens is no combinator: "p/**/b" is no selector (the
  // browser drops the rule), so the tokens must neither merge ("pb") nor gain a space ("p b").
  expectMinified("p/**/b{x:y}", "p/**/b{x:y}");
  // Inside brackets the blanks go, except between two tokens that would merge: "[a b]" is no
  // selector and "[ab]" one.
  expectMinified("[ a = b ]{x:y}", "[a=b]{x:y}");
  expectMinified("[a b]{x:y}", "[a b]{x:y}");
  expectMinified("[N url({)}{", "[N url({)}{");
  // A backslash that escapes nothing keeps the line break after it, even as a name.
  expectMinified("{\\\n:url(}}i", "{\\\n:url(}}i");
  // A "/" and a "*" never meet where blanks went: "/*" would open a comment.
  expectMinified("c[t / *x]{a:b}", "c[t/ *x]{a:b}");
  expectMinified("a{b:c / *d}", "a{b:c/ *d}");
  expectMinified("a{b:calc(1 / *2)}", "a{b:calc(1/ *2)}");
  expectMinified("a{--x: / *d}", "a{--x:/ *d}");
  expectMinified(".a/* x */b,#c/**/d{x:y}", ".a/**/b,#c/**/d{x:y}");
  expectMinified("a/**/.b,a/**/:hover,a /**/ b{x:y}", "a.b,a:hover,a b{x:y}");
}

TEST(CssMinify, AtRules) {
  expectMinified("@import url(a.css);a{}", "@import \"a.css\";a{}");
  expectMinified("@import url('a.css');", "@import 'a.css'");
  expectMinified("@import url( 'a.css' ) screen;", "@import url( 'a.css' ) screen");
  expectMinified("@import url( 'a.css' );", "@import 'a.css'");
  expectMinified("@import 'a.css' print;", "@import 'a.css' print");
  expectMinified("@import url(a\\);", "@import url(a\\);");  // the escape takes ")" and ";"
  expectMinified("@IMPORT 'a';", "@import 'a'");
  expectMinified("@page :first { margin : 1in }", "@page:first{margin:1in}");
  expectMinified("@supports (display: grid) and (not (display: inline-grid)){a{b:c}}",
                 "@supports(display:grid) and (not (display:inline-grid)){a{b:c}}");
}

// Blocks of at-rules the parser does not know, and rule-list at-rules it reads as @media: the
// space between two tokens stays.
TEST(CssMinify, AtRuleBlocksKeepTheirSpaces) {
  expectMinified("@container (min-width:40em){.a .b{margin:0 1px}}",
                 "@container(min-width:40em){.a .b{margin:0 1px}}");
  expectMinified("@layer base { .a .b { margin : 0 1px } }", "@layer base{.a .b{margin:0 1px}}");
  expectMinified("@scope (.a :hover) to (.b) { .c .d { x : y } }",
                 "@scope(.a :hover) to (.b){.c .d{x:y}}");
  expectMinified("@starting-style { .a .b { opacity : 0 } }", "@starting-style{.a .b{opacity:0}}");
  expectMinified("@foo { .a .b { margin : 0 1px } }", "@foo{.a .b {margin : 0 1px}}");
  expectMinified("@property --x { syntax : '<length>' ; inherits : false ; initial-value : 0px }",
                 "@property --x{syntax : '<length>';inherits : false;initial-value : 0px}");
}

// Nested style rules come out as rules and keep their descendant spaces.
TEST(CssMinify, NestedRules) {
  expectMinified(".card { color : red ; & p { margin : 0px } }", ".card{color:red;& p{margin:0}}");
  expectMinified(".a { & :is( h1 ) { x : y } }", ".a{& :is(h1){x:y}}");
  expectMinified(".a{:hover > &{x:y}}", ".a{:hover>&{x:y}}");
  expectMinified(".a{b:hover :focus{x:y}}", ".a{b:hover :focus{x:y}}");
  expectMinified(".a{@media (min-width:1px){color:red;& b{c:d}}}",
                 ".a{@media(min-width:1px){color:red;& b{c:d}}}");
}

TEST(CssMinify, Declarations) {
  expectMinified("p{color:red !important}", "p{color:red!important}");
  expectMinified("p{color:red ! important}", "p{color:red!important}");
  expectMinified("p{margin:0px 0px}", "p{margin:0}");
  expectMinified("p{color:rgb(255,0,0)}", "p{color:red}");
  expectMinified("p{width:calc(100% - 10px)}", "p{width:calc(100% - 10px)}");
  expectMinified("p{filter:progid:DXImageTransform.Microsoft.Alpha(Opacity=80)}",
                 "p{filter:alpha(opacity=80)}");
  expectMinified("a{color:}", "a{color:}");
  // What the browser drops is still written: hacks, other engines' rules, and every
  // fallback but the last, which other browsers take.
  expectMinified("a{*zoom:1;_height:1px}", "a{*zoom:1;_height:1px}");
  expectMinified("a{display:-webkit-box;display:-ms-flexbox;display:flex}",
                 "a{display:-webkit-box;display:-ms-flexbox;display:flex}");
  expectMinified("a{width:100px;width:calc(100% - 10px)}",
                 "a{width:100px;width:calc(100% - 10px)}");
  expectMinified("a{background:#FFF;background:rgba(255,255,255,.5)}",
                 "a{background:#fff;background:#ffffff80}");
  expectMinified("::-moz-selection{color:red}::selection{color:red}",
                 "::-moz-selection{color:red}::selection{color:red}");
  expectMinified("a:-ms-input-placeholder{color:red}@-moz-document url-prefix(){a{b:c}}",
                 "a:-ms-input-placeholder{color:red}@-moz-document url-prefix(){a{b:c}}");
  expectMinified("a{COLOR:BLACK}", "a{color:#000}");
  expectMinified("a{grid-area:1/2/3/4}", "a{grid-area:1/2/3/4}");
  expectMinified("a{transition:opacity .15s linear,transform 0.3s}",
                 "a{transition:opacity .15s linear,transform .3s}");
}

// Custom properties are written as they came, without the whitespace around the value.
TEST(CssMinify, CustomProperties) {
  expectMinified("p{--x: 1px ;}", "p{--x:1px}");
  expectMinified("p{--x:  1px   2px  }", "p{--x:1px   2px}");
  expectMinified("p{--x: ;--y:;}", "p{--x: ;--y:}");
  expectMinified("p{--x:{a:b}}", "p{--x:{a:b}}");
  expectMinified("p{--x:a\\ ;y:z}", "p{--x:a\\ ;y:z}");
  expectMinified("p{--00-l:30%;x:var(--00-l)}", "p{--00-l:30%;x:var(--00-l)}");
}

TEST(CssMinify, BrokenInput) {
  expectMinified("p{x y;z:1}", "p{x y;z:1}");
  expectMinified("p{colo/**/r:red}", "p{colo r:red}");
  expectMinified("p{--x y:red}", "p{--x y:red}");
  Err err;
  minifyString("a{b:c}d", false, &err);
  EXPECT_EQ(err.Code(), lexkit::ErrorCode::UnclosedSelector);
  EXPECT_NE(err.Message().find("unexpected ending in qualified rule, expected left brace token"),
            std::string::npos);
  // A backslash that escapes nothing stands before a newline and keeps one: before a space or
  // anything else it would escape it.
  expectMinified("a{b:c \\\n d}", "a{b:c \\\n d}");
  expectMinified("a{\\\nb:c}", "a{\\\n b:c}");
  expectMinified("a{b:\\\nc}", "a{b:\\\n c}");
  expectMinified("@media x \\\n{a{b:c}}", "@media x \\\n{a{b:c}}");
  expectMinified("a \\\n{b:c}", "a \\\n{b:c}");
  expectMinified("a[x=\\\ny]{}", "a[x=\\\ny]{}");
  expectMinified("@foo{a \\\n}", "@foo{a \\\n}");
  // An unclosed block is closed.
  expectMinified("a{b:c", "a{b:c");
  // A number right after another token does not run into it once shortened: "1.5em" would be
  // one dimension, ".0px" a valid width, "x1" a name.
  expectMinified("a{b:1.0.5em}", "a{b:1 .5em}");
  expectMinified("a{b:0.0.0}", "a{b:0 0}");
  expectMinified("a{width:..0px}", "a{width:..0px}");
  expectMinified("a{width:.-0px}", "a{width:.-0px}");
  expectMinified("a{b:x+1}", "a{b:x+1}");
  expectMinified("a{b:1px+2px}", "a{b:1px+2px}");
  expectMinified("a{b:x+1.50}", "a{b:x+1.50}");
}

TEST(CssMinify, Inline) {
  expectInline("color: red ; margin: 0px", "color:red;margin:0");
  expectInline("color:red;/* x */margin:0", "color:red;margin:0");
  expectInline("color: red }", "color:red;}");
  expectInline("font-family: 'Arial' ; background : url( 'a.png' )",
               "font-family:Arial;background:url(a.png)");
}

TEST(CssValues, Numbers) {
  expectValue("width", "0px", "0");
  expectValue("width", "0.0em", "0");
  expectValue("width", "+0PX", "0");
  expectValue("width", "1.50PX", "1.5px");
  expectValue("width", "-0.5em", "-.5em");
  expectValue("width", "10.0%", "10%");
  expectValue("width", "0%", "0%");
  expectValue("transition-duration", "0s", "0s");
  expectValue("grid-template-columns", "0fr", "0fr");
  expectValue("flex", "1 1 0px", "1 1 0px");
  expectValue("-ms-flex", "1 1 0px", "1 1 0px");
  expectValue("tab-size", "0px", "0px");
  expectValue("border-image-width", "0px", "0px");
  expectValue("z-index", "010", "010");
  expectValue("opacity", "0.50", ".5");
  expectValue("line-height", "1.0", "1");
  expectValue("width", "1e3px", "1e3px");
  expectValue("width", "0.0001px", "1e-4px");
  // Plain integers never get an exponent: order and the grid lines reject 2e3.
  expectValue("order", "2000", "2000");
  expectValue("grid-row-start", "12000", "12000");
  expectValue("width", "1000px", "1000px");
  expectValue("column-count", "00300", "300");
  // Angles keep their unit: "rotate:0" is rejected.
  expectValue("rotate", "0deg", "0deg");
  expectValue("font-style", "oblique 0deg", "oblique 0deg");
  expectValue("rotate", "0turn", "0turn");
  expectValue("width", "1\\9", "1\\9");
  expectValue("width", "0\\9", "0\\9");
}

TEST(CssValues, Colors) {
  expectValue("color", "black", "#000");
  expectValue("color", "BLACK", "#000");
  expectValue("color", "darkblue", "#00008b");
  expectValue("color", "red", "red");
  expectValue("color", "transparent", "#0000");
  expectValue("color", "#FFFFFF", "#fff");
  expectValue("color", "#ff0000", "red");
  expectValue("color", "#F00", "red");
  expectValue("color", "#000080", "navy");
  expectValue("color", "#aabbccdd", "#abcd");
  expectValue("color", "#aabbccff", "#abc");
  expectValue("color", "#00000000", "#0000");
  expectValue("color", "#12345600", "#12345600");  // transparent, but not black
  expectValue("color", "#123456", "#123456");
  expectValue("border-color", "white black", "#fff #000");
  // Names stay names where they are names.
  expectValue("font-family", "Black, White", "Black,White");
  expectValue("font", "12px black", "12px black");
  expectValue("animation", "white 1s", "white 1s");
  expectValue("animation-name", "red, black", "red,black");
  expectValue("grid-area", "black", "black");
  expectValue("counter-reset", "white 2", "white 2");
  expectValue("list-style-type", "black", "black");
  expectValue("transition", "black 1s, color 2s", "black 1s,color 2s");
  expectValue("transition-property", "white", "white");
  expectValue("will-change", "black", "black");
  expectValue("view-transition-class", "white black", "white black");
}

TEST(CssValues, ColorFunctions) {
  expectValue("color", "rgb(255,0,0)", "red");
  expectValue("color", "rgb(100%,0%,0%)", "red");
  expectValue("color", "rgb(0,0,0)", "#000");
  expectValue("color", "rgba(0,0,0,0)", "#0000");
  expectValue("color", "rgba(255,0,0,0)", "#f000");
  expectValue("color", "rgba(1,2,3,0.001)", "#01020300");
  expectValue("color", "rgba(255,255,255,.5)", "#ffffff80");
  expectValue("color", "rgb(1 2 3 / 50%)", "#01020380");
  expectValue("color", "rgba(1,2,3,1)", "#010203");
  expectValue("color", "rgba(17,34,51,.6)", "#1239");
  expectValue("color", "rgba(17,34,51,0.4)", "#1236");
  expectValue("color", "hsl(0,100%,50%)", "red");
  expectValue("color", "hsla(120,100%,25%,1)", "green");
  expectValue("color", "hsl(-400,100%,50%)", "#f0a");
  expectValue("color", "hsl(680,100%,50%)", "#f0a");
  expectValue("color", "hsl(120deg,100%,50%)", "hsl(120deg,100%,50%)");
  expectValue("color", "RGB(1,2,3)", "RGB(1,2,3)");
  expectValue("color", "rgb(300,-5,0)", "red");
  // Channels that are not integers round to the nearest, halves up, as the browser does.
  expectValue("color", "rgb(127.5,0,0)", "maroon");
  expectValue("color", "rgb(254.5,0.5,1.5)", "#ff0102");
  expectValue("color", "rgb(1e2,0,0)", "#640000");
  // What the browser rejects is written as it came: kinds or separators mixed.
  expectValue("color", "rgb(100%,0,0)", "rgb(100%,0,0)");
  expectValue("color", "rgb(1, 2 3)", "rgb(1,2 3)");
  expectValue("color", "rgb(100%,0,0.50)", "rgb(100%,0,.5)");
  expectValue("color", "rgb(1,2,3/.5)", "rgb(1,2,3/.5)");
  expectValue("color", "rgb( 1,2,3 )", "rgb( 1,2,3 )");
  expectValue("color", "rgb(1,2)", "rgb(1,2)");
  expectValue("background", "rgba(0,0,0,.5) url(a.png)", "#00000080 url(a.png)");
  // Inside other functions: numbers and colours shortened, units kept ("0px" is no "0" in
  // calc()), nested colour functions too.
  expectValue("background-image", "linear-gradient(rgba(0,0,0,0.50),#FFFFFF 50.0%,white)",
              "linear-gradient(#00000080,#fff 50%,white)");
  expectValue("width", "calc(0px + 1.50em)", "calc(0px + 1.5em)");
  expectValue("transition-timing-function", "cubic-bezier(0.215, 0.610, 0.355, 1.000)",
              "cubic-bezier(.215,.61,.355,1)");
  expectValue("transform", "translate(0.5px) rotate(45.0deg)", "translate(.5px)rotate(45deg)");
  expectValue("box-shadow", "0 0 0 1px rgba(var(--x), 0.5)", "0 0 0 1px rgba(var(--x),.5)");
  expectValue("width", "calc(var(--a) * 0.50)", "calc(var(--a) * .5)");
  Minifier css2;
  css2.KeepCSS2 = true;
  EXPECT_EQ(minifyString("a{color:rgba(1,2,3,0.50)}", false, nullptr, css2),
            "a{color:rgba(1,2,3,.5)}");
  EXPECT_EQ(minifyString("a{color:rgba(1,2,3,1)}", false, nullptr, css2), "a{color:#010203}");
  EXPECT_EQ(minifyString("a{color:transparent;width:0.0001px}", false, nullptr, css2),
            "a{color:transparent;width:.0001px}");
}

TEST(CssValues, StringsAndURLs) {
  expectValue("content", "'a\\\nb'", "'ab'");
  expectValue("content", "'a\\\r\nb\\\nc'", "'abc'");
  expectValue("content", "'a\\\\'", "'a\\\\'");
  expectValue("background", "url('img/bg.png')", "url(img/bg.png)");
  expectValue("background", "url(\"a b.png\")", "url(\"a b.png\")");
  expectValue("background", "URL(a.png)", "url(a.png)");
  expectValue("background", "url(  )", "url(  )");  // ten bytes or fewer stay
  expectValue("background-image", "url(      )", "url()");
  expectValue("background-image", "url( 'a\\'b.png' )", "url(a\\'b.png)");
  expectValue("background-image", "url('a)b.png')", "url('a)b.png')");
  expectValue("background-image", "u\\rl( a.png )", "url(a.png)");
  expectValue("background-image", "url(data:text/plain;charset=US-ASCII,Hello%20World)",
              "url(data:,Hello%20World)");
  expectValue("background-image", "url(data:text/css,a%20%7B%20color%20%3A%20red%20%7D)",
              "url(data:text/css;base64,YXtjb2xvcjpyZWR9)");
  // A data URI that would come out longer stays as it was.
  expectValue("background-image",
              "url(\"data:image/svg+xml,%3csvg xmlns='http://www.w3.org/2000/svg'/%3e\")",
              "url(\"data:image/svg+xml,%3csvg xmlns='http://www.w3.org/2000/svg'/%3e\")");
  // url( at the end of the input keeps its last byte.
  EXPECT_EQ(minifyString("a{b:url(abcdefghij"), "a{b:url(abcdefghij");
  // Nor does a "}" land in a string or URL that the end cut.
  EXPECT_EQ(minifyString("a{content:'x"), "a{content:'x");
  EXPECT_EQ(minifyString("@media x{a{b:url(c"), "@media x{a{b:url(c");
  expectValue("src", "local('Arial')", "local(Arial)");
  expectValue("src", "local('Arial Black')", "local(Arial Black)");
  expectValue("src", "local(\"Foo-Bold.ttc\")", "local(\"Foo-Bold.ttc\")");
  expectValue("src", "local('.SFNS')", "local('.SFNS')");
  expectValue("src", "local('serif')", "local('serif')");
}

TEST(CssProperties, FourSides) {
  expectValue("margin", "0 0 0 0", "0");
  expectValue("margin", "1px 2px 1px 2px", "1px 2px");
  expectValue("margin", "1px 2px 3px 2px", "1px 2px 3px");
  expectValue("margin", "1px 2px 1px", "1px 2px");
  expectValue("margin", "1px 1px 2px", "1px 1px 2px");
  expectValue("padding", "1px 1px", "1px");
  expectValue("border-width", "0px 1px 0 1px", "0 1px");
}

TEST(CssProperties, BordersAndShadows) {
  expectValue("border", "1px solid currentcolor", "1px solid");
  expectValue("border", "none", "none");
  expectValue("border", "0 none", "0");
  expectValue("border-top", "medium none currentcolor", "none");
  expectValue("outline", "medium none", "none");
  expectValue("outline", "0", "0");
  expectValue("box-shadow", "0 0 0 0", "0 0");
  expectValue("box-shadow", "0 0 1px 0", "0 0 1px 0");
}

// Every keyword pair in both orders, alone and with offsets: a keyword's axis is the one it
// names ("center right" is x right, y center), a length's the one its place gives (x first).
// What the browser rejects stays as it came; so does an offset from right or bottom, which
// computes to calc(100% - offset). tests/css_oracle/positions.css holds the same rows.
struct PositionCase {
  const char* in;
  const char* want;
};
constexpr PositionCase kPositions[] = {
    // one value
    {"left", "0%"},
    {"center", "50%"},
    {"right", "100%"},
    {"top", "top"},
    {"bottom", "bottom"},
    {"10px", "10px"},
    {"0", "0"},
    // two keywords, both orders
    {"left left", "left left"},
    {"left center", "0%"},
    {"left right", "left right"},
    {"left top", "0% 0%"},
    {"left bottom", "0% 100%"},
    {"center left", "0%"},
    {"center center", "50%"},
    {"center right", "100%"},
    {"center top", "top"},
    {"center bottom", "bottom"},
    {"right left", "right left"},
    {"right center", "100%"},
    {"right right", "right right"},
    {"right top", "100% 0%"},
    {"right bottom", "100% 100%"},
    {"top left", "0% 0%"},
    {"top center", "top"},
    {"top right", "100% 0%"},
    {"top top", "top top"},
    {"top bottom", "top bottom"},
    {"bottom left", "0% 100%"},
    {"bottom center", "bottom"},
    {"bottom right", "100% 100%"},
    {"bottom top", "bottom top"},
    {"bottom bottom", "bottom bottom"},
    // a keyword and a length: x first, y second
    {"left 10px", "0% 10px"},
    {"10px left", "10px left"},
    {"center 10px", "50% 10px"},
    {"10px center", "10px"},
    {"right 10px", "100% 10px"},
    {"10px right", "10px right"},
    {"top 10px", "top 10px"},
    {"10px top", "10px 0%"},
    {"bottom 10px", "bottom 10px"},
    {"10px bottom", "10px 100%"},
    {"10px 20px", "10px 20px"},
    {"10px 50%", "10px"},
    {"50% 0%", "top"},
    {"50% 100%", "bottom"},
    {"0 0", "0 0"},
    {"0% 0%", "0% 0%"},
    // three values: an offset after either keyword, both orders
    {"left 10px top", "10px 0%"},
    {"top left 10px", "10px 0%"},
    {"left top 10px", "0% 10px"},
    {"top 10px left", "0% 10px"},
    {"right 10px top", "right 10px top"},
    {"top right 10px", "right 10px top"},
    {"right top 10px", "100% 10px"},
    {"top 10px right", "100% 10px"},
    {"left 10px bottom", "10px 100%"},
    {"bottom left 10px", "10px 100%"},
    {"left bottom 10px", "left bottom 10px"},
    {"bottom 10px left", "left bottom 10px"},
    {"right 10px bottom", "right 10px bottom"},
    {"bottom right 10px", "right 10px bottom"},
    {"right bottom 10px", "right bottom 10px"},
    {"bottom 10px right", "right bottom 10px"},
    {"center right 10px", "right 10px center"},
    {"right 10px center", "right 10px center"},
    {"center left 10px", "10px"},
    {"left 10px center", "10px"},
    {"center top 10px", "50% 10px"},
    {"top 10px center", "50% 10px"},
    {"center bottom 10px", "center bottom 10px"},
    {"bottom 10px center", "center bottom 10px"},
    {"right 0 top", "100% 0%"},
    {"right 0% top", "100% 0%"},
    {"left 0 top", "0 0%"},
    {"bottom 0 center", "bottom"},
    {"center bottom 5%", "center bottom 5%"},
    {"center 10px top", "center 10px top"},
    {"left 10px right", "left 10px right"},
    {"top 10px bottom", "top 10px bottom"},
    {"10px left top", "10px left top"},
    // four values
    {"right 10px bottom 20px", "right 10px bottom 20px"},
    {"bottom 20px right 10px", "right 10px bottom 20px"},
    {"left 10px top 20px", "10px 20px"},
    {"top 20px left 10px", "10px 20px"},
    {"right 10px top 20px", "right 10px top 20px"},
    {"top 20px right 10px", "right 10px top 20px"},
    {"left 10px bottom 20px", "left 10px bottom 20px"},
    {"bottom 20px left 10px", "left 10px bottom 20px"},
    {"right 0% bottom 0%", "100% 100%"},
    {"right 0 bottom 0", "100% 100%"},
    {"right 10px top 0%", "right 10px top"},
    {"right 10px top 0", "right 10px top 0"},
    {"left 0 top 10px", "0 10px"},
    {"left 10px top 0%", "10px 0%"},
    {"left 10px right 20px", "left 10px right 20px"},
    {"center 10px top 20px", "center 10px top 20px"},
    // math functions are lengths
    {"right calc(1em + 2px) center", "right calc(1em + 2px)center"},
    {"left calc(1em + 2px) top", "calc(1em + 2px) 0%"},
};

TEST(CssProperties, BackgroundPosition) {
  for (const PositionCase& c : kPositions) {
    expectValue("background-position", c.in, c.want);
    // The same in the shorthand, where the initial 0% 0% goes; nothing merges with ")" but a
    // number.
    const std::string want = std::string(c.want) == "0% 0%" ? ""
                             : (c.want[0] >= 'a' && c.want[0] <= 'z')
                                 ? std::string(c.want) + " "
                                 : " " + std::string(c.want) + " ";
    expectValue("background", "url(a.png) " + std::string(c.in) + " no-repeat",
                "url(a.png)" + want + "no-repeat");
  }
  // Keywords in another case are left as they came, and so is the whole position.
  expectValue("background-position", "TOP left", "TOP left");
  expectValue("background", "url(a.png) TOP left", "url(a.png)TOP left");
  expectValue("background", "url(a.png) Center RIGHT 10px / 50% auto",
              "url(a.png)Center RIGHT 10px/50%");
  // Each layer on its own.
  expectValue("background-position", "left top, center right, bottom 10px right, top",
              "0% 0%,100%,right bottom 10px,top");
  expectValue("background-position", "right 0 bottom 0, center, left 0 top 10px",
              "100% 100%,50%,0 10px");
}

TEST(CssProperties, Background) {
  expectValue("background", "none", "none");
  expectValue("background", "transparent", "none");
  expectValue("background", "url(a.png) 0% 0%", "url(a.png)");
  expectValue("background", "url(a.png) left top", "url(a.png)");
  // "0 0" computes to 0px 0px, which is not the initial 0% 0%.
  expectValue("background", "url(a.png) 0 0", "url(a.png) 0 0");
  expectValue("background", "url(a.png) repeat repeat", "url(a.png)");
  expectValue("background", "url(a.png) repeat", "url(a.png)");
  expectValue("background", "url(a.png) repeat no-repeat", "url(a.png)repeat-x");
  expectValue("background", "url(a.png) no-repeat repeat", "url(a.png)repeat-y");
  expectValue("background", "url(a.png) 0% 0% / auto", "url(a.png)");
  expectValue("background", "url(a.png) 0 0 / 50% auto", "url(a.png) 0 0/50%");
  expectValue("background", "url(a.png) padding-box border-box", "url(a.png)");
  expectValue("background", "url(a.png) border-box padding-box",
              "url(a.png)border-box padding-box");
  expectValue("background", "url(a.png) padding-box", "url(a.png)padding-box");
  expectValue("background", "#fff none repeat scroll 0% 0%", "#fff");
  // A position with offsets and a size other than auto stay whole.
  expectValue("background", "url(a.png) right 10px top no-repeat",
              "url(a.png)right 10px top no-repeat");
  expectValue("background", "url(a.png) center / auto 16px no-repeat",
              "url(a.png) 50%/auto 16px no-repeat");
  expectValue("background", "url(a.png) center/cover", "url(a.png) 50%/cover");
  // The size after "/" is no position: "50% 50%" is not "50%" (which is "50% auto").
  expectValue("background", "url(a.png) 0 0 / 50% 50%", "url(a.png) 0 0/50% 50%");
  expectValue("background", "url(a.png) center right / 10px 50%", "url(a.png) 100%/10px 50%");
  expectValue("background", "url(a.png) top left / calc(10px + 1em) auto",
              "url(a.png) 0% 0%/calc(10px + 1em)");
  // Each layer on its own: the first layer's padding-box is not the second's.
  expectValue("background", "url(a.png) padding-box, url(b.png) border-box",
              "url(a.png)padding-box,url(b.png)border-box");
  expectValue("background", "none, url(b.png) 0% 0%", "none,url(b.png)");
  expectValue("background-repeat", "repeat repeat", "repeat");
  expectValue("background-repeat", "no-repeat repeat", "repeat-y");
  expectValue("background-size", "50% auto", "50%");
  expectValue("background-size", "auto 50%", "auto 50%");
}

// A var(), env() or attr() may stand for any number of components: the value keeps its
// components as written, and only its tokens are shortened.
TEST(CssProperties, Substitutions) {
  struct {
    const char* property;
    const char* in;
    const char* want;
  } cases[] = {
      {"background-size", "var(--w) auto", "var(--w)auto"},
      {"background-size", "VAR(--w) auto", "VAR(--w)auto"},
      {"background-size", "attr(data-w px) auto", "attr(data-w px)auto"},
      {"background-size", "calc(var(--w) * 2) auto", "calc(var(--w) * 2)auto"},
      {"background-size", "if(style(--x:1):1px 2px;else:1px) auto",
       "if(style(--x:1):1px 2px;else:1px)auto"},
      {"background-size", "--double(1px) auto", "--double(1px) auto"},
      {"background-size", "v\\61r(--w) auto", "v\\61r(--w)auto"},
      {"margin", "var(--a) 1px var(--a)", "var(--a) 1px var(--a)"},
      {"margin", "var(--a) var(--a)", "var(--a)var(--a)"},
      {"padding", "env(safe-area-inset-top) 0px env(safe-area-inset-top) 0px",
       "env(safe-area-inset-top) 0 env(safe-area-inset-top) 0"},
      {"border-width", "var(--a) 0.50em var(--a) 0.50em", "var(--a) .5em var(--a) .5em"},
      {"background-position", "var(--x) center", "var(--x)center"},
      {"background-position", "center right, var(--p)", "center right,var(--p)"},
      {"background-repeat", "var(--r) repeat", "var(--r)repeat"},
      {"background", "var(--img) left top no-repeat #FFFFFF", "var(--img)left top no-repeat #fff"},
      {"background", "url(a.png) center / var(--s) auto", "url(a.png)center/var(--s)auto"},
      {"background", "transparent var(--img)", "#0000 var(--img)"},
      {"border", "var(--w) solid currentcolor", "var(--w)solid currentcolor"},
      {"border-top", "var(--b) none", "var(--b)none"},
      {"outline", "var(--o) medium none", "var(--o)medium none"},
      {"box-shadow", "0 0 0 var(--z)", "0 0 0 var(--z)"},
      {"font", "normal var(--size) 'Open Sans'", "normal var(--size)'Open Sans'"},
      {"font", "bold var(--size)/normal Arial", "bold var(--size)/normal Arial"},
      {"font-family", "var(--stack), 'Arial'", "var(--stack),'Arial'"},
  };
  for (const auto& c : cases) expectValue(c.property, c.in, c.want);
  // Without one the rules apply.
  expectValue("background-size", "calc(10px * 2) auto", "calc(10px * 2)");
  expectValue("margin", "calc(1px) 1px calc(1px)", "calc(1px) 1px");
  // A custom property's value is written as it came.
  expectMinified("a{--x:center right;--y:10px auto}", "a{--x:center right;--y:10px auto}");
}

TEST(CssProperties, Fonts) {
  expectValue("font", "normal normal bold 12px/normal Arial", "700 12px Arial");
  expectValue("font", "italic 400 12px/1.5 a,b", "italic 12px/1.5 a,b");
  expectValue("font", "12px 'Times New Roman'", "12px Times New Roman");
  expectValue("font", "12px 'serif', serif", "12px 'serif',serif");
  expectValue("font", "bold 1em/1.2 'Open Sans', 'Helvetica Neue', sans-serif",
              "700 1em/1.2 Open Sans,Helvetica Neue,sans-serif");
  expectValue("font-weight", "bold", "700");
  expectValue("font-weight", "normal", "400");
  expectValue("font-weight", "Bold", "Bold");
  // Family names keep their case and lose their quotes only when nothing else changes.
  expectValue("font-family", "'Arial'", "Arial");
  expectValue("font-family", "'My  Font'", "'My  Font'");
  expectValue("font-family", "'1st'", "'1st'");
  expectValue("font-family", "\"sans-serif\", 'Inherit', 'default', x",
              "\"sans-serif\",'Inherit','default',x");
  expectValue("font-family", "'Segoe UI', \"Noto Sans\"", "Segoe UI,Noto Sans");
  expectValue("-ms-filter", "'progid:DXImageTransform.Microsoft.Alpha(Opacity=80)'",
              "'alpha(opacity=80)'");
}

TEST(CssTables, ColorNames) {
  EXPECT_EQ(ShortenColorName(lexkit::css::Black), "#000");
  EXPECT_EQ(ShortenColorName(lexkit::css::White), "#fff");
  EXPECT_EQ(ShortenColorName(lexkit::css::Yellow), "#ff0");
  EXPECT_EQ(ShortenColorName(lexkit::css::Fuchsia), "#f0f");
  EXPECT_EQ(ShortenColorName(lexkit::css::Magenta), "#f0f");
  EXPECT_EQ(ShortenColorName(lexkit::css::Lightgoldenrodyellow), "#fafad2");
  EXPECT_EQ(ShortenColorName(lexkit::css::Lightslateblue), "");  // not a CSS colour
  EXPECT_EQ(ShortenColorHex("#f00"), "red");
  EXPECT_EQ(ShortenColorHex("#ffffff"), "");
  EXPECT_TRUE(optionalZeroDimension("px"));
  EXPECT_FALSE(optionalZeroDimension("deg"));
  EXPECT_FALSE(optionalZeroDimension("s"));
}

// Through the registry: a failed run hands back exactly the input.
TEST(CssMinify, RegistryHandsBackTheInputOnFailure) {
  const minify::M m = NewRegistry();
  minify::BytesResult r = m.Bytes("text/css", "A{COLOR:Red}b");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "A{COLOR:Red}b");
  r = m.Bytes("text/css; inline=1", "COLOR : Red");
  EXPECT_FALSE(r.err);
  EXPECT_EQ(std::string(r.out.begin(), r.out.end()), "color:Red");
  r = m.Bytes("text/css", "");
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace squeeze::css

namespace squeeze::css {
namespace {

// The segments of a mapped run as "token@offset" (see expectSegments in js_test.cc); the mapped
// run must write what Minify writes.
void expectSegments(std::string_view in, const std::vector<std::string>& want,
                    bool isInline = false) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('#');
  lexkit::buffer::Writer w;
  w.Append(reinterpret_cast<const uint8_t*>("x"), 1);  // offsets count from where w stood
  minify::Params params{{"inline", "1"}};
  minify::SegmentList list(in);
  Err e = DefaultMinifier.MinifyMapped(NewRegistry(), w, Span::Prefix(buf, in.size()),
                                       isInline ? &params : nullptr, list);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(buf.back(), '#') << "the sentinel's byte was not put back";
  const std::string out(w.Bytes().view().substr(1));
  EXPECT_EQ(out, minifyString(in, isInline));
  EXPECT_FALSE(list.early) << "a segment reached the sink before its output";
  EXPECT_EQ(list.Texts(out, " "), want);
}

// Every token written has a segment: one written as it came goes to its own first byte, a
// shortened or rewritten one to the token it came from, the punctuation the minifier writes
// to the input's own.
TEST(CssMinify, SourceMapSegments) {
  expectSegments("a , b { color : #FF0000 ; margin : 0px 0px }",
                 {"a@0", ",@2", "b@4", "{@6", "color@8", ":@14", "red@16", ";@24", "margin@26",
                  ":@33", "0@35", "}@43"});
  expectSegments("", {});
  // Keywords for numbers and a quoted family out of its quotes: a token per word.
  expectSegments("p{font-weight:bold;font-family:\"Open Sans\",serif}",
                 {"p@0", "{@1", "font-weight@2", ":@13", "700@14", ";@18", "font-family@19",
                  ":@30", "Open@31", "Sans@37", ",@42", "serif@43", "}@48"});
  expectSegments("p{background-position:left top}",
                 {"p@0", "{@1", "background-position@2", ":@21", "0%@22", "0%@27", "}@30"});
  // "top right" is x right, y top: written in the other order, each to its own.
  expectSegments("p{background-position:top right}",
                 {"p@0", "{@1", "background-position@2", ":@21", "100%@26", "0%@22", "}@31"});
  expectSegments("a{color:rgb(255,0,0);border:none}",
                 {"a@0", "{@1", "color@2", ":@7", "red@8", ";@20", "border@21", ":@27",
                  "none@28", "}@32"});
  expectSegments("a{b:c ! important}", {"a@0", "{@1", "b@2", ":@3", "c@4", "!@6", "important@8", "}@17"});
  // A custom property's value as it came: each of its tokens to its own.
  expectSegments("a{--x: 1px  solid}", {"a@0", "{@1", "--x@2", ":@5", "1px@7", "solid@12", "}@17"});
  expectSegments("/*!  x  */a{}", {"/*!x*/@0", "a@10", "{@11", "}@12"});
  expectSegments("a{* zoom : 1}", {"a@0", "{@1", "*@2", "zoom@4", ":@9", "1@11", "}@12"});
  expectSegments("[x=\"y\"]{}", {"[@0", "x@1", "=@2", "y@3", "]@6", "{@7", "}@8"});
  expectSegments("@import url(a.css);b{}", {"@import@0", "\"a.css\"@8", ";@18", "b@19", "{@20", "}@21"});
  expectSegments("@media ( min-width : 1px ) { a { b : c } }",
                 {"@media@0", "(@7", "min-width@9", ":@19", "1px@21", ")@25", "{@27", "a@29",
                  "{@31", "b@33", ":@35", "c@37", "}@39", "}@41"});
  expectSegments("color : #fff ; margin : 0 auto", {"color@0", ":@6", "#fff@8", ";@13",
                                                    "margin@15", ":@22", "0@24", "auto@26"},
                 true);
}

// A custom property's value is written whole, and its tokens' segments point inside it: they
// must reach the sink only once the value's bytes are written, also where the writing moves
// the output buffer to the writer (every 64 KiB).
TEST(CssMinify, SourceMapSegmentsAcrossTheOutputBuffer) {
  std::string in;
  for (int i = 0; in.size() < 65536 - 100; i++) in += ".c" + std::to_string(i) + "{color:red}";
  for (size_t k = 1; k < 160; k++) {
    const std::string sheet = in + "." + std::string(k, 'a') + "{}.x{--a: var(--b, 1px  solid)}";
    std::vector<uint8_t> buf(sheet.begin(), sheet.end());
    buf.push_back(0);
    lexkit::buffer::Writer w;
    minify::SegmentList list(sheet);
    ASSERT_FALSE(DefaultMinifier.MinifyMapped(NewRegistry(), w, Span::Prefix(buf, sheet.size()),
                                              nullptr, list));
    const std::string out(w.Bytes().view());
    ASSERT_FALSE(list.early) << "padding " << k << ": a segment reached the sink before its output";
    for (const minify::Segment& s : list.segments) {
      ASSERT_EQ(out[s.out], sheet[s.in]) << "padding " << k << " at " << s.out;
    }
  }
}

}  // namespace
}  // namespace squeeze::css
