// Copies libsqueeze's sources from the repository into the package before `npm pack` packs it
// (prepack), and removes them again afterwards (postpack): the tarball carries the sources, the
// repository keeps them in one place. What is copied is ignored by git (.gitignore).
//
//   node scripts/sources.mjs copy|remove
//
// The copy is whole directories less the unit tests: a directory or source file that joins
// libsqueeze reaches the package without a change here, and the package's CMakeLists.txt adds
// the directories in the repository's own order (QUENZO_DIRS in cmake/quenzo.cmake).
import { cpSync, existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const pkg = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const root = path.resolve(pkg, '../..');
const parts = ['cmake', 'include', 'lexkit', 'squeeze', 'tools'];

function fail(message) {
  console.error(`sources: ${message}`);
  process.exit(1);
}

function remove() {
  for (const part of parts) rmSync(path.join(pkg, part), { recursive: true, force: true });
}

function copy() {
  if (!existsSync(path.join(root, 'squeeze/capi/capi.cc'))) fail(`no repository at ${root}`);
  // The addon reports the library's version: the package's must be the project's.
  const project = /project\(quenzo VERSION ([0-9.]+)/.exec(readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8'));
  const version = JSON.parse(readFileSync(path.join(pkg, 'package.json'), 'utf8')).version;
  if (!project || project[1] !== version) {
    fail(`package.json has version ${version}, the project ${project ? project[1] : 'none'}: make them equal`);
  }
  remove();
  for (const part of parts) {
    cpSync(path.join(root, part), path.join(pkg, part), {
      recursive: true,
      filter: (src) => !/_test\.cc$/.test(src),
    });
  }
}

const what = process.argv[2];
if (what === 'copy') copy();
else if (what === 'remove') remove();
else fail('usage: node scripts/sources.mjs copy|remove');
