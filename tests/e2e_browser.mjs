// The browser half of the end-to-end test (e2e_test.py starts the origin and quenzo).
//
// Headless Chromium, with scripts on, loads every page from the origin (nginx serving the site
// as it is) and through quenzo (`-min css,js,html`) twice: once while quenzo's cache is empty
// and once more when every file is in it. Each of the three sides has a browser context of
// its own, without an HTTP cache, and every request for another origin than the side's own is
// aborted. Through quenzo, every load must give what the load from the origin gave:
//   (a) the same marker: pages whose root names the parts they expect (data-expect) wait
//       for their scripts to set data-e2e, which must read "ready" (js/app.js);
//   (b) the same title and rendered text (body.innerText);
//   (c) the same pixels: a screenshot of the page (its first 8000 pixels of height);
//   (d) the same requests (paths, counted), every one answered 200, with no script error
//       and no error on the console.
// Through quenzo besides: every reply carries Content-Encoding: gzip, and every style sheet,
// script and page is served minified (shorter than the origin's); on the second pass every
// request is a cache hit (by quenzo's /metrics). The outcome depends on no clock: the test
// waits for the load event and for the marker, never for a time.
//
// usage: node e2e_browser.mjs ORIGIN_URL QUENZO_URL /modules/page.html...
import { existsSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { homedir, tmpdir } from 'node:os';
import path from 'node:path';

function fail(msg) {
  console.error(`e2e: ${msg}`);
  process.exit(1);
}

const [origin, quenzo, ...pages] = process.argv.slice(2);
if (!origin || !quenzo || pages.length === 0) fail('usage: node e2e_browser.mjs ORIGIN_URL QUENZO_URL /modules/page.html...');
const tools = process.env.QUENZO_TOOLS || path.join(homedir(), '.cache/quenzo/tools');
const modules = path.join(tools, 'node_modules');
if (!existsSync(path.join(modules, 'playwright-core'))) {
  fail(`playwright-core is missing under ${modules}: run scripts/setup-tools (make test does)`);
}
const chromiumPath = '/usr/bin/chromium';
if (!existsSync(chromiumPath)) fail(`${chromiumPath} is missing: run scripts/install-deps`);
const { chromium } = createRequire(path.join(modules, 'x.js'))('playwright-core');

// Generous: it bounds only a broken run (a marker that never comes, a hung reply), since a
// sound one moves on as soon as the page has loaded.
const PATIENCE = 120_000;
const MINIFIED = new Set(['text/css', 'application/javascript', 'text/html']);

const browser = await chromium.launch({
  executablePath: chromiumPath,
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

// A browser tab for one side: its own context, so that nothing the other sides loaded (the
// cache, the history that colours visited links) reaches it, and every request for another
// origin than `base`'s aborted. Routing requests also turns the browser's HTTP cache off: every
// page load asks for every file again. Each side loads the same pages in the same order, so
// the links that are visited are the same on every side.
async function openTab(base) {
  const own = new URL(base).origin;
  const context = await browser.newContext({
    viewport: { width: 1000, height: 800 },
    deviceScaleFactor: 1,
    reducedMotion: 'reduce',
    javaScriptEnabled: true,
  });
  await context.route('**/*', (route) => (new URL(route.request().url()).origin === own ? route.continue() : route.abort()));
  const page = await context.newPage();
  page.setDefaultTimeout(PATIENCE);
  const tab = { base, context, page, requests: [], errors: [] };
  page.on('request', (r) => { if (/^https?:/.test(r.url())) tab.requests.push(r); });
  page.on('pageerror', (e) => tab.errors.push(`script error: ${e.message}`));
  // The browser asks for /favicon.ico by itself, at a moment of its own, on pages that name
  // no icon (the corpus's): quenzo serves nothing outside /modules/, nor the origin that file.
  page.on('console', (m) => {
    if (m.type() === 'error' && new URL(m.location().url || base, base).pathname !== '/favicon.ico') {
      tab.errors.push(`console: ${m.text()}`);
    }
  });
  return tab;
}

// One load of one page in a tab: what the browser shows and every request it made.
async function visit(tab, pagePath) {
  const { page } = tab;
  tab.requests = [];
  tab.errors = [];
  await page.goto(tab.base + pagePath, { waitUntil: 'load', timeout: PATIENCE });
  let marker = null;
  if (await page.evaluate(() => document.documentElement.hasAttribute('data-expect'))) {
    await page.waitForFunction(() => document.documentElement.hasAttribute('data-e2e'), null, { timeout: PATIENCE });
    marker = await page.evaluate(() => document.documentElement.getAttribute('data-e2e'));
  }
  const seen = await page.evaluate(() => ({
    title: document.title,
    text: document.body ? document.body.innerText : '',
    height: document.documentElement.scrollHeight,
  }));
  const height = Math.min(Math.max(seen.height, 1), 8000);
  const shot = await page.screenshot({ clip: { x: 0, y: 0, width: 1000, height }, fullPage: true, animations: 'disabled' });

  // Every request the page made, answered or not; response() waits for the answer's head.
  const replies = [];
  for (const r of tab.requests) {
    const u = new URL(r.url());
    const reply = { path: u.pathname + u.search, status: null, type: '', encoding: null, length: 0 };
    const res = await r.response();
    if (res === null) {
      reply.failure = r.failure()?.errorText ?? 'no reply';
    } else {
      const headers = await res.allHeaders();
      reply.status = res.status();
      reply.type = (headers['content-type'] ?? '').split(';')[0].trim();
      reply.encoding = headers['content-encoding'] ?? null;
      if (reply.status === 200) reply.length = (await res.body()).length;  // decoded
    }
    replies.push(reply);
  }
  return { marker, title: seen.title, text: seen.text, shot, replies, errors: [...tab.errors] };
}

async function metrics() {
  const res = await fetch(`${quenzo}/metrics`);
  const m = /Total Requests: (\d+)\n- Cache Hits: (\d+)\n- Cache Misses: (\d+)/.exec(await res.text());
  if (!m) fail('quenzo /metrics did not answer with its three counters');
  return { total: +m[1], hits: +m[2], misses: +m[3] };
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) {
      const around = (x) => JSON.stringify(x.slice(Math.max(0, i - 2), i + 2));
      return `at line ${i}: origin ${around(a)}, quenzo ${around(b)}`;
    }
  }
  return 'none';
}

let shotsDir = null;
function keepShots(name, a, b) {
  shotsDir ??= mkdtempSync(path.join(tmpdir(), 'quenzo-e2e-'));
  const base = path.join(shotsDir, name.replace(/[^\w.-]+/g, '_'));
  writeFileSync(`${base}.origin.png`, a);
  writeFileSync(`${base}.quenzo.png`, b);
  return `${base}.{origin,quenzo}.png`;
}

// What one load must show by itself, whichever side served it.
function ownProblems(v) {
  const out = [...v.errors];
  if (v.marker !== null && v.marker !== 'ready') out.push(`the page's scripts report ${JSON.stringify(v.marker)}`);
  for (const r of v.replies) {
    if (r.status !== 200) out.push(`${r.path}: ${r.failure ?? `status ${r.status}`}`);
  }
  return out;
}

// The load through quenzo against the load from the origin.
function compare(page, a, b, pass) {
  const problems = ownProblems(b).map((p) => `through quenzo: ${p}`);
  if (a.marker !== b.marker) problems.push(`marker ${JSON.stringify(a.marker)} became ${JSON.stringify(b.marker)}`);
  if (a.title !== b.title) problems.push(`title ${JSON.stringify(a.title)} became ${JSON.stringify(b.title)}`);
  if (a.text !== b.text) problems.push(`rendered text differs ${firstDifference(a.text.split('\n'), b.text.split('\n'))}`);
  if (!a.shot.equals(b.shot)) problems.push(`the screenshots differ: ${keepShots(`${page}.${pass}`, a.shot, b.shot)}`);
  const paths = (v) => v.replies.map((r) => r.path).sort().join('\n');
  if (paths(a) !== paths(b)) problems.push(`other requests: origin ${JSON.stringify(paths(a).split('\n'))}, quenzo ${JSON.stringify(paths(b).split('\n'))}`);
  const originLength = new Map(a.replies.map((r) => [r.path, r.length]));
  for (const r of b.replies) {
    if (r.status !== 200) continue;
    if (r.encoding !== 'gzip') problems.push(`${r.path}: Content-Encoding ${JSON.stringify(r.encoding)}, not gzip`);
    if (MINIFIED.has(r.type) && !(r.length < originLength.get(r.path))) {
      problems.push(`${r.path} (${r.type}): ${r.length} bytes, the origin's ${originLength.get(r.path)}: not minified`);
    }
  }
  return problems;
}

function bytes(v) {
  return v.replies.reduce((n, r) => n + r.length, 0);
}

let failures = 0;
function report(page, pass, a, b) {
  const problems = compare(page, a, b, pass);
  const what = `${page} (${pass}): ${b.replies.length} requests, ${bytes(a)} -> ${bytes(b)} bytes`;
  if (problems.length) {
    failures++;
    console.error(`FAIL ${what}:\n  ${problems.join('\n  ')}`);
  } else {
    console.log(`ok   ${what}`);
  }
}

try {
  const fromOrigin = new Map();
  const [originTab, firstTab, cachedTab] = [await openTab(origin), await openTab(quenzo), await openTab(quenzo)];
  const before = await metrics();
  let requests = 0;
  for (const page of pages) {
    const a = await visit(originTab, page);
    const own = ownProblems(a);
    if (own.length) fail(`${page} from the origin itself: ${own.join('; ')} (the fixture is broken, not quenzo)`);
    fromOrigin.set(page, a);
    const b = await visit(firstTab, page);
    requests += b.replies.length;
    report(page, 'first', a, b);
  }
  const middle = await metrics();
  if (middle.total - before.total !== requests || middle.hits + middle.misses !== middle.total) {
    failures++;
    console.error(`FAIL first pass: quenzo counted ${JSON.stringify(middle)} after ${JSON.stringify(before)} for ${requests} requests`);
  }

  // The same pages again: every file now comes from quenzo's cache.
  requests = 0;
  for (const page of pages) {
    const c = await visit(cachedTab, page);
    requests += c.replies.length;
    report(page, 'cached', fromOrigin.get(page), c);
  }
  const after = await metrics();
  if (after.total - middle.total !== requests || after.hits - middle.hits !== requests || after.misses !== middle.misses) {
    failures++;
    console.error(`FAIL cached pass: ${requests} requests, and quenzo counted ${JSON.stringify(after)} after ${JSON.stringify(middle)}`);
  }
} finally {
  await browser.close();
}
console.log(`${pages.length} pages, ${failures} failed`);
process.exit(failures ? 1 : 0);
