// The ES module entry point: the same functions as the CommonJS one (index.cjs), which loads the
// addon.
import { createRequire } from 'node:module';

const squeeze = createRequire(import.meta.url)('./index.cjs');

export const { minify, minifyAsync, version } = squeeze;
export default squeeze;
