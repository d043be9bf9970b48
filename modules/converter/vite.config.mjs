// Builds the Converter panel into one IIFE script and one stylesheet, and runs its unit tests.
// The panel has no packages of its own: every bare import resolves from the page's node_modules,
// so the set-up that installs the page's packages serves the panel too.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const uiRoot = join(here, '../../ui');
const fromUi = createRequire(join(uiRoot, 'package.json'));
const load = async (name) => (await import(pathToFileURL(fromUi.resolve(name)).href)).default;
const solid = await load('vite-plugin-solid');

// The panel registers under the identity of its manifest; the two must never differ.
const manifest = JSON.parse(readFileSync(join(here, 'module.json.in'), 'utf8'));

function resolveFromUi() {
  const importer = join(uiRoot, 'index.html');
  return {
    name: 'wordmere-converter-resolve-from-ui',
    enforce: 'pre',
    async resolveId(source, from, options) {
      if (/^[./\0]/.test(source) || source.includes(':') || from === importer) return null;
      if (from && !from.startsWith(here)) return null;
      return this.resolve(source, importer, { ...options, skipSelf: true });
    },
  };
}

// The build passes its own folder, so nothing is written beside the sources.
const scratch = process.env.WORDMERE_CONVERTER_BUILD ?? join(here, 'node_modules');

export default {
  root: here,
  cacheDir: join(scratch, '.vite'),
  plugins: [resolveFromUi(), solid()],
  define: {
    __CONVERTER_MODULE_ID__: JSON.stringify(manifest.module_id),
    __CONVERTER_VERSION__: JSON.stringify(manifest.version),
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
      name: 'wordmereConverter',
      fileName: () => 'converter.js',
      cssFileName: 'converter',
    },
  },
  test: {
    root: here,
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'happy-dom',
    testTimeout: 60000,
    hookTimeout: 120000,
  },
};
