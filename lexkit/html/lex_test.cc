/*
 * Runs the HTML lexer over small inputs and compares every token, then checks the quoting of
 * attribute values separately. A case gives an input and its expected tokens to expectTokens,
 * which has lex run the lexer over a private copy and record what each step yields. The lexer
 * edits its input in place, so the tokens are joined and compared with the edited bytes, not with
 * the literal. A run that should stop on an error other than the end of input calls lex directly
 * and inspects the result itself.
 */
#include "lexkit/html/lex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lexkit/html/util.h"
#include "lexkit/parse_error.h"

namespace lexkit::html {
namespace {

using enum TokenType;

// One token as the tests spell it: kind, data, and Text / AttrVal ("-" for none).
struct Tok {
  TokenType type;
  std::string data;
  // "-" stands for a missing span, while "" stands for one that is present but empty. The two must
  // stay apart: "disabled" has no value, but "x=" has an empty one.
  std::string text = "-";
  std::string val = "-";
  bool operator==(const Tok&) const = default;
};

// Writes one line per token and leaves out a text or value of "-". Both lists are compared in this
// form, so a failed case prints readable tokens, and no case can expect a literal "-" there.
std::string show(const std::vector<Tok>& ts) {
  std::string s;
  for (const Tok& t : ts) {
    s += std::string(kTokenNames[size_t(t.type)]) + "«" + t.data + "»";
    if (t.text != "-") s += " text«" + t.text + "»";
    if (t.val != "-") s += " val«" + t.val + "»";
    s += "\n";
  }
  return s;
}

std::string orNone(lexkit::Span s) {
  return None(s) ? "-" : s.str();
}

struct Lexed {
  std::vector<Tok> toks;
  std::string after;  // the input array after the run (lower-cased in place)
  Err err;
};

// Lexes `in` in place, with a spare byte after it for the sentinel that must be put back.
Lexed lex(std::string_view in) {
  // The input is usually a string literal, which must not be written to, so the lexer gets a
  // mutable copy.
  std::vector<uint8_t> buf(in.begin(), in.end());
  buf.push_back('X');
  Lexed out;
  {
    // The span covers only the input, although the vector owns one byte more. The inner scope ends
    // the lexer's life before the spare byte is checked.
    Lexer l = html::NewLexerBytes(lexkit::Span::Prefix(buf, in.size()));
    // The bound turns a lexer that never reaches its end into a failed test instead of a hang.
    for (int i = 0; i < 10000; i++) {
      Token t = l.Next();
      if (t.type == ErrorToken) {
        EXPECT_TRUE(None(t.data));
        // The extra Next() comes before Err() is read, so the error must also survive a repeated
        // call at the end.
        EXPECT_EQ(l.Next().type, ErrorToken) << "ErrorToken again after the end";
        out.err = l.Err();
        break;
      }
      // An empty token would mean a step without progress, so an empty stretch has to give no
      // token at all.
      EXPECT_GT(t.data.len, 0u) << kTokenNames[size_t(t.type)];
      // Text() and AttrVal() describe the lexer's current token, so they are copied into strings
      // before the next call to Next(). The value is asked for only on attributes.
      out.toks.push_back({t.type, t.data.str(), orNone(l.Text()),
                          t.type == AttributeToken ? orNone(l.AttrVal()) : "-"});
    }
  }
  EXPECT_EQ(buf.back(), 'X') << "the sentinel's byte was not put back";
  out.after.assign(buf.begin(), buf.end() - 1);
  return out;
}

// Makes three checks: the token list, a normal end of input, and that no byte was lost, doubled or
// reordered. For "<BR/>" the tokens join to "<br/>", which matches the buffer after lower-casing
// but not the input.
void expectTokens(std::string_view in, const std::vector<Tok>& want) {
  SCOPED_TRACE(std::string("input: «") + std::string(in) + "»");
  Lexed got = lex(in);
  EXPECT_EQ(show(got.toks), show(want));
  EXPECT_EQ(got.err, ErrEOF);
  std::string joined;
  for (const Tok& t : got.toks) joined += t.data;
  EXPECT_EQ(joined, got.after) << "the tokens must write the input back";
}

TEST(HtmlLex, TextAndTags) {
  // A '<' opens a tag only when a letter follows; before a blank, a digit or the end of input it
  // stays in the text. The closing '>' is a token of its own, so "<b" is complete without it.
  expectTokens("a<b", {{TextToken, "a"}, {StartTagToken, "<b", "b"}});
  expectTokens("a < b", {{TextToken, "a < b"}});
  expectTokens("</>", {{TextToken, "</>"}});
  expectTokens("a</", {{TextToken, "a</"}});
  expectTokens("x<1y", {{TextToken, "x<1y"}});
  expectTokens("<p>a</p>", {{StartTagToken, "<p", "p"},
                            {StartTagCloseToken, ">", ">"},
                            {TextToken, "a"},
                            {EndTagToken, "</p>", "p"}});
  expectTokens("<BR/>", {{StartTagToken, "<br", "br"}, {StartTagVoidToken, "/>", "/>"}});
  // A '/' ends the name as browsers read it; one not before '>' is then passed like a blank.
  expectTokens(
      "<a/b>",
      {{StartTagToken, "<a", "a"}, {AttributeToken, "/b", "b"}, {StartTagCloseToken, ">", ">"}});
  // The data keeps both slashes so that the input can be joined again, while the text is just the
  // "/>" that closes the tag.
  expectTokens("<s//>", {{StartTagToken, "<s", "s"}, {StartTagVoidToken, "//>", "/>"}});
  expectTokens("<script/x>a<b</script>", {{StartTagToken, "<script", "script"},
                                          {AttributeToken, "/x", "x"},
                                          {StartTagCloseToken, ">", ">"},
                                          {TextToken, "a<b"},
                                          {EndTagToken, "</script>", "script"}});
  // An end tag is a single token. Its data keeps the blanks before '>' and its text drops them;
  // anything else after the name stays in the text, lower-cased with it, rather than becoming
  // attributes.
  expectTokens("</DIV  >", {{EndTagToken, "</div  >", "div"}});
  expectTokens("</div class=X>", {{EndTagToken, "</div class=x>", "div class=x"}});
  expectTokens("</div\f>", {{EndTagToken, "</div\f>", "div\f"}});
  expectTokens("</div", {{EndTagToken, "</div", "div"}});
  // The length is given because the literal holds a NUL, at which a plain conversion would stop
  // after "a". Outside svg, a NUL is ordinary text.
  expectTokens(std::string_view("a\0b<i>", 6), {{TextToken, std::string("a\0b", 3)},
                                                {StartTagToken, "<i", "i"},
                                                {StartTagCloseToken, ">", ">"}});
}

TEST(HtmlLex, Attributes) {
  // An attribute's data starts with the blank before its name. Names are lower-cased but values
  // are not, and a value keeps its quotes. In "id=a/>" the '/' belongs to the unquoted value, so
  // the tag closes with ">" and not "/>".
  expectTokens("<DIV Class = \"X\" id=a/>", {{StartTagToken, "<div", "div"},
                                             {AttributeToken, " class = \"X\"", "class", "\"X\""},
                                             {AttributeToken, " id=a/", "id", "a/"},
                                             {StartTagCloseToken, ">", ">"}});
  expectTokens("<input disabled>", {{StartTagToken, "<input", "input"},
                                    {AttributeToken, " disabled", "disabled"},
                                    {StartTagCloseToken, ">", ">"}});
  expectTokens("<input x=>", {{StartTagToken, "<input", "input"},
                              {AttributeToken, " x=", "x", ""},
                              {StartTagCloseToken, ">", ">"}});
  // A blank before '=' does not cut the name off from its value: "c =d" is one attribute, whereas
  // "b" is followed by another name and has none.
  expectTokens("<a b c =d>", {{StartTagToken, "<a", "a"},
                              {AttributeToken, " b", "b"},
                              {AttributeToken, " c =d", "c", "d"},
                              {StartTagCloseToken, ">", ">"}});
  expectTokens("<a t='x>\"y' u=\"'\" />", {{StartTagToken, "<a", "a"},
                                           {AttributeToken, " t='x>\"y'", "t", "'x>\"y'"},
                                           {AttributeToken, " u=\"'\"", "u", "\"'\""},
                                           {StartTagVoidToken, " />", "/>"}});
  // A '=' where a name should start is part of the name, so "=x" has no value. The lone '/' is
  // carried in the data of the next attribute.
  expectTokens("<a =x / y>", {{StartTagToken, "<a", "a"},
                              {AttributeToken, " =x", "=x"},
                              {AttributeToken, " / y", "y"},
                              {StartTagCloseToken, ">", ">"}});
  expectTokens("<a b/c='d'>", {{StartTagToken, "<a", "a"},
                               {AttributeToken, " b", "b"},
                               {AttributeToken, "/c='d'", "c", "'d'"},
                               {StartTagCloseToken, ">", ">"}});
  // Unclosed at the end: the value runs to the end; trailing whitespace is no token.
  expectTokens("<a t='x", {{StartTagToken, "<a", "a"}, {AttributeToken, " t='x", "t", "'x"}});
  expectTokens("<a t", {{StartTagToken, "<a", "a"}, {AttributeToken, " t", "t"}});
  expectTokens("<a t=", {{StartTagToken, "<a", "a"}, {AttributeToken, " t=", "t", ""}});
}

TEST(HtmlLex, Markup) {
  expectTokens("<!--x--!>", {{CommentToken, "<!--x--!>", "x"}});
  expectTokens("<!---->", {{CommentToken, "<!---->", ""}});
  // Only the last two dashes belong to the closing "-->"; the first of the three stays in the
  // text.
  expectTokens("<!-- a -- b --->", {{CommentToken, "<!-- a -- b --->", " a -- b -"}});
  // The browser's abrupt closings: "hello" stays text.
  expectTokens("<!-->hello", {{CommentToken, "<!-->", ""}, {TextToken, "hello"}});
  expectTokens("<!--->hello", {{CommentToken, "<!--->", ""}, {TextToken, "hello"}});
  // A comment that is never closed takes the rest of the input as its data and reports an empty
  // text.
  expectTokens("<!-- x", {{CommentToken, "<!-- x", ""}});
  // The keyword matches in any case but is not lower-cased in the buffer. The text begins right
  // after it, so the blank is included when there is one.
  expectTokens("<!DOCTYPE html>", {{DoctypeToken, "<!DOCTYPE html>", " html"}});
  expectTokens("<!doctypehtml>", {{DoctypeToken, "<!doctypehtml>", "html"}});
  expectTokens("<!DocType", {{DoctypeToken, "<!DocType", ""}});
  expectTokens("<?xml?>", {{CommentToken, "<?xml?>", "xml?"}});
  expectTokens("</ x>", {{CommentToken, "</ x>", " x"}});
  expectTokens("<!x>y", {{CommentToken, "<!x>", "x"}, {TextToken, "y"}});
  // A CDATA section in capitals is a text token with its markers, kept apart from the text after
  // it, so two text tokens can be neighbours. In lower case it is a comment that ends at the first
  // '>'.
  expectTokens("<![CDATA[a<b>]]>c", {{TextToken, "<![CDATA[a<b>]]>"}, {TextToken, "c"}});
  expectTokens("<![cdata[a]]>", {{CommentToken, "<![cdata[a]]>", "[cdata[a]]"}});
  expectTokens("a<!--b-->", {{TextToken, "a"}, {CommentToken, "<!--b-->", "b"}});
}

TEST(HtmlLex, RawText) {
  // "</b" does not end the text, because the name must be that of the element that was opened.
  expectTokens("<script>if(a</b)x()</script>", {{StartTagToken, "<script", "script"},
                                                {StartTagCloseToken, ">", ">"},
                                                {TextToken, "if(a</b)x()"},
                                                {EndTagToken, "</script>", "script"}});
  expectTokens("<SCRIPT>x</Script >", {{StartTagToken, "<script", "script"},
                                       {StartTagCloseToken, ">", ">"},
                                       {TextToken, "x"},
                                       {EndTagToken, "</script >", "script"}});
  // Only a name followed by whitespace, '/' or '>' ends the text.
  expectTokens("<script>a='</scripts></script1>'</script>",
               {{StartTagToken, "<script", "script"},
                {StartTagCloseToken, ">", ">"},
                {TextToken, "a='</scripts></script1>'"},
                {EndTagToken, "</script>", "script"}});
  // After "<!--", an inner "<script>" nests: the first "</script>" closes that one, and only the
  // second closes the element.
  expectTokens("<script><!--<script>a</script>b--></script>",
               {{StartTagToken, "<script", "script"},
                {StartTagCloseToken, ">", ">"},
                {TextToken, "<!--<script>a</script>b-->"},
                {EndTagToken, "</script>", "script"}});
  // "<!-->" opens and closes at once: the inner start tag does not nest.
  expectTokens("<script><!--><script></script>b", {{StartTagToken, "<script", "script"},
                                                   {StartTagCloseToken, ">", ">"},
                                                   {TextToken, "<!--><script>"},
                                                   {EndTagToken, "</script>", "script"},
                                                   {TextToken, "b"}});
  // An open "<!--" alone does not protect the end tag; it takes an inner start tag as well.
  expectTokens("<script><!--</script>", {{StartTagToken, "<script", "script"},
                                         {StartTagCloseToken, ">", ">"},
                                         {TextToken, "<!--"},
                                         {EndTagToken, "</script>", "script"}});
  expectTokens("<title>a<b>c</title>", {{StartTagToken, "<title", "title"},
                                        {StartTagCloseToken, ">", ">"},
                                        {TextToken, "a<b>c"},
                                        {EndTagToken, "</title>", "title"}});
  // No text token appears between the tags when the content is empty.
  expectTokens("<style></style>", {{StartTagToken, "<style", "style"},
                                   {StartTagCloseToken, ">", ">"},
                                   {EndTagToken, "</style>", "style"}});
  expectTokens(
      "<textarea>x",
      {{StartTagToken, "<textarea", "textarea"}, {StartTagCloseToken, ">", ">"}, {TextToken, "x"}});
  // Nothing closes plaintext, not even its own end tag, so the text runs to the end of input.
  expectTokens("<plaintext>a</plaintext>b", {{StartTagToken, "<plaintext", "plaintext"},
                                             {StartTagCloseToken, ">", ">"},
                                             {TextToken, "a</plaintext>b"}});
  // A script start tag closed by "/>" still opens raw text.
  expectTokens("<script/>a</script>", {{StartTagToken, "<script", "script"},
                                       {StartTagVoidToken, "/>", "/>"},
                                       {TextToken, "a"},
                                       {EndTagToken, "</script>", "script"}});
}

TEST(HtmlLex, SvgAndMath) {
  // A whole svg element is one token, with the element's name as its text. The "</svg>" inside the
  // quoted title does not end it.
  expectTokens("<svg><text title=\"</svg>\">a</text></svg>b",
               {{SvgToken, "<svg><text title=\"</svg>\">a</text></svg>", "svg"}, {TextToken, "b"}});
  // Only the opening name is lower-cased; "viewBox" and the name in the end tag keep their case.
  expectTokens("<SVG viewBox='0 0 1 1'><title>x</title></Svg >",
               {{SvgToken, "<svg viewBox='0 0 1 1'><title>x</title></Svg >", "svg"}});
  // Quotes in text, comments and CDATA, nested and self-closed elements.
  expectTokens("<svg><text>5\" wide</text></svg>x",
               {{SvgToken, "<svg><text>5\" wide</text></svg>", "svg"}, {TextToken, "x"}});
  expectTokens("<svg><a title='</svg>'/></svg>x",
               {{SvgToken, "<svg><a title='</svg>'/></svg>", "svg"}, {TextToken, "x"}});
  expectTokens("<svg><!-- </svg> --><![CDATA[</svg>]]></svg>",
               {{SvgToken, "<svg><!-- </svg> --><![CDATA[</svg>]]></svg>", "svg"}});
  // Nested elements are counted: the depth goes 1, 2, stays 2 at the self-closed "<svg/>", then
  // falls to 1 and 0, where the token ends.
  expectTokens("<svg><svg><svg/></svg></svg>x",
               {{SvgToken, "<svg><svg><svg/></svg></svg>", "svg"}, {TextToken, "x"}});
  expectTokens("<svg/>x", {{SvgToken, "<svg/>", "svg"}, {TextToken, "x"}});
  // The '/' belongs to the unquoted value "b/", so the tag is not self-closed and the element runs
  // on to "</svg>".
  expectTokens("<svg a=b/>x</svg>", {{SvgToken, "<svg a=b/>x</svg>", "svg"}});
  expectTokens("<math><mi>x</mi></math>", {{MathToken, "<math><mi>x</mi></math>", "math"}});
  expectTokens("<svg><g>", {{SvgToken, "<svg><g>", "svg"}});
}

TEST(HtmlLex, NulInSvgIsAnError) {
  // The explicit length keeps the bytes after the NUL. It sits at index 15, after "<p>", "<svg>",
  // "<text>" and "a" (3 + 5 + 6 + 1), which is the offset expected below.
  std::string in("<p><svg><text>a\0</text></svg>", 29);
  Lexed got = lex(in);
  // Only "<p" and ">" come out; the svg element that holds the NUL gives no token.
  ASSERT_EQ(got.toks.size(), 2u);
  const auto* e = got.err.As<lexkit::Error>();
  // An assertion rather than an expectation, since the pointer is dereferenced below.
  ASSERT_NE(e, nullptr) << got.err.Message();
  EXPECT_EQ(got.err.Code(), ErrorCode::NullCharacter);
  EXPECT_EQ(e->Msg, "unexpected null character");
  EXPECT_EQ(e->Offset, 15u);
}

TEST(HtmlLex, EmptyInput) {
  expectTokens("", {});
  Lexed got = lex("");
  EXPECT_EQ(got.err, ErrEOF);
}

TEST(HtmlLex, EscapeAttrVal) {
  struct Case {
    // `orig` is the value as written, with any quotes, and `b` is the same value without them.
    std::string_view orig, b, want;
  };
  // The quote that occurs less often in the value is chosen, double on a tie, and references to
  // quotes count as quotes. In a'b"c each occurs once, so double quotes go around it and the inner
  // one becomes &#34;. A '&' alone needs no quotes, but a quoted value that holds one is rebuilt
  // instead of returned as written.
  const Case cases[] = {
      {"a b", "a b", "\"a b\""},
      {"a\"b", "a\"b", "'a\"b'"},
      {"a'b\"c", "a'b\"c", "\"a'b&#34;c\""},
      {"a&quot;b", "a&quot;b", "'a\"b'"},
      {"a&#39;&quot;b", "a&#39;&quot;b", "\"a'&#34;b\""},
      {"a&b", "a&b", "a&b"},
      {"x", "x", "x"},
      {"a`b", "a`b", "\"a`b\""},
      {"a\vb", "a\vb", "\"a\vb\""},
      // The value as written, when its own quotes still fit.
      {"'a b'", "a b", "'a b'"},
      {"'a\"b'", "a\"b", "'a\"b'"},
      {"\"a'b\"", "a'b", "\"a'b\""},
      {"'a'b'", "a'b", "\"a'b\""},
      {"'a&amp; b'", "a&amp; b", "\"a&amp; b\""},
      // Only the exact names are quote references: "&Quot;" and "&APOS;" are text.
      {"'&Quot;x\"'", "&Quot;x\"", "'&Quot;x\"'"},
      {"&Quot;x", "&Quot;x", "&Quot;x"},
      {"\"&APOS;'\"", "&APOS;'", "\"&APOS;'\""},
      {"a&QUOT;&#X27;b", "a&QUOT;&#X27;b", "\"a&#34;'b\""},
  };
  // One buffer serves all rows, and a result may point into it, so each is compared before the
  // next call overwrites it.
  std::vector<uint8_t> buf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.b);
    lexkit::Span got = EscapeAttrVal(buf, ReadOnlySpan(c.orig), ReadOnlySpan(c.b));
    EXPECT_EQ(got.view(), c.want);
  }
  // Too small on purpose. Three double quotes go between single quotes without escapes, which
  // needs 3 + 2 = 5 bytes, so the buffer is replaced by one of exactly that size.
  std::vector<uint8_t> small(2);
  lexkit::Span got = EscapeAttrVal(small, ReadOnlySpan("x"), ReadOnlySpan("\"\"\""));
  EXPECT_EQ(got.view(), "'\"\"\"'");
  EXPECT_EQ(small.size(), 5u);
}

}  // namespace
}  // namespace lexkit::html
