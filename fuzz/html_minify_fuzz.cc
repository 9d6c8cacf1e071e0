// Fuzzes the HTML minifier over arbitrary bytes scanned in place, through the registry that
// the service uses (so style, script and iframe content and hidden conditional comments go to
// nested runs that borrow the byte after their span for a sentinel).
//
// The input sits in an array with one spare byte holding a canary. Checked after every run,
// with the default settings and with every setting on:
//   - the minifier succeeds, or fails only with the lexer's error for a NUL inside an svg or
//     math element (NullCharacter), or with the CSS parser's for a style sheet that ends inside
//     a rule's selector (UnclosedSelector; the page is then kept as it is);
//   - the canary is back, whether the run succeeded or failed;
//   - the input given without room after it (copied, the canary never touched) and the
//     stream adapter (M::MinifyStream, a reader in, a plain io::Writer out) give the same
//     bytes as the run in place;
//   - a writer that refuses the second half of the output ends the adapter's run with its own
//     error, having been given only the first half;
//   - the output of a run that succeeded minifies again, to the same bytes (unless a document
//     may end in a start tag that its end cuts off, see endsInCutTag).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/collect.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"
#include "lexkit/html/lex.h"
#include "squeeze/js/js.h"
#include "squeeze/registry/registry.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "html_minify_fuzz: %s\n", what);
    std::abort();
  }
}

using fuzz::Collect;
using fuzz::Input;
namespace lh = lexkit::html;

