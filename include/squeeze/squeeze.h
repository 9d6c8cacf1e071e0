/* squeeze: the CSS, JavaScript and HTML minifiers of quenzo as a C library.
 *
 *   squeeze_output out;
 *   if (squeeze_minify("css", "a { color : #ff0000 }", 22, NULL, &out) == 0)
 *     printf("%s\n", out.data);                   -> a{color:red}
 *   else
 *     fprintf(stderr, "%s\n", out.error);
 *   squeeze_output_free(&out);
 *
 * Link with `pkg-config --libs squeeze`, or in CMake with find_package(squeeze) and the target
 * squeeze::squeeze. This header is the library's whole stable interface: valid C99 and C++, and
 * nothing else is exported from libsqueeze.so.
 *
 * Threads: every function may be called from any number of threads at once. One options object
 * may serve many squeeze_minify calls at the same time, as long as no thread changes or frees
 * it meanwhile. The library keeps no mutable state of its own.
 *
 * Memory: everything the library hands out is allocated with malloc and released by
 * squeeze_output_free (or squeeze_options_free); the caller's input is never written to. */
#ifndef SQUEEZE_SQUEEZE_H
#define SQUEEZE_SQUEEZE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Settings for squeeze_minify, made by squeeze_options_new. NULL means the defaults. */
typedef struct squeeze_options squeeze_options;

typedef struct {
  char* data; /* the minified bytes, followed by a NUL byte that size does not count; NULL
                 on failure */
  size_t size;
  char* error; /* NULL on success; else the message: for a parse error its first line is
                  "parse error:LINE:COLUMN: what went wrong" and the lines after it show the
                  offending line of the input with a caret under the column */
  char* map;   /* with the option source-map: the source map, JSON text (version 3) followed by
                  a NUL byte that map_size does not count; else NULL */
  size_t map_size;
} squeeze_output;

/* Minifies size bytes at input (which may be NULL when size is 0) as the language that type
 * names: a short name ("css", "js", "html"), an alias ("javascript", "mjs", "htm") or a media
 * type without parameters ("text/css", "text/html", or any type that contains "javascript").
 * Writes the result to *out, overwriting whatever it held, and returns 0 on success; on
 * failure returns nonzero with out->data NULL and the reason in out->error (only when even
 * that message cannot be allocated is out->error NULL too). Fails for an unknown type, input
 * that the minifier rejects, options that a squeeze_options_set call spoiled, and lack of
 * memory. Release *out with squeeze_output_free in either case. */
int squeeze_minify(const char* type, const char* input, size_t size, const squeeze_options* options,
                   squeeze_output* out);

/* Frees what *out holds and sets its fields to NULL and 0; out may be NULL. Calling it twice
 * on the same output is harmless. */
void squeeze_output_free(squeeze_output* out);

/* New options holding the defaults (the settings the proxy runs with); NULL when memory is
 * short. */
squeeze_options* squeeze_options_new(void);

/* Sets one option. name is one of the squeeze command's long options without its dashes:
 *   inline                     the CSS input is a declaration list (a style attribute)
 *   css-precision              decimals kept in CSS numbers: an integer, negative for all
 *   css2                       CSS output that needs nothing beyond CSS level 2
 *   keep-conditional-comments  HTML: keep conditional comments
 *   keep-default-attrvals      HTML: keep attributes that state their default
 *   keep-document-tags         HTML: keep html, head and body tags
 *   keep-end-tags              HTML: keep optional end tags
 *   keep-whitespace            HTML: keep whitespace next to tags
 *   keep-all-whitespace        HTML: keep all text whitespace as written
 *   source-map                 CSS and JavaScript: a source map in out->map; "inline" puts it
 *                              at the end of out->data too, as a data URL in a comment
 *                              (alias: sourcemap). Asking for one for HTML fails.
 *   sources-content            the map holds the input's text ("sourcesContent")
 *   source-map-source          the input's name in the map ("sources"), a URL relative to
 *                              where the map will be; default "<input>"
 *   source-map-file            the output's name in the map ("file"); left out by default
 * An on/off option takes "1" or "true" (or NULL) to turn it on and "0" or "false" to turn it
 * off. In the map every token of the output starts a segment that points to the token it came
 * from; lines end at LF, CR, CR LF, U+2028 and U+2029, and columns count UTF-16 code units.
 *
 * Returns 0 on success. An unknown name or a bad value returns nonzero and spoils the
 * options: they keep that message, every later squeeze_options_set on them fails
 * too, and every squeeze_minify with them fails with the message in out->error, so a failure
 * that the caller did not check cannot pass as minification with other settings than asked.
 * Make new options to start again.
 * Must not run while another thread uses the same options. */
int squeeze_options_set(squeeze_options* options, const char* name, const char* value);

/* Frees options made by squeeze_options_new; NULL is allowed. */
void squeeze_options_free(squeeze_options* options);

/* The library's version, "MAJOR.MINOR.PATCH"; a string that lives as long as the library. */
const char* squeeze_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SQUEEZE_SQUEEZE_H */
