// The same words as operators: after them a '/' starts a regular expression. The file
// parses as a classic script and as a module, with the same meaning.
async function f(s, y) {
  for await (const x of y) /a b/.test(x);
  const m = await /(\d+) items/.exec(s);
  return await /a  b/g;
}
function* g(s) {
  yield /a b/g;
  yield
  /c  d/g;
  yield* /e f/[Symbol.split](s);
}
function h(s) {
  for (const x of /a b/.exec(s) || []) x;
  if (s) {}
  /e  f/.test(s);
  { ; }
  if (s); else;
  while (!s);
  for (;;) { break; }
  l: ;
  switch (s) { case 1: ; default: s = 2; }
  do; while (!s);
  return { a: 1 };
}
class C {
  x = 1;
  static y = 2;
  m() { return this.x; };
  get;
  static;
}
