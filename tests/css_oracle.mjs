// The CSS minifier's oracle: real style sheets, judged by a real browser.
//
// Every sheet is minified by the binary given as the first argument; then headless Chromium
// (Debian's chromium, driven by playwright-core) parses the input and the output, and they
// must give
//   (a) the same rules in the same order: rule kinds, selector texts, condition texts, names,
//       keyframe keys, and the declarations of descriptor rules (@font-face, @page, ...) as
//       the browser serialises them;
//   (b) for every declaration of a style or keyframe rule, the same !important flag and the
//       same value as the browser computes it on a probe element that carries the rule's
//       declarations, inside a parent that defines the sheet's custom properties so that
//       var() resolves to something: once with the last value the sheet gives each name and,
//       where that differs, once with the first (a var() may stand for one component in one
//       rule and for two in another, and both must compute alike).
// Style attributes (the inline sheets) are compared the same way, as one declaration block.
// Besides, (c) the text of input and output must have the same outline: the same blocks, each
// with the same rules and non-empty declarations in the same order, so that what the browser
// drops (hacks, other engines' rules, fallbacks) is counted too.
//
// The sheets are the frameworks of the npm packages that scripts/setup-tools installs under
// QUENZO_TOOLS (default ~/.cache/quenzo/tools) and the small sheets in tests/css_oracle/; a
// missing file or tool is a failure, not a skip. The browser gets every sheet as text; every
// network request (imports, fonts, images) is aborted.
//
// usage: node css_oracle.mjs path/to/css_oracle_min [sheet ...]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const frameworks = [
  'bootstrap/dist/css/bootstrap.css',
  'bulma/css/bulma.css',
  '@fortawesome/fontawesome-free/css/all.css',
  'foundation-sites/dist/css/foundation.css',
  'animate.css/animate.css',
  'normalize.css/normalize.css',
];

function fail(msg) {
  console.error(`css_oracle: ${msg}`);
  process.exit(1);
}

