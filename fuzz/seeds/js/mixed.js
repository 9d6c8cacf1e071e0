var a = 1
#b = `x${ {c: /d[/]e/g} }y` / 2 <!-- c
--> d
/*! keep  me */ 255 .x
