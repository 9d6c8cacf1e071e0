// The JavaScript minifier's oracle: real libraries, judged by a real parser.
//
// Every corpus file is minified by the binary given as the first argument, then the input and
// the output are parsed by acorn (as a script, or as a module when the input only parses as
// one) and must give
//   (a) the same syntax tree once positions (start, end, loc, range) and the empty statements
//       in lists of statements are left out, and
//   (b) the same token sequence: each token's kind and exact source text, except that a ';'
//       just before a '}' may go (where it mattered, an empty statement, the trees differ).
// The corpus is the npm packages that scripts/setup-tools installs under QUENZO_TOOLS
// (default ~/.cache/quenzo/tools); a missing package or file is a failure, not a skip. Beside
// them, the fixtures in js_oracle/ hold the constructs whose meaning hangs on a line break, and
// words and comments that read one way in a classic script and another in a module.
//
// Line-break variants. A file's own blanks rarely sit where a line break changes the meaning
// (after return, before ++, between ) and =>), so the token comparison alone would pass a
// minifier that joins `a⏎++b` into `a++b` or `return⏎x` into `return x`. Each file is
// therefore checked a second time as a variant in which the blanks between some tokens
// (empty ones included) are rewritten into a line feed, CR LF, U+2028, a block comment with
// and without a line break, or a line comment. The variant is its own program: acorn gives
// its tree, and the minified variant must give the same one. A rewrite that makes the variant
// fail to parse (`throw⏎x`) is taken back, found from the position of acorn's error.
//
// usage: node js_oracle.mjs path/to/js_oracle_min [--no-variants] [file ...]
// A file is a path under node_modules, or a path to a file of its own.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { treeDifference, treeDigest } from './js_tree.mjs';

const corpus = [
  'jquery/dist/jquery.js',
  'jquery/dist/jquery.min.js',
  'lodash/lodash.js',
  'lodash/lodash.min.js',
  'd3/dist/d3.js',
  'd3/dist/d3.min.js',
  'three/build/three.cjs',
  'three/build/three.module.js',
  'three/build/three.module.min.js',
  'echarts/dist/echarts.js',
  'echarts/dist/echarts.min.js',
  'echarts/dist/echarts.esm.mjs',
  'chart.js/dist/chart.js',
  'chart.js/dist/chart.umd.js',
  'bootstrap/dist/js/bootstrap.bundle.js',
  'bootstrap/dist/js/bootstrap.esm.min.js',
  'moment/moment.js',
  'moment/min/moment-with-locales.min.js',
  'moment/min/locales.js',
];
const here = path.dirname(fileURLToPath(import.meta.url));
const fixtures = ['line-breaks.js', 'line-breaks.mjs', 'names.js', 'keywords.js', 'html-comments.js']
  .map((f) => path.join(here, 'js_oracle', f));
// Fixtures whose words and comments read differently in a classic script and in a module: each
// is checked as both wherever it parses as both.
const bothModes = new Set(['keywords.js', 'html-comments.js', 'names.js']);

// What a rewritten blank becomes. The line comment carries its own line feed.
const rewrites = ['\n', '\r\n', '\u2028', '/* */', '/*\n*/', '//\n'];
// The share of the blanks between tokens that a variant rewrites.
const variantRate = 0.15;
// Files smaller than this get several variants.
const smallFile = 1 << 16;
const smallFileVariants = 8;
// Repairs before a variant is given up (each costs a parse of the file), and how far before
// acorn's error the rewrites that a repair takes back lie.
const maxRepairs = 50;
const repairWindow = 200;

function fail(msg) {
  console.error(`js_oracle: ${msg}`);
  process.exit(1);
}

const args = process.argv.slice(2);
const minifier = args.shift();
if (!minifier || !existsSync(minifier)) fail(`no minifier binary at ${minifier}`);
let variants = true;
if (args[0] === '--no-variants') {
  variants = false;
  args.shift();
}
const tools = process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
if (!existsSync(path.join(modules, 'acorn'))) {
  fail(`acorn is missing under ${modules}: run scripts/setup-tools (make test does)`);
}
const acorn = createRequire(path.join(modules, 'x.js'))('acorn');

function parse(src, sourceType, onToken) {
  return acorn.parse(src, { ecmaVersion: 'latest', sourceType, allowHashBang: true, onToken });
}