const minifier = process.argv[2];
if (!minifier || !existsSync(minifier)) fail(`no minifier binary at ${minifier}`);
const tools = process.env.QUENZO_TOOLS || path.join(os.homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
if (!existsSync(path.join(modules, 'playwright-core'))) {
  fail(`playwright-core is missing under ${modules}: run scripts/setup-tools (make test does)`);
}
const browserPath = '/usr/bin/chromium';
if (!existsSync(browserPath)) fail(`${browserPath} is missing: run scripts/install-deps`);
const { chromium } = createRequire(path.join(modules, 'x.js'))('playwright-core');

// [name, text, inline]
const sheets = [];
const only = process.argv.slice(3);
for (const rel of frameworks) {
  const file = path.join(modules, rel);
  if (!existsSync(file)) fail(`${file} is missing: run scripts/setup-tools`);
  sheets.push([rel, readFileSync(file, 'utf8'), false]);
}
const own = path.join(here, 'css_oracle');
for (const f of readdirSync(own).sort()) {
  if (f.endsWith('.css')) sheets.push([`css_oracle/${f}`, readFileSync(path.join(own, f), 'utf8'), f.includes('inline')]);
}

function minify(text, inline) {
  return execFileSync(minifier, inline ? ['--inline'] : [], { input: text, maxBuffer: 1 << 28 }).toString();
}

// Runs in the page: the rules of a sheet (or one declaration block) as plain records.
function describe([text, inline, customTexts]) {
  const probes = customTexts.map((customText) => {
    const parent = document.createElement('div');
    const probe = document.createElement('div');
    parent.appendChild(probe);
    document.body.appendChild(parent);
    parent.style.cssText = customText;
    return probe;
  });

  // One value per parent, joined by " | ".
  const computed = (style) => {
    const styles = probes.map((probe) => {
      probe.style.cssText = style.cssText;
      return getComputedStyle(probe);
    });
    const out = [];
    for (let i = 0; i < style.length; i++) {
      const name = style[i];
      const values = styles.map((cs) => cs.getPropertyValue(name)).join(' | ');
      out.push(`${name}${style.getPropertyPriority(name) ? ' !important' : ''}: ${values}`);
    }
    return out;
  };

  if (inline) {
    const el = document.createElement('div');
    el.setAttribute('style', text);
    const decls = computed(el.style);
    for (const probe of probes) probe.parentNode.remove();
    return [{ kind: 'style attribute', decls }];
  }

  const style = document.createElement('style');
  style.textContent = text;
  document.head.appendChild(style);
  const sheet = style.sheet;
  sheet.disabled = true;  // parsed, never applied
  const out = [];
  const walk = (rules, depth) => {
    for (const r of rules) {
      const rec = { kind: r.constructor.name, depth };
      for (const k of ['selectorText', 'conditionText', 'name', 'keyText', 'href', 'prefix',
                       'namespaceURI', 'layerName', 'containerName', 'containerQuery']) {
        if (r[k] !== undefined && r[k] !== null) rec[k] = String(r[k]);
      }
      if (r.media) rec.media = r.media.mediaText;
      if (r.nameList) rec.nameList = [...r.nameList].join(',');
      if (r.start !== undefined) rec.scope = `${r.start} to ${r.end}`;
      if (r.style) {
        const styled = r instanceof CSSStyleRule || r instanceof CSSKeyframeRule ||
                       (typeof CSSNestedDeclarations !== 'undefined' && r instanceof CSSNestedDeclarations);
        rec.decls = styled ? computed(r.style) : [r.style.cssText];
      } else if (!r.cssRules) {
        rec.text = r.cssText;
      }
      out.push(rec);
      if (r.cssRules) walk(r.cssRules, depth + 1);
    }
  };
  walk(sheet.cssRules, 0);
  style.remove();
  for (const probe of probes) probe.parentNode.remove();
  return out;
}

// The custom properties a sheet defines, as declaration lists for the probe's parents: the
// last value of each name, as on an element that every rule matches, and the first, when any
// name has another.
function customProperties(text) {
  const first = new Map(), last = new Map();
  for (const m of text.matchAll(/(--[A-Za-z0-9_-]+)\s*:\s*([^;{}!]*)/g)) {
    if (!first.has(m[1])) first.set(m[1], m[2].trim());
    last.set(m[1], m[2].trim());
  }
  const list = (map) => [...map].map(([k, v]) => `${k}: ${v}`).join('; ');
  return list(first) === list(last) ? [list(last)] : [list(last), list(first)];
}

// ---- The source's outline ------------------------------------------------------------------
//
// The browser shows only what it keeps: a hack such as "*zoom:1", another engine's prefixed
// rule ("::-moz-selection"), and every fallback but the last of a property
// ("display:-webkit-box;display:flex") are gone from its rules, so dropping them would pass the
// comparison above. The outline reads the text itself: every block in order, each with the list
// of its items (rules, at-rules and declarations, by kind and name), input against output.
//
// It knows what changes the structure: comments, strings, escapes, unquoted url(), and the
// brackets, inside which ";", "{" and "}" belong to a value ("a{b:(;}" never closes a). A
// declaration ends at ";" or at the "}" of its block; an item that reaches a "{" block is a
// rule and ends with it, unless it is a custom property, whose value may hold braces. The only
// normalisation is what the minifier removes for sure: an item with nothing in it (";;", "; ;",
// a ";" before "}"). Names are compared lower-cased and without the blanks and comments inside
// them ("* zoom" is written "*zoom"); at the top level "<!--" and "-->" are no items.

// The source's tokens, as far as the outline needs them: each is [kind, text], kind one of
// 'ws' (whitespace and comments), 'str', 'url', 'ident', 'at', 'open', 'close', ';', ':',
// 'cdo', 'cdc' and 'delim'.
function outlineTokens(text) {
  const out = [];
  const n = text.length;
  const isNameChar = (c) => /[A-Za-z0-9_\-]/.test(c) || c.charCodeAt(0) >= 0x80;
  const isHex = (c) => /[0-9A-Fa-f]/.test(c);
  // An escape at i ("\" not before a newline): its length and the character it stands for.
  const escape = (i) => {
    if (i + 1 >= n) return [1, '\uFFFD'];
    let j = i + 1;
    if (isHex(text[j])) {
      while (j < n && j < i + 7 && isHex(text[j])) j++;
      const cp = parseInt(text.slice(i + 1, j), 16);
      if (j < n && /[ \t\n\r\f]/.test(text[j])) j += text[j] === '\r' && text[j + 1] === '\n' ? 2 : 1;
      return [j - i, cp === 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ? '\uFFFD' : String.fromCodePoint(cp)];
    }
    return [2, text[j]];
  };
  const validEscape = (i) => text[i] === '\\' && i + 1 < n && !/[\n\r\f]/.test(text[i + 1]);
  let i = 0;
  while (i < n) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? n : end + 2;
      out.push(['ws', ' ']);
    } else if (/[ \t\n\r\f]/.test(c)) {
      while (i < n && /[ \t\n\r\f]/.test(text[i])) i++;
      out.push(['ws', ' ']);
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < n && text[j] !== c && !/[\n\r\f]/.test(text[j])) j += text[j] === '\\' ? 2 : 1;
      if (j < n && text[j] === c) j++;  // else a string cut by a newline or the end
      out.push(['str', text.slice(i, Math.min(j, n))]);
      i = Math.min(j, n);
    } else if (text.startsWith('<!--', i)) {
      out.push(['cdo', '<!--']);
      i += 4;
    } else if (text.startsWith('-->', i)) {
      out.push(['cdc', '-->']);
      i += 3;
    } else if (isNameChar(c) || validEscape(i) || (c === '@' && (isNameChar(text[i + 1] || '') || validEscape(i + 1)))) {
      let j = c === '@' ? i + 1 : i, name = '';
      while (j < n) {
        if (isNameChar(text[j])) {
          name += text[j++];
        } else if (validEscape(j)) {
          const [len, ch] = escape(j);
          name += ch;
          j += len;
        } else {
          break;
        }
      }
      if (c !== '@' && text[j] === '(' && name.toLowerCase() === 'url') {
        let k = j + 1;
        while (k < n && /[ \t\n\r\f]/.test(text[k])) k++;
        if (text[k] !== '"' && text[k] !== "'") {
          // An unquoted url: everything up to ")" is its content, escapes included.
          while (k < n && text[k] !== ')') k += validEscape(k) ? escape(k)[0] : 1;
          out.push(['url', text.slice(i, Math.min(k + 1, n))]);
          i = Math.min(k + 1, n);
          continue;
        }
      }
      out.push([c === '@' ? 'at' : 'ident', (c === '@' ? '@' : '') + name]);
      i = j;
    } else if ('([{'.includes(c) || ')]}'.includes(c)) {
      out.push(['([{'.includes(c) ? 'open' : 'close', c]);
      i++;
    } else if (c === ';' || c === ':') {
      out.push([c, c]);
      i++;
    } else {
      out.push(['delim', c]);
      i++;
    }
  }
  return out;
}

