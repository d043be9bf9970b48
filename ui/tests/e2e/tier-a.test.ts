// Tier A: the built page in headless Chromium against a fake core, under the production policy,
// with the same document-start script as the window.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { contextOptions, failure, launch, PageShell, refused, uiRoot, value } from '../support/browser';
import { loadPageTable, servePageFile, type PageTable } from '../support/serve';

const ORIGIN = 'https://wordmere.test';

let dist: string;
let table: PageTable;
let browser: Browser;

beforeAll(async () => {
  dist = mkdtempSync(join(tmpdir(), 'wordmere-page-'));
  await build({
    root: uiRoot,
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true },
  });
  table = loadPageTable(dist);
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  rmSync(dist, { recursive: true, force: true });
});

// A fake core answering from a scenario table.
class FakeCore {
  calls: { cmd: string; args: unknown }[] = [];
  answers = new Map<string, () => string>();
  served: { path: string; nonces: string[]; policy?: string }[] = [];
  shell = new PageShell((cmd, args) => {
    this.calls.push({ cmd, args });
    const answer = this.answers.get(cmd);
    return answer ? answer() : refused(cmd);
  });

  async open(context: BrowserContext, path = '/'): Promise<Page> {
    const page = await context.newPage();
    await page.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.origin !== ORIGIN) return route.abort();
      const served = servePageFile(table, url.pathname);
      if (!served) return route.fulfill({ status: 404, body: '' });
      this.served.push({ path: url.pathname, nonces: served.nonces, policy: served.policy });
      const headers: Record<string, string> = { 'content-type': served.mediaType };
      if (served.policy) headers['content-security-policy'] = served.policy;
      // As the window serves them: the page's other files are readable from panel frames.
      else headers['access-control-allow-origin'] = '*';
      return route.fulfill({ status: 200, headers, body: served.body });
    });
    await this.shell.attach(page);
    await page.goto(ORIGIN + path);
    await page.waitForSelector('.core-shell');
    return page;
  }
}

