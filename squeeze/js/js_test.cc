#include "squeeze/js/js.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "lexkit/js/lex.h"

namespace squeeze::js {
namespace {

using lexkit::Err;
using lexkit::Span;
using lexkit::js::TokenType;

// Minifies `in` scanned in place, with one spare byte after it that must be put back; through
// the stretches that Minify takes whole, or token by token. The minifier never fails.
std::string minifyString(std::string_view in, bool tokenByToken = false) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('#');
  lexkit::buffer::Writer w(in.size());
  const Span span = Span::Prefix(buf, in.size());
  Err e = tokenByToken ? MinifyTokenByToken(w, span) : Minify(minify::New(), w, span, nullptr);
  EXPECT_EQ(buf.back(), '#') << "the sentinel's byte was not put back";
  EXPECT_FALSE(e) << e.Message();
  return std::string(w.Bytes().view());
}

// The tokens that carry meaning: everything but whitespace, line terminators and comments.
std::vector<std::string> solidTokens(std::string_view in) {
  std::vector<uint8_t> buf(in.begin(), in.end());
  lexkit::js::Lexer l = lexkit::js::NewLexerBytes(Span::Of(buf));
  std::vector<std::string> out;
  for (;;) {
    auto [type, text] = l.Next();
    if (type == TokenType::ErrorToken) return out;
    if (type >= TokenType::IdentifierToken || type == TokenType::UnknownToken) {
      out.push_back(std::string(lexkit::js::kTokenNames[size_t(type)]) + " " + text.str());
    }
  }
}

// The tokens of `in` without the ';' before a '}' that `out` leaves out: out's tokens must be
// in's, apart from such semicolons.
std::vector<std::string> withoutDroppedSemicolons(const std::vector<std::string>& in,
                                                  const std::vector<std::string>& out) {
  std::vector<std::string> kept;
  for (size_t i = 0, j = 0; i < in.size(); i++) {
    bool dropped = in[i] == "Punctuator ;" && i + 1 < in.size() && in[i + 1] == "Punctuator }" &&
                   (j >= out.size() || out[j] != in[i]);
    if (dropped) continue;
    kept.push_back(in[i]);
    j++;
  }
  return kept;
}

void expectMinified(std::string_view in, std::string_view want, bool idempotent = true) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  std::string got = minifyString(in);
  EXPECT_EQ(got, want);
  EXPECT_EQ(minifyString(in, /*tokenByToken=*/true), got)
      << "the stretches and the plain loop write the same bytes";
  EXPECT_EQ(solidTokens(got), withoutDroppedSemicolons(solidTokens(in), solidTokens(got)))
      << "the output must lex to the same tokens";
  if (idempotent) {
    EXPECT_EQ(minifyString(got), got) << "minifying again changes nothing";
  }
}

TEST(JsMinify, WhitespaceAndLineBreaks) {
  expectMinified("var a = 1;\nvar b = 2;", "var a=1;var b=2;");
  expectMinified("a\nb", "a\nb");
  expectMinified("return\nx", "return\nx");
  expectMinified("a\n(b)", "a\n(b)");
  expectMinified("x\n++y", "x\n++y");
  expectMinified("a\n.b", "a.b");
  expectMinified("a;\nb", "a;b");
  expectMinified("{\n}", "{}");
  expectMinified("a++\nb", "a++\nb");
  expectMinified("f()\n[0]", "f()\n[0]");
  expectMinified("a\n\n\t  \r\n  b", "a\nb");
  expectMinified(
      "a\xE2\x80\xA8"
      "b",
      "a\nb");
  expectMinified("x = a\n  ? b\n  : c", "x=a?b:c");
  expectMinified("if (a) {\n  b()\n}\nelse c", "if(a){b()}else c");
  expectMinified("`a`\nb", "`a`\nb");
}

