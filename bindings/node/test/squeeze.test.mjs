// The package as a user gets it: installed from its tarball into a project of its own
// (scripts/install-packed), loaded by name, checked against the squeeze command.
//
//   SQUEEZE=path/to/squeeze node --test test/     (in the project that installed the package)
//
// The command is the reference: for every file of the corpus the package's output, from a
// string and from a Buffer, must be the command's output byte for byte. The files are those of
// the JavaScript and CSS oracles (the npm packages that scripts/setup-tools installs under
// QUENZO_TOOLS) and the corpus's HTML pages (scripts/setup-corpus, QUENZO_CORPUS); a missing
// file fails the test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { describe, test } from 'node:test';
import { Worker } from 'node:worker_threads';

import squeeze, { minify, minifyAsync, version } from '@quenzo/squeeze';

const command = process.env.SQUEEZE;
if (!command || !existsSync(command)) throw new Error(`SQUEEZE must name the squeeze command (got ${command})`);
const tools = path.join(process.env.QUENZO_TOOLS || path.join(os.homedir(), '.cache/quenzo/tools'), 'node_modules');
const corpus = process.env.QUENZO_CORPUS || path.join(os.homedir(), '.cache/quenzo/corpus');

// The command's output for bytes, or its message when it fails.
function run(bytes, type, args = []) {
  try {
    return { code: execFileSync(command, ['--type', type, ...args], { input: bytes, maxBuffer: 1 << 28, stdio: ['pipe', 'pipe', 'pipe'] }) };
  } catch (e) {
    if (e.status !== 1) throw e;
    return { error: e.stderr.toString().replace(/^squeeze: <stdin>: /, '').trimEnd() };
  }
}

function read(file) {
  if (!existsSync(file)) throw new Error(`${file} is missing: run scripts/setup-tools and scripts/setup-corpus (make test does)`);
  return readFileSync(file);
}

const files = [
  ...[
    'jquery/dist/jquery.js', 'jquery/dist/jquery.min.js', 'lodash/lodash.js', 'lodash/lodash.min.js',
    'd3/dist/d3.js', 'd3/dist/d3.min.js', 'three/build/three.cjs', 'three/build/three.module.js',
    'three/build/three.module.min.js', 'echarts/dist/echarts.js', 'echarts/dist/echarts.min.js',
    'echarts/dist/echarts.esm.mjs', 'chart.js/dist/chart.js', 'chart.js/dist/chart.umd.js',
    'bootstrap/dist/js/bootstrap.bundle.js', 'bootstrap/dist/js/bootstrap.esm.min.js', 'moment/moment.js',
    'moment/min/moment-with-locales.min.js', 'moment/min/locales.js',
  ].map((f) => ({ name: f, file: path.join(tools, f), type: 'js' })),
  ...[
    'bootstrap/dist/css/bootstrap.css', 'bulma/css/bulma.css', '@fortawesome/fontawesome-free/css/all.css',
    'foundation-sites/dist/css/foundation.css', 'animate.css/animate.css', 'normalize.css/normalize.css',
  ].map((f) => ({ name: f, file: path.join(tools, f), type: 'css' })),
  ...(existsSync(path.join(corpus, 'html')) ? readdirSync(path.join(corpus, 'html')).sort() : ['(none)'])
    .map((f) => ({ name: `html/${f}`, file: path.join(corpus, 'html', f), type: 'html' })),
];

const utf8 = new TextDecoder('utf-8', { fatal: true });
const isUtf8 = (bytes) => {
  try {
    utf8.decode(bytes);
    return true;
  } catch {
    return false;
  }
};

describe('the corpus, byte for byte as the command', () => {
  for (const f of files) {
    test(f.name, () => {
      const bytes = read(f.file);
      const want = run(bytes, f.type);
      assert.equal(want.error, undefined, `the command failed: ${want.error}`);
      const before = Buffer.from(bytes);
      const got = minify(bytes, { type: f.type });
      assert.ok(Buffer.isBuffer(got.code), 'a Buffer gives a Buffer');
      assert.ok(got.code.equals(want.code), 'the Buffer result differs from the command');
      assert.ok(bytes.equals(before), 'the input was written to');
      assert.equal(got.map, undefined);
      // A string of the same text gives the same text (a page that is not UTF-8 has no string
      // of the same bytes).
      if (isUtf8(bytes)) {
        const s = minify(bytes.toString(), { type: f.type });
        assert.equal(typeof s.code, 'string');
        assert.ok(s.code === want.code.toString(), 'the string result differs from the command');
      }
    });
  }
});

