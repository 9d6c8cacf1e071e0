// The HTML minifier's oracle: real pages, judged by a real browser.
//
// Every page (the corpus's manuals under QUENZO_CORPUS, default ~/.cache/quenzo/corpus/html,
// and the small pages of tests/html_pages that reach forms, tables, inline formatting,
// pre and textarea, conditional comments, inline SVG and MathML, iframes, templates, event
// handlers, data URIs, and scripts and styles of every type in every position) is minified by
// the binary given as the first argument. Headless Chromium (Debian's, driven by
// playwright-core from the tools folder) then loads the input and the output with scripts off
// and every request other than the page itself aborted, and they must give
//   (a) the same document mode (document.compatMode) and doctype name;
//   (b) the same DOM: elements with their attributes and text, compared as below;
//   (c) the same rendered text (body.innerText), which shows every space that is rendered;
//   (d) the same pixels: a screenshot of the page (its first 8000 pixels of height).
// A missing browser, tool or corpus is a failure, not a skip.
//
// The DOM is compared as the browser holds it, so character references are read as the
// browser reads them (a broken "&quot;" shows), and each value is compared as exactly as its
// meaning allows, normalising only what the minifier rewrites into an equivalent:
//   - Scripts: the content of a classic script, of a module script and the value of every
//     event handler attribute by their syntax trees (acorn, in this process), with positions
//     and the empty statements in lists of statements left out; a classic script parses as a
//     script, a module as a module, a handler as a function body. A handler whose first
//     statement carries the label "javascript" (any case) that nothing names loses it (the
//     minifier drops it) and an empty handler counts as absent. An attribute is a handler when the browser knows it as one: the element has
//     a property of that name that takes a function. Scripts of any other type (JSON,
//     templates, other languages) are data: their text is compared byte for byte.
//   - Style elements that the browser applies by their parsed rules, declarations by their
//     computed values; style attributes by the values the browser computes from them; style
//     elements of other types by their text.
//   - Data URIs are decoded as the browser decodes them (URL parsing, the fragment cut off,
//     base64 or percent-decoding) and compared by media type and content: CSS by its parsed
//     rules, JavaScript by its syntax tree, HTML by the signature of its DOM, anything else by
//     its bytes. "charset=us-ascii" counts as absent only on content that is all ASCII.
//   - Whitespace in text is compared as the browser lays it out with its own style sheet:
//     runs collapse to one space; a space next to the edge of a block-level element, a line
//     break or the document's start or end goes (looking through the edges of inline
//     elements); of two spaces with only edges of inline elements or hidden elements between
//     them, the second goes. Nothing else does: a space between two inline elements stays,
//     and so does one after an empty inline element at the start of a line (an icon), and
//     one at an edge of template content or of an element that the browser's own style sheet
//     hides (dialog, datalist), which may come to stand next to anything. Subtrees hidden by
//     an attribute or a style (hidden, display:none) are compared like any other. Text inside
//     pre, listing, xmp, plaintext, textarea and inline SVG and MathML is compared exactly; a
//     title's text as the browser reads it (stripped and collapsed).
//   - Attributes: boolean attributes by presence, class lists by their tokens, URLs trimmed
//     with the scheme's case ignored, case-insensitive values in lower case, media types as
//     their consumers read them; attributes that state their default count as absent (a
//     script's language only when dropping it leaves the script's type as it was); the
//     contents of meta keywords by their comma-separated list and of meta viewport by the
//     properties the browser reads from it; a content-type declaration as the charset it
//     names. Any other value is compared exactly.
//   - iframe content (which browsers never render, but the minifier rewrites as a document of
//     its own) by the signature of its DOM; conditional comments, in the run with every keep
//     setting on, by their conditions and the signature of the content they hide.
//
// usage: node html_oracle.mjs [--keep] path/to/html_oracle_min [page.html ...]
// With --keep the minifier runs with every keep setting on (html_oracle_min --keep).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { statements, treeDifference, treeDigest } from './js_tree.mjs';

function fail(msg) {
  console.error(`html_oracle: ${msg}`);
  process.exit(1);
}

