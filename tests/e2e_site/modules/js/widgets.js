/*! widgets.js: a deferred classic script whose every line shows a value on the page. */

// Each row is computed by code whose meaning depends on a separator, a line break or a space
// that a minifier must keep; a row that changes shows in the page's text and pixels.
(function () {
  'use strict';

  var rows = [];
  function row(label, value) {
    rows.push(label + ': ' + value);
  }

  // A line break after return ends the statement: the function returns undefined.
  function early() {
    return
      42;
  }
  row('return and line break', String(early()));

  // So does a comment that holds a line break.
  function commented() {
    return /*
      */ 7;
  }
  row('return and comment', String(commented()));

  var a = 5, b = 2, c = 3;
  row('signs', [a - -b, a + +b, a - --b, a + ++b, a++ + ++c, -(-a)].join(' '));

  // "a\n++b" is two statements: the ++ belongs to b.
  var x = 1, y = 1
  x
  ++y
  row('postfix across a line', x + ' ' + y);

  // Regular expressions where a division could stand, and divisions where a regex could.
  var re = /[/\]]+/g, half = 10 / 2 / 5, g = 2, i = 1;
  row('regex and division', 'a/]b//c'.replace(re, '-') + ' ' + half + ' ' + (6 /g/ i));
  if (true) /x/.test('x') && row('regex after a parenthesis', 'yes');
  var tail = {} / 1;
  row('division after a brace', String(tail));

  row('numbers', [255 .toString(16), 0x1F, 1e3, .5, 0.1 + 0.2, 1_000_000, 0b101, 0o17, 10n ** 20n].join(' '));

  var who = 'world';
  row('templates', `hello ${who}${`, nested ${`${1 + 1}`}`} \`tick\` \u0041\x42 $\{not}`);
  row('raw', String.raw`a\nb${1}`);

  var caf\u00e9 = 'unicode name', \u{1d4b3} = 'astral name';
  row('identifiers', café + ', ' + 𝒳);
  // A raw U+2028 inside a string literal continues the string.
  row('line separator in a string', 'a b'.length + ' ' + 'a b'.charCodeAt(1).toString(16));

  class Counter {
    #n = 0
    static made = 0;
    ['computed' + 1] = 'field'
    constructor() { Counter.made++ }
    inc() { return ++this.#n }
    get value() { return this.#n }
    static #secret() { return 's' }
    static reveal() { return Counter.#secret() }
    static has(o) { return #n in o }
  }
  var counter = new Counter();
  counter.inc(); counter.inc();
  row('class', counter.value + ' ' + Counter.made + ' ' + counter.computed1 + ' ' + Counter.reveal() + ' ' + Counter.has(counter) + ' ' + Counter.has({}));

  var found = [];
  outer: for (var p = 0; p < 3; p++) {
    for (var q = 0; q < 3; q++) {
      if (q > p) continue outer;
      if (p === 2 && q === 1) break outer;
      found.push('' + p + q);
    }
  }
  row('labels', found.join(','));

  function* gen() { yield 1; yield* [2, 3]; return 4; }
  var it = gen(), seen = [], step;
  while (!(step = it.next()).done) seen.push(step.value);
  row('generator', seen.join(',') + ' then ' + step.value);

  var deep = { a: { b: null, list: [1, 2] } };
  row('optional chains', [deep?.a?.b?.c, deep.a?.list?.[1], deep.z?.(), deep.a.b ?? 'fallback', 0 || 'or', '' ?? 'kept'].map(String).join(' | '));

  var { a: { list: [, second] }, ...others } = { a: deep.a, k: 1, m: 2 };
  row('destructuring', second + ' ' + Object.keys(others).join(''));

  var obj = { 'quoted-key': 1, 1e2: 'hundred', get now() { return 'getter' }, async: 'word', await: 'word2', yield: 3 };
  row('object keys', obj['quoted-key'] + ' ' + obj[100] + ' ' + obj.now + ' ' + obj.async + obj.await + obj.yield);

  var s = 'in';
  for (var k = ('x' in { x: 1 }) ? 1 : 0; k < 2; k++) s += k;
  row('in inside a for', s);

  var typeofs = [typeof void 0, typeof typeof 1, typeof -1, !!!'', ~~3.7, - -1].join(' ');
  row('unary runs', typeofs);

  var comma = (1, 2, 3), paren = (function () { return this === undefined; })();
  row('comma and strict this', comma + ' ' + paren);

  var arrows = [1, 2, 3].map((n) => ({ n })).filter(({ n }) => n % 2).map(({ n }) => n);
  row('arrows returning objects', arrows.join(','));

  var str = 'it\'s "quoted" \\ back\
slash continued';
  row('escapes', str);

  var html = '<!-- not a comment in a string -->'.length + ' ' + '<\/script>'.length;
  row('markup in strings', html);

  var list = document.querySelector('#widgets ol');
  rows.forEach(function (text) {
    var li = document.createElement('li');
    li.textContent = text;
    list.appendChild(li);
  });
  e2e.ran('widgets');
})();