describe('inputs', () => {
  // [what, input, type]: the string path and the Buffer path against the command.
  const cases = [
    ['empty', '', 'css'],
    ['non-ASCII text and a character outside the BMP', 'a::after { content : "é – 😀" }', 'css'],
    ['a NUL character in a string', 'var a = "x\u0000y" ;', 'js'],
    ['a media type as the type', 'a { color : #ff0000 }', 'text/css'],
    ['an alias as the type', 'let  a = 1 ;', 'javascript'],
  ];
  for (const [what, text, type] of cases) {
    test(what, () => {
      const want = run(Buffer.from(text), type).code;
      assert.equal(minify(text, { type }).code, want.toString());
      assert.ok(minify(Buffer.from(text), { type }).code.equals(want));
    });
  }

  test('a view into a larger buffer: only its own bytes', () => {
    const whole = Buffer.from('a{color:red}b { color : #ff0000 }c{x:y}');
    const view = whole.subarray(12, 33);
    assert.equal(minify(view, { type: 'css' }).code.toString(), 'b{color:red}');
    const plain = new Uint8Array(whole.buffer, whole.byteOffset + 12, 21);
    const got = minify(plain, { type: 'css' }).code;
    assert.ok(Buffer.isBuffer(got), 'a Uint8Array gives a Buffer');
    assert.equal(got.toString(), 'b{color:red}');
  });

  test('arguments of the wrong kind are TypeErrors', async () => {
    for (const [input, options] of [
      [42, { type: 'css' }],
      [null, { type: 'css' }],
      [new Uint16Array(2), { type: 'css' }],
      ['a{}', undefined],
      ['a{}', {}],
      ['a{}', { type: 1 }],
      ['a{}', { type: 'css', cssPrecision: {} }],
      ['a{}', { type: 'css\u0000x' }],
      ['a{}', { type: 'css', cssPrecision: '2\u0000' }],
    ]) {
      assert.throws(() => minify(input, options), TypeError);
      await assert.rejects(minifyAsync(input, options), TypeError);
    }
  });
});

describe('errors', () => {
  // [what, input, options, message, line, column]
  const cases = [
    ['an unknown type', 'a{}', { type: 'cobol' }, 'unknown type cobol (use css, js, html or a media type)'],
    ['an unknown option', 'a{}', { type: 'css', keepFoo: true }, 'unknown option keep-foo'],
    ['a bad number', 'a{}', { type: 'css', cssPrecision: 1.5 }, 'invalid precision: 1.5'],
    ['a bad flag value', 'a{}', { type: 'css', css2: 'yes' }, 'invalid value for css2: yes (use 1, 0, true or false)'],
    ['a parse error', 'a{color:red}\n  b,c', { type: 'css' },
      'parse error:2:6: unexpected ending in qualified rule, expected left brace token\n    2:   b,c\n            ^', 2, 6],
  ];
  for (const [what, input, options, message, line, column] of cases) {
    test(what, async () => {
      const check = (e) => {
        assert.ok(e instanceof Error);
        assert.equal(e.message, message);
        assert.equal(e.line, line);
        assert.equal(e.column, column);
        return true;
      };
      assert.throws(() => minify(input, options), check);
      assert.throws(() => minify(Buffer.from(input), options), check);
      await assert.rejects(minifyAsync(input, options), check);
      await assert.rejects(minifyAsync(Buffer.from(input), options), check);
    });
  }

  test('the parse error is the command\'s', () => {
    const input = 'a{}\nb{}\n.c d{x:y} e';
    let e;
    try {
      minify(input, { type: 'css' });
    } catch (err) {
      e = err;
    }
    assert.ok(e, 'no error');
    assert.equal(e.message, run(Buffer.from(input), 'css').error);
    assert.deepEqual([e.line, e.column], [3, 12]);
  });
});

