// Modules whose meaning hangs on their line breaks.
let a = 1, b = 2;
export default async
function named() {}
export const c = a
++b
await
a
export function* g() { yield
  a }
