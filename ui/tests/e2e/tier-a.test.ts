// Tier A: the built page in headless Chromium against a fake core, under the production policy,
// with the same document-start script as the window.
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { contextOptions, launch } from '../support/browser';
import { isWebKit } from '../support/webkit';
import { appError, buildPage, FakeCore, ok, type BuiltPage } from '../support/fake-core';

let built: BuiltPage;
let dist: string;
let browser: Browser;

beforeAll(async () => {
  built = await buildPage();
  dist = built.dist;
  browser = await launch();
});

afterAll(async () => {
  await browser?.close();
  built?.remove();
});

describe('the page against a fake core', () => {
  let context: BrowserContext;
  let core: FakeCore;

  beforeEach(async () => {
    context = await browser.newContext(contextOptions);
    core = new FakeCore(built);
  });
  afterEach(async () => {
    await context.close();
  });

  it('loads under the production policy with the fresh nonce of its document', async () => {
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

  it("asks for the Reader at start and shows the Core's message in the start dialog", async () => {
    core.on('module_reader', () => appError('module_runtime_unconfigured', 'Для модулей не настроено доверие сборки'));
    const page = await core.open(context);
    const dialog = page.locator('.wm-dialog[role="alertdialog"]');
    await expect.poll(() => dialog.textContent()).toContain('Для модулей не настроено доверие сборки');
    // The Core status goes out before the Reader is asked for.
    expect(core.commands().indexOf('core_update_status')).toBeLessThan(core.commands().indexOf('module_reader'));
    expect(core.sent('module_reader')[0].args).toEqual({ request: { api_version: 1, data: null } });
    expect(await dialog.getAttribute('aria-describedby')).toBeTruthy();
    // The reject button has the focus; accepting opens the module settings.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('Отмена');
    await page.getByRole('button', { name: 'Открыть настройки модулей' }).click();
    await expect.poll(() => page.isVisible('.core-settings')).toBe(true);
    expect(core.sent('confirm_core_health')).toHaveLength(0);
  });

  it('shows its own text for a refusal without a message', async () => {
    core.handlers.delete('module_reader');
    const page = await core.open(context);
    await expect.poll(() => page.locator('.wm-dialog').textContent()).toContain('Не удалось открыть модуль читалки');
  });

  it("refuses calls without the load's token and hands the bridge out once", async () => {
        const page = await core.open(context);
    const r = await page.evaluate(async () => {
      const w = window as unknown as {
        webkit: { messageHandlers: { wordmere: { postMessage: (m: unknown) => Promise<string> } } };
        __wordmereShell: { take: () => unknown; dispatch: (...a: unknown[]) => boolean };
        __WORDMERE_SHELL__: unknown;
      };
      const send = (m: unknown) => w.webkit.messageHandlers.wordmere.postMessage(m).then(JSON.parse);
      const post = (m: unknown) => send(JSON.stringify(m));
      return {
        none: await post({ cmd: 'module_reader', args: {} }),
        hello: await post({ hello: true }),
        object: await send({ cmd: 'module_reader', args: {} }),
        cut: await send('{"cmd":"module_reader"'),
        take: w.__wordmereShell.take(),
        forged: w.__wordmereShell.dispatch('forged', 'window:focus', '{}'),
        present: w.__WORDMERE_SHELL__,
      };
    });
    expect(r.none).toEqual({ ok: false, error: 'command module_reader is not permitted to this window' });
    expect(r.hello.ok).toBe(false);
    // Every message is one JSON text of an object; the channel refuses anything else unread.
    expect(r.object).toEqual({ ok: false, error: 'command  is not permitted to this window' });
    expect(r.cut).toEqual({ ok: false, error: 'command  is not permitted to this window' });
    expect(r.take).toBeNull();
    expect(r.forged).toBe(false);
    expect(r.present).toBe(true);
    expect(core.calls.filter((c) => c.cmd === 'module_reader')).toHaveLength(1);
    // The shell's own dispatch, with the load's token, is accepted.
    expect(await core.shell.dispatch(page, 'window:focus', { focused: true })).toBe(true);
  });

  it('gets a new capability on every load', async () => {
    const page = await core.open(context);
    // The first load has used its capability before the page goes away.
    await core.until('module_reader');
    expect(core.sent('module_reader')).toHaveLength(1);
    const first = core.shell.token;
    await page.reload();
    await page.waitForSelector('.core-shell');
    await core.until('module_reader', 2);
    expect(core.sent('module_reader')).toHaveLength(2);
    expect(core.shell.token).not.toBe(first);
  });

  it('draws the frame in the light and the dark palette', async () => {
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
    // Chromium answers both faces of the family and weight, WebKit the one whose range holds
    // the sample letter.
    expect(faces).toEqual(isWebKit ? [1, 1] : [2, 2]);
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
