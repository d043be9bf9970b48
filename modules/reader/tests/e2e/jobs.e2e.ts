// A long import in the real window, as a user stops and resumes it: «Отмена» on its running
// line, the clean-up of Settings counting and freeing what the stopped import left, Retry on the
// stopped line; and the window closed during an import, whose next start says what was stopped
// and offers to go on, which then brings the dictionary. The executable runs on one fresh
// profile under its own X server, twice; files are dropped by the X server's drag and drop.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';
// Enough cards that an import runs on while the user reaches for its line's buttons.
const CARDS = 400_000;

function bigDictionary(title: string, word: string): string {
  const lines = [`#NAME "${title}"`, '#INDEX_LANGUAGE "English"', '#CONTENTS_LANGUAGE "Russian"', ''];
  for (let i = 0; i < CARDS; i++) lines.push(`${word}${i}`, `\t[m1][trn]перевод номер ${i}[/trn][/m]`);
  return '\uFEFF' + lines.join('\n') + '\n';
}

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  return article ? { word: title ? title.textContent : '', text: article.textContent } : null;
}`;

// The import lines as the user sees them.
const LINES = `function () {
  return Array.from(this.querySelectorAll('.reader-job[data-job]'), (l) => {
    const box = l.getBoundingClientRect();
    const button = (s) => { const b = l.querySelector(s); return b ? { disabled: b.disabled, text: b.textContent.trim() } : null; };
    return {
      id: l.getAttribute('data-job'),
      label: l.querySelector('.reader-job-label').textContent,
      stage: l.getAttribute('data-stage'),
      stageText: l.querySelector('.reader-job-stage').textContent,
      problem: l.querySelector('.reader-problem') ? l.querySelector('.reader-problem').textContent : null,
      bar: l.querySelector('progress') !== null,
      cancel: button('.reader-job-cancel'),
      retry: button('.reader-job-retry'),
      inView: box.width > 0 && box.top >= 0 && box.bottom <= this.defaultView.innerHeight,
    };
  });
}`;

interface Line {
  id: string;
  label: string;
  stage: string;
  stageText: string;
  problem: string | null;
  bar: boolean;
  cancel: { disabled: boolean; text: string } | null;
  retry: { disabled: boolean; text: string } | null;
  inView: boolean;
}

describe('a long import, stopped and resumed', () => {
  let scratch: string;
  let window: Window;
  let x: XInput;
  const files = { first: '', second: '' };

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const clickInPage = (selector: string) => user.clickInPage(selector);
  const go = (page: 'home' | 'dictionaries') => user.go(page);
  const lines = async () => ((await window.inPanel(READER, LINES)) ?? []) as Line[];
  const lineOf = async (label: string) => (await lines()).find((l) => l.label === label) ?? null;
  const waitLine = (label: string, accept: (l: Line) => boolean, limitMs = 120_000) =>
    until(() => lineOf(label), (l) => l !== null && accept(l), limitMs, 100).then((l) => {
      expect(l, `${label}: ${JSON.stringify(l)}\n${window.log.slice(-3000)}`).not.toBeNull();
      expect(accept(l!), `${label}: ${JSON.stringify(l)}\n${window.log.slice(-3000)}`).toBe(true);
      return l!;
    });
  const running = (l: Line) => l.stage === 'building_package' && l.cancel !== null && !l.cancel.disabled;

  const start = async () => {
    window = await startReader(exe, scratch);
  };
  const drop = (path: string) => user.drop([path]);
  const clickOnLine = async (label: string, button: string) => {
    const line = await lineOf(label);
    await clickInReader(`.reader-job[data-job="${line!.id}"] ${button}`);
  };

  // Settings → «Разное»: the size «Временные файлы» reports, in bytes as shown; optionally its
  // «Удалить» first.
  const temporaryFiles = async (remove: boolean) => {
    await clickInPage('button[data-icon="settings"]');
    const tab = () =>
      window.inspector!.onPage(`function () {
        const b = Array.from(this.querySelectorAll('button')).find((n) => n.textContent.trim() === 'Разное');
        if (!b) return false;
        b.setAttribute('data-journey', 'misc');
        return true;
      }`).catch(() => false);
    expect(await until(tab, (yes) => yes === true, 15_000)).toBe(true);
    await clickInPage('[data-journey="misc"]');
    const size = () =>
      window.inspector!.onPage(`function () {
        const p = this.querySelector('.core-cleanup-row .core-settings-message');
        return p ? p.textContent : null;
      }`).catch(() => null) as Promise<string | null>;
    const measured = (t: string | null) => t !== null && /\d/.test(t) && !t.includes('…');
    if (remove) {
      await until(size, measured, 30_000);
      await clickInPage('.core-cleanup-row .core-module-remove');
      const result = () => window.inspector!.onPage(`function () { return this.querySelectorAll('.core-library-maintenance .core-settings-message').length; }`).catch(() => 0);
      expect(await until(result, (n) => n >= 2, 60_000)).toBeGreaterThanOrEqual(2);
    }
    const text = (await until(size, measured, 30_000))!;
    expect(seen(await window.pageBox('.core-cleanup-row .core-settings-message'))).toBe(true);
    const [, number, unit] = /([\d\s\u00a0,.]+)\s*(КБ|МБ)/.exec(text) ?? [];
    const value = Number((number ?? '').replace(/[\s\u00a0]/g, '').replace(',', '.'));
    return value * (unit === 'МБ' ? 1_000_000 : 1_000);
  };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-jobs-'));
    mkdirSync(join(scratch, 'downloads'));
    files.first = join(scratch, 'downloads', 'long-words.dsl');
    files.second = join(scratch, 'downloads', 'longer-words.dsl');
    writeFileSync(files.first, bigDictionary('Long words', 'first'));
    writeFileSync(files.second, bigDictionary('Longer words', 'second'));
    x = await XInput.open();
    await start();
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('«Отмена» stops a running import; the clean-up frees what it left; Retry runs it again', async () => {
    await drop(files.first);
    let line = await waitLine(files.first, running);
    expect(line.cancel!.text).toBe('Отмена');
    expect(line.bar).toBe(true);
    expect(seen(await readerBox(`.reader-job[data-job="${line.id}"] .reader-job-cancel`))).toBe(true);
    await clickOnLine(files.first, '.reader-job-cancel');
    line = await waitLine(files.first, (l) => l.stage === 'cancelled');
    expect(line).toMatchObject({ stageText: 'Отменено', problem: null, bar: false, cancel: null, retry: { disabled: false, text: 'Повторить' } });
    expect(seen(await readerBox(`.reader-job[data-job="${line.id}"] .reader-job-retry`))).toBe(true);

    // What the stopped import left (its part-built package; the file it took by a hard link to
    // the user's own frees nothing) is counted by the clean-up's preview, and the clean-up
    // frees it.
    const left = await temporaryFiles(false);
    expect(left).toBeGreaterThan(0);
    expect(await temporaryFiles(true)).toBe(0);

    // Retry: the same line runs again from the user's file, and stops again when asked.
    await go('dictionaries');
    await clickOnLine(files.first, '.reader-job-retry');
    line = await waitLine(files.first, running);
    expect(line).toMatchObject({ retry: null, problem: null, bar: true });
    await clickOnLine(files.first, '.reader-job-cancel');
    await waitLine(files.first, (l) => l.stage === 'cancelled');
    await clickOnLine(files.first, '.reader-job-close');
    expect(await until(() => lineOf(files.first), (l) => l === null, 10_000)).toBeNull();
  }, 600_000);

  it('the window closed during an import says so at the next start, and Retry brings the dictionary', async () => {
    await drop(files.second);
    await waitLine(files.second, running);
    await window.stop();
    await start();
    await go('dictionaries');
    const line = await waitLine(files.second, (l) => l.stage === 'cancelled' || l.stage === 'interrupted', 60_000);
    expect(line).toMatchObject({ stageText: 'Прервано', problem: 'Импорт остановлен: окно было закрыто во время импорта', retry: { disabled: false, text: 'Повторить' } });
    expect(line.inView).toBe(true);
    await clickOnLine(files.second, '.reader-job-retry');
    await waitLine(files.second, (l) => l.stage === 'ready', 900_000);
    const titles = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent); }`);
    expect(await until(titles, (t) => t?.includes('Longer words') === true, 30_000)).toContain('Longer words');

    await go('home');
    await clickInReader('input[type="search"]');
    await x.key(KEYS.Escape);
    await x.type('second12345', 30);
    const hit = () => window.inPanel(READER, `function () { const w = Array.from(this.querySelectorAll('.reader-hit-word')).find((n) => n.textContent === 'second12345'); return w !== undefined; }`);
    expect(await until(hit, (yes) => yes === true, 60_000)).toBe(true);
    await x.key(KEYS.Enter);
    const shown = await until(() => window.inPanel(READER, ARTICLE), (a) => a?.word === 'second12345', 15_000);
    expect(shown.text).toContain('перевод номер 12345');
  }, 1_200_000);
});