// After the block of a statement head, "else", "try", "finally" or "do", a line break ends no
// statement; after any other '}' (an object literal, a function that may be an expression, a
// block whose head a comment hides) it may.
TEST(JsMinify, LineBreakAfterBlock) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"if (a) {}\nb", "if(a){}b"},
      {"if (a) {\n}\n(b)", "if(a){}(b)"},
      {"for (;;) {}\n[a]", "for(;;){}[a]"},
      {"while (a) {}\n++b", "while(a){}++b"},
      {"with (o) {}\n`x`", "with(o){}`x`"},
      {"if (a) {} else {}\nb", "if(a){}else{}b"},
      {"try {} catch (e) {} finally {}\nb", "try{}catch(e){}finally{}b"},
      {"do {}\nwhile (a)", "do{}while(a)"},
      {"if (a)\n{\n}\nb", "if(a)\n{}b"},
      {"x = {}\nb", "x={}\nb"},
      {"if (a) x = {}\nb", "if(a)x={}\nb"},
      {"if (a) x = {}\nelse b", "if(a)x={}\nelse b"},
      {"if (a) x = function () {}\nb", "if(a)x=function(){}\nb"},
      {"try {} catch (e) {}\nb", "try{}catch(e){}\nb"},
      {"if (a) { x = {}\n}\nb", "if(a){x={}}b"},
      {"a.do {}\nb", "a.do{}\nb"},
      {"x = `${ {} }`\nb", "x=`${{}}`\nb"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
  // Minified again, the comment is gone and the line break with it.
  expectMinified("if (a) /* c */ {}\nb", "if(a){}\nb", false);
}

TEST(JsMinify, Separators) {
  expectMinified("a - -b", "a- -b");
  expectMinified("a + ++b", "a+ ++b");
  expectMinified("a++ + b", "a++ +b");
  expectMinified("a / /x/", "a/ /x/");
  expectMinified("return 'x'", "return'x'");
  expectMinified("'a' in b", "'a'in b");
  expectMinified("/a/ in b", "/a/ in b");
  expectMinified("/a/g .test(s)", "/a/g.test(s)");
  expectMinified("1 .5", "1 .5");
  expectMinified("a . b", "a.b");
  expectMinified("x = y ? .5 : 1", "x=y?.5:1");
  expectMinified("f ( a , b ) ;", "f(a,b);");
  expectMinified("typeof x === 'y'", "typeof x==='y'");
  expectMinified("`a ${ b } c`", "`a ${b} c`");
  expectMinified("@dec\nclass A {}", "@dec\nclass A{}");
}

// Gaps where no separator can matter: a quote, a backtick, a template piece's "${" or '}', and
// a regular expression after a keyword join no neighbour, and a line break after a binary or
// prefix '+' or '-' or around a substitution can end no statement. Beside each, the cases
// where the separator must stay.
TEST(JsMinify, SeparatorsThatNeverMatter) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // Strings and templates beside words.
      {"case 'a': break", "case'a':break"},
      {"return \"x\" + y", "return\"x\"+y"},
      {"`a` in b", "`a`in b"},
      {"tag `x`", "tag`x`"},
      {"a.b `x${ y }`", "a.b`x${y}`"},
      {"return `x`", "return`x`"},
      {"return\n`x`", "return\n`x`"},  // a statement's end
      {"`a`\nb", "`a`\nb"},
      // Substitutions, nested ones and line breaks inside them.
      {"`a ${\n  b\n} c`", "`a ${b} c`"},
      {"`${ `${ x }` }`", "`${`${x}`}`"},
      {"x = `a${\n'b'}`", "x=`a${'b'}`"},
      {"`${ {a: 1}.a }`", "`${{a:1}.a}`"},
      {"`${ a$ }`", "`${a$}`"},
      // Regular expressions after keywords; flags still need their space.
      {"return /x/", "return/x/"},
      {"typeof /x/g", "typeof/x/g"},
      {"/a/g in b", "/a/g in b"},
      {"/a/ instanceof b", "/a/ instanceof b"},
      // Binary and prefix operators before a line break; postfix ones end a statement.
      {"x = a +\n b", "x=a+b"},
      {"x = a -\n b", "x=a-b"},
      {"x = - \n b", "x=-b"},
      {"a +\n+b", "a+ +b"},
      {"a -\n-b", "a- -b"},
      {"a++\nb", "a++\nb"},
      {"a--\nb", "a--\nb"},
      {"a +=\n b", "a+=b"},
      // A string that fell back keeps the line break after it whatever comes next.
      {"x = 'a\n+ b", "x= 'a\n+b"},
      {"x = 'a +\n b", "x= 'a+\nb"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
}

