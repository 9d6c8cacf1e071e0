// The HTML minifier's oracle: real pages, judged by a real browser.
//
// Every page (the corpus's manuals under QUENZO_CORPUS, default ~/.cache/quenzo/corpus/html,
// and the small pages of tests/html_pages that reach forms, tables, inline formatting,
// pre and textarea, conditional comments, inline SVG and MathML, iframes, and scripts and
// styles in every position) is minified by the binary given as the first argument. Headless
// Chromium (Debian's, driven by playwright-core from the tools folder) then loads the input
// and the output with scripts off and every request other than the page itself aborted, and
// they must give
//   (a) the same document mode (document.compatMode) and doctype name;
//   (b) the same DOM: elements with their attributes (values compared as the browser reads
//       them: boolean attributes by presence, class lists by their tokens, style attributes
//       by the values the browser computes from their declarations, case-insensitive values
//       in lower case; attributes that state their default count as absent), and text with
//       whitespace runs collapsed, exactly inside pre, listing, xmp, plaintext and textarea;
//       style sheets by their parsed rules, declarations by their computed values; script
//       and iframe content is minified and not compared, and empty script and style elements
//       are left out;
//   (c) the same rendered text (body.innerText), which shows every space that is rendered;
//   (d) the same pixels: a screenshot of the page (its first 8000 pixels of height).
// A missing browser, tool or corpus is a failure, not a skip.
//
// usage: node html_oracle.mjs path/to/html_oracle_min [page.html ...]
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

function fail(msg) {
  console.error(`html_oracle: ${msg}`);
  process.exit(1);
}

const minifier = process.argv[2];
if (!minifier || !existsSync(minifier)) fail(`no minifier binary at ${minifier}`);
const tools = process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
if (!existsSync(path.join(modules, 'playwright-core'))) {
  fail(`playwright-core is missing under ${modules}: run scripts/setup-tools (make test does)`);
}
const chromiumPath = '/usr/bin/chromium';
if (!existsSync(chromiumPath)) fail(`${chromiumPath} is missing: run scripts/install-deps`);
const { chromium } = createRequire(path.join(modules, 'x.js'))('playwright-core');

const here = path.dirname(fileURLToPath(import.meta.url));
let pages = process.argv.slice(3);
if (pages.length === 0) {
  const corpus = path.join(process.env.QUENZO_CORPUS || path.join(homedir(), '.cache/quenzo/corpus'), 'html');
  if (!existsSync(corpus)) fail(`the corpus is missing at ${corpus}: run scripts/setup-corpus`);
  const own = path.join(here, 'html_pages');
  pages = [
    ...readdirSync(own).sort().map((f) => path.join(own, f)),
    ...readdirSync(corpus).sort().map((f) => path.join(corpus, f)),
  ];
}