// The outline: a list of blocks in the order their "{" comes, the top level first, each
// { where, items } with items such as "decl color", "rule", "rule @media", "at @import".
function outline(text) {
  const toks = outlineTokens(text);
  const blocks = [];
  let i = 0;
  const pair = { '(': ')', '[': ']', '{': '}' };
  // Skips a bracketed block whose opener is toks[i]; returns the index after its closer.
  const skipBlock = (k) => {
    const stack = [pair[toks[k][1]]];
    for (k++; k < toks.length && stack.length; k++) {
      const [kind, t] = toks[k];
      if (kind === 'open') stack.push(pair[t]);
      else if (kind === 'close' && t === stack[stack.length - 1]) stack.pop();
    }
    return k;
  };
  const nameOf = (item) => {
    let s = '';
    for (const [kind, t] of item) {
      if (kind === ':') break;
      if (kind !== 'ws') s += t;
    }
    return s.replace(/[A-Z]/g, (ch) => ch.toLowerCase());
  };
  const block = (where, top) => {
    const rec = { where, items: [] };
    blocks.push(rec);
    let item = [];
    const end = () => {
      const real = item.filter(([kind]) => kind !== 'ws');
      if (real.length) {
        rec.items.push(real[0][0] === 'at' ? `at ${real[0][1].toLowerCase()}` : `decl ${nameOf(real)}`);
      }
      item = [];
    };
    while (i < toks.length) {
      const [kind, t] = toks[i];
      if (kind === 'close' && t === '}' && !top) {
        i++;
        break;
      }
      if (kind === ';') {
        end();
        i++;
      } else if (top && (kind === 'cdo' || kind === 'cdc') && !item.some(([k]) => k !== 'ws')) {
        i++;
      } else if (kind === 'open' && t === '{') {
        const real = item.filter(([k]) => k !== 'ws');
        const custom = real.length >= 2 && real[0][0] === 'ident' && real[0][1].startsWith('--') && real[1][0] === ':';
        if (custom) {
          const k = skipBlock(i);
          item.push(...toks.slice(i, k));
          i = k;
          continue;
        }
        const head = real.length && real[0][0] === 'at' ? ` ${real[0][1].toLowerCase()}` : '';
        const prelude = item.map(([, s]) => s).join('').replace(/\s+/g, ' ').trim();
        rec.items.push(`rule${head}`);
        item = [];
        i++;
        block(`${where} > ${prelude || '(no prelude)'}`, false);
      } else if (kind === 'open') {
        const k = skipBlock(i);
        item.push(...toks.slice(i, k));
        i = k;
      } else {
        item.push(toks[i]);
        i++;
      }
    }
    end();
  };
  block('top level', true);
  return blocks;
}

