// Journeys of a new user in the real window: the executable on a fresh profile under its own X
// server, driven by real key presses, pointer clicks and a file drop from outside (the X
// server's input test extension and the desktop's drag-and-drop protocol), and read through the
// web engine's inspector. Every journey asserts what a user sees (laid out, inside the
// viewport, rendered, not covered), and the whole run fails on any console error or refused
// load in the window's log. The journeys run in order on one profile; each is its own test.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { centre, consoleErrors, pause, seen, until, Window, type Box } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);
function silentWav(): Buffer {
  const samples = 800;
  const wav = Buffer.alloc(44 + samples * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + samples * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(16000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(samples * 2, 40);
  return wav;
}

const DSL =
  '\uFEFF#NAME "Journey words"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n' +
  'cat\n\t[m1][trn]кошка[/trn][/m]\n\t[m1][s]picture.png[/s] [s]meow.wav[/s][/m]\n\t[m1]see [ref]kitten[/ref][/m]\n' +
  'kitten\n\t[m1][trn]котёнок[/trn][/m]\n' +
  'catalogue\n\t[m1][trn]каталог[/trn][/m]\n';

const READER = '.reader';
const SEARCH_BOX = '.reader input[type="search"]';

function summary(timings: number[], what: string): string {
  const sorted = [...timings].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
  return `${what}: p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms over ${sorted.length}`;
}
const load = () => loadavg().map((n) => n.toFixed(1)).join(' / ');

// The words of the hits the list shows, each only if a user sees it.
const SHOWN_HITS = `function () {
  const out = [];
  for (const row of this.querySelectorAll('.reader-hit')) {
    const box = row.getBoundingClientRect();
    const list = row.closest('.reader-results').getBoundingClientRect();
    if (box.height > 0 && box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5 && box.bottom <= innerHeight + 0.5) {
      out.push(row.querySelector('.reader-hit-word').textContent);
    }
  }
  return out;
}`;

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  return article ? { title: title ? title.textContent : '', text: article.textContent } : null;
}`;

describe('a new user in the real window', () => {
  let scratch: string;
  let window: Window;
  let x: XInput;
  let files: { dsl: string; zip: string };

  const hits = () => window.inPanel(READER, SHOWN_HITS).then((h) => h ?? []);
  const article = () => window.inPanel(READER, ARTICLE);
  const readerBox = (selector: string) => window.panelBox(READER, selector);
  const click = async (box: Box | null, what: string) => {
    expect(seen(box), `${what}: ${JSON.stringify(box)}`).toBe(true);
    const at = centre(box!);
    await x.click(at.x, at.y);
  };
  const clickInReader = async (selector: string) => click(await until(() => readerBox(selector), seen, 15_000), selector);
  const clickInPage = async (selector: string) => click(await until(() => window.pageBox(selector), seen, 15_000), selector);
  // A rail button slides the pages; what is clicked next must wait for the slide to end (the
  // window takes no clicks while it draws one).
  const go = async (page: 'home' | 'dictionaries' | 'converter') => {
    // The click is taken once its button shows pressed; only then can the slide it starts be
    // waited for (before, no slide may have begun yet, and the next click would land in it).
    // A rail click just after the window comes back from the Converter is at times not taken
    // under the test's X server; a user clicks again, and so does the journey, once.
    const pressed = () => window.inspector!.onPage(`function () {
      const b = this.querySelector('button[data-icon="${page}"]');
      return b !== null && b.getAttribute('aria-pressed') === 'true';
    }`).catch(() => false);
    await clickInPage(`button[data-icon="${page}"]`);
    if ((await until(pressed, (yes) => yes === true, 4_000)) !== true) {
      await clickInPage(`button[data-icon="${page}"]`);
      expect(await until(pressed, (yes) => yes === true, 10_000)).toBe(true);
    }
    const settled = () => window.inspector!.onPage(`function () {
      const w = this.querySelector('.core-workspace');
      return w !== null && !w.hasAttribute('data-page-slide');
    }`).catch(() => false);
    expect(await until(settled, (done) => done === true, 10_000)).toBe(true);
    if (page !== 'converter') {
      const shown = () => window.inPanel(READER, `function (p) { return this.querySelector('.reader[data-page="' + p + '"]') !== null; }`, [page]);
      expect(await until(shown, (yes) => yes === true, 10_000)).toBe(true);
    }
  };

  // Starts the window and yields the time from the start to a search box a user sees.
  const open = async () => {
    const started = performance.now();
    window = await Window.start(exe, scratch);
    await window.connect();
    const box = await until(() => readerBox('input[type="search"]'), seen, 240_000, 100);
    expect(seen(box), window.log).toBe(true);
    return performance.now() - started;
  };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-journeys-'));
    const source = join(scratch, 'source');
    mkdirSync(source);
    writeFileSync(join(source, 'words.dsl'), DSL);
    writeFileSync(join(source, 'picture.png'), PNG);
    writeFileSync(join(source, 'meow.wav'), silentWav());
    execFileSync('zip', ['-q', '-j', join(source, 'words.dsl.files.zip'), join(source, 'picture.png'), join(source, 'meow.wav')]);
    files = { dsl: join(source, 'words.dsl'), zip: join(source, 'words.dsl.files.zip') };
    x = await XInput.open();
  });

  afterAll(async () => {
    const log = window?.log ?? '';
    await window?.stop();
    x?.close();
    for (let i = 0; i < 60 && scratch; i++) {
      try {
        rmSync(scratch, { recursive: true, force: true });
        break;
      } catch {
        await pause(500);
      }
    }
    expect(consoleErrors(log)).toEqual([]);
  });

  it('first start: the Reader with its search box, and no console error', async () => {
    const ms = await open();
    console.log(`window start to a seen search box, empty profile: ${ms.toFixed(0)} ms (load ${load()})`);
    expect(await window.inPanel(READER, `function () { return this.querySelector('input[type="search"]').placeholder; }`)).toBe('Найти слово');
    // The panel's frame has the page's sheet: its icons are masks it defines itself.
    const icon = await window.inPanel(READER, `function () {
      const icon = this.querySelector('.reader-icon[data-icon="search"]');
      const mask = getComputedStyle(icon).webkitMaskImage || getComputedStyle(icon).maskImage;
      const id = /#([\\w-]+)/.exec(mask || '');
      return { mask, defined: id !== null && this.getElementById(id[1]) !== null };
    }`);
    expect(icon.defined, JSON.stringify(icon)).toBe(true);
    expect(consoleErrors(window.log)).toEqual([]);
  }, 300_000);

  it('imports a DSL dictionary dropped on the window: its line reaches "ready"', async () => {
    await go('dictionaries');
    await until(() => readerBox('.reader-dictionaries'), seen, 15_000);
    const target = await readerBox('.reader-drop');
    expect(seen(target)).toBe(true);
    const at = centre(target!);
    await x.drop(at.x, at.y, [files.dsl, files.zip]);
    const stage = () => window.inPanel(READER, `function () { const j = this.querySelector('.reader-job'); return j ? j.getAttribute('data-stage') : null; }`);
    expect(await until(stage, (s) => s === 'ready', 120_000, 200), window.log).toBe('ready');
    expect(seen(await readerBox('.reader-job'))).toBe(true);
    const titles = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent); }`);
    expect(await until(titles, (t) => t?.length === 1, 30_000)).toEqual(['Journey words']);
  }, 300_000);

  it('searches as one types, opens by click and by keyboard, follows a link and goes back', async () => {
    await go('home');
    // Imports stay on their page: Home shows none of them.
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-imports') !== null; }`)).toBe(false);
    await clickInReader('input[type="search"]');
    const typed = async (text: string, expected: string) => {
      await x.key(KEYS.Escape);
      await x.key(KEYS.Escape);
      await x.type(text, 30);
      const shown = await until(hits, (h) => h.includes(expected), 60_000);
      const column = await window.inPanel(READER, `function () { return this.querySelector('.reader-list-column').innerText; }`);
      expect(shown, `after typing "${text}" the list shows: ${column}`).toContain(expected);
    };
    await typed('cat', 'cat'); // a word
    await typed('catal', 'catalogue'); // a prefix
    // An English word form. The word forms load at their first use, which a loaded machine can
    // stretch past the first answer: one more keystroke asks again.
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type('kittens', 30);
    if (!(await until(hits, (h) => h.includes('kitten'), 30_000)).includes('kitten')) {
      await x.key(KEYS.Backspace);
      await x.type('s');
    }
    expect(await until(hits, (h) => h.includes('kitten'), 60_000)).toContain('kitten');
    // A misspelling: the list offers the word meant, and a click on it searches for it.
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type('catt', 30);
    await clickInReader('.reader-suggestions .reader-link-button');
    expect(await until(hits, (h) => h.includes('cat'), 30_000)).toContain('cat');
    await clickInReader('input[type="search"]');
    // Results came without Enter; a click on a row opens its article.
    await typed('kitten', 'kitten');
    await clickInReader('.reader-hit');
    expect((await until(article, (a) => a?.title === 'kitten', 15_000))?.text).toContain('котёнок');
    // A new search leaves no article of the old one on screen.
    await clickInReader('input[type="search"]');
    await x.key(KEYS.Backspace);
    expect(await until(article, (a) => a === null, 10_000)).toBeNull();
    // The keyboard: the best match is selected, Enter opens it.
    await typed('cat', 'cat');
    await x.key(KEYS.Enter);
    expect((await until(article, (a) => a?.title === 'cat', 15_000))?.text).toContain('кошка');
    // An entry link inside the article opens its entry; Back returns.
    await window.inPanel(READER, `function () { this.querySelector('.reader-article-body').shadowRoot.querySelector('a[data-link-id]').click(); }`);
    expect((await until(article, (a) => a?.title === 'kitten', 15_000))?.title).toBe('kitten');
    await clickInReader('button[aria-label="Назад"]');
    expect((await until(article, (a) => a?.title === 'cat', 15_000))?.title).toBe('cat');
  }, 300_000);

  it('shows the picture and offers the sound of an article from its resources', async () => {
    const media = () =>
      window.inPanel(READER, `function () {
        const root = this.querySelector('.reader-article-body').shadowRoot;
        const img = root.querySelector('img');
        const sound = root.querySelector('a[data-resource-id]');
        const box = img ? img.getBoundingClientRect() : null;
        return { natural: img ? img.naturalWidth : 0, width: box ? box.width : 0, sound: sound !== null,
                 playable: new Audio().canPlayType('audio/wav') !== '' };
      }`);
    const shown = await until(media, (m) => m?.natural > 0, 15_000);
    expect(shown).toMatchObject({ sound: true, playable: true });
    expect(shown.natural).toBeGreaterThan(0);
    expect(shown.width).toBeGreaterThan(0);
  }, 120_000);

  it('opens the Converter with one click and shows its drop zone', async () => {
    await go('converter');
    const zone = await until(() => window.panelBox('.converter', '.converter-drop'), seen, 30_000);
    expect(seen(zone), JSON.stringify(zone)).toBe(true);
    await go('home');
  }, 120_000);

  it('marks a favourite and renames a dictionary from its row with buttons one sees', async () => {
    await go('dictionaries');
    for (const label of ['В избранное', 'Изменить', 'Удалить']) {
      const button = await until(() => readerBox(`.reader-dictionary button[aria-label="${label}"]`), seen, 15_000);
      expect(seen(button), label).toBe(true);
    }
    await clickInReader('.reader-dictionary button[aria-label="В избранное"]');
    expect(seen(await until(() => readerBox('.reader-dictionary button[aria-label="Убрать из избранного"]'), seen, 15_000))).toBe(true);
    await clickInReader('.reader-dictionary button[aria-label="Изменить"]');
    await clickInReader('.reader-dictionary input.reader-input');
    await x.key('a'.codePointAt(0)!, [KEYS.Control]);
    await x.type('Renamed words', 10);
    await x.key(KEYS.Enter);
    const titles = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent); }`);
    expect(await until(titles, (t) => t?.[0] === 'Renamed words', 15_000)).toEqual(['Renamed words']);
  }, 120_000);

  it('after a restart the library and its names are still there', async () => {
    await window.stop();
    expect(consoleErrors(window.log)).toEqual([]);
    const ms = await open();
    console.log(`window start to a seen search box, filled profile: ${ms.toFixed(0)} ms (load ${load()})`);
    await go('dictionaries');
    const titles = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent); }`);
    expect(await until(titles, (t) => t?.length === 1, 30_000)).toEqual(['Renamed words']);
  }, 300_000);

  it('paints the results of each keystroke: figures', async () => {
    await go('home');
    await until(() => readerBox('input[type="search"]'), seen, 15_000);
    // Keystroke to painted answer in the window's own clock: the query set as a keystroke sets
    // it, until the list is no longer busy with it and the next frame is drawn.
    const words = ['cat', 'catalogue', 'kitten', 'kittens', 'catt'];
    const queries: string[] = [];
    while (queries.length < 120) for (const w of words) for (let n = 1; n <= w.length; n++) queries.push(w.slice(0, n));
    const timings: number[] = [];
    for (const q of queries.slice(0, 120)) {
      const ms = await window.inPanel(READER, `function (q) {
        const input = this.querySelector('input[type="search"]');
        const column = this.querySelector('.reader-list-column');
        const started = performance.now();
        input.value = q;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        window.__keystroke = { started, done: null };
        const finish = () => requestAnimationFrame(() => (window.__keystroke.done = performance.now() - started));
        if (column.getAttribute('aria-busy') !== 'true') return finish(), 0;
        const watch = new MutationObserver(() => {
          if (column.getAttribute('aria-busy') === 'true') return;
          watch.disconnect();
          finish();
        });
        watch.observe(column, { attributes: true, attributeFilter: ['aria-busy'] });
        return 0;
      }`, [q]);
      expect(ms).toBe(0);
      const done = await until(() => window.inPanel(READER, `function () { return window.__keystroke.done; }`), (v) => typeof v === 'number', 10_000, 5);
      timings.push(done);
    }
    console.log(`${summary(timings, 'keystroke to painted results in the window (3-headword library)')} (load ${load()})`);
  }, 300_000);

  it('removes a dictionary from its row: no article of it stays on screen', async () => {
    await clickInReader('input[type="search"]');
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type('cat', 30);
    await until(hits, (h) => h.includes('cat'), 30_000);
    await x.key(KEYS.Enter);
    await until(article, (a) => a?.title === 'cat', 15_000);
    await go('dictionaries');
    await clickInReader('.reader-dictionary button[aria-label="Удалить"]');
    await clickInReader('.reader-confirm .wm-button--attention');
    const count = () => window.inPanel(READER, `function () { return this.querySelectorAll('.reader-dictionary').length; }`);
    expect(await until(count, (n) => n === 0, 30_000)).toBe(0);
    await go('home');
    expect(await until(article, (a) => a === null, 10_000)).toBeNull();
    expect(await until(hits, (h) => h.length === 0, 10_000)).toEqual([]);
  }, 120_000);
});
