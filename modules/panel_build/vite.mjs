// The build and test configuration every panel module shares: Vite bundles the panel into one
// IIFE script and one stylesheet, and Vitest runs its tests. Panels have no packages of their
// own: every bare import resolves from the page's node_modules, so the set-up that installs the
// page's packages serves the panels too.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '../../ui');
const fromUi = createRequire(join(uiRoot, 'package.json'));
const load = async (name) => (await import(pathToFileURL(fromUi.resolve(name)).href)).default;
const solid = await load('vite-plugin-solid');

function resolveFromUi(here, name) {
  const importer = join(uiRoot, 'index.html');
  return {
    name: `wordmere-${name}-resolve-from-ui`,
    enforce: 'pre',
    async resolveId(source, from, options) {
      if (/^[./\0]/.test(source) || source.includes(':') || from === importer) return null;
      if (from && !from.startsWith(here)) return null;
      return this.resolve(source, importer, { ...options, skipSelf: true });
    },
  };
}

// The configuration of the panel in the folder `here` (its module.json.in, src/main.tsx,
// tests/), built as `<folder name>.js` and `.css` under the global `global`.
// WORDMERE_PANEL_BUILD names the build folder for output and caches (a run by hand writes into
// the ignored node_modules folder beside the panel); WORDMERE_PANEL_E2E=1 runs the browser tests
// under tests/e2e instead of the unit tests.
export function panelConfig(moduleUrl, global) {
  const here = dirname(fileURLToPath(moduleUrl));
  const name = basename(here);
  const NAME = name.toUpperCase();
  // The panel registers under the identity of its manifest; the two must never differ.
  const manifest = JSON.parse(readFileSync(join(here, 'module.json.in'), 'utf8'));
  const scratch = process.env.WORDMERE_PANEL_BUILD ?? join(here, 'node_modules');
  const e2e = Boolean(process.env.WORDMERE_PANEL_E2E);
  return {
    root: here,
    cacheDir: join(scratch, '.vite'),
    plugins: [resolveFromUi(here, name), solid()],
    define: {
      [`__${NAME}_MODULE_ID__`]: JSON.stringify(manifest.module_id),
      [`__${NAME}_VERSION__`]: JSON.stringify(manifest.version),
    },
    build: {
      target: 'es2022',
      outDir: join(scratch, 'dist'),
      emptyOutDir: true,
      assetsInlineLimit: 0,
      sourcemap: false,
      minify: true,
      cssCodeSplit: false,
      lib: {
        entry: join(here, 'src/main.tsx'),
        formats: ['iife'],
        name: global,
        fileName: () => `${name}.js`,
        cssFileName: name,
      },
    },
    test: {
      root: here,
      include: e2e ? ['tests/e2e/**/*.e2e.ts'] : ['tests/*.test.ts', 'tests/*.test.tsx'],
      environment: e2e ? 'node' : 'happy-dom',
      testTimeout: 60000,
      hookTimeout: 120000,
      // A poll waits for a step of the page or the core, which takes what the machine gives it:
      // its bound is the test's, not the second the library allows by default.
      expect: { poll: { timeout: 30000 } },
    },
  };
}