describe('options', () => {
  // [options, the command's flags, type, input]: each must change the output, as the command's
  // flag does.
  const cases = [
    [{ cssPrecision: 2 }, ['--css-precision', '2'], 'css', 'a{width:1.23456px}'],
    [{ css2: true }, ['--css2'], 'css', 'a{color:rgba(0,0,0,.5);background:#ff000080}'],
    [{ inline: true }, ['--inline'], 'css', 'color : #ff0000 ; margin : 0px'],
    [{ keepEndTags: true }, ['--keep-end-tags'], 'html', '<ul><li>a</li><li>b</li></ul>'],
    [{ keepDocumentTags: true }, ['--keep-document-tags'], 'html', '<html><head><title>t</title></head><body><p>x</body></html>'],
    [{ keepWhitespace: true }, ['--keep-whitespace'], 'html', '<div> <span> a </span> </div>'],
    [{ keepAllWhitespace: true }, ['--keep-all-whitespace'], 'html', '<p>a   b\n\n c</p>'],
    [{ keepDefaultAttrvals: true }, ['--keep-default-attrvals'], 'html', '<form method="get"><input type="text"></form>'],
    [{ keepConditionalComments: true }, ['--keep-conditional-comments'], 'html', '<p>a<!--[if IE]><p>b<![endif]--></p>'],
  ];
  for (const [options, flags, type, input] of cases) {
    const [name, on] = Object.entries(options)[0];
    test(name, () => {
      const want = run(Buffer.from(input), type, flags).code.toString();
      const plain = run(Buffer.from(input), type); // the sheet of --inline fails to parse as a sheet
      assert.notEqual(want, plain.code?.toString(), 'the case does not show the option');
      assert.equal(minify(input, { type, [name]: on }).code, want);
      // The dashed name is the same option.
      assert.equal(minify(input, { type, [flags[0].slice(2)]: on }).code, want);
      // false is the default, and undefined is left out.
      for (const off of typeof on === 'boolean' ? [false, undefined] : [undefined]) {
        if (plain.error) assert.throws(() => minify(input, { type, [name]: off }), { message: plain.error });
        else assert.equal(minify(input, { type, [name]: off }).code, plain.code.toString());
      }
    });
  }

  test('a negative precision keeps every decimal', () => {
    assert.equal(minify('a{width:1.23456px}', { type: 'css', cssPrecision: -1 }).code, 'a{width:1.23456px}');
  });
});