const args = process.argv.slice(2);
const keep = args[0] === '--keep';
if (keep) args.shift();
const minifier = args.shift();
if (!minifier || !existsSync(minifier)) fail(`no minifier binary at ${minifier}`);
const tools = process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
for (const tool of ['playwright-core', 'acorn']) {
  if (!existsSync(path.join(modules, tool))) {
    fail(`${tool} is missing under ${modules}: run scripts/setup-tools (make test does)`);
  }
}
const chromiumPath = '/usr/bin/chromium';
if (!existsSync(chromiumPath)) fail(`${chromiumPath} is missing: run scripts/install-deps`);
const toolRequire = createRequire(path.join(modules, 'x.js'));
const { chromium } = toolRequire('playwright-core');
const acorn = toolRequire('acorn');

const here = path.dirname(fileURLToPath(import.meta.url));
let pages = args;
if (pages.length === 0) {
  const corpus = path.join(process.env.QUENZO_CORPUS || path.join(homedir(), '.cache/quenzo/corpus'), 'html');
  if (!existsSync(corpus)) fail(`the corpus is missing at ${corpus}: run scripts/setup-corpus`);
  const own = path.join(here, 'html_pages');
  pages = [
    ...readdirSync(own).sort().map((f) => path.join(own, f)),
    ...readdirSync(corpus).sort().map((f) => path.join(corpus, f)),
  ];
}