// Parses src as `mode` (or as a script, then a module, when mode is null): the tree's digest,
// the tokens as "kind text" strings and, with `spans`, each token's [start, end, kind].
function analyse(src, mode, spans = false) {
  const modes = mode ? [mode] : ['script', 'module'];
  let lastErr;
  for (const sourceType of modes) {
    const tokens = [];
    const where = spans ? [] : null;
    try {
      const ast = parse(src, sourceType, (t) => {
        tokens.push(`${t.type.label} ${src.slice(t.start, t.end)}`);
        if (where) where.push([t.start, t.end, t.type.label]);
      });
      return { mode: sourceType, tree: treeDigest(ast), tokens, spans: where };
    } catch (e) {
      lastErr = e;
    }
  }
  return { error: lastErr };
}

function excerpt(tokens, i) {
  return tokens.slice(Math.max(0, i - 5), i + 3).map((t) => JSON.stringify(t)).join(' ');
}

function around(src, at) {
  return JSON.stringify(src.slice(Math.max(0, at - 60), at + 60));
}

function withoutSemicolonsBeforeBraces(tokens) {
  return tokens.filter((t, i) => t !== '; ;' || tokens[i + 1] !== '} }');
}

function minify(input) {
  try {
    return { output: execFileSync(minifier, { input, maxBuffer: 1 << 30 }) };
  } catch (e) {
    return { error: `the minifier failed: ${e.stderr}` };
  }
}

// Minifies src and compares; src must parse as `a` says (a is analyse(src)). Returns
// { output, problems }.
function check(src, a) {
  const m = minify(Buffer.from(src, 'utf8'));
  if (m.error) return { output: Buffer.alloc(0), problems: [m.error] };
  const out = m.output.toString('utf8');
  const b = analyse(out, a.mode);
  const problems = [];
  if (b.error) {
    const at = b.error.pos ?? 0;
    problems.push(`the output does not parse as a ${a.mode}: ${b.error.message}\n    output: ${around(out, at)}`);
    return { output: m.output, problems };
  }
  const ta = withoutSemicolonsBeforeBraces(a.tokens);
  const tb = withoutSemicolonsBeforeBraces(b.tokens);
  const n = Math.min(ta.length, tb.length);
  let i = 0;
  while (i < n && ta[i] === tb[i]) i++;
  if (i < n || ta.length !== tb.length) {
    problems.push(`tokens differ at token ${i}:\n    input:  ${excerpt(ta, i)}\n    output: ${excerpt(tb, i)}`);
  }
  if (a.tree !== b.tree) {
    const [x, y] = treeDifference(parse(src, a.mode), parse(out, a.mode));
    problems.push(x && y
      ? `the syntax trees differ, first in a ${x.type}:\n    input:  ${around(src, x.start)}\n    output: ${around(out, y.start)}`
      : 'the syntax trees differ');
  }
  return { output: m.output, problems };
}

// A small seeded generator (mulberry32), so that a failing variant comes back the same.
function random(seedText) {
  let s = 0;
  for (const c of seedText) s = (Math.imul(s, 31) + c.charCodeAt(0)) | 0;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), 1 | s);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const blank = /^[ \t\v\f\ufeff\u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]*$/;

// Where a line break makes the program fail to parse rather than mean something else: after
// throw and async, before => and before a postfix ++ or --, and after return or yield when
// a function, a class or an object literal follows (as a statement, each is an error). Only a
// comment without a line break goes there; the repairs below would otherwise run hundreds of
// times per file.
function breakFails(src, prev, next) {
  const p = src.slice(prev[0], prev[1]);
  const n = src.slice(next[0], next[1]);
  if (p === 'throw' || p === 'async' || n === '=>' || n === '++' || n === '--') return true;
  return (p === 'return' || p === 'yield') && (n === '{' || n === 'function' || n === 'class');
}

// The rewrites of a variant of src: [gap start, gap end, text], in order. Only gaps that hold
// blanks without a line break (or nothing) between two tokens outside a template literal are
// rewritten; a comment never follows a '/', where it would join it.
function chooseRewrites(src, spans, rng) {
  const out = [];
  for (let i = 0; i + 1 < spans.length; i++) {
    const [, from, kind] = spans[i];
    const [to, , next] = spans[i + 1];
    if (kind === 'template' || next === 'template' || kind === 'invalidTemplate' || next === 'invalidTemplate') continue;
    if (rng() >= variantRate) continue;
    if (!blank.test(src.slice(from, to))) continue;
    let text = breakFails(src, spans[i], spans[i + 1]) ? '/* */' : rewrites[Math.floor(rng() * rewrites.length)];
    if (text[0] === '/' && src[from - 1] === '/') text = ` ${text}`;
    out.push([from, to, text]);
  }
  return out;
}

