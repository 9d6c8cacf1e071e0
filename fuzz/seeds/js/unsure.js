async function f(s) { for await (const x of y) /a b/.test(x); return await /(\d+) items/.exec(s) }
function* g() { yield /a b/g; if (a) {} /c d/.test(s); }
var of = 2, await = 4; x = of / 2 / await / 1; x = {} / 2 / 1;
x = a <!-- c
--> d
{ l: ; if (a); else; do; while (b) }