std::string caseless(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The JavaScript minifier run until its output stays the same. One run leaves work for the
// next in two places ("{a;;}" -> "{a;}" -> "{a}": only the last ';' before a '}' goes;
// "/*! */" -> "/*!*/" -> "": the collapsed comment is too short to count as important), and a
// second HTML run would meet it in every script and handler; the HTML minifier's own
// idempotence is what this target checks. The first run reads in as the registry gave it.
struct SettledJs final : squeeze::minify::Minifier {
  lexkit::Err Minify(const squeeze::minify::M& m, squeeze::minify::Writer& w, lexkit::Span in,
                     const squeeze::minify::Params* params) const override {
    lexkit::buffer::Writer first;
    if (lexkit::Err err = squeeze::js::Minify(m, first, in, params)) return err;
    std::string out(first.Bytes().view());
    for (;;) {
      Input copy(reinterpret_cast<const uint8_t*>(out.data()), out.size());
      lexkit::buffer::Writer next;
      check(!squeeze::js::Minify(m, next, copy.InPlace(), params),
            "the JavaScript minifier failed");
      check(copy.CanaryBack(), "the sentinel's byte was not put back");
      if (next.Bytes().view() == out) break;
      check(next.Bytes().len < out.size(),
            "a JavaScript run changes its output without shortening it");
      out = std::string(next.Bytes().view());
    }
    w.Append(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    return lexkit::Err();
  }
};

// The service's registry, with SettledJs for JavaScript, also under "text/javascript": the
// HTML minifier drops that type from a script as the default and sends the content to the
// registry under the type it found, which the service's registry does not have, so a second
// run would minify what the first left as it was.
squeeze::minify::M registry(bool keepAll) {
  squeeze::Settings s;
  s.html.KeepConditionalComments = s.html.KeepDefaultAttrVals = s.html.KeepDocumentTags =
      s.html.KeepEndTags = s.html.KeepWhitespace = s.html.KeepAllWhitespace = keepAll;
  squeeze::minify::M m = squeeze::NewRegistry(s);
  auto js = std::make_shared<const SettledJs>();
  m.Add("application/javascript", js);
  m.Add("text/javascript", js);
  return m;
}

const squeeze::minify::M plain = registry(false);
const squeeze::minify::M keeping = registry(true);

// A run of the stream adapter into c.
lexkit::Err minifyInto(const squeeze::minify::M& m, Collect& c, const uint8_t* data,
                       size_t size) {
  Input in(data, size);
  lexkit::buffer::Reader r(in.InPlace());
  lexkit::Err err = m.MinifyStream("text/html", c, r);
  check(in.CanaryBack(), "the canary after the input changed");
  return err;
}

// Minifies data into out; false when it failed as it may.
bool once(const squeeze::minify::M& m, const uint8_t* data, size_t size, std::string& out) {
  Input in(data, size);
  lexkit::buffer::Writer w(size);
  lexkit::Err err = m.MinifyMimetype("text/html", w, in.InPlace(), nullptr);
  check(in.CanaryBack(), "the sentinel's byte was not put back");
  if (err) {
    if (err.Code() == lexkit::ErrorCode::UnclosedSelector) {
      const std::string text(reinterpret_cast<const char*>(data), size);
      check(caseless(text).find("style") != std::string::npos, "a CSS error without CSS");
      return false;
    }
    check(err.Code() == lexkit::ErrorCode::NullCharacter, "the minifier failed");
    check(std::memchr(data, 0, size) != nullptr, "a NUL error without a NUL");
    return false;
  }
  out = std::string(w.Bytes().view());

  Input copy(data, size);
  lexkit::buffer::Writer cw(size);
  check(!m.MinifyMimetype("text/html", cw, copy.NoRoom(), nullptr), "the copying run failed");
  check(copy.CanaryBack(), "the canary after the input changed");
  check(cw.Bytes().view() == out, "the run without room writes other bytes");

  Collect c;
  check(!minifyInto(m, c, data, size), "the stream adapter failed");
  check(c.got == out, "the stream adapter writes other bytes");

  if (!out.empty()) {
    Collect half(out.size() / 2);
    check(minifyInto(m, half, data, size) == half.refused,
          "a run whose writer refused bytes did not end with the writer's error");
    check(out.starts_with(half.got), "a run whose writer refused bytes wrote other bytes");
  }
  return true;
}

// Whether the document doc, or one that the minifier minifies as a document of its own inside
// it (an iframe's content, a hidden conditional comment's), ends in a start tag that the end
// cuts off. Browsers drop such a tag and so does the minifier, but what it decides by looking
// ahead (whether the space before it shows, whether an end tag before it may go) takes it for
// a tag: "<p>a <b" -> "<p>a " -> "<p>a", "a</option><b" -> "a</option>" -> "a". A second run
// may then leave out more, so such input is spared the comparison.
bool endsInCutTag(std::string_view doc, int depth = 0) {
  std::vector<uint8_t> copy(doc.begin(), doc.end());  // the lexer lower-cases names in place
  lexkit::html::Lexer l = lexkit::html::NewLexerBytes(lexkit::Span::Of(copy));
  bool inStartTag = false;
  bool iframe = false;  // the last start tag was an iframe's, and nothing else came since
  for (;;) {
    lexkit::Span data, text;
    switch (l.Next(data, text)) {
      case lh::TokenType::ErrorToken:
        return inStartTag;
      case lh::TokenType::StartTagToken:
        inStartTag = true;
        iframe = text.view() == "iframe";
        continue;
      case lh::TokenType::AttributeToken:
        continue;
      case lh::TokenType::StartTagCloseToken:
      case lh::TokenType::StartTagVoidToken:
        inStartTag = false;
        continue;
      case lh::TokenType::TextToken:
        if (iframe && depth < squeeze::html::kMaxDepth && endsInCutTag(data.view(), depth + 1)) {
          return true;
        }
        break;
      case lh::TokenType::CommentToken: {
        constexpr std::string_view endif = "<![endif]-->";
        const std::string_view v = data.view();
        const size_t gt = v.find('>');
        if (v.starts_with("<!--[if ") && v.ends_with(endif) && gt < v.size() - endif.size() &&
            depth < squeeze::html::kMaxDepth &&
            endsInCutTag(v.substr(gt + 1, v.size() - endif.size() - gt - 1), depth + 1)) {
          return true;
        }
        break;
      }
      default:
        break;
    }
    iframe = false;
  }
}

// Minifies data, and then its output again.
void one(const squeeze::minify::M& m, const uint8_t* data, size_t size) {
  std::string out;
  if (!once(m, data, size, out)) return;
  std::string again;
  check(once(m, reinterpret_cast<const uint8_t*>(out.data()), out.size(), again),
        "the output does not minify again");
  check(again == out || endsInCutTag(std::string_view(reinterpret_cast<const char*>(data), size)),
        "the output minifies again to other bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(plain, data, size);
  one(keeping, data, size);
  return 0;
}
