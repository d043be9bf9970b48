/// <reference path="../../../../ui/node_modules/@types/node/index.d.ts" />
// The controls a build's settings decide, in the real window: the executable on a fresh profile
// under its own X server, read through the web engine's inspector, clicked with real input.
// What the window offers follows the settings the page was built with (the build's own file of
// them): the donation button only with a donation page, "Install" in every build (without a
// catalog server its dialog says the build has none), and without a release feed no Core update
// check on the Core page.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { centre, pause, seen, until, Window, type Box } from '../../../../modules/reader/tests/e2e/support/window';
import { KEYS, XInput } from '../../../../modules/reader/tests/e2e/support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';
// VAR=VALUE lines, as the page's build was given them.
const settings = new Map(
  readFileSync(process.env.WORDMERE_PAGE_SETTINGS ?? '', 'utf8')
    .split('\n')
    .filter((line) => line.includes('='))
    .map((line) => [line.slice(0, line.indexOf('=')), line.slice(line.indexOf('=') + 1)] as const),
);
const has = (name: string) => (settings.get(name) ?? '') !== '';

describe("the window's controls that the build's settings decide", () => {
  let scratch: string;
  let window: Window;
  let x: XInput;

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-settings-window-'));
    window = await Window.start(exe, scratch);
    await window.connect();
    x = await XInput.open();
  });

  afterAll(async () => {
    x?.close();
    await window?.stop();
    // The web engine's helper processes may still write their caches for a moment.
    for (let i = 0; i < 60 && scratch; i++) {
      try {
        rmSync(scratch, { recursive: true, force: true });
        break;
      } catch {
        await pause(500);
      }
    }
  });

  const box = (selector: string) => window.pageBox(selector);
  const shown = async (selector: string) => seen(await box(selector));
  async function click(selector: string) {
    const found = await until(() => box(selector), (b): b is Box => seen(b), 60_000);
    expect(seen(found), `${selector} is not on screen\n${window.log}`).toBe(true);
    const { x: cx, y: cy } = centre(found!);
    await x.click(Math.round(cx), Math.round(cy));
  }

  it('offers the donation button only with a donation page for the language', { timeout: 300_000 }, async () => {
    // The page is up once its settings button is on screen (a fresh profile installs the
    // starters meanwhile).
    expect(await until(() => shown('button[data-icon="settings"]'), Boolean, 240_000)).toBe(true);
    // A fresh profile reads in Russian: the page of the other languages decides.
    expect(await shown('button[data-icon="donation"]')).toBe(has('VITE_WORDMERE_DONATION_OTHER'));
    expect(await window.inspector!.onPage('function () { return this.querySelector(\'button[data-icon="donation"]\') !== null; }')).toBe(
      has('VITE_WORDMERE_DONATION_OTHER'),
    );
  });

  it('offers installing in every build; without a catalog server its dialog says why nothing can be added', { timeout: 120_000 }, async () => {
    await click('button[data-icon="settings"]');
    // The module list is there; the starters fill it.
    expect(await until(() => shown('.core-module-picker .core-module-list [data-row-index="0"] button'), Boolean, 60_000)).toBe(true);
    await click('button[data-action="install-module"]');
    expect(await until(() => shown('.core-module-dialog .core-catalog-refresh'), Boolean, 60_000)).toBe(true);
    const dialog: { refreshDisabled: boolean; text: string } = await window.inspector!.onPage(`function () {
      const dialog = this.querySelector('.core-module-dialog');
      return { refreshDisabled: dialog.querySelector('.core-catalog-refresh').disabled, text: dialog.innerText };
    }`);
    const catalog = has('VITE_WORDMERE_CATALOG_BASE');
    expect(dialog.refreshDisabled).toBe(!catalog);
    if (catalog) {
      expect(dialog.text).not.toContain('каталога модулей не настроен');
    } else {
      expect(dialog.text).toContain('В этой сборке адрес каталога модулей не настроен.');
      expect(await shown('.core-module-dialog .core-module-status .core-settings-message')).toBe(true);
    }
    await x.key(KEYS.Escape);
    expect(await until(() => shown('.core-module-dialog'), (open) => !open, 30_000)).toBe(false);
  });

  it('shows no Core update check without a release feed', { timeout: 120_000 }, async () => {
    await click('button[data-action="core-settings"]');
    expect(await until(() => shown('.core-update-panel .core-module-version'), Boolean, 60_000)).toBe(true);
    if (has('VITE_WORDMERE_CORE_FEED')) return; // the feed's own tests drive a build with one
    const panel = await window.inspector!.onPage(`function () {
      const panel = this.querySelector('.core-update-panel');
      return { controls: panel.querySelector('.core-module-controls') !== null, status: panel.querySelector('[role="status"]') !== null };
    }`);
    expect(panel).toEqual({ controls: false, status: false });
  });
});
