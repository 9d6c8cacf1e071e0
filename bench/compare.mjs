// The side-by-side comparison of squeeze with the minifiers people pick today.
//
// One run, same files, same machine. Every minifier is measured the same way: one warm-up pass
// over every file of a language, then whole passes until the time is up; throughput is the
// bytes of a pass times the passes over the time spent inside the minifier calls. Peers run
// in this process (their usual API from Node.js); squeeze runs in-process in its own
// measuring binary (squeeze-measure), whose output files are read back here for sizes, and
// again in this process through its npm package (@quenzo/squeeze, installed in the project
// that --package names), timed by the same loop as the peers: the figure a web developer gets.
//
//   node bench/compare.mjs --measure BIN --corpus DIR --peers DIR [--package DIR]
//                          [--seconds S] [--md FILE] [--kinds js,css,html]

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import zlib from "node:zlib";
import { execFileSync } from "node:child_process";
import { createRequire } from "node:module";
import { performance } from "node:perf_hooks";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((acc, a, i, all) => (a.startsWith("--") ? [...acc, [a.slice(2), all[i + 1]]] : acc), []),
);
const seconds = Number(args.seconds ?? 2);
const corpus = args.corpus;
const peersDir = args.peers;
const measure = args.measure;
if (!corpus || !peersDir || !measure) {
  console.error("usage: compare.mjs --measure BIN --corpus DIR --peers DIR [--seconds S] [--md FILE]");
  process.exit(2);
}
const require = createRequire(path.join(peersDir, "package.json"));
// The package takes the file's bytes as a Buffer and gives a Buffer back, its path without a
// copy in or out (lightningcss and @minify-html/node get a Buffer too; esbuild, terser and the
// others take strings and get the file's text).
const pkg = args.package ? createRequire(path.join(args.package, "package.json"))("@quenzo/squeeze") : null;

const gzipSize = (buf) => zlib.gzipSync(buf, { level: 6 }).length;

function files(kind) {
  const dir = path.join(corpus, kind);
  return fs
    .readdirSync(dir)
    .sort()
    .map((name) => ({ name, data: fs.readFileSync(path.join(dir, name)) }));
}

// Measures fn over every file: warm-up pass, then whole passes for `seconds`.
async function run(inputs, fn) {
  const outs = [];
  for (const f of inputs) outs.push(Buffer.from(await fn(f)));
  let spent = 0;
  let passes = 0;
  while (spent < seconds * 1000 || passes < 2) {
    for (const f of inputs) {
      const t0 = performance.now();
      await fn(f);
      spent += performance.now() - t0;
    }
    passes++;
  }
  const bytes = inputs.reduce((n, f) => n + f.data.length, 0);
  return { mbps: (bytes * passes) / (spent / 1000) / 1e6, outs };
}

function ours(kind, inputs) {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), "squeeze-out-"));
  try {
    const stdout = execFileSync(
      measure,
      ["--type", kind, "--seconds", String(seconds), "--out", outDir, ...inputs.map((f) => path.join(corpus, kind, f.name))],
      { stdio: ["ignore", "pipe", "pipe"], maxBuffer: 1 << 26 },
    );
    const r = JSON.parse(stdout.toString());
    return { mbps: (r.bytes * r.passes) / r.seconds / 1e6, outs: inputs.map((f) => fs.readFileSync(path.join(outDir, f.name))) };
  } catch (e) {
    if (e.status === 3) return null; // no minifier for this kind yet
    throw e;
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}

const isModule = (f) => /\bexport\s|\bimport\s/.test(f.data.toString("latin1", 0, 200000)) && f.name.includes(".module.");

