// The source maps' oracle: real files through the squeeze command, the maps read by Mozilla's
// source-map package.
//
// Every corpus file is minified by the command given as the first argument with
// `--source-map -o DIR/NAME FILE`, which must write DIR/NAME ending in the comment that names
// NAME.map and DIR/NAME.map beside it. The map must be version 3 with the input, relative to
// DIR, as its one source and no names. Then, with the map read by SourceMapConsumer:
//   - every token of the output starts a segment: acorn's tokens and comments for JavaScript
//     (a template's inner parts aside: squeeze reads "`a${" as one token), the tokens of the
//     small CSS tokenizer below for CSS, so identifiers, keywords, class names and property
//     names each have their own;
//   - every segment sends its token to the same text at its original position: byte for byte
//     in JavaScript (an important comment, collapsed, by its "/*!"); in CSS letter case aside,
//     or, for a token that squeeze shortened ("red" from "#ff0000", ".5" from "0.50", "700"
//     from "bold"), to the start of an input token of a kind it may have been shortened from;
//   - positions count lines at LF, CR, CR LF, U+2028 and U+2029 and columns in UTF-16 code
//     units, as the map's consumers do.
// Two more runs check --source-map=inline (the same map as a data URL) and --sources-content
// (the input's text in the map). The corpus is the npm packages that scripts/setup-tools
// installs under QUENZO_TOOLS and the corpus files of scripts/setup-corpus; a missing file or
// tool is a failure, not a skip.
//
// usage: node source_map_oracle.mjs path/to/squeeze
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.join(process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools'), 'node_modules');
const corpusDir = process.env.QUENZO_CORPUS || path.join(homedir(), '.cache/quenzo/corpus');

function fail(msg) {
  console.error(`source_map_oracle: ${msg}`);
  process.exit(1);
}

const command = process.argv[2];
if (!command || !existsSync(command)) fail(`usage: node source_map_oracle.mjs path/to/squeeze (got ${command})`);
for (const tool of ['acorn', 'source-map']) {
  if (!existsSync(path.join(tools, tool))) fail(`${tool} is missing under ${tools}: run scripts/setup-tools`);
}
const require = createRequire(path.join(tools, 'noop.js'));
const acorn = require('acorn');
const { SourceMapConsumer } = require('source-map');

const files = [
  ...[
    'jquery/dist/jquery.js', 'jquery/dist/jquery.min.js', 'lodash/lodash.js', 'd3/dist/d3.js',
    'three/build/three.module.js', 'three/build/three.module.min.js', 'echarts/dist/echarts.js',
    'chart.js/dist/chart.umd.js', 'bootstrap/dist/js/bootstrap.bundle.js', 'moment/moment.js',
    'moment/min/locales.js',
    'bootstrap/dist/css/bootstrap.css', 'bulma/css/bulma.css', '@fortawesome/fontawesome-free/css/all.css',
    'foundation-sites/dist/css/foundation.css', 'animate.css/animate.css', 'normalize.css/normalize.css',
  ].map((f) => path.join(tools, f)),
  ...['css/bootstrap.css', 'js/lodash.js'].map((f) => path.join(corpusDir, f)),
  ...['positions.css', 'positions.js'].map((f) => path.join(here, 'source_map', f)),
];
for (const f of files) if (!existsSync(f)) fail(`${f} is missing: run scripts/setup-tools and scripts/setup-corpus`);

// ---- Positions ------------------------------------------------------------------------------

// The UTF-16 offset of each line's start, lines ending at LF, CR, CR LF, U+2028 and U+2029.
function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 13 && text.charCodeAt(i + 1) === 10) i++;
    if (c === 10 || c === 13 || c === 0x2028 || c === 0x2029) starts.push(i + 1);
  }
  return starts;
}

// ---- Tokens -----------------------------------------------------------------------------------