// Separators that keep two tokens from joining into others.
TEST(JsMinify, Joins) {
  // Division followed by a regular expression, separated by a line break only.
  expectMinified("a /\n/re/", "a/ /re/");
  expectMinified("a /\n*b", "a/ *b");
  // "<!--" and "-->" are HTML-like comment openers.
  expectMinified("a < !--b", "a< !--b");
  expectMinified("a <! --b", "a<! --b");
  expectMinified("a <!\n--b", "a<! --b");
  expectMinified("x\n-- >y", "x\n-- >y");
  expectMinified("-- >x", "-- >x");
  expectMinified("a-- > b", "a-- >b");
  // Punctuators that would merge.
  expectMinified("a = =b", "a= =b");
  expectMinified("a ! == b", "a! ==b");
  expectMinified("a = > b", "a= >b");
  expectMinified("a & &b", "a& &b");
  expectMinified("a < <b", "a< <b");
  expectMinified("a > >= b", "a> >=b");
  expectMinified("a << = b", "a<< =b");
  // "</" would end an inline script element.
  expectMinified("a < /script>/", "a< /script>/");
  // Numbers that would grow.
  expectMinified("1e +5", "1e +5");
  expectMinified("1e+ 5", "1e+ 5");
  expectMinified("x = size + 1", "x=size+1");
  expectMinified("a. 5", "a. 5");
}

TEST(JsMinify, DecimalIntegerThenDot) {
  expectMinified("255 .toString(16)", "255 .toString(16)");
  expectMinified("255\n.toString(16)", "255 .toString(16)");
  expectMinified("x = 0 .toFixed()", "x=0 .toFixed()");
  expectMinified("1_000 .toFixed()", "1_000 .toFixed()");
  expectMinified("012 .x", "012 .x");
  expectMinified("1.5 .toFixed()", "1.5.toFixed()");
  expectMinified("0x1F .toString()", "0x1F.toString()");
  expectMinified("1e3 .toString()", "1e3.toString()");
  expectMinified("7n .toString()", "7n.toString()");
}

TEST(JsMinify, PrivateNames) {
  expectMinified("class A {\n  a = 1\n  #b = 2\n  #c\n  m() { return this.#b }\n}",
                 "class A{a=1\n#b=2\n#c\nm(){return this.#b}}");
  expectMinified("#x in obj", "#x in obj");
  expectMinified("class A { static #x = 1; static m(o) { return #x in o } }",
                 "class A{static #x=1;static m(o){return #x in o}}");
}

TEST(JsMinify, ClassFieldThenGenerator) {
  expectMinified("class A {\n  a = 1\n  *g() {}\n}", "class A{a=1\n*g(){}}");
  expectMinified("class A {\n  a\n  *g() {}\n}", "class A{a\n*g(){}}");
}

TEST(JsMinify, LineSeparatorsInStrings) {
  expectMinified("x = 'a\xE2\x80\xA8 b'", "x='a\xE2\x80\xA8 b'");
  expectMinified("x = \"\xE2\x80\xA9\"", "x=\"\xE2\x80\xA9\"");
}

TEST(JsMinify, PostfixThenDivision) {
  expectMinified("x = a++ / 2 + ' / '", "x=a++/2+' / '");
  expectMinified("x = a-- / b - ' / '", "x=a--/b-' / '");
}

TEST(JsMinify, Comments) {
  expectMinified("a/* c */b", "a b");
  expectMinified("a/*\n*/b", "a\nb");
  expectMinified("a// c\nb", "a\nb");
  expectMinified("a <!-- c\nb", "a<!-- c\nb");
  expectMinified("a\n--> c\nb", "a\n--> c\nb");
  expectMinified("/* only */ // comments\n", "");
  expectMinified("", "");
  expectMinified(" \n\t", "");
}