// Runs in the page: the document's signature as the browser parsed it.
function signature() {
  const booleans = new Set(('allowfullscreen async autofocus autoplay checked compact controls declare default defer ' +
    'disabled enabled formnovalidate inert ismap itemscope multiple muted nohref noresize noshade novalidate nowrap ' +
    'open pauseonexit readonly required reversed scoped seamless selected sortable truespeed typemustmatch ' +
    'undeterminate visible').split(' '));
  const caseless = new Set(('accept accept-charset align alink axis bgcolor charset clear codetype color dir enctype ' +
    'face frame hreflang http-equiv lang language link media method rel rev rules scope scrolling shape text type ' +
    'valign valuetype vlink').split(' '));
  const urls = new Set(('action background cite classid codebase data formaction href icon longdesc manifest poster ' +
    'profile src usemap xmlns').split(' '));
  const jsTypes = new Set(['text/javascript', 'application/javascript']);
  const preformatted = new Set(['pre', 'textarea', 'listing', 'xmp', 'plaintext']);
  const mediatype = (v) => {
    let out = '', q = false, params = false;
    for (const c of v) {
      if (c === '"') q = !q;
      else if (!q && /[ \t\n\f\r]/.test(c)) continue;
      if (c === ';') params = true;
      out += params ? c : c.toLowerCase();
    }
    return out;
  };
  // Declarations by the values the browser computes from them, on a probe element that is in
  // the document only while it is read: "color:black" and "color:#000" are one declaration.
  // Rules that are no style rules (@font-face, @page) keep their text.
  const probe = document.createElement('div');
  const computed = (style) => {
    document.documentElement.appendChild(probe);
    probe.style.cssText = style.cssText;
    const cs = getComputedStyle(probe);
    const out = [];
    for (let i = 0; i < style.length; i++) {
      const name = style[i];
      out.push(`${name}${style.getPropertyPriority(name) ? '!important' : ''}:${cs.getPropertyValue(name)}`);
    }
    probe.remove();
    return out.join(';');
  };
  const rules = (list) => [...list].map((r) => {
    const styled = r instanceof CSSStyleRule || r instanceof CSSKeyframeRule;
    const head = r.selectorText ?? r.keyText ?? r.cssText.slice(0, Math.max(0, r.cssText.indexOf('{')));
    if (styled) return `${head}{${computed(r.style)}${r.cssRules ? rules(r.cssRules) : ''}}`;
    if (r.cssRules) return `${head}{${rules(r.cssRules)}}`;
    return r.cssText;
  }).join('\n');
  const isDefault = (tag, n, v, el) => {
    if (v === '' && ['class', 'id', 'name', 'dir'].includes(n)) return true;
    if (n === 'action' && tag === 'form' && v === '') return true;
    if (n === 'type') {
      if (tag === 'script' && jsTypes.has(v)) return true;
      if ((tag === 'style' || tag === 'link') && v === 'text/css') return true;
      if (tag === 'input' && v === 'text') return true;
      if (tag === 'button' && v === 'submit') return true;
    }
    if (n === 'language' && tag === 'script') return true;
    if (n === 'method' && v === 'get') return true;
    if (n === 'enctype' && v === 'application/x-www-form-urlencoded') return true;
    if (['colspan', 'rowspan', 'span', 'frameborder'].includes(n) && v === '1') return true;
    if ((n === 'shape' && v === 'rect') || (n === 'clear' && v === 'none') || (n === 'scrolling' && v === 'auto')) return true;
    if (n === 'valuetype' && v === 'data') return true;
    if (n === 'media' && tag === 'style' && v === 'all') return true;
    if (tag === 'input' && n === 'value') {
      const t = (el.getAttribute('type') ?? '').toLowerCase();
      if (t === 'radio' && v === 'on') return true;
      if (v === '' && el.hasAttribute('type') && !['radio', 'checkbox', 'submit', 'reset', 'button', 'image'].includes(t)) return true;
    }
    if (tag === 'a' && n === 'name' && v === el.getAttribute('id')) return true;
    return false;
  };
  const attrs = (el) => {
    const tag = el.localName;
    const list = [];
    let metaCharset = null;
    for (const a of el.attributes) {
      const n = a.name;
      let v = a.value;
      if (booleans.has(n)) v = '';
      else if (n === 'class') v = v.trim().split(/\s+/).join(' ');
      else if (n === 'style') v = computed(el.style);
      else if (n.startsWith('on')) v = '(script)';
      else if (urls.has(n)) v = v.trim().replace(/^https?:/i, (s) => s.toLowerCase());
      else if (['accept', 'codetype', 'enctype'].includes(n) ||
               (n === 'type' && ['a', 'link', 'object', 'param', 'script', 'style', 'source'].includes(tag))) v = mediatype(v);
      else if (caseless.has(n) && !(n === 'type' && (tag === 'ol' || tag === 'li'))) v = v.toLowerCase();
      if (urls.has(n) && /^data:/i.test(v)) v = '(data URI)';
      if (tag === 'meta') {
        if (n === 'http-equiv' && v === 'content-type') continue;
        if (n === 'content' && (el.getAttribute('http-equiv') ?? '').toLowerCase() === 'content-type') {
          metaCharset = mediatype(v).toLowerCase().replace(/^text\/html;charset=/, '');
          continue;
        }
        if (n === 'content') v = v.replace(/ /g, '').replace(/=1\.0\b/g, '=1');
      }
      if (isDefault(tag, n, v, el)) continue;
      list.push(`${n}=${v}`);
    }
    if (metaCharset !== null) list.push(`charset=${metaCharset}`);
    return list.sort().join(' ');
  };
  const out = [];
  const walk = (node, pre) => {
    let text = null;
    const flush = () => {
      if (text === null) return;
      const t = pre ? text : text.replace(/[ \t\n\f\r]+/g, ' ').trim();
      if (t) out.push(`#${t}`);
      text = null;
    };
    for (const c of node.childNodes) {
      if (c.nodeType === 3) {
        text = (text ?? '') + c.data;
        continue;
      }
      if (c.nodeType !== 1) continue;  // comments go
      flush();
      const tag = c.localName;
      // Empty script and style elements without attributes are left out.
      if ((tag === 'script' || tag === 'style') && c.attributes.length === 0 && c.textContent === '') continue;
      out.push(`<${tag} ${attrs(c)}`);
      if (tag === 'style' && c.sheet) {
        out.push(`css:${rules(c.sheet.cssRules)}`);
      } else if (tag === 'template') {
        walk(c.content, false);
      } else if (tag !== 'script' && tag !== 'iframe') {
        walk(c, pre || preformatted.has(tag));
      }
      out.push(`</${tag}>`);
    }
    flush();
  };
  walk(document, false);
  return {
    mode: document.compatMode,
    doctype: document.doctype ? document.doctype.name : null,
    title: document.title,
    dom: out,
    text: document.body ? document.body.innerText : '',
    height: document.documentElement.scrollHeight,
  };
}