// Runs in the page: the document's signature as the browser parsed it. Script content, event
// handlers and JavaScript data are handed back as sources (`js`) with a marker in their place,
// for this process to parse. `keep` says whether conditional comments count.
function signature({ keep }) {
  const html = 'http://www.w3.org/1999/xhtml';
  const height = document.documentElement.scrollHeight;
  const booleans = new Set(('allowfullscreen async autofocus autoplay checked compact controls declare default defer ' +
    'disabled enabled formnovalidate inert ismap itemscope multiple muted nohref noresize noshade novalidate nowrap ' +
    'open pauseonexit readonly required reversed scoped seamless selected sortable truespeed typemustmatch ' +
    'undeterminate visible').split(' '));
  const caseless = new Set(('accept accept-charset align alink axis bgcolor charset clear codetype color dir enctype ' +
    'face frame hreflang http-equiv lang language link media method rel rev rules scope scrolling shape text type ' +
    'valign valuetype vlink').split(' '));
  const urls = new Set(('action background cite classid codebase data formaction href icon longdesc manifest poster ' +
    'profile src usemap xmlns').split(' '));
  // The types that make a script classic JavaScript: the JavaScript MIME types, matched whole
  // (a parameter makes the script a data block), ignoring case.
  const jsMimes = new Set(['application/ecmascript', 'application/javascript', 'application/x-ecmascript',
    'application/x-javascript', 'text/ecmascript', 'text/javascript', 'text/javascript1.0', 'text/javascript1.1',
    'text/javascript1.2', 'text/javascript1.3', 'text/javascript1.4', 'text/javascript1.5', 'text/jscript',
    'text/livescript', 'text/x-ecmascript', 'text/x-javascript']);
  const preformatted = new Set(['pre', 'textarea', 'listing', 'xmp', 'plaintext']);
  // Elements that replace their content with something of their own: an atom in the line,
  // whose children (fallback content) show, if ever, in its place.
  const replaced = new Set('img video audio canvas iframe embed object frame applet portal'.split(' '));
  const strip = (s) => s.replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
  const js = [];
  const jsMarker = (text, goal, labelled = false) => `\u0001${js.push({ text, goal, labelled }) - 1}\u0001`;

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
  // A script's kind as the browser decides it from type and language: 'script' (classic),
  // 'module' or 'data'. Without its language attribute when `noLanguage` is set.
  const scriptKind = (el, noLanguage = false) => {
    const type = el.getAttribute('type');
    const language = noLanguage ? null : el.getAttribute('language');
    let t;
    if (type !== null) t = type === '' ? 'text/javascript' : strip(type);
    else if (language !== null) t = language === '' ? 'text/javascript' : `text/${language}`;
    else t = 'text/javascript';
    t = t.toLowerCase();
    return jsMimes.has(t) ? 'script' : t === 'module' ? 'module' : 'data';
  };
  // Whether a style element's sheet is CSS for the browser: no type, an empty one, or text/css
  // ignoring case (and nothing else: no blanks, no parameters).
  const styleIsCss = (el) => {
    const type = el.getAttribute('type');
    return type === null || type === '' || type.toLowerCase() === 'text/css';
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
  // A sheet that no document applies (template content, data): parsed on its own.
  const sheetRules = (text) => {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync(text);
    return rules(sheet.cssRules);
  };

  // Each element kind's display under the browser's own style sheet, read from a fresh element
  // in an empty frame that is in the document only while the signature is taken.
  const sandbox = document.createElement('iframe');
  document.documentElement.appendChild(sandbox);
  const displays = new Map();
  const display = (tag) => {
    if (!displays.has(tag)) {
      let d = 'inline';
      try {
        const doc = sandbox.contentDocument;
        const e = doc.createElement(tag);
        (doc.body ?? doc.documentElement).appendChild(e);
        d = sandbox.contentWindow.getComputedStyle(e).display;
        e.remove();
      } catch { /* a name no element can have: inline, like an unknown element */ }
      displays.set(tag, d);
    }
    return displays.get(tag);
  };
  // The part an element plays in the line it stands in:
  //   block:  starts and ends lines: spaces next to its edges go;
  //   inline: its edges are transparent, its content part of the line;
  //   atom:   inline content that shows (an inline block, a replaced element, SVG, MathML);
  //   hidden: generates no box; the spaces on both sides of it meet.
  const role = (el) => {
    if (el.namespaceURI !== html) return 'atom';
    const tag = el.localName;
    if (tag === 'html' || tag === 'head' || tag === 'body' || tag === 'br') return 'block';
    if (tag === 'wbr') return 'inline';
    if (replaced.has(tag)) return 'atom';
    const d = display(tag);
    if (d === 'none') return 'hidden';
    if (d === 'inline' || d === 'contents' || d.startsWith('ruby')) return 'inline';
    if (d.startsWith('inline')) return 'atom';
    return 'block';
  };

  // Handlers: an attribute is one when the element has a property of that name that takes a
  // function (asked of a fresh element of the same kind, so the page's own stays untouched).
  const handlers = new Map();
  const isHandler = (el, name) => {
    if (!(name in el)) return false;
    const key = `${el.namespaceURI} ${el.localName} ${name}`;
    if (!handlers.has(key)) {
      let known = false;
      try {
        const fresh = document.createElementNS(el.namespaceURI, el.localName);
        const f = function () {};
        fresh[name] = f;
        known = fresh[name] === f;
        fresh[name] = null;
      } catch { known = false; }
      handlers.set(key, known);
    }
    return handlers.get(key);
  };

  // Data URIs, decoded as the browser decodes them: the URL parser's result without its
  // fragment, the media type before the first comma, the body percent-decoded and, when the
  // type ends in ";base64", base64-decoded. null when it is no data URI the browser can read.
  const decodeData = (value) => {
    let url;
    try {
      url = new URL(value).href;
    } catch {
      return null;
    }
    if (!url.startsWith('data:')) return null;
    const hash = url.indexOf('#');
    if (hash >= 0) url = url.slice(0, hash);
    const comma = url.indexOf(',');
    if (comma < 0) return null;
    let type = strip(url.slice(5, comma));
    const raw = url.slice(comma + 1);
    let bytes = [];
    for (let i = 0; i < raw.length; i++) {
      const c = raw.charCodeAt(i);
      if (raw[i] === '%' && /^[0-9a-fA-F]{2}$/.test(raw.slice(i + 1, i + 3))) {
        bytes.push(parseInt(raw.slice(i + 1, i + 3), 16));
        i += 2;
      } else {
        bytes.push(c);
      }
    }
    const b64 = /;[ ]*base64$/i.exec(type);
    if (b64) {
      try {
        bytes = [...atob(String.fromCharCode(...bytes))].map((ch) => ch.charCodeAt(0));
      } catch {
        return null;
      }
      type = type.slice(0, b64.index).replace(/[ ]+$/, '');
    }
    if (type.startsWith(';')) type = `text/plain${type}`;
    // The media type, parsed: a lower-case essence and the first value of each parameter.
    const m = /^([!#$%&'*+.^_`|~0-9A-Za-z-]+)\/([!#$%&'*+.^_`|~0-9A-Za-z-]+)[\t\n\f\r ]*(;.*)?$/.exec(type);
    let essence = 'text/plain';
    const params = new Map();
    if (m) {
      essence = `${m[1]}/${m[2]}`.toLowerCase();
      for (const p of (m[3] ?? '').split(';').slice(1)) {
        const eq = p.indexOf('=');
        if (eq < 0) continue;
        const name = strip(p.slice(0, eq)).toLowerCase();
        let v = p.slice(eq + 1);
        v = v.startsWith('"') ? v.slice(1, v.indexOf('"', 1) < 0 ? undefined : v.indexOf('"', 1)) : strip(v);
        if (name && !params.has(name)) params.set(name, name === 'charset' ? v.toLowerCase() : v);
      }
    } else {
      params.set('charset', 'us-ascii');
    }
    // A charset says nothing about content that is all ASCII when it names ASCII.
    if (params.get('charset') === 'us-ascii' && bytes.every((c) => c < 0x80)) params.delete('charset');
    return { essence, params, bytes };
  };
  const fnv = (bytes) => {
    let h = 0x811c9dc5;
    for (const c of bytes) h = Math.imul(h ^ c, 0x01000193) >>> 0;
    return h.toString(16);
  };
  let nested = 0;
  const dataSignature = (value) => {
    const d = decodeData(value);
    if (!d) return value;
    const head = `data:${d.essence}${[...d.params].sort().map(([k, v]) => `;${k}=${v}`).join('')}`;
    const text = () => {
      try {
        return new TextDecoder(d.params.get('charset') ?? 'utf-8').decode(new Uint8Array(d.bytes));
      } catch {
        return new TextDecoder().decode(new Uint8Array(d.bytes));
      }
    };
    if (d.essence === 'text/css') return `${head} css{${sheetRules(text())}}`;
    if (jsMimes.has(d.essence)) return `${head} ${jsMarker(text(), 'any')}`;
    if (d.essence === 'text/html' && nested < 4) return `${head} html{${documentSignature(text())}}`;
    const shown = d.bytes.length <= 160 ? JSON.stringify(String.fromCharCode(...d.bytes))
      : `${d.bytes.length} bytes, fnv ${fnv(d.bytes)}`;
    return `${head} ${shown}`;
  };

  // The properties a viewport declaration sets, read as the browser reads them: keys and
  // values end at a blank, ',', ';' or '='; after a key, everything up to an '=' (but not
  // past a ',') is passed over. Numbers compare by value.
  const viewport = (content) => {
    const s = content.toLowerCase();
    const sep = (c) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '=' || c === ',' || c === ';';
    const number = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?/;
    const out = [];
    for (let i = 0; i < s.length;) {
      while (i < s.length && sep(s[i])) i++;
      const k = i;
      while (i < s.length && !sep(s[i])) i++;
      const key = s.slice(k, i);
      while (i < s.length && s[i] !== '=' && s[i] !== ',') i++;
      while (i < s.length && sep(s[i]) && s[i] !== ',') i++;
      const v = i;
      while (i < s.length && !sep(s[i])) i++;
      let value = s.slice(v, i);
      const n = number.exec(value);
      if (n) value = String(Number(n[0])) + value.slice(n[0].length);
      if (key) out.push(`${key}=${value}`);
    }
    return out.join(',');
  };

  const isDefault = (tag, n, v, el) => {
    if (v === '' && ['class', 'id', 'name', 'dir'].includes(n)) return true;
    if (n === 'action' && tag === 'form' && v === '') return true;
    if (n === 'type') {
      if (tag === 'script' && (v === 'text/javascript' || v === 'application/javascript')) return true;
      if (tag === 'style' && v === 'text/css') return true;
      if (tag === 'link' && v === 'text/css') return true;
      if (tag === 'input' && v === 'text') return true;
      if (tag === 'button' && v === 'submit') return true;
    }
    if (n === 'language' && tag === 'script') return scriptKind(el) === scriptKind(el, true);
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
      if (isHandler(el, n)) v = jsMarker(v, 'handler', true);
      else if (booleans.has(n)) v = '';
      else if (n === 'class') v = v.trim().split(/\s+/).join(' ');
      else if (n === 'style') v = computed(el.style);
      else if (urls.has(n)) {
        v = v.trim().replace(/^https?:/i, (s) => s.toLowerCase());
        if (/^data:/i.test(v)) v = dataSignature(v);
      } else if (n === 'type' && tag === 'script') v = strip(v).toLowerCase();
      else if (n === 'type' && tag === 'style') v = v.toLowerCase();
      else if (['accept', 'codetype', 'enctype'].includes(n) ||
               (n === 'type' && ['a', 'link', 'object', 'param', 'source'].includes(tag))) v = mediatype(v);
      else if (caseless.has(n) && !(n === 'type' && (tag === 'ol' || tag === 'li'))) v = v.toLowerCase();
      if (tag === 'meta') {
        const name = (el.getAttribute('name') ?? '').toLowerCase();
        if (n === 'http-equiv' && v === 'content-type') continue;
        if (n === 'content' && (el.getAttribute('http-equiv') ?? '').toLowerCase() === 'content-type') {
          metaCharset = mediatype(v).toLowerCase().replace(/^text\/html;charset=/, '');
          continue;
        }
        if (n === 'content' && name === 'keywords') v = v.split(',').map(strip).join(',');
        if (n === 'content' && name === 'viewport') v = viewport(v);
      }
      if (isDefault(tag, n, v, el)) continue;
      list.push(`${n}=${v}`);
    }
    if (metaCharset !== null) list.push(`charset=${metaCharset}`);
    return list.sort().map((x) => ` ${x}`).join('');
  };

  // Whitespace as a line lays it out (see the top of this file). A Flow follows one run of
  // inline content: `edge` is whether it is at the start of a line (where a space goes), and
  // `pending` the entry whose last space is kept only if content follows it in this flow.
  let out = [];
  class Flow {
    constructor(edge) {
      this.out = out;
      this.edge = edge;
      this.pending = null;
    }
    block() {
      this.pending = null;
      this.edge = true;
    }
    content() {
      if (this.pending !== null) this.out[this.pending] += ' ';
      this.pending = null;
      this.edge = false;
    }
    text(t) {
      const at = this.out.push('#') - 1;
      for (const c of t) {
        if (c !== ' ') {
          this.content();
          this.out[at] += c;
        } else if (!this.edge && this.pending === null) {
          this.pending = at;
        }
      }
    }
    // The end of a flow whose edge may stand next to anything: a space there stays.
    open() {
      this.content();
    }
  }

  // Conditional comments, as the run with every keep setting compares them: the hidden form
  // by its condition and the content it hides, the markers of the revealed form by their text.
  const conditional = (data) => {
    const hidden = /^(\[if [^\]]*\]>)([\s\S]*)(<!\[endif\])$/.exec(data);
    if (hidden) return { open: hidden[1], content: hidden[2], close: hidden[3] };
    if (/^\[if [^\]]*\]><!$/.test(data) || /^<!\[endif\]$/.test(data)) return { marker: data };
    return null;
  };

  const walk = (node, flow, pre, foreign) => {
    let text = null;
    const flush = () => {
      if (text === null) return;
      if (pre || foreign) {
        if (text) out.push(`#${text}`);
      } else {
        flow.text(text.replace(/[ \t\n\f\r]+/g, ' '));
      }
      text = null;
    };
    for (const c of node.childNodes) {
      if (c === sandbox) continue;
      if (c.nodeType === 3) {
        text = (text ?? '') + c.data;
        continue;
      }
      if (c.nodeType === 8 && keep) {
        const cc = conditional(c.data);
        if (!cc) continue;
        flush();
        if (cc.marker) {
          out.push(`<!--${cc.marker}-->`);
        } else {
          out.push(`<!--${cc.open}`);
          const t = document.createElement('template');
          t.innerHTML = cc.content;
          const inner = new Flow(false);
          walk(t.content, inner, false, false);
          inner.open();
          out.push(`${cc.close}-->`);
        }
        continue;
      }
      if (c.nodeType !== 1) continue;  // other comments go
      flush();
      const tag = c.localName;
      const ours = c.namespaceURI === html;
      // Empty script and style elements without attributes are left out.
      if (ours && (tag === 'script' || tag === 'style') && c.attributes.length === 0 && c.textContent === '') continue;
      const r = foreign ? 'foreign' : role(c);
      if (r === 'block') flow.block();
      else if (r === 'atom') flow.content();
      // An empty inline element at the start of a line may show something (an icon): a space
      // after it may show too.
      else if (r === 'inline' && !c.firstChild && tag !== 'wbr' && flow.edge) flow.content();
      out.push(`<${tag}${attrs(c)}`);
      if (foreign || !ours) {
        walk(c, flow, pre, true);
      } else if (tag === 'script') {
        const kind = scriptKind(c);
        out.push(kind === 'data' ? `data:${JSON.stringify(c.textContent)}` : jsMarker(c.textContent, kind));
      } else if (tag === 'style') {
        if (!styleIsCss(c)) out.push(`text:${JSON.stringify(c.textContent)}`);
        else out.push(`css:${c.sheet ? rules(c.sheet.cssRules) : sheetRules(c.textContent)}`);
      } else if (tag === 'template') {
        const inner = new Flow(false);
        walk(c.content, inner, false, false);
        inner.open();
      } else if (tag === 'iframe') {
        if (c.textContent && nested < 4) out.push(`html{${documentSignature(c.textContent)}}`);
      } else if (tag === 'title') {
        out.push(`#${strip(c.textContent.replace(/[ \t\n\f\r]+/g, ' '))}`);
      } else if (r === 'hidden') {
        const inner = new Flow(false);
        walk(c, inner, pre || preformatted.has(tag), false);
        inner.open();
      } else if (r === 'atom' && replaced.has(tag)) {
        // Fallback content shows (if ever) in place of the element, inside the same line.
        walk(c, flow, pre, false);
      } else if (r === 'atom') {
        const inner = new Flow(true);
        walk(c, inner, pre || preformatted.has(tag), false);
      } else {
        walk(c, flow, pre || preformatted.has(tag), false);
      }
      out.push(`</${tag}>`);
      if (r === 'block') flow.block();
    }
    flush();
  };
  // A document given as text (iframe content, HTML data): parsed as template content, which
  // the parser reads with scripting off (noscript content is markup), and signed like the page.
  const documentSignature = (text) => {
    nested++;
    const saved = out;
    out = [];
    const t = document.createElement('template');
    t.innerHTML = text;
    const flow = new Flow(true);
    walk(t.content, flow, false, false);
    const sig = out.filter((e) => e !== '#').join('\n');
    out = saved;
    nested--;
    return sig;
  };

  walk(document, new Flow(true), false, false);
  sandbox.remove();
  return {
    mode: document.compatMode,
    doctype: document.doctype ? document.doctype.name : null,
    title: document.title,
    dom: out.filter((e) => e !== '#'),
    js,
    text: document.body ? document.body.innerText : '',
    height,
  };
}

