// The module update test's Vitest run. It has no packages of its own: bare imports resolve from
// the page's node_modules, as the panels' tests do.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, '../../../../ui');
const importer = join(uiRoot, 'index.html');

export default {
  root: here,
  cacheDir: join(uiRoot, 'node_modules/.vite-module-update'),
  plugins: [
    {
      name: 'wordmere-module-update-resolve-from-ui',
      enforce: 'pre',
      async resolveId(source, from, options) {
        if (/^[./\0]/.test(source) || source.includes(':') || from === importer) return null;
        if (from && !from.startsWith(here)) return null;
        return this.resolve(source, importer, { ...options, skipSelf: true });
      },
    },
  ],
  test: {
    root: here,
    include: ['*.e2e.ts'],
    environment: 'node',
    testTimeout: 300000,
    hookTimeout: 300000,
  },
};
