// The frame the page's test files share: the page built once with a build's settings and one
// browser for the file, and tests that each get a fresh browser context and fake core.
import type { Browser, BrowserContext, BrowserContextOptions } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';
import { contextOptions, launch } from './browser';
import { buildPage, FakeCore, type BuiltPage } from './fake-core';

export interface PageBuild {
  built: BuiltPage;
  browser: Browser;
}

// Builds the page and starts the browser before the file's tests; the fields are set then.
export function usePageBuild(env: Record<string, string> = {}): PageBuild {
  const build = {} as PageBuild;
  beforeAll(async () => {
    build.built = await buildPage(env);
    build.browser = await launch();
  });
  afterAll(async () => {
    await build.browser?.close();
    build.built?.remove();
  });
  return build;
}

// A test function whose tests take `context` and `core`, new for each test; `prepare` sets up
// every new core. Reduced motion unless told: dialogs and pages open without their slides.
export function pageTest(
  build: PageBuild,
  prepare: (core: FakeCore) => void = () => {},
  options: BrowserContextOptions = { ...contextOptions, reducedMotion: 'reduce' },
) {
  return it.extend<{ context: BrowserContext; core: FakeCore }>({
    context: async ({}, use) => {
      const context = await build.browser.newContext(options);
      await use(context);
      await context.close();
    },
    core: async ({}, use) => {
      const core = new FakeCore(build.built);
      prepare(core);
      await use(core);
    },
  });
}