describe('source maps', () => {
  // The command's map of a file, written beside its output in a folder of its own: its names
  // are the output's (file) and the input's relative to the map (sources).
  function commandMap(bytes, ext) {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'squeeze-map-'));
    try {
      writeFileSync(path.join(dir, `in.${ext}`), bytes);
      execFileSync(command, ['--source-map', '-o', path.join(dir, `out.${ext}`), path.join(dir, `in.${ext}`)]);
      return readFileSync(path.join(dir, `out.${ext}.map`), 'utf8');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  }
  const named = { sourceMap: true, sourceMapSource: 'in.js', sourceMapFile: 'out.js' };
  const picks = files.filter((f) => f.type !== 'html' && existsSync(f.file)).filter((f, i) => i % 4 === 0);

  test('the map of a corpus file is the command\'s, from a string and from a Buffer', () => {
    for (const f of picks) {
      const bytes = read(f.file);
      const options = { type: f.type, ...named, sourceMapSource: `in.${f.type}`, sourceMapFile: `out.${f.type}` };
      const want = commandMap(bytes, f.type);
      const got = minify(bytes, options);
      assert.equal(typeof got.map, 'string');
      assert.equal(got.map, want, `${f.name}: the map differs from the command's`);
      assert.ok(got.code.equals(run(bytes, f.type).code), `${f.name}: the code differs from the command's`);
      if (isUtf8(bytes)) assert.equal(minify(bytes.toString(), options).map, want, `${f.name}: the string's map differs`);
    }
  });

  test('minifyAsync gives the same map as minify', async () => {
    const inputs = picks.map((f) => ({ type: f.type, input: read(f.file).toString() }));
    const results = await Promise.all(inputs.map(({ type, input }) => minifyAsync(input, { type, sourceMap: true })));
    results.forEach((r, i) => assert.equal(r.map, minify(inputs[i].input, { type: inputs[i].type, sourceMap: true }).map));
  });

  test('every segment sends its token to the same text in the input', () => {
    // Small enough to read by eye: the map's segments decoded here, lines and UTF-16 columns.
    const input = 'var  a = "\u00e9" ;\r\nfunction f ( x ) {\u2028return x + 1 ; }';
    const { code, map } = minify(input, { type: 'js', sourceMap: true });
    assert.equal(code, 'var a="\u00e9";function f(x){return x+1}');
    const { mappings, sources, names, version } = JSON.parse(map);
    assert.deepEqual([version, sources, names], [3, ['<input>'], []]);
    const lines = (text) => text.split(/\r\n|[\n\r\u2028\u2029]/);
    const inLines = lines(input);
    const outLines = lines(code);
    const digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
    let srcLine = 0;
    let srcColumn = 0;
    const got = [];
    mappings.split(';').forEach((line, genLine) => {
      let column = 0;
      for (const segment of line ? line.split(',') : []) {
        const values = [];
        let v = 0;
        let shift = 0;
        for (const c of segment) {
          const d = digits.indexOf(c);
          v += (d & 31) << shift;
          shift += 5;
          if (!(d & 32)) {
            values.push(v & 1 ? -(v >> 1) : v >> 1);
            v = 0;
            shift = 0;
          }
        }
        column += values[0];
        srcLine += values[2];
        srcColumn += values[3];
        const token = /^(?:[\w\u00e9]+|"[^"]*"|.)/u.exec(outLines[genLine].slice(column))[0];
        got.push(token);
        assert.equal(inLines[srcLine].slice(srcColumn, srcColumn + token.length), token, `${token} at ${genLine}:${column}`);
      }
    });
    assert.deepEqual(got, ['var', 'a', '=', '"\u00e9"', ';', 'function', 'f', '(', 'x', ')', '{', 'return', 'x', '+', '1', '}']);
  });

  test('sourceMap: false asks for no map; HTML has none', () => {
    assert.deepEqual(minify('a { color : red }', { type: 'css', sourceMap: false }), { code: 'a{color:red}' });
    assert.throws(() => minify('<p>x', { type: 'html', sourceMap: true }), { message: 'no source maps for html (only for css, js)' });
  });

  test("sourceMap: 'inline' puts the map in the code too", () => {
    const { code, map } = minify('a { color : red }', { type: 'css', sourceMap: 'inline', sourcesContent: true });
    const prefix = 'a{color:red}\n/*# sourceMappingURL=data:application/json;charset=utf-8;base64,';
    assert.ok(code.startsWith(prefix) && code.endsWith(' */'), code);
    assert.equal(Buffer.from(code.slice(prefix.length, -3), 'base64').toString(), map);
    assert.deepEqual(JSON.parse(map).sourcesContent, ['a { color : red }']);
  });
});

test('16 concurrent minifyAsync calls agree with minify', async () => {
  const picks = files.filter((f, i) => existsSync(f.file) && i % 3 === 0).slice(0, 16);
  assert.equal(picks.length, 16);
  const inputs = picks.map((f, i) => {
    const bytes = read(f.file);
    return { type: f.type, input: i % 2 && isUtf8(bytes) ? bytes.toString() : bytes };
  });
  const results = await Promise.all(inputs.map(({ input, type }) => minifyAsync(input, { type })));
  results.forEach((r, i) => {
    const want = minify(inputs[i].input, { type: inputs[i].type }).code;
    assert.equal(typeof r.code, typeof want);
    assert.ok(typeof want === 'string' ? r.code === want : want.equals(r.code), `${picks[i].name} differs`);
  });
});

test('the entry points: ES module, CommonJS, a worker thread', async () => {
  const cjs = createRequire(path.join(process.cwd(), 'package.json'))('@quenzo/squeeze');
  assert.equal(cjs.minify, minify);
  assert.equal(squeeze.minifyAsync, minifyAsync);
  assert.equal(version, JSON.parse(readFileSync(path.join(process.cwd(), 'node_modules/@quenzo/squeeze/package.json'))).version);
  const worker = new Worker(
    `const { parentPort } = require('node:worker_threads');
     parentPort.postMessage(require('@quenzo/squeeze').minify('a { color : #ff0000 }', { type: 'css' }).code);`,
    { eval: true },
  );
  const [message] = await Promise.all([new Promise((resolve, reject) => { worker.once('message', resolve); worker.once('error', reject); })]);
  assert.equal(message, 'a{color:red}');
  await worker.terminate();
});
