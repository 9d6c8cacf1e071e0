// The JavaScript minifier: drops whitespace, line terminators and ordinary comments, and the
// ';' before a '}'.
//
// Every other token is written byte for byte as the lexer returns it, so the output lexes to
// the same tokens as the input, comments aside. Between two tokens it writes a single space
// where they would otherwise merge into different tokens, and a single line feed where a
// dropped line break could end a statement (automatic semicolon insertion) or where a token
// lexes the same only up to a line break. It renames nothing and adds no semicolons; the only
// one it removes is a ';' right before a '}' that no statement head, "else", "do" or label
// needs ("{x=1;}" -> "{x=1}"), one per run ("{a;;}" -> "{a;}").
//
// Important comments (block comments beginning "/*!", such as licence headers) are kept with
// their whitespace runs collapsed; the collapsing happens in place, so the caller's input
// array may differ afterwards inside those comments and nowhere else. A hashbang line
// ("#!/usr/bin/env node") at the start is kept with its line break.
//
// Registered under "application/javascript". Malformed scripts are never rejected, and the
// minifier never fails.
#pragma once

#include "lexkit/err.h"
#include "lexkit/span.h"
#include "squeeze/minify/minify.h"

namespace squeeze::js {

class Minifier final : public minify::Minifier {
 public:
  // Minifies the whole of `in` into w. The registry and the parameters are not used.
  lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                     const minify::Params* params) const override;
  // The same bytes, and a segment for every token written: each token is written unchanged,
  // and its segment sends it to its own first byte in the input.
  lexkit::Err MinifyMapped(const minify::M& m, minify::Writer& w, lexkit::Span in,
                           const minify::Params* params,
                           minify::SegmentSink& sink) const override;
};

// The one shared instance; it holds no state.
extern const Minifier DefaultMinifier;

// DefaultMinifier.Minify, with the registry's MinifierFuncType signature.
lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                   const minify::Params* params);

// The same minifier with every token read by the lexer's Lexer::Next one at a time, never in
// the stretches that Minify copies whole (Lexer::NextRuns): the plain path that tests and the
// fuzz target hold the fast one to. The two write the same bytes.
lexkit::Err MinifyTokenByToken(minify::Writer& w, lexkit::Span in);

}  // namespace squeeze::js
