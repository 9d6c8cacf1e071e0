// The package's install step: builds squeeze.node with cmake-js (see CMakeLists.txt), one
// compile job per core unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise (with Make as the
// generator, CMake would otherwise compile one file at a time).
'use strict';
const { spawnSync } = require('node:child_process');
const os = require('node:os');
const path = require('node:path');

const jobs = process.env.CMAKE_BUILD_PARALLEL_LEVEL || String(os.availableParallelism ? os.availableParallelism() : os.cpus().length);
const cli = require.resolve('cmake-js/bin/cmake-js');
const r = spawnSync(process.execPath, [cli, 'compile', '--parallel', jobs], {
  cwd: path.resolve(__dirname, '..'),
  stdio: 'inherit',
});
process.exit(r.status === null ? 1 : r.status);
