// The controls that depend on the build's settings: a build published with a catalog server, a
// release feed and donation pages offers each of them and calls the core with its addresses; a
// source build with none of them offers none, so no control leads to a refusal. "Install" is
// offered in both: without a catalog server its dialog says that the build has none.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { contextOptions, launch } from '../support/browser';
import { BARE_BUILD, buildPage, CONFIGURED_BUILD, FakeCore, ok, type BuiltPage } from '../support/fake-core';

const CATALOG = 'https://catalog.invalid/Wordmere/modules/zuno/catalog.json';

interface Shape {
  name: string;
  env: Record<string, string>;
  // The languages whose donation button the build offers.
  donation: string[];
  catalog: boolean;
  feed: boolean;
}

const shapes: Shape[] = [
  { name: 'a build with every setting', env: { ...CONFIGURED_BUILD }, donation: ['ru', 'en'], catalog: true, feed: true },
  { name: 'a build with none', env: { ...BARE_BUILD }, donation: [], catalog: false, feed: false },
  {
    name: 'a build with an English donation page only',
    env: { ...BARE_BUILD, VITE_WORDMERE_DONATION_EN: '1' },
    donation: ['en'],
    catalog: false,
    feed: false,
  },
];

let browser: Browser;
const built = new Map<string, BuiltPage>();
beforeAll(async () => {
  for (const shape of shapes) built.set(shape.name, await buildPage(shape.env));
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  for (const page of built.values()) page.remove();
});

// Laid out and inside the viewport, as a user would find it.
async function visible(page: Page, selector: string): Promise<boolean> {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    if (!node) return false;
    const box = node.getBoundingClientRect();
    const style = getComputedStyle(node);
    return box.width > 0 && box.height > 0 && box.bottom <= innerHeight && box.right <= innerWidth && style.visibility !== 'hidden';
  }, selector);
}

describe.each(shapes)('$name', (shape) => {
  let context: BrowserContext;
  afterEach(async () => {
    await context?.close();
  });

  async function open(locale: string): Promise<{ page: Page; core: FakeCore }> {
    context = await browser.newContext({ ...contextOptions, reducedMotion: 'reduce' });
    await context.addInitScript((l) => localStorage.setItem('wordmere.locale', l), locale);
    const core = new FakeCore(built.get(shape.name)!);
    core.on('check_core_update', () => ok('0.5.0'));
    core.on('check_module_updates', () => ok(7));
    core.on('open_donation', () => ok(null));
    const page = await core.open(context);
    await page.waitForSelector('button[data-icon="settings"]');
    return { page, core };
  }

  it.each(['ru', 'en'])('offers the donation button in %s only where the build has its page', async (locale) => {
    const { page, core } = await open(locale);
    const offered = shape.donation.includes(locale);
    expect(await visible(page, 'button[data-icon="donation"]')).toBe(offered);
    if (offered) {
      await page.click('button[data-icon="donation"]');
      await expect.poll(() => core.sent('open_donation').map((c) => c.data)).toEqual([locale]);
    }
  });

  it('offers installing in every build, and checks the catalog at the build address only with a catalog server', async () => {
    const { page, core } = await open('ru');
    await page.click('button[data-icon="settings"]');
    await page.waitForSelector('.core-module-picker');
    expect(await visible(page, 'button[data-action="install-module"]')).toBe(true);
    await page.click('button[data-action="install-module"]');
    await page.waitForSelector('.core-module-dialog');
    const notice = 'В этой сборке адрес каталога модулей не настроен.';
    if (shape.catalog) {
      expect(await page.isDisabled('.core-catalog-refresh')).toBe(false);
      await page.click('.core-catalog-refresh');
      await expect.poll(() => page.textContent('.core-module-dialog [role="status"]').catch(() => null)).toBe('Проверен подписанный каталог 7.');
      // The quiet check when the manager opens, then the one asked for.
      expect(core.sent('check_module_updates').map((c) => c.data)).toEqual([
        { url: CATALOG, signature_url: `${CATALOG}.sig` },
        { url: CATALOG, signature_url: `${CATALOG}.sig` },
      ]);
      expect(await page.textContent('body')).not.toContain(notice);
    } else {
      // The dialog says why nothing can be installed, and its refresh cannot be pressed.
      expect(await visible(page, '.core-catalog-refresh')).toBe(true);
      expect(await page.isDisabled('.core-catalog-refresh')).toBe(true);
      const shown = page.locator('.core-module-dialog .core-module-status .core-settings-message', { hasText: notice });
      expect(await shown.count()).toBe(1);
      expect(await shown.isVisible()).toBe(true);
      expect(core.sent('check_module_updates')).toEqual([]);
    }
  });

  it('checks for a Core update and offers it only with a release feed', async () => {
    const { page, core } = await open('ru');
    await page.click('button[data-icon="settings"]');
    await page.click('button[data-action="core-settings"]');
    await page.waitForSelector('.core-update-panel .core-module-version');
    if (shape.feed) {
      await expect.poll(() => visible(page, '.core-update-panel .core-module-controls button')).toBe(true);
      expect(await page.textContent('.core-update-panel .core-module-controls button')).toContain('Обновить до 0.5.0');
    } else {
      expect(await page.$('.core-update-panel .core-module-controls')).toBeNull();
      expect(await page.$('.core-update-panel [role="status"]')).toBeNull();
      expect(core.sent('check_core_update')).toEqual([]);
      expect(await page.getAttribute('button[data-icon="settings"]', 'data-update-available')).not.toBe('true');
    }
  });
});