// Parses a source of the given goal: 'script', 'module', 'handler' (a function body) or 'any'
// (a script, else a module). A handler loses the "javascript" labels of its first statement
// that nothing names when `labelled` is set.
function parseJs({ text, goal, labelled }) {
  const goals = goal === 'any' ? ['script', 'module'] : [goal];
  let error;
  for (const g of goals) {
    try {
      const ast = acorn.parse(text, {
        ecmaVersion: 'latest',
        sourceType: g === 'module' ? 'module' : 'script',
        allowHashBang: g !== 'handler',
        allowReturnOutsideFunction: g === 'handler',
      });
      // Labels "javascript" (any case) on the first statement that nothing in the handler
      // names: the minifier drops them, and an unnamed label means nothing.
      while (labelled && ast.body[0]?.type === 'LabeledStatement' &&
             ast.body[0].label.name.toLowerCase() === 'javascript' &&
             !text.slice(ast.body[0].body.start).includes(ast.body[0].label.name)) {
        ast.body[0] = ast.body[0].body;
      }
      return { goal: g, ast };
    } catch (e) {
      error = e;
    }
  }
  return { goal, error };
}

// Puts each source's tree (or, when it does not parse, its text) in place of its marker. An
// empty handler counts as absent: the attribute goes with it.
function resolveJs(sig, keys) {
  const resolved = sig.js.map((s) => {
    const p = parseJs(s);
    if (p.error) return { key: `js(${s.goal}) does not parse (${p.error.message}): ${JSON.stringify(s.text)}`, p, s };
    const key = `js(${p.goal}):${treeDigest(p.ast).slice(0, 16)}`;
    return { key, p, s, empty: s.goal === 'handler' && statements(p.ast.body).length === 0 };
  });
  for (const r of resolved) keys.set(r.key, r);
  const marker = /\u0001(\d+)\u0001/g;
  return sig.dom.map((e) => {
    let entry = e;
    // Empty handlers first: " name=MARK" as a whole.
    entry = entry.replace(/ [^ =]+=\u0001(\d+)\u0001/g, (m, i) => (resolved[Number(i)].empty ? '' : m));
    return entry.replace(marker, (m, i) => resolved[Number(i)].key);
  });
}