describe('the page against a fake core', () => {
  let context: BrowserContext;
  let core: FakeCore;

  beforeEach(async () => {
    context = await browser.newContext(contextOptions);
    core = new FakeCore();
  });
  afterEach(async () => {
    await context.close();
  });

  it('loads under the production policy with the fresh nonce of its document', async () => {
    core.answers.set('module_reader', () => value({ api_version: 1, data: null, t_service_ms: 0 }));
    const page = await core.open(context, '/settings/modules');
    const document = core.served.find((s) => s.policy !== undefined)!;
    expect(document.nonces).toHaveLength(1);
    expect(document.policy).toContain(`'nonce-${document.nonces[0]}'`);
    const meta = await page.getAttribute('meta[name="wordmere-script-nonce"]', 'content');
    expect(meta).toBe(document.nonces[0]);

    const probe = await page.evaluate(async () => {
      const violations: string[] = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true;';
      document.head.append(script);
      let fetched = 'allowed';
      try {
        await fetch('http://127.0.0.1:9/');
      } catch {
        fetched = 'refused';
      }
      await new Promise((done) => setTimeout(done, 100));
      const inline = (window as unknown as { __inlineRan?: boolean }).__inlineRan === true;
      return { inline, fetched, violations: violations.sort() };
    });
    expect(probe).toEqual({ inline: false, fetched: 'refused', violations: ['connect-src', 'script-src-elem'] });
  });

  it("sends module_reader at start and shows the Core's message", async () => {
    core.answers.set('module_reader', () =>
      failure({
        code: 'module_runtime_unconfigured',
        message: 'Для модулей не настроено доверие сборки',
        retryable: false,
        job_id: null,
        details: null,
      }),
    );
    const page = await core.open(context);
    await expect.poll(() => page.textContent('.core-error')).toBe('Для модулей не настроено доверие сборки');
    expect(core.calls[0]).toEqual({ cmd: 'module_reader', args: { request: { api_version: 1, data: null } } });
  });

  it('shows its own text for a refusal without a message', async () => {
    const page = await core.open(context);
    await expect.poll(() => page.textContent('.core-error')).toBe('Не удалось открыть модуль читалки');
  });

  it('shows no error line when the Reader answers', async () => {
    core.answers.set('module_reader', () => value({ api_version: 1, data: null, t_service_ms: 0 }));
    const page = await core.open(context);
    await expect.poll(() => core.calls.length).toBe(1);
    expect(await page.$('.core-error')).toBeNull();
  });

  it("refuses calls without the load's token and hands the bridge out once", async () => {
    core.answers.set('module_reader', () => value({ api_version: 1, data: null, t_service_ms: 0 }));
    const page = await core.open(context);
    const r = await page.evaluate(async () => {
      const w = window as unknown as {
        webkit: { messageHandlers: { wordmere: { postMessage: (m: unknown) => Promise<string> } } };
        __wordmereShell: { take: () => unknown; dispatch: (...a: unknown[]) => boolean };
        __WORDMERE_SHELL__: unknown;
      };
      const post = (m: unknown) => w.webkit.messageHandlers.wordmere.postMessage(m).then(JSON.parse);
      return {
        none: await post({ cmd: 'module_reader', args: {} }),
        hello: await post({ hello: true }),
        take: w.__wordmereShell.take(),
        forged: w.__wordmereShell.dispatch('forged', 'window:focus', '{}'),
        present: w.__WORDMERE_SHELL__,
      };
    });
    expect(r.none).toEqual({ ok: false, error: 'command module_reader is not permitted to this window' });
    expect(r.hello.ok).toBe(false);
    expect(r.take).toBeNull();
    expect(r.forged).toBe(false);
    expect(r.present).toBe(true);
    expect(core.calls.map((c) => c.cmd)).toEqual(['module_reader']);
    // The shell's own dispatch, with the load's token, is accepted.
    expect(await core.shell.dispatch(page, 'window:focus', { focused: true })).toBe(true);
  });

  it('gets a new capability on every load', async () => {
    core.answers.set('module_reader', () => value({ api_version: 1, data: null, t_service_ms: 0 }));
    const page = await core.open(context);
    const first = core.shell.token;
    await page.reload();
    await page.waitForSelector('.core-shell');
    await expect.poll(() => core.calls.length).toBe(2);
    expect(core.shell.token).not.toBe(first);
  });

  it('draws the frame in the light and the dark palette', async () => {
    core.answers.set('module_reader', () => value({ api_version: 1, data: null, t_service_ms: 0 }));
    const colours = async (page: Page) =>
      page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const shell = getComputedStyle(document.querySelector('.core-shell')!);
        return {
          canvas: root.getPropertyValue('--wm-canvas').trim(),
          ink: root.getPropertyValue('--wm-ink').trim(),
          accent: root.getPropertyValue('--wm-accent').trim(),
          scheme: root.colorScheme,
          background: shell.backgroundColor,
          font: shell.fontFamily,
        };
      });
    const light = await core.open(context);
    await light.evaluate(() => document.fonts.ready);
    await light.screenshot({ path: join(dist, 'frame-light.png') });
    expect(await colours(light)).toEqual({
      canvas: '#d6d6d6', ink: '#000', accent: '#e94665', scheme: 'light',
      background: 'rgb(214, 214, 214)', font: '"Fira Sans", system-ui, sans-serif',
    });
    // The four faces (two subsets, two weights) load from the page's own files.
    const faces = await light.evaluate(async () =>
      (await Promise.all([document.fonts.load('13px "Fira Sans"', 'Ж'), document.fonts.load('bold 13px "Fira Sans"', 'W')])).map((f) => f.length),
    );
    expect(faces).toEqual([2, 2]);
    await context.close();
    context = await browser.newContext({ ...contextOptions, colorScheme: 'dark' });
    const dark = await core.open(context);
    await dark.screenshot({ path: join(dist, 'frame-dark.png') });
    expect(await colours(dark)).toMatchObject({ canvas: '#292929', ink: '#fff', accent: '#e94665', scheme: 'dark' });
    if (process.env.WORDMERE_SCREENSHOTS) {
      const { copyFileSync } = await import('node:fs');
      for (const name of ['frame-light.png', 'frame-dark.png']) copyFileSync(join(dist, name), join(process.env.WORDMERE_SCREENSHOTS, name));
    }
  });

  it('follows the colour scheme', async () => {
    await context.close();
    context = await browser.newContext({ ...contextOptions, colorScheme: 'dark' });
    const dark = await core.open(context);
    expect(await dark.getAttribute('.core-shell', 'data-theme')).toBe('dark');
  });
});