// JavaScript: [{start, text, comment}] from acorn, as a script or, failing that, a module.
function jsTokens(text) {
  for (const sourceType of ['script', 'module']) {
    try {
      const out = [];
      const comments = [];
      let prev = null;
      const options = { ecmaVersion: 'latest', sourceType, allowHashBang: true, onComment: comments };
      for (const t of acorn.tokenizer(text, options)) {
        const type = t.type.label;
        const inner = type === 'template' || type === 'invalidTemplate' || type === '${' ||
          (type === '`' && prev && (prev === 'template' || prev === 'invalidTemplate'));
        prev = type;
        // squeeze reads "...", "?.", "**" and the like as one-byte punctuators, each with its
        // own segment: those may start inside one of acorn's.
        const punct = !t.type.keyword && !['name', 'string', 'num', 'regexp', 'template', 'invalidTemplate', 'privateId', 'bigint'].includes(type);
        if (!inner) out.push({ start: t.start, end: t.end, text: text.slice(t.start, t.end), punct });
      }
      for (const c of comments) out.push({ start: c.start, end: c.end, text: text.slice(c.start, c.end), comment: true });
      return out.sort((a, b) => a.start - b.start);
    } catch {
      // the other reading
    }
  }
  throw new Error('acorn cannot tokenize the output');
}

// CSS: a tokenizer after CSS Syntax Level 3, enough to find where tokens start and of what
// kind. Kinds: ident, function, at, hash, string, url, number, percentage, dimension, unicode,
// delim (and the punctuation, each its own kind), ws, comment.
const nameStart = (c) => /[A-Za-z_\u0080-\uffff]/.test(c);
const nameChar = (c) => /[A-Za-z0-9_\-\u0080-\uffff]/.test(c);
function cssTokens(text) {
  const out = [];
  let i = 0;
  const n = text.length;
  const at = (k) => text[i + k] ?? '';
  const escapeAt = (k) => at(k) === '\\' && at(k + 1) !== '\n' && at(k + 1) !== '\r' && at(k + 1) !== '\f' && i + k + 1 < n;
  const startsName = (k) => nameStart(at(k)) || escapeAt(k) ||
    (at(k) === '-' && (nameStart(at(k + 1)) || at(k + 1) === '-' || escapeAt(k + 1)));
  const startsNumber = (k) => /[0-9]/.test(at(k)) || (at(k) === '.' && /[0-9]/.test(at(k + 1))) ||
    ((at(k) === '+' || at(k) === '-') && (/[0-9]/.test(at(k + 1)) || (at(k + 1) === '.' && /[0-9]/.test(at(k + 2)))));
  const name = () => {
    while (i < n) {
      if (nameChar(text[i])) i++;
      else if (escapeAt(0)) {
        i++;
        if (/[0-9a-fA-F]/.test(text[i])) {
          let k = 0;
          while (k < 6 && /[0-9a-fA-F]/.test(text[i])) { i++; k++; }
          if (/[ \t\n\f]/.test(text[i])) i++;
          else if (text[i] === '\r') i += text[i + 1] === '\n' ? 2 : 1;
        } else {
          i += text.codePointAt(i) > 0xffff ? 2 : 1;
        }
      } else break;
    }
  };
  while (i < n) {
    const s = i;
    const c = text[i];
    let kind;
    if (/[ \t\n\r\f]/.test(c)) {
      while (i < n && /[ \t\n\r\f]/.test(text[i])) i++;
      kind = 'ws';
    } else if (c === '/' && at(1) === '*') {
      const e = text.indexOf('*/', i + 2);
      i = e < 0 ? n : e + 2;
      kind = 'comment';
    } else if (c === '"' || c === "'") {
      i++;
      kind = 'string';
      while (i < n && text[i] !== c) {
        if (text[i] === '\n' || text[i] === '\r' || text[i] === '\f') { kind = 'badstring'; break; }
        if (text[i] === '\\') i++;
        i++;
      }
      if (kind === 'string' && i < n) i++;
    } else if (startsNumber(0)) {
      if (c === '+' || c === '-') i++;
      while (/[0-9]/.test(at(0))) i++;
      if (at(0) === '.' && /[0-9]/.test(at(1))) { i++; while (/[0-9]/.test(at(0))) i++; }
      if ((at(0) === 'e' || at(0) === 'E') && (/[0-9]/.test(at(1)) || (/[+-]/.test(at(1)) && /[0-9]/.test(at(2))))) {
        i += 2;
        while (/[0-9]/.test(at(0))) i++;
      }
      if (startsName(0)) { name(); kind = 'dimension'; } else if (at(0) === '%') { i++; kind = 'percentage'; } else kind = 'number';
    } else if ((c === 'u' || c === 'U') && at(1) === '+' && /[0-9a-fA-F?]/.test(at(2))) {
      i += 2;
      while (/[0-9a-fA-F?]/.test(at(0))) i++;
      if (at(0) === '-' && /[0-9a-fA-F]/.test(at(1))) { i++; while (/[0-9a-fA-F]/.test(at(0))) i++; }
      kind = 'unicode';
    } else if (startsName(0) || (c === '-' && at(1) === '-')) {
      name();
      if (at(0) === '(') {
        if (/^url$/i.test(text.slice(s, i).replace(/\\75|\\55/g, 'u'))) {
          let k = i + 1;
          while (/[ \t\n\r\f]/.test(text[k] ?? '')) k++;
          if (text[k] !== '"' && text[k] !== "'") {
            while (i < n && text[i] !== ')') { if (text[i] === '\\') i++; i++; }
            i = Math.min(n, i + 1);
          } else {
            // squeeze reads url("a") whole too, as one url token.
            const q = text[k];
            i = k + 1;
            while (i < n && text[i] !== q) { if (text[i] === '\\') i++; i++; }
            i++;
            while (/[ \t\n\r\f]/.test(text[i] ?? '')) i++;
            if (text[i] === ')') i++;
          }
          kind = 'url';
        } else { i++; kind = 'function'; }
      } else kind = 'ident';
    } else if (c === '@' && startsName(1)) {
      i++;
      name();
      kind = 'at';
    } else if (c === '#' && (nameChar(at(1)) || escapeAt(1))) {
      i++;
      name();
      kind = 'hash';
    } else if (text.startsWith('<!--', i)) {
      i += 4;
      kind = 'cdo';
    } else if (text.startsWith('-->', i)) {
      i += 3;
      kind = 'cdc';
    } else if ('~|^$*'.includes(c) && at(1) === '=') {
      i += 2;
      kind = 'match';
    } else if (c === '|' && at(1) === '|') {
      i += 2;
      kind = 'column';
    } else {
      i += text.codePointAt(i) > 0xffff ? 2 : 1;
      kind = ':;{},()[]'.includes(c) ? c : 'delim';
    }
    out.push({ start: s, end: i, text: text.slice(s, i), kind, comment: kind === 'comment' });
  }
  return out.filter((t) => t.kind !== 'ws');
}