function applyRewrites(src, rewritten) {
  const parts = [];
  let at = 0;
  for (const [from, to, text] of rewritten) {
    parts.push(src.slice(at, from), text);
    at = to;
  }
  parts.push(src.slice(at));
  return parts.join('');
}

// A variant of src that parses as `mode`: its text, its analysis and how many rewrites it
// holds; null when none could be found within maxRepairs.
function variantOf(name, src, mode, spans) {
  const rewritten = chooseRewrites(src, spans, random(name));
  for (let repairs = 0; repairs <= maxRepairs; repairs++) {
    const text = applyRewrites(src, rewritten);
    const a = analyse(text, mode);
    if (!a.error) return { text, a, count: rewritten.length, repairs };
    // Take back the rewrites around the error, where the one that caused it is: mostly before
    // it (`return⏎{a: 1, b: 2}` fails at b), at times just after (`break⏎label` fails at
    // break when the label is not a loop's). Positions in the variant map back to the
    // original through the rewrites' growth.
    const pos = a.error.pos ?? 0;
    let shift = 0;
    const near = [];
    for (let i = 0; i < rewritten.length; i++) {
      const [from, to, text] = rewritten[i];
      const at = from + shift;
      if (at > pos + 16) break;
      if (at >= pos - repairWindow) near.push(i);
      shift += text.length - (to - from);
    }
    if (!near.length) return null;
    rewritten.splice(near[0], near.length);
  }
  return null;
}

function report(label, mode, inLen, outLen, problems, extra) {
  if (problems.length) {
    console.log(`FAIL ${label} (${mode}, ${inLen} -> ${outLen} bytes)`);
    for (const p of problems) console.log(`  ${p}`);
    return false;
  }
  console.log(`ok   ${label} (${mode}, ${extra})`);
  return true;
}

const files = args.length ? args : [...corpus.map((f) => path.join(modules, f)), ...fixtures];
let failed = 0;
let checked = 0;
let inBytes = 0;
let outBytes = 0;
for (const file of files) {
  const full = existsSync(file) ? file : path.join(modules, file);
  if (!existsSync(full)) fail(`corpus file missing: ${full} (run scripts/setup-tools)`);
  const rel = full.startsWith(modules) ? path.relative(modules, full) : path.relative(here, full);
  const input = readFileSync(full);
  const src = input.toString('utf8');
  const modes = bothModes.has(path.basename(full)) ? ['script', 'module'] : [null];
  let parsed = 0;
  for (const mode of modes) {
    const a = analyse(src, mode, variants);
    if (a.error && modes.length > 1) continue;
    if (a.error) fail(`${rel}: the input itself does not parse: ${a.error.message}`);
    parsed++;
    checkFile(modes.length > 1 ? `${rel} as a ${a.mode}` : rel, input, src, a);
  }
  if (!parsed) fail(`${rel}: the input parses neither as a script nor as a module`);
}

function checkFile(rel, input, src, a) {
  const base = check(src, a);
  checked++;
  inBytes += input.length;
  outBytes += base.output.length;
  const ratio = ((100 * base.output.length) / input.length).toFixed(1);
  if (!report(rel, a.mode, input.length, base.output.length, base.problems,
    `${a.tokens.length} tokens, ${input.length} -> ${base.output.length} bytes, ${ratio}%`)) failed++;
  if (!variants) return;

  // A small file costs little: it gets several variants, each from a seed of its own.
  const seeds = input.length < smallFile ? smallFileVariants : 1;
  for (let k = 0; k < seeds; k++) {
    const label = seeds > 1 ? `${rel} with line breaks #${k + 1}` : `${rel} with line breaks`;
    const v = variantOf(k ? `${rel}#${k}` : rel, src, a.mode, a.spans);
    checked++;
    if (!v) {
      failed++;
      console.log(`FAIL ${label}: no variant that parses within ${maxRepairs} repairs`);
      continue;
    }
    const vr = check(v.text, v.a);
    if (!report(label, a.mode, Buffer.byteLength(v.text), vr.output.length, vr.problems,
      `${v.count} blanks rewritten, ${v.repairs} repairs, ${vr.output.length} bytes`)) failed++;
  }
}
console.log(`${checked - failed} passed, ${failed} failed`);
console.log(`total ${inBytes} -> ${outBytes} bytes`);
process.exit(failed ? 1 : 0);
