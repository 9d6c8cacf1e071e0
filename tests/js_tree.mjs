// Comparing JavaScript by its syntax tree (acorn's), for the oracles that judge minified
// JavaScript: the JavaScript oracle, and the HTML oracle for scripts, event handlers and data
// URIs. Two trees mean the same when they are equal with the positions of their nodes (start,
// end, loc, range) left out, and the empty statements in lists of statements too: in a list (a
// block, a function body, a case) an empty statement does nothing and the minifier drops it
// before a '}'; as the body of an if, a loop or a label it is needed, and there it is not in a
// list. A regular expression literal's value is compared by its text.
import { createHash } from 'node:crypto';

export const positionKeys = new Set(['start', 'end', 'loc', 'range']);

export function statements(list) {
  return list.filter((n) => n?.type !== 'EmptyStatement');
}

const isNode = (x) => x !== null && typeof x === 'object' && !(x instanceof RegExp);

// Feeds a hash in large chunks: one update per small piece would dominate the run time.
class Digest {
  constructor() { this.h = createHash('sha256'); this.buf = ''; }
  add(s) {
    this.buf += s;
    if (this.buf.length > 1 << 16) { this.h.update(this.buf); this.buf = ''; }
  }
  done() { this.h.update(this.buf); return this.h.digest('hex'); }
}

function hashTree(node, d) {
  if (Array.isArray(node)) {
    const list = statements(node);
    d.add(`[${list.length}`);
    for (const n of list) hashTree(n, d);
    d.add(']');
  } else if (isNode(node)) {
    d.add('{');
    for (const k of Object.keys(node)) {
      if (positionKeys.has(k)) continue;
      d.add(`${k}:`);
      hashTree(node[k], d);
    }
    d.add('}');
  } else {
    d.add(`${typeof node}=${String(node)};`);
  }
}

// The SHA-256 (hex) of the tree as compared: equal digests, equal meaning.
export function treeDigest(ast) {
  const d = new Digest();
  hashTree(ast, d);
  return d.done();
}

// The first place where two trees differ: the innermost nodes that hold the difference (null
// where none has a position).
export function treeDifference(a, b) {
  let lastA = null;
  let lastB = null;
  function walk(x, y) {
    if (Array.isArray(x) || Array.isArray(y)) {
      if (!Array.isArray(x) || !Array.isArray(y)) return true;
      x = statements(x);
      y = statements(y);
      const n = Math.min(x.length, y.length);
      for (let i = 0; i < n; i++) {
        if (walk(x[i], y[i])) return true;
      }
      if (x.length === y.length) return false;
      // One list goes on where the other ended: the first extra element is the place.
      if (x[n]?.start !== undefined) lastA = x[n];
      if (y[n]?.start !== undefined) lastB = y[n];
      return true;
    }
    const objX = isNode(x);
    const objY = isNode(y);
    if (!objX || !objY) return objX !== objY || String(x) !== String(y) || typeof x !== typeof y;
    const keys = Object.keys(x).filter((k) => !positionKeys.has(k));
    const keysY = Object.keys(y).filter((k) => !positionKeys.has(k));
    if (keys.join() !== keysY.join()) return true;
    if (typeof x.start === 'number') {
      lastA = x;
      lastB = y;
    }
    for (const k of keys) {
      if (walk(x[k], y[k])) return true;
    }
    return false;
  }
  walk(a, b);
  return [lastA, lastB];
}