// What a CSS token may be shortened from: the output's kind -> input kinds.
const shortenedFrom = {
  number: ['number', 'percentage', 'dimension', 'ident'], // "0" from "0px", "700" from "bold"
  percentage: ['percentage', 'ident', 'number', 'dimension'], // "0%" from "left"
  dimension: ['dimension'],
  hash: ['hash', 'ident', 'function'], // "#f00" from "#ff0000", "#fff" from "white" or rgb(
  ident: ['ident', 'hash', 'string', 'function', 'percentage', 'number', 'dimension'], // "red" from "#ff0000", a family from its string, "top" from "50% 0"
  string: ['string', 'url'], // @import url(a) is @import "a"
  url: ['url'],
  function: ['function'],
  delim: ['delim'],
};

// ---- One file ----------------------------------------------------------------------------------

function run(args) {
  try {
    return execFileSync(command, args, { maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    fail(`squeeze ${args.join(' ')} failed: ${e.stderr}`);
  }
}

async function check(file, dir) {
  const css = file.endsWith('.css');
  const ext = css ? '.css' : '.js';
  const outName = `out${ext}`;
  const outPath = path.join(dir, outName);
  run(['--source-map', '-o', outPath, file]);
  const inBytes = readFileSync(file);
  const outText = readFileSync(outPath, 'utf8');
  const comment = css ? `\n/*# sourceMappingURL=${outName}.map */` : `\n//# sourceMappingURL=${outName}.map`;
  if (!outText.endsWith(comment)) fail(`${file}: the output does not end with ${JSON.stringify(comment)}`);
  const code = outText.slice(0, -comment.length);
  const mapText = readFileSync(`${outPath}.map`, 'utf8');
  const map = JSON.parse(mapText);
  const source = path.relative(dir, file).split(path.sep).join('/');
  if (map.version !== 3 || map.file !== outName || map.sources.length !== 1 ||
      decodeURIComponent(map.sources[0]) !== source || map.names.length !== 0 || 'sourcesContent' in map) {
    fail(`${file}: map fields ${JSON.stringify({ ...map, mappings: '…' })}, source ${source}`);
  }

  const input = inBytes.toString('utf8');
  const inLines = lineStarts(input);
  const outLines = lineStarts(code);
  const segments = new Map(); // output offset -> input offset
  const consumer = await new SourceMapConsumer(map);
  consumer.eachMapping((m) => {
    if (m.originalLine == null) fail(`${file}: a segment without a source at ${m.generatedLine}:${m.generatedColumn}`);
    const o = outLines[m.generatedLine - 1] + m.generatedColumn;
    if (segments.has(o)) fail(`${file}: two segments at output offset ${o}`);
    segments.set(o, inLines[m.originalLine - 1] + m.originalColumn);
  });
  consumer.destroy();

  const outTokens = css ? cssTokens(code) : jsTokens(code);
  const inTokens = css ? new Map(cssTokens(input).map((t) => [t.start, t])) : null;
  let same = 0;
  let shortened = 0;
  const byStart = new Map(outTokens.map((t) => [t.start, t]));
  for (const t of outTokens) {
    if (!segments.has(t.start)) {
      fail(`${file}: output token ${JSON.stringify(t.text.slice(0, 40))} at ${t.start} starts no segment: …${JSON.stringify(code.slice(Math.max(0, t.start - 40), t.start + 40))}…`);
    }
  }
  const starts = outTokens.map((t) => t.start);
  for (const [o, i] of segments) {
    let t = byStart.get(o);
    if (!t) {
      // The rest of a punctuator that squeeze reads as several.
      let lo = 0;
      let hi = starts.length;
      while (hi - lo > 1) {
        const mid = (lo + hi) >> 1;
        if (starts[mid] <= o) lo = mid; else hi = mid;
      }
      const inside = outTokens[lo];
      if (inside && inside.punct && inside.start < o && o < inside.end) {
        t = { text: code.slice(o, inside.end) };
      } else {
        fail(`${file}: a segment at output offset ${o}, where no token starts: ${JSON.stringify(code.slice(o, o + 20))}`);
      }
    }
    let want = t.text;
    if (t.comment && want.startsWith('/*!')) want = '/*!';
    const got = input.slice(i, i + want.length);
    if (got === want || (css && got.toLowerCase() === want.toLowerCase())) {
      same++;
      continue;
    }
    const from = css && inTokens.get(i);
    if (css && from && (shortenedFrom[t.kind] || [t.kind]).includes(from.kind)) {
      shortened++;
      continue;
    }
    fail(`${file}: output ${JSON.stringify(t.text.slice(0, 40))} at ${o} is sent to ${JSON.stringify(input.slice(i, i + 40))} at ${i}${css ? ` (${from ? from.kind : 'no token'} for ${t.kind})` : ''}`);
  }
  return { tokens: outTokens.length, same, shortened, code };
}

// --source-map=inline gives the map of the file written beside, as a data URL; and
// --sources-content adds the input's text.
function checkInline(file, dir) {
  const css = file.endsWith('.css');
  const outPath = path.join(dir, css ? 'inline.css' : 'inline.js');
  run(['--source-map', '--sources-content', '-o', `${outPath}.beside${css ? '.css' : '.js'}`, file]);
  const beside = JSON.parse(readFileSync(`${outPath}.beside${css ? '.css' : '.js'}.map`, 'utf8'));
  if (beside.sourcesContent?.[0] !== readFileSync(file, 'utf8')) fail(`${file}: sourcesContent is not the input`);
  run(['--source-map=inline', '-o', outPath, file]);
  const text = readFileSync(outPath, 'utf8');
  const m = /(?:\/\/|\/\*)# sourceMappingURL=data:application\/json;charset=utf-8;base64,([A-Za-z0-9+/=]+)(?: \*\/)?$/.exec(text);
  if (!m) fail(`${file}: no inline map at the end of ${outPath}`);
  const inline = JSON.parse(Buffer.from(m[1], 'base64').toString('utf8'));
  if (inline.mappings !== beside.mappings) fail(`${file}: the inline map differs from the one beside`);
}

const dir = mkdtempSync(path.join(tmpdir(), 'source-map-oracle-'));
try {
  let total = 0;
  for (const f of files) {
    const r = await check(f, dir);
    total += r.tokens;
    console.log(`${path.relative(tools, f).startsWith('..') ? f : path.relative(tools, f)}: ${r.tokens} tokens, ${r.same} sent to the same text, ${r.shortened} to the token they were shortened from`);
  }
  for (const f of [files[0], files.find((x) => x.endsWith('.css'))]) checkInline(f, dir);
  console.log(`source_map_oracle: ${files.length} files, ${total} tokens, every one mapped`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
