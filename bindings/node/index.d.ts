/// <reference types="node" />
// Types of @quenzo/squeeze.

/** What to minify as, and how. */
export interface Options {
  /** The language: 'css', 'js' or 'html', an alias ('javascript', 'mjs', 'htm') or a media type
   * ('text/css', 'text/javascript', 'text/html'). */
  type: string;
  /** CSS and JavaScript: a source map, returned as `map` (JSON text); 'inline' puts it at the
   * end of `code` too, as a data URL in a comment. HTML has none: asking fails. */
  sourceMap?: boolean | 'inline';
  /** The input's name in the map's `sources` (a URL relative to where the map will be);
   * default '<input>'. */
  sourceMapSource?: string;
  /** The output's name in the map's `file`; left out by default. */
  sourceMapFile?: string;
  /** The input's text in the map's `sourcesContent`. */
  sourcesContent?: boolean;
  /** CSS: the input is a declaration list (a style attribute's content). */
  inline?: boolean;
  /** CSS: decimals kept in numbers; negative keeps all (the default). */
  cssPrecision?: number;
  /** CSS: output that needs nothing beyond CSS level 2. */
  css2?: boolean;
  /** HTML: keep conditional comments. */
  keepConditionalComments?: boolean;
  /** HTML: keep attributes that state their default. */
  keepDefaultAttrvals?: boolean;
  /** HTML: keep html, head and body tags. */
  keepDocumentTags?: boolean;
  /** HTML: keep optional end tags. */
  keepEndTags?: boolean;
  /** HTML: keep whitespace next to tags. */
  keepWhitespace?: boolean;
  /** HTML: keep all text whitespace as written. */
  keepAllWhitespace?: boolean;
  /** Any other setting of the squeeze command, by its long option in camelCase. */
  [setting: string]: string | number | boolean | undefined;
}

/** The minified code, of the input's kind, and the source map when one was asked for. */
export interface Result<Code extends string | Buffer> {
  code: Code;
  /** The source map as JSON text; present only with `sourceMap: true`. */
  map?: string;
}

/** An error of squeeze_minify; a parse error says where it is (1-based line and column). */
export interface MinifyError extends Error {
  line?: number;
  column?: number;
}

/** Minifies input: a string gives a string, a Buffer (or any Uint8Array) a Buffer. Throws a
 * MinifyError when the input cannot be minified or an option is refused, and a TypeError for
 * arguments of the wrong kind. */
export function minify(input: string, options: Options): Result<string>;
export function minify(input: Uint8Array, options: Options): Result<Buffer>;

/** The same on libuv's thread pool. A Uint8Array input is read where it lies: leave it
 * unchanged until the promise settles. */
export function minifyAsync(input: string, options: Options): Promise<Result<string>>;
export function minifyAsync(input: Uint8Array, options: Options): Promise<Result<Buffer>>;

/** libsqueeze's version, "MAJOR.MINOR.PATCH". */
export const version: string;

declare const squeeze: {
  minify: typeof minify;
  minifyAsync: typeof minifyAsync;
  version: string;
};
export default squeeze;
