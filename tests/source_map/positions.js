// Line ends of every kind (LF, CR LF, CR, U+2028, U+2029) and characters of one, two and
// four bytes: the map's lines and UTF-16 columns must count them as a browser does.
var a = "é" ;
var b = "😀😀" , c = 1 ;var d = `x${ a }y${ b }`; var e = 'line in a string' ; function f ( x ) { return x + 1 ; }
/*!   an   important
    comment   */
const g = { 'ключ' : [ 1 , 2 ] } ; // éé
if ( a ) { b ; }
let h = 1 /
 2 , i = /re/g . test ( 'x' ) ;
class K { #p = 1
  m ( ) { return this . #p } }
