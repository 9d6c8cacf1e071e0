// Scripts whose meaning hangs on their line breaks: each break here is read by a parser
// otherwise than a blank would be, so the minified copy must keep a line break (or a
// semicolon where the statement ends) in its place.
var a = 1, b = 2, c = 3, i = 0, x = [1, 2], y = {}, s = 'str';

// A postfix operator may not follow a line break: ++ and -- bind to the next line.
a
++b
a
--b
i
++
c

// Restricted productions: return, break, continue and yield end at a line break.
function returns() { return
  a + b }
function returnsComment() { return /* a comment that holds
  a line break */ a }
function returnsLineComment() { return // a line comment ends at its line
  a }
function returnsSeparator() { return a }
function loops() {
  outer: for (;;) { for (;;) { break
    outer } }
  again: for (;;) { if (a) continue
    again; break }
}
function* generates() { yield
  a; yield a
  *b }

// Two statements on two lines that would read as one on one line.
a
b
var d = a
+b
var e = a
-b
var id = a
in y

// async before a line break is a plain identifier.
var h = async
function notAsync() {}
var m = async
x => x

// A regular expression literal, an arrow and a template after a line break.
var re = a
/b/i
var arrow = () =>
  a
var tpl = a
`t${b}`

// Class members split by a line break.
class Members {
  static
  a
  b
  *gen() {}
  ['c']
  d = 1
  get
  e() {}
}