const peers = {
  js: [
    ["esbuild (whitespace)", () => { const esbuild = require("esbuild"); return (f) => esbuild.transformSync(f.data.toString(), { loader: "js", minifyWhitespace: true }).code; }],
    ["esbuild (full)", () => { const esbuild = require("esbuild"); return (f) => esbuild.transformSync(f.data.toString(), { loader: "js", minify: true }).code; }],
    ["terser (no compress, no mangle)", () => { const { minify } = require("terser"); return async (f) => (await minify(f.data.toString(), { compress: false, mangle: false, module: isModule(f) })).code; }],
  ],
  css: [
    ["lightningcss", () => { const { transform } = require("lightningcss"); return (f) => transform({ filename: f.name, code: f.data, minify: true, errorRecovery: true }).code; }],
    ["esbuild", () => { const esbuild = require("esbuild"); return (f) => esbuild.transformSync(f.data.toString(), { loader: "css", minify: true }).code; }],
    ["csso", () => { const csso = require("csso"); return (f) => csso.minify(f.data.toString()).css; }],
    ["clean-css", () => { const CleanCSS = require("clean-css"); const c = new CleanCSS({ level: 1 }); return (f) => c.minify(f.data.toString()).styles; }],
  ],
  html: [
    ["@minify-html/node", () => { const { minify } = require("@minify-html/node"); return (f) => minify(f.data, { minify_css: true, minify_js: true }); }],
    ["html-minifier-terser", () => {
      const { minify } = require("html-minifier-terser");
      const opts = { collapseWhitespace: true, removeComments: true, removeRedundantAttributes: true, removeScriptTypeAttributes: true,
        removeStyleLinkTypeAttributes: true, useShortDoctype: true, minifyCSS: true, minifyJS: true };
      return async (f) => await minify(f.data.toString(), opts);
    }],
  ],
};

const pct = (a, b) => `${((100 * a) / b).toFixed(1)}%`;
const cpu = (os.cpus()[0]?.model ?? "unknown CPU").replace(/\s+/g, " ").trim();
const lines = [];
const say = (s = "") => { console.log(s); lines.push(s); };

say(`Machine: ${cpu}, ${os.cpus().length} cores, ${(os.totalmem() / 2 ** 30).toFixed(0)} GiB, Node.js ${process.version}; one thread each, ${seconds} s per minifier after a warm-up pass.`);
for (const kind of (args.kinds ?? "js,css,html").split(",")) {
  const inputs = files(kind);
  const bytes = inputs.reduce((n, f) => n + f.data.length, 0);
  const gzIn = inputs.reduce((n, f) => n + gzipSize(f.data), 0);
  say();
  say(`### ${kind.toUpperCase()}: ${inputs.length} files, ${(bytes / 1e6).toFixed(2)} MB (gzip ${(gzIn / 1e6).toFixed(2)} MB)`);
  say();
  say("| minifier | MB/s | squeeze is × faster | npm package is × faster | output / input | gzip of output |");
  say("|---|---:|---:|---:|---:|---:|");
  const results = [];
  const mine = ours(kind, inputs);
  results.push(["squeeze", mine]);
  let viaPackage = null;
  if (pkg) {
    viaPackage = await run(inputs, (f) => pkg.minify(f.data, { type: kind }).code);
    results.push(["squeeze (npm package, same process)", viaPackage]);
  }
  for (const [name, make] of peers[kind]) {
    try {
      results.push([name, await run(inputs, make())]);
    } catch (e) {
      results.push([name, { error: String(e.message ?? e).split("\n")[0] }]);
    }
  }
  for (const [name, r] of results) {
    if (r === null) { say(`| ${name} | not built yet | | | | |`); continue; }
    if (r.error) { say(`| ${name} | failed: ${r.error} | | | | |`); continue; }
    const out = r.outs.reduce((n, b) => n + b.length, 0);
    const gz = r.outs.reduce((n, b) => n + gzipSize(b), 0);
    const times = (ref) => (ref && r !== mine && r !== viaPackage ? `${(ref.mbps / r.mbps).toFixed(1)}×` : "");
    say(`| ${name} | ${r.mbps.toFixed(1)} | ${times(mine)} | ${times(viaPackage)} | ${pct(out, bytes)} | ${pct(gz, bytes)} |`);
  }
}
if (args.md) fs.writeFileSync(args.md, lines.join("\n") + "\n");
