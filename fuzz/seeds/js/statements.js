#!/usr/bin/env node
if (a) /re/.test(b)
else x = a++ / 2 + ' / ' + " "
return
-x
