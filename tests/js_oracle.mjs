// The JavaScript minifier's oracle: real libraries, judged by a real parser.
//
// Every corpus file is minified by the binary given as the first argument, then the input and
// the output are parsed by acorn (as a script, or as a module when the input only parses as
// one) and must give
//   (a) the same syntax tree once positions (start, end, loc, range) are left out, and
//   (b) the same token sequence: each token's kind and exact source text.
// The corpus is the npm packages that scripts/setup-tools installs under QUENZO_TOOLS
// (default ~/.cache/quenzo/tools); a missing package or file is a failure, not a skip.
//
// usage: node js_oracle.mjs path/to/js_oracle_min [file-under-node_modules ...]
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir } from 'node:os';
import path from 'node:path';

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

function fail(msg) {
  console.error(`js_oracle: ${msg}`);
  process.exit(1);
}

const minifier = process.argv[2];
if (!minifier || !existsSync(minifier)) fail(`no minifier binary at ${minifier}`);
const tools = process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
if (!existsSync(path.join(modules, 'acorn'))) {
  fail(`acorn is missing under ${modules}: run scripts/setup-tools (make test does)`);
}
const acorn = createRequire(path.join(modules, 'x.js'))('acorn');

const positionKeys = new Set(['start', 'end', 'loc', 'range']);

// Feeds a hash in large chunks: one update per small piece would dominate the run time.
class Digest {
  constructor() { this.h = createHash('sha256'); this.buf = ''; }
  add(s) {
    this.buf += s;
    if (this.buf.length > 1 << 16) { this.h.update(this.buf); this.buf = ''; }
  }
  done() { this.h.update(this.buf); return this.h.digest('hex'); }
}

function hashTree(node, d) {
  if (Array.isArray(node)) {
    d.add(`[${node.length}`);
    for (const n of node) hashTree(n, d);
    d.add(']');
  } else if (node !== null && typeof node === 'object' && !(node instanceof RegExp)) {
    d.add('{');
    for (const k of Object.keys(node)) {
      if (positionKeys.has(k)) continue;
      d.add(`${k}:`);
      hashTree(node[k], d);
    }
    d.add('}');
  } else {
    d.add(`${typeof node}=${String(node)};`);
  }
}

// Parses src as `mode` (or as a script, then a module, when mode is null): the tree's digest
// and the tokens as "kind text" strings.
function analyse(src, mode) {
  const modes = mode ? [mode] : ['script', 'module'];
  let lastErr;
  for (const sourceType of modes) {
    const tokens = [];
    try {
      const ast = acorn.parse(src, {
        ecmaVersion: 'latest',
        sourceType,
        allowHashBang: true,
        onToken: (t) => tokens.push(`${t.type.label} ${src.slice(t.start, t.end)}`),
      });
      const d = new Digest();
      hashTree(ast, d);
      return { mode: sourceType, tree: d.done(), tokens };
    } catch (e) {
      lastErr = e;
    }
  }
  return { error: lastErr };
}

function excerpt(tokens, i) {
  return tokens.slice(Math.max(0, i - 5), i + 3).map((t) => JSON.stringify(t)).join(' ');
}

const files = process.argv.length > 3 ? process.argv.slice(3) : corpus;
let failed = 0;
let inBytes = 0;
let outBytes = 0;
for (const rel of files) {
  const file = path.join(modules, rel);
  if (!existsSync(file)) fail(`corpus file missing: ${file} (run scripts/setup-tools)`);
  const input = readFileSync(file);
  let output;
  try {
    output = execFileSync(minifier, { input, maxBuffer: 1 << 30 });
  } catch (e) {
    console.error(`FAIL ${rel}: the minifier failed: ${e.stderr}`);
    failed++;
    continue;
  }
  inBytes += input.length;
  outBytes += output.length;
  const a = analyse(input.toString('utf8'), null);
  if (a.error) fail(`${rel}: the input itself does not parse: ${a.error.message}`);
  const b = analyse(output.toString('utf8'), a.mode);
  const problems = [];
  if (b.error) {
    problems.push(`the output does not parse as a ${a.mode}: ${b.error.message}`);
  } else {
    const n = Math.min(a.tokens.length, b.tokens.length);
    let i = 0;
    while (i < n && a.tokens[i] === b.tokens[i]) i++;
    if (i < n || a.tokens.length !== b.tokens.length) {
      problems.push(`tokens differ at token ${i}:\n    input:  ${excerpt(a.tokens, i)}\n    output: ${excerpt(b.tokens, i)}`);
    }
    if (a.tree !== b.tree) problems.push('the syntax trees differ');
  }
  const ratio = ((100 * output.length) / input.length).toFixed(1);
  if (problems.length) {
    failed++;
    console.log(`FAIL ${rel} (${a.mode}, ${input.length} -> ${output.length} bytes)`);
    for (const p of problems) console.log(`  ${p}`);
  } else {
    console.log(`ok   ${rel} (${a.mode}, ${a.tokens.length} tokens, ${input.length} -> ${output.length} bytes, ${ratio}%)`);
  }
}
console.log(`${files.length - failed} passed, ${failed} failed`);
console.log(`total ${inBytes} -> ${outBytes} bytes`);
process.exit(failed ? 1 : 0);
