// The settings pages against the fake core.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { contextOptions, launch } from '../support/browser';
import { appError, buildPage, CONFIGURED_BUILD, FakeCore, ok, type BuiltPage } from '../support/fake-core';

let built: BuiltPage;
let browser: Browser;
beforeAll(async () => {
  built = await buildPage(CONFIGURED_BUILD);
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  built?.remove();
});

const folder = (value: string) => ({ path: { encoding: 'unix_bytes', value }, display: `/home/u/${value}` });

describe('the settings', () => {
  let context: BrowserContext;
  let core: FakeCore;
  beforeEach(async () => {
    context = await browser.newContext({ ...contextOptions, reducedMotion: 'reduce' });
    core = new FakeCore(built);
    core.on('working_folder', () => ok(folder('Y3Vy')));
    core.on('cleanup_size', () => ok(0));
  });
  afterEach(async () => {
    await context.close();
  });

  const openGeneral = async (page: Page) => {
    await page.click('button[data-icon="settings"]');
    await page.click('button[data-action="main-settings"]');
    await expect.poll(() => page.isEnabled('#working-folder')).toBe(true);
  };
  const choose = async (page: Page, label: string, option: string) => {
    await page.getByRole('button', { name: label }).click();
    await page.getByRole('option', { name: option }).click();
  };

  it('switches the language alone without a command, at once', async () => {
    const page = await core.open(context);
    await openGeneral(page);
    const before = core.commands().length;
    await choose(page, 'Язык', 'English');
    await page.click('button[data-action="apply-settings"]');
    await expect.poll(() => page.textContent('.core-settings h1')).toBe('Settings');
    expect(await page.getAttribute('html', 'lang')).toBe('en');
    expect(core.commands().slice(before)).toEqual([]);
    expect(await page.evaluate(() => [localStorage.getItem('wordmere.locale'), localStorage.getItem('wordmere.theme'), localStorage.getItem('wordmere.import-encoding')])).toEqual(['en', 'system', 'auto']);
    expect(await page.isDisabled('button[data-action="apply-settings"]')).toBe(true);
  });

  it('moves the working folder and restarts; a failed restart shows its fixed text and keeps the choice', async () => {
    core.on('choose_working_folder', () => ok(folder('bmV3')));
    core.on('move_working_folder', () => ok(true));
    core.on('restart_core', () => appError('internal_error', 'Фоновая операция завершилась с ошибкой'));
    const page = await core.open(context);
    await openGeneral(page);
    await page.click('.wm-path-field button');
    await expect.poll(() => page.inputValue('#working-folder')).toBe('/home/u/bmV3');
    expect(await page.textContent('.core-general')).toContain('Wordmere скопирует библиотеку в выбранную папку и перезапустится.');
    await page.click('button[data-action="apply-settings"]');
    await expect.poll(() => page.textContent('.core-general [role="alert"]')).toBe('Рабочая папка сохранена. Закройте и снова откройте Wordmere.');
    const tail = core.commands().filter((c) => ['move_working_folder', 'restart_core'].includes(c));
    expect(tail).toEqual(['move_working_folder', 'restart_core']);
    expect(core.sent('move_working_folder')[0].data).toEqual({ encoding: 'unix_bytes', value: 'bmV3' });
    expect(await page.inputValue('#working-folder')).toBe('/home/u/bmV3');
  });

  it('drops a choice of the folder already in use without a message', async () => {
    core.on('choose_working_folder', () => ok(folder('bmV3')));
    core.on('move_working_folder', () => ok(false));
    const page = await core.open(context);
    await openGeneral(page);
    await page.click('.wm-path-field button');
    await expect.poll(() => page.inputValue('#working-folder')).toBe('/home/u/bmV3');
    await page.click('button[data-action="apply-settings"]');
    await expect.poll(() => page.inputValue('#working-folder')).toBe('/home/u/Y3Vy');
    expect(core.sent('restart_core')).toHaveLength(0);
    expect(await page.$('.core-general [role="alert"]')).toBeNull();
  });

  it.each([
    [0, '0 КБ', '0 KB'],
    [999, '0,999 КБ', '0.999 KB'],
    [999_999, '999,999 КБ', '999.999 KB'],
    [1_000_000, '1 МБ', '1 MB'],
    [1_536_000, '1,54 МБ', '1.54 MB'],
  ])('shows %d bytes as %s and %s', async (bytes, ru, en) => {
    core.on('cleanup_size', () => ok(bytes));
    const page = await core.open(context);
    await page.click('button[data-icon="settings"]');
    await expect.poll(() => page.textContent('.core-cleanup-row [role="status"]')).toBe(`Размер: ${ru}`);
    await page.evaluate(() => localStorage.setItem('wordmere.locale', 'en'));
    await page.reload();
    await page.click('button[data-icon="settings"]');
    await expect.poll(() => page.textContent('.core-cleanup-row [role="status"]')).toBe(`Size: ${en}`);
  });

  it('shows the size as unavailable when it cannot be measured, and the clean-up result', async () => {
    let measured = 0;
    core.on('cleanup_size', () => (++measured === 1 ? appError('io_error') : ok(2000)));
    core.on('cleanup', () => ok({ removed_versions: 2, removed_generations: 0, removed_staging: 3, leased_versions: 0 }));
    const page = await core.open(context);
    await page.click('button[data-icon="settings"]');
    await expect.poll(() => page.textContent('.core-cleanup-row [role="status"]')).toBe('Размер: недоступен');
    await page.click('.core-cleanup-row button');
    await expect.poll(() => page.textContent('.core-library-maintenance > [role="status"]')).toBe('Удалено версий: 2, временных папок: 3.');
    expect(await page.textContent('.core-cleanup-row [role="status"]')).toBe('Размер: 2 КБ');
  });

  it('marks the settings button while a Core update is known', async () => {
    core.on('check_core_update', () => ok('0.5.0'));
    const page = await core.open(context);
    const button = page.locator('button[data-icon="settings"]');
    await expect.poll(() => button.getAttribute('data-update-available')).toBe('true');
    expect(await button.getAttribute('title')).toBe('Настройки · Доступно обновление');
  });
});