TEST(JsMinify, ImportantComments) {
  expectMinified("/*!  keep   me */ x", "/*!keep me*/x");
  expectMinified("/*!\n * keep\n */", "/*!\n* keep\n*/");
  expectMinified("/*!*/", "");
  expectMinified("/*! */", "/*!*/", /*idempotent=*/false);  // then five bytes: dropped
  expectMinified("a /*! x */ b", "a/*!x*/ b");
  expectMinified("a / /*! x */ b", "a/ /*!x*/b");
  // Unterminated at the end of the input: an ordinary comment.
  expectMinified("x /*! open", "x");
}

TEST(JsMinify, Hashbang) {
  expectMinified("#!/usr/bin/env node\n// c\nx = 1", "#!/usr/bin/env node\nx=1");
  expectMinified("#!/usr/bin/env node\r\n\r\nx", "#!/usr/bin/env node\r\nx");
  expectMinified("#!/bin/x", "#!/bin/x");
  // Only at the very start is "#!" a hashbang; the output must not make one.
  expectMinified(" #!x", " #!x");
}

// A byte order mark decides how browsers decode the script: it stays, and only at the start.
TEST(JsMinify, ByteOrderMark) {
  expectMinified("\xEF\xBB\xBFvar a = 'é';", "\xEF\xBB\xBFvar a='é';");
  expectMinified("\xEF\xBB\xBF  \n x", "\xEF\xBB\xBFx");
  expectMinified("\xEF\xBB\xBF #!x", "\xEF\xBB\xBF #!x");
  expectMinified("a\xEF\xBB\xBF b", "a b");
  expectMinified("a;\xEF\xBB\xBF", "a;");
}

// Malformed scripts come out with the same tokens, whatever they mean.
TEST(JsMinify, Malformed) {
  using namespace std::string_literals;
  expectMinified("x = '\n'", "x= '\n'");
  expectMinified("x = 'a\n= 'b'", "x= 'a\n='b'");
  expectMinified("x = /a\n; b/", "x=/a\n;b/");
  // A fallen-back string or regular expression keeps its line break even at the end.
  expectMinified("x = 'a\n", "x= 'a\n");
  expectMinified("a * / 2\n", "a*/2\n");
  expectMinified("x = 'a\n/*! ' */", "x= 'a\n/*!'*/");
  expectMinified("'/*!\\\r\r*/", "'/*!\\\r\r*/");
  expectMinified("a * / c\n/*! / */ b", "a*/c\n/*!/*/\nb");
  expectMinified("x = `a b", "x= `a b");
  expectMinified("x = `a$ {b}", "x= `a$ {b}");
  // A backslash and a line break continue a string: the one that ends it must stay.
  expectMinified("x = 'a\\\n\n= 'b'", "x= 'a\\\n\n='b'");
  expectMinified("x = 'a\\ \n= 'b'", "x= 'a\\\n\n='b'");
  expectMinified("\\ u0041", "\\ u0041");
  expectMinified("\\u {2 }", "\\u {2 }");
  expectMinified("a\\u{ 2} b", "a\\u{ 2}b");
  expectMinified("a \xC2\xB7", "a \xC2\xB7");
  expectMinified("'abc", "'abc");
  expectMinified("a \0 b"s, "a \0 b"s);
  expectMinified("'a\0  b'"s, "'a\0  b'"s);
  expectMinified("/* \0 */ x"s, "x");
  expectMinified("x\xF0\x9F", "x\xF0\x9F");
  expectMinified("x = \"\xE2\x80\n:\"", "x= \"\xE2\x80\n:\"");
}

