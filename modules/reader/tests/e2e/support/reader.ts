// What a journey does in the Reader as a user does it: its start, once the search box is seen;
// clicks on what is seen (in the panel or in the page around it), the rail's pages once their
// slide has ended, and files dropped on the Dictionaries page.
import { expect } from 'vitest';
import { centre, seen, until, Window, type Box } from './window';
import type { XInput } from './x11';

export const READER = '.reader';

// The box of `selector` in the Reader's panel, in the window's coordinates.
export function readerBox(window: Window, selector: string): Promise<Box | null> {
  return window.panelBox(READER, selector);
}

// A journey's start: the executable on the profile under `scratch` (`env` added to its
// environment), once a user sees the Reader's search box; a fresh profile installs its starter
// modules first, hence the long wait. A window that never gets there is stopped.
export async function startReader(exe: string, scratch: string, env: Record<string, string> = {}): Promise<Window> {
  const window = await Window.start(exe, scratch, env);
  try {
    await window.connect();
    expect(seen(await until(() => readerBox(window, 'input[type="search"]'), seen, 240_000, 100)), window.log).toBe(true);
  } catch (failure) {
    await window.stop();
    throw failure;
  }
  return window;
}

export class ReaderJourney {
  constructor(
    private readonly window: () => Window,
    private readonly x: () => XInput,
  ) {}

  box(selector: string): Promise<Box | null> {
    return readerBox(this.window(), selector);
  }

  async click(box: Box | null, what: string): Promise<void> {
    expect(seen(box), `${what}: ${JSON.stringify(box)}`).toBe(true);
    await this.x().click(centre(box!).x, centre(box!).y);
  }

  async clickInReader(selector: string): Promise<void> {
    await this.click(await until(() => this.box(selector), seen, 15_000), selector);
  }

  async clickInPage(selector: string): Promise<void> {
    await this.click(await until(() => this.window().pageBox(selector), seen, 15_000), selector);
  }

  // The texts of every `selector` in the panel.
  async texts(selector: string): Promise<string[]> {
    const found = await this.window().inPanel(READER, `function (s) { return Array.from(this.querySelectorAll(s), (n) => n.textContent); }`, [selector]);
    return (found ?? []) as string[];
  }

  // A rail button, and the page it shows once its slide has ended (the Reader's own pages also
  // once the Reader shows them).
  async go(page: 'home' | 'dictionaries' | 'converter'): Promise<void> {
    const window = this.window();
    const pressed = () =>
      window.inspector!.onPage(`function () {
        const b = this.querySelector('button[data-icon="${page}"]');
        return b !== null && b.getAttribute('aria-pressed') === 'true';
      }`).catch(() => false);
    await this.clickInPage(`button[data-icon="${page}"]`);
    if ((await until(pressed, (yes) => yes === true, 4_000)) !== true) await this.clickInPage(`button[data-icon="${page}"]`);
    expect(await until(pressed, (yes) => yes === true, 10_000)).toBe(true);
    const settled = () =>
      window.inspector!.onPage(`function () {
        const w = this.querySelector('.core-workspace');
        return w !== null && !w.hasAttribute('data-page-slide');
      }`).catch(() => false);
    expect(await until(settled, (done) => done === true, 10_000)).toBe(true);
    if (page === 'converter') return;
    const shown = () => window.inPanel(READER, `function (p) { return this.querySelector('.reader[data-page="' + p + '"]') !== null; }`, [page]);
    expect(await until(shown, (yes) => yes === true, 10_000)).toBe(true);
  }

  // Files dropped on the Dictionaries page's drop zone.
  async drop(paths: string[]): Promise<void> {
    await this.go('dictionaries');
    const target = await until(() => this.box('.reader-drop'), seen, 15_000);
    expect(seen(target)).toBe(true);
    await this.x().drop(centre(target!).x, centre(target!).y, paths);
  }
}
