// "<!--" opens a comment in a classic script and is code in a module: either way the file
// parses, with a different meaning.
var a = 1, b = 2, c;
c = a <!--b
;
c = a <!-- b
+ 1;
c = [a <!--b
, 2];
