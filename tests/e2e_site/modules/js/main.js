// The page's module: a default and a named import, an async function, a fetch the marker
// waits for.
import describe, { Shape } from './shapes.js';

const shapes = [new Shape('square', 2), new Shape('circle', 1.5)];
document.getElementById('module').textContent = `module: ${describe(shapes)} (${Shape.count} made)`;

async function loadItems(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  const items = await r.json();
  const list = document.getElementById('items');
  list.replaceChildren(...items.map(({ name, qty = 1, tags: [first = 'none', ...rest] = [] }) => {
    const li = document.createElement('li');
    li.textContent = `${name} \u00d7${qty}: ${first}${rest.length ? ` (+${rest.length})` : ''}`;
    return li;
  }));
  e2e.ran('items');
}
e2e.wait(loadItems('data/items.json'));

const source = document.getElementById('source').value;
document.getElementById('measure').textContent =
  `textarea: ${source.length} characters, ${source.split('\n').length} lines, ${(source.match(/ {2}/g) ?? []).length} double spaces`;

e2e.ran('main');