const userDataDir = mkdtempSync(path.join(tmpdir(), 'html-oracle-'));
const context = await chromium.launchPersistentContext(userDataDir, {
  executablePath: chromiumPath,
  headless: true,
  javaScriptEnabled: false,
  viewport: { width: 1000, height: 800 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let served = { '/in.html': '', '/out.html': '' };
await context.route('**/*', (route) => {
  const url = new URL(route.request().url());
  if (url.origin === 'http://oracle.invalid' && url.pathname in served) {
    return route.fulfill({ status: 200, contentType: 'text/html', body: served[url.pathname] });
  }
  return route.abort();
});
const page = await context.newPage();

async function look(which) {
  await page.goto(`http://oracle.invalid/${which}`, { waitUntil: 'load' });
  const sig = await page.evaluate(signature);
  const height = Math.min(Math.max(sig.height, 1), 8000);
  const shot = await page.screenshot({ clip: { x: 0, y: 0, width: 1000, height }, fullPage: true, animations: 'disabled' });
  return { sig, shot };
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) {
      const around = (x) => JSON.stringify(x.slice(Math.max(0, i - 4), i + 2));
      return `at ${i}: input ${around(a)}, output ${around(b)}`;
    }
  }
  return 'none';
}

let failures = 0, inBytes = 0, outBytes = 0;
try {
  for (const file of pages) {
    const input = readFileSync(file);
    let output;
    try {
      output = execFileSync(minifier, { input, maxBuffer: 1 << 28 });
    } catch (e) {
      console.error(`FAIL ${file}: the minifier failed: ${e.stderr}`);
      failures++;
      continue;
    }
    inBytes += input.length;
    outBytes += output.length;
    served = { '/in.html': input, '/out.html': output };
    const a = await look('in.html');
    const b = await look('out.html');
    const problems = [];
    for (const k of ['mode', 'doctype', 'title']) {
      if (a.sig[k] !== b.sig[k]) problems.push(`${k}: ${JSON.stringify(a.sig[k])} became ${JSON.stringify(b.sig[k])}`);
    }
    if (a.sig.dom.join('\n') !== b.sig.dom.join('\n')) problems.push(`DOM differs ${firstDifference(a.sig.dom, b.sig.dom)}`);
    if (a.sig.text !== b.sig.text) {
      problems.push(`rendered text differs ${firstDifference(a.sig.text.split('\n'), b.sig.text.split('\n'))}`);
    }
    if (!a.shot.equals(b.shot)) problems.push('the screenshots differ');
    const name = path.basename(file);
    if (problems.length) {
      failures++;
      console.error(`FAIL ${name} (${input.length} -> ${output.length} bytes):\n  ${problems.join('\n  ')}`);
    } else {
      console.log(`ok   ${name} ${input.length} -> ${output.length} bytes`);
    }
  }
} finally {
  await context.close();
  rmSync(userDataDir, { recursive: true, force: true });
}
console.log(`${pages.length} pages, ${inBytes} -> ${outBytes} bytes (${((100 * outBytes) / inBytes).toFixed(1)}%)`);
console.log(`${pages.length - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