function around(src, at) {
  return JSON.stringify(src.slice(Math.max(0, at - 50), at + 50));
}

// What two differing entries hold of JavaScript: the sources where their trees first differ.
function explainJs(a, b, keys) {
  const found = (entry) => [...keys.keys()]
    .map((k) => [entry.indexOf(k), k])
    .filter(([at]) => at >= 0)
    .sort((x, y) => x[0] - y[0])
    .map(([, k]) => keys.get(k));
  const ka = found(a ?? '');
  const kb = found(b ?? '');
  for (let i = 0; i < Math.min(ka.length, kb.length); i++) {
    const x = ka[i];
    const y = kb[i];
    if (x.key === y.key) continue;
    if (x.p.error || y.p.error) {
      return `\n    input  (${x.s.goal}): ${JSON.stringify(x.s.text.slice(0, 200))}` +
        `\n    output (${y.s.goal}): ${JSON.stringify(y.s.text.slice(0, 200))}`;
    }
    const [nx, ny] = treeDifference(x.p.ast, y.p.ast);
    if (!nx || !ny) return `\n    input:  ${around(x.s.text, 0)}\n    output: ${around(y.s.text, 0)}`;
    return `\n    the trees differ, first in a ${nx.type}:\n    input:  ${around(x.s.text, nx.start)}` +
      `\n    output: ${around(y.s.text, ny.start)}`;
  }
  return '';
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
// No step is timed: the bound only ends a hang, well past what a loaded machine takes.
page.setDefaultTimeout(600_000);

async function look(which, keys) {
  await page.goto(`http://oracle.invalid/${which}`, { waitUntil: 'load' });
  const sig = await page.evaluate(signature, { keep });
  sig.dom = resolveJs(sig, keys);
  const height = Math.min(Math.max(sig.height, 1), 8000);
  const shot = await page.screenshot({ clip: { x: 0, y: 0, width: 1000, height }, fullPage: true, animations: 'disabled' });
  return { sig, shot };
}

function firstDifference(a, b, keys) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) {
      const around = (x) => JSON.stringify(x.slice(Math.max(0, i - 4), i + 2));
      return `at ${i}: input ${around(a)}, output ${around(b)}${keys ? explainJs(a[i], b[i], keys) : ''}`;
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
      output = execFileSync(minifier, keep ? ['--keep'] : [], { input, maxBuffer: 1 << 28 });
    } catch (e) {
      console.error(`FAIL ${file}: the minifier failed: ${e.stderr}`);
      failures++;
      continue;
    }
    inBytes += input.length;
    outBytes += output.length;
    served = { '/in.html': input, '/out.html': output };
    const keys = new Map();
    const a = await look('in.html', keys);
    const b = await look('out.html', keys);
    const problems = [];
    for (const k of ['mode', 'doctype', 'title']) {
      if (a.sig[k] !== b.sig[k]) problems.push(`${k}: ${JSON.stringify(a.sig[k])} became ${JSON.stringify(b.sig[k])}`);
    }
    if (a.sig.dom.join('\n') !== b.sig.dom.join('\n')) problems.push(`DOM differs ${firstDifference(a.sig.dom, b.sig.dom, keys)}`);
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
const mode = keep ? ' with every keep setting on' : '';
console.log(`${pages.length} pages${mode}, ${inBytes} -> ${outBytes} bytes (${((100 * outBytes) / inBytes).toFixed(1)}%)`);
console.log(`${pages.length - failures} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
