// Words that are operators in some functions and plain names in a classic script: after them
// a '/' divides. Every line keeps its meaning only if the minifier keeps what the lexer
// cannot tell apart.
var await = 12, yield = 6, of = 3, let = 2, async = 5, get = 7, set = 8, static = 9;
var implements = 1, interface = 1, package = 1, private = 1, protected = 1, public = 1;
var g = 2, i = 1, m = 1;
var a = await / 2 / g, b = yield / 3 /i, c = of /  2 / m;
var d = let / 2 / 1, e = async / 2 / 1, f = get / 2 / set / 1, h = static / 3 / 1;
var j = implements / 1 / interface / package / private / protected / public / 1;
var k = await (2) / 3 / 1, l = await++ / 2 / 1, n = yield-- / 2 / 1;
var o = function () { return 1 } / 2 / g, p = {} / 2 / g;
var q = await / 2 + '/ ' + yield + 'a  b';
var v = yield / 2 + '/ ' + of + 'a  b', w = {} / 2 + '/ ' + g + 'a  b';
var y = let / 2 + '/ ' + static + 'a  b', z = of / 2 + "/ " + of + "a  b";
var r = [of / 2 / of, await
/ 2 / g];
for (var s of [1]) s;
x = a <!-- a comment in a classic script
--> and so is this one, at the start of a line
;
x = a /*
*/ --> also here
;
function t() {
  var u = 1;
  if (u) {}
  / 2 /g;
  return u;
}