// Where the previous token cannot tell a regular expression from a division, the bytes from
// the '/' stay as they are until both readings agree again, so that the script keeps its
// meaning whichever it is. Each word and form, as an operator and as a name.
TEST(JsMinify, RegexpOrDivisionUnsure) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      // await: an operator in async functions and modules, a name in other scripts.
      {"async function f() { return await /(\\d+) items/.exec(s) }",
       "async function f(){return await/(\\d+) items/.exec(s)}"},
      {"var await = 4; x = await / 2 / 1", "var await=4;x=await/ 2 / 1"},
      {"x = await++ / 2 / 1", "x=await++/ 2 / 1"},
      // yield: an operator in generators, a name in other sloppy scripts.
      {"function* g() { yield /a b/g }", "function*g(){yield/a b/g }"},
      {"var yield = 6; x = yield / 2 / 3", "var yield=6;x=yield/ 2 / 3"},
      {"function* g() { yield\n/a b/g }", "function*g(){yield\n/a b/g }"},
      // of: an operator in a for-of head, a name elsewhere.
      {"for (const m of /a b/.exec(s)) f(m)", "for(const m of/a b/.exec(s))f(m)"},
      {"var of = 8; x = of / 2 / 1", "var of=8;x=of/ 2 / 1"},
      // '}': a block's end before a regular expression, an object literal's before a division.
      {"if (a) {}\n/a b/.test(s)", "if(a){}/a b/.test(s)"},
      {"x = {}\n/a b/.test(s)", "x={}\n/a b/.test(s)"},
      {"x = {} / 2 / 1", "x={}/ 2 / 1"},
      {"x = function () {} / 2 / 1", "x=function(){}/ 2 / 1"},
      // "await (...)": the head of "for await", or a call.
      {"async function f() { for await (const x of y) /a b/.test(x) }",
       "async function f(){for await(const x of y)/a b/.test(x)}"},
      {"x = await (a) / 2 / 1", "x=await(a)/ 2 / 1"},
      // A string that only one reading has runs past the end of the regular expression: the
      // bytes stay until both readings meet again, and the line's break with them.
      {"x = await / 2 + '/ ' + y + 'a  b';\nz = 1", "x=await/ 2 + '/ ' + y + 'a  b';\nz=1"},
      {"x = await / 2 + '/ ' + y + 'a  b'", "x=await/ 2 + '/ ' + y + 'a  b'"},
      // Words that may be names or keywords but are never followed by a regular expression.
      {"x = let / 2 / 1", "x=let/2/1"},
      {"x = static / 2 / 1", "x=static/2/1"},
      {"x = async / 2 / 1", "x=async/2/1"},
      {"x = get / 2 / set / 1", "x=get/2/set/1"},
      {"x = implements / 2 / public / 1", "x=implements/2/public/1"},
      // Where a regular expression is certain, or a division is, nothing changes.
      {"return /a b/", "return/a b/"},
      {"x = a / 2 / 1", "x=a/2/1"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
}

// "<!--" anywhere and "-->" at the start of a line are comments in a classic script and code
// in a module: they stay with the rest of their line, and "-->" at the start of one.
TEST(JsMinify, HTMLLikeComments) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"x = a <!-- b\ny", "x=a<!-- b\ny"},
      {"x = a <!--b\n/c/g", "x=a<!--b\n/c/g"},
      {"x = a < <!-- b\ny", "x=a< <!-- b\ny"},
      {"x = a\n  --> b\ny", "x=a\n--> b\ny"},
      {"x = a /*\n*/ --> b\ny", "x=a\n--> b\ny"},
      {"--> b\ny", "--> b\ny"},
      {"<!-- b", "<!-- b"},
      {"x = a-- > b", "x=a-- >b"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
}

