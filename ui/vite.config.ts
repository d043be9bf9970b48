import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { build, defineConfig, type Plugin } from 'vite';
import solid from 'vite-plugin-solid';

const require = createRequire(import.meta.url);
const FRAME_RUNTIME = 'virtual:wordmere-frame-runtime';
const frameEntry = fileURLToPath(new URL('./src/frame/main.ts', import.meta.url));

// The script that runs first in every module panel frame, bundled on its own into one text that
// the page writes into the frame's document.
function frameRuntime(): Plugin {
  return {
    name: 'wordmere-frame-runtime',
    resolveId(id) {
      return id === FRAME_RUNTIME ? `\0${FRAME_RUNTIME}` : undefined;
    },
    async load(id) {
      if (id !== `\0${FRAME_RUNTIME}`) return undefined;
      const result = await build({
        configFile: false,
        logLevel: 'silent',
        build: {
          write: false,
          target: 'es2022',
          minify: true,
          lib: { entry: frameEntry, formats: ['iife'], name: 'wordmereFrame', fileName: 'frame' },
        },
      });
      const outputs = Array.isArray(result) ? result : [result];
      for (const out of outputs) {
        if (!('output' in out)) continue;
        for (const chunk of out.output) {
          if (chunk.type === 'chunk') {
            for (const file of chunk.moduleIds) this.addWatchFile(file);
            return `export default ${JSON.stringify(chunk.code)};`;
          }
        }
      }
      throw new Error('the frame runtime was not built');
    },
  };
}

// The fonts' licence travels with the font files.
function fontLicence(): Plugin {
  return {
    name: 'wordmere-font-licence',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'licenses/Fira-Sans-OFL-1.1.txt',
        source: readFileSync(require.resolve('@fontsource/fira-sans/LICENSE')),
      });
    },
  };
}

export default defineConfig({
  plugins: [solid(), frameRuntime(), fontLicence()],
  // The page is served from the shell's own scheme in production and from this port in
  // development; both use the same files.
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  build: {
    target: 'es2022',
    // The page's policy allows images and fonts only from its own origin: no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    include: ['tests/**/*.test.ts', 'tests/**/*.test.tsx'],
    environment: 'node',
    testTimeout: 60000,
    hookTimeout: 120000,
    // A poll waits for a step of the page or the core, which takes what the machine gives it:
    // its bound is the test's, not the second the library allows by default.
    expect: { poll: { timeout: 30000 } },
  },
});