function compareOutlines(name, a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a[i], y = b[i];
    if (!x || !y) {
      return `${name}: the source has ${a.length} blocks in the input, ${b.length} in the output; block ${i} is ${(x || y).where}`;
    }
    const m = Math.max(x.items.length, y.items.length);
    for (let j = 0; j < m; j++) {
      if (x.items[j] !== y.items[j]) {
        return `${name}: block ${i} (${x.where}) has ${x.items.length} items in the input, ${y.items.length} in the output; item ${j} is\n  input  ${x.items[j] || 'nothing'}\n  output ${y.items[j] || 'nothing'}`;
      }
    }
  }
  return null;
}

// Condition texts are compared without the whitespace after '(', ':' and ',' and before ')'
// and ',': the browser keeps the text of an @supports condition, and of a media query it does
// not know (an old hack such as "(min-width: 0\0)"), as written, and that whitespace means
// nothing in a condition. (The whitespace before ':' is left alone: in selector(a :hover) it is
// a combinator.)
function condition(text) {
  return text.replace(/([(:,])\s+/g, '$1').replace(/\s+([),])/g, '$1');
}

function show(rec) {
  const { decls, ...rest } = rec;
  for (const k of ['conditionText', 'media']) if (k in rest) rest[k] = condition(rest[k]);
  return JSON.stringify(rest);
}

function compare(name, a, b) {
  const n = Math.max(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a[i], y = b[i];
    if (!x || !y) return `${name}: rule ${i}: ${x ? show(x) : 'nothing'} in the input, ${y ? show(y) : 'nothing'} in the output`;
    if (show(x) !== show(y)) return `${name}: rule ${i} differs:\n  input  ${show(x)}\n  output ${show(y)}`;
    const dx = x.decls || [], dy = y.decls || [];
    if (dx.length !== dy.length) {
      return `${name}: rule ${i} ${show(x)} has ${dx.length} declarations in the input, ${dy.length} in the output:\n  input  ${dx.join('; ')}\n  output ${dy.join('; ')}`;
    }
    for (let j = 0; j < dx.length; j++) {
      if (dx[j] !== dy[j]) return `${name}: rule ${i} ${show(x)}:\n  input  ${dx[j]}\n  output ${dy[j]}`;
    }
  }
  return null;
}

const dir = mkdtempSync(path.join(os.tmpdir(), 'css-oracle-'));
let context;
const failures = [];
try {
  context = await chromium.launchPersistentContext(dir, {
    executablePath: browserPath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const page = context.pages()[0] || await context.newPage();
  // No step is timed: the bound only ends a hang, well past what a loaded machine takes.
  page.setDefaultTimeout(600_000);
  await page.route('**/*', (route) => route.abort());
  await page.setContent('<!doctype html><html><head></head><body></body></html>');
  let inBytes = 0, outBytes = 0, rules = 0, decls = 0, items = 0;
  for (const [name, text, inline] of sheets) {
    if (only.length && !only.some((o) => name.includes(o))) continue;
    let out;
    try {
      out = minify(text, inline);
    } catch (e) {
      failures.push(`${name}: the minifier failed: ${e.stderr || e.message}`);
      continue;
    }
    const custom = customProperties(text);
    const a = await page.evaluate(describe, [text, inline, custom]);
    const b = await page.evaluate(describe, [out, inline, custom]);
    const oa = outline(text), ob = outline(out);
    const diff = compare(name, a, b) || compareOutlines(name, oa, ob);
    if (diff) failures.push(diff);
    inBytes += Buffer.byteLength(text);
    outBytes += Buffer.byteLength(out);
    rules += a.length;
    decls += a.reduce((s, r) => s + (r.decls ? r.decls.length : 0), 0);
    items += oa.reduce((s, blk) => s + blk.items.length, 0);
    console.log(`${diff ? 'FAIL' : 'ok  '} ${name}: ${a.length} rules, ${Buffer.byteLength(text)} -> ${Buffer.byteLength(out)} bytes`);
  }
  console.log(`css_oracle: ${rules} rules and ${decls} declarations compared, ${items} items of the text outlined, ${inBytes} -> ${outBytes} bytes`);
} finally {
  if (context) await context.close();
  rmSync(dir, { recursive: true, force: true });
}
for (const f of failures) console.error(f);
if (failures.length) fail(`${failures.length} sheet(s) differ`);