// The last ';' of a block or class body goes, unless it is an empty statement that a
// statement head, "else", "do" or a label needs.
TEST(JsMinify, SemicolonBeforeBrace) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"function f() { x = 1; }", "function f(){x=1}"},
      {"if (a) { b(); }", "if(a){b()}"},
      {"{ ; }", "{}"},
      {"{ a\n; }", "{a}"},
      {"{ x++; }", "{x++}"},
      {"{ return; }", "{return}"},
      {"{ x = {}; }", "{x={}}"},
      {"{ f(); };", "{f()};"},
      {"class A { x = 1; m() {}; }", "class A{x=1;m(){}}"},
      {"class A { get; }", "class A{get}"},
      {"{ x = `a${b}`; }", "{x=`a${b}`}"},
      // Nothing between the two: the '}' would otherwise go out in one stretch after the ';'.
      {"{a;}", "{a}"},
      {"function f(){x=1;}g()", "function f(){x=1}g()"},
      {"{a;/*c*/}", "{a}"},
      {"{if(a);}", "{if(a);}"},
      // Empty statements that something needs.
      {"{ if (a); }", "{if(a);}"},
      {"{ for (;;); }", "{for(;;);}"},
      {"{ for (x of y); }", "{for(x of y);}"},
      {"{ while (a); }", "{while(a);}"},
      {"{ with (o); }", "{with(o);}"},
      {"{ if (a) b; else; }", "{if(a)b;else;}"},
      {"{ l: ; }", "{l:;}"},
      {"switch (x) { case 1: ; }", "switch(x){case 1:;}"},
      {"async function f() { for await (x of y); }", "async function f(){for await(x of y);}"},
      // Kept where dropping it would need a separator, or where a template goes on.
      {"{ f(); /*! c */ }", "{f();/*!c*/}"},
      {"{ a.do; }", "{a.do;}"},
      {"`${ a; }`", "`${a;}`"},
      {"{ x = 'a\n; }", "{x= 'a\n}"},
  };
  for (const auto& [in, want] : cases) expectMinified(in, want);
  // Only the last one goes; a second run takes the next.
  expectMinified("{ a;; }", "{a;}", /*idempotent=*/false);
}

TEST(JsMinify, Registry) {
  minify::M m;
  m.AddFunc("application/javascript", Minify);
  auto res = m.Bytes("application/javascript", "var a = 1 ;");
  EXPECT_FALSE(res.err);
  EXPECT_EQ(lexkit::View(res.out), "var a=1;");
}

}  // namespace
}  // namespace squeeze::js

namespace squeeze::js {
namespace {

// The segments of a mapped run as "token@offset": each token's output text (up to the next
// segment, the blanks after it left out) and where in the input its segment sends it. The
// mapped run must write what Minify writes.
void expectSegments(std::string_view in, const std::vector<std::string>& want) {
  SCOPED_TRACE(in);
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('#');
  lexkit::buffer::Writer w;
  w.Append(reinterpret_cast<const uint8_t*>("x"), 1);  // offsets count from where w stood
  minify::SegmentList list(in);
  Err e = DefaultMinifier.MinifyMapped(minify::New(), w, Span::Prefix(buf, in.size()), nullptr,
                                       list);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(buf.back(), '#') << "the sentinel's byte was not put back";
  const std::string out(w.Bytes().view().substr(1));
  EXPECT_EQ(out, minifyString(in));
  EXPECT_FALSE(list.early) << "a segment reached the sink before its output";
  EXPECT_EQ(list.Texts(out, " \n"), want);
}

// Every token is written as it came and sent to its own first byte; what is dropped has none.
TEST(JsMinify, SourceMapSegments) {
  expectSegments("var  a = 1 ;", {"var@0", "a@5", "=@7", "1@9", ";@11"});
  expectSegments("", {});
  // A ';' left out before '}': the '}' still goes to its own.
  expectSegments("{ x = 1 ; }", {"{@0", "x@2", "=@4", "1@6", "}@10"});
  // An important comment, collapsed, goes to its "/*!"; ordinary comments and line breaks go.
  expectSegments("a ;/*!  b   c */ d // e\n",
                 {"a@0", ";@2", "/*!b c*/@3", "d@17"});
  expectSegments("#!/bin/node\nlet x", {"#!/bin/node@0", "let@12", "x@16"});
  // Offsets are bytes; columns are the map's business (sourcemap.h).
  expectSegments("\xC3\xA9 = '\xF0\x9F\x98\x80' ;", {"\xC3\xA9@0", "=@3", "'\xF0\x9F\x98\x80'@5", ";@12"});
  expectSegments("` a ${ b } c `", {"` a ${@0", "b@7", "} c `@9"});
  // A stretch kept as it stands (the '/' may divide or start a regular expression): its
  // tokens keep their own segments, its blanks have none.
  expectSegments("x = await /a /g", {"x@0", "=@2", "await@4", "/a /g@10"});
  expectSegments("a\n++b", {"a@0", "++@2", "b@4"});
}

}  // namespace
}  // namespace squeeze::js
