// A user's library in the real window: an empty Home that says how to add a dictionary and
// whose button imports one, a dictionary imported again as a new version of itself (dropped
// again, and through its row's "update from a file"), and exports from a dictionary's row to
// DSL in the user's documents folder and to MDX/MDD in a folder the user chose, each imported
// back with the same entries and the same articles. The executable runs on a fresh profile
// under its own X server, clicks and drops are real input, the test build's dialog host answers
// the dialogs from files (WORDMERE_TEST_DIALOGS), and what is asserted is what a user sees.
// The steps run in order on one profile.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerDialog, awaitDialogs, type ShownDialog } from './support/dialogs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { JobRecord } from './support/jobs';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';
const TITLE = 'Library words';

const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const WORDS = Array.from({ length: 30 }, (_, i) => `word${String(i + 1).padStart(2, '0')}`);
// Twenty headwords spread over the dictionary, its first and last among them.
const SAMPLE = WORDS.filter((_, i) => i % 3 !== 1).slice(0, 19).concat(WORDS[WORDS.length - 1]);


const VERSION_TEXT = { 1: 'первая версия', 2: 'вторая версия', 3: 'третья версия' } as const;
type Version = keyof typeof VERSION_TEXT;

// The dictionary as its author writes it; each version changes the first article.
function dictionary(version: Version): string {
  const head = `\uFEFF#NAME "${TITLE}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n`;
  return (
    head +
    WORDS.map((w, i) => {
      const first = i === 0 ? VERSION_TEXT[version] : `перевод ${i + 1}`;
      const media = i === 0 ? '\n\t[m1][s]picture.png[/s][/m]' : '';
      return `${w}\n\t[m1][trn]${first}[/trn][/m]\n\t[m2][ex]example of ${w}[/ex][/m]${media}\n`;
    }).join('')
  );
}

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  return article ? { title: title ? title.textContent : '', text: article.textContent } : null;
}`;

describe('the library in the real window', () => {
  let scratch: string;
  let documents: string;
  let dialogs: string;
  let window: Window;
  let x: XInput;
  const sources = new Map<Version, string[]>();
  const edition: string[] = [];
  // The articles of the sampled headwords as the updated dictionary shows them.
  const articles = new Map<string, string>();
  let entries = 0;

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const article = () => window.inPanel(READER, ARTICLE);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const texts = (selector: string) => user.texts(selector);
  const go = (page: 'home' | 'dictionaries') => user.go(page);
  const drop = (paths: string[]) => user.drop(paths);

  // The dialogs the window showed so far, and the answer to the one it shows now.
  const nextDialog = async (count: number): Promise<ShownDialog> => {
    const all = await awaitDialogs(dialogs, count);
    expect(all.length, window.log).toBe(count);
    return all[count - 1];
  };
  const answer = (paths: string[] | null) => answerDialog(dialogs, paths);

  // The import lines the panel showed, followed as they change.
  const jobs = () => new JobRecord(window, READER);
  const jobCount = () => jobs().count();
  const awaitReady = (before: number) => jobs().ready(before);

  // The entry count the only row shows, once its details arrived.
  const rowEntries = async () => {
    const sizes = await until(() => texts('.reader-dictionary-size'), (t) => t.length === 1 && /\d/.test(t[0]), 30_000);
    return Number((/^([\d\s\u00a0,]+)/.exec(sizes[0] ?? '')?.[1] ?? '').replace(/\D/g, ''));
  };

  // Looks a headword up on Home and yields its article's text.
  const articleOf = async (word: string) => {
    await window.inPanel(READER, `function (q) {
      const input = this.querySelector('input[type="search"]');
      input.value = q;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }`, [word]);
    const opened = () =>
      window.inPanel(READER, `function (q) {
        const row = Array.from(this.querySelectorAll('.reader-hit')).find((r) => r.querySelector('.reader-hit-word').textContent === q);
        if (!row) return false;
        row.click();
        return true;
      }`, [word]);
    expect(await until(opened, (yes) => yes === true, 30_000), `a hit for ${word}`).toBe(true);
    const shown = await until(article, (a) => a?.title === word, 15_000);
    expect(shown?.title, `the article of ${word}`).toBe(word);
    return shown!.text as string;
  };

  const removeOnlyDictionary = async () => {
    await go('dictionaries');
    await clickInReader('.reader-dictionary button[aria-label="Удалить"]');
    await clickInReader('.reader-confirm .wm-button--attention');
    const count = () => window.inPanel(READER, `function () { return this.querySelectorAll('.reader-dictionary').length; }`);
    expect(await until(count, (n) => n === 0, 30_000)).toBe(0);
  };

  // Exports the only dictionary from its row and yields the result folder the row shows.
  const exportRow = async (button: string) => {
    await go('dictionaries');
    await clickInReader(`.reader-dictionary ${button}`);
    const phase = () => window.inPanel(READER, `function () { const e = this.querySelector('.reader-export'); return e ? e.getAttribute('data-phase') : null; }`);
    const ended = await until(phase, (p) => p === 'ready' || p === 'failed' || p === 'cancelled', 180_000, 200);
    const line = (await texts('.reader-export'))[0] ?? '';
    expect(ended, `${line}\n${window.log.slice(-4000)}`).toBe('ready');
    expect(seen(await readerBox('.reader-export-result'))).toBe(true);
    return ((await texts('.reader-export-result'))[0] ?? '').trim();
  };

  // Imports the files of an exported folder into the emptied library and compares what a
  // user finds with what the updated dictionary showed.
  const importBack = async (folder: string) => {
    await go('dictionaries');
    const before = await jobCount();
    await drop(readdirSync(folder).map((f) => join(folder, f)));
    await awaitReady(before);
    expect(await until(() => texts('.reader-dictionary-title'), (t) => t.length === 1, 30_000)).toEqual([TITLE]);
    expect(await rowEntries()).toBe(entries);
    await go('home');
    for (const word of SAMPLE) expect(await articleOf(word), word).toBe(articles.get(word));
  };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-library-'));
    // The desktop's documents folder, as the desktop names it for this home.
    documents = join(scratch, 'home', 'Documents');
    mkdirSync(documents, { recursive: true });
    mkdirSync(join(scratch, 'config'), { recursive: true });
    writeFileSync(join(scratch, 'config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n');
    // The second version is the publisher's new file saved over the first (written when the
    // journey gets there): the same file, the same path.
    for (const version of [1, 3] as const) {
      const folder = join(scratch, `source-${version}`);
      mkdirSync(folder);
      // The third version is a file of another name: the row says which dictionary it updates.
      const name = version === 3 ? 'words-new' : 'words';
      writeFileSync(join(folder, `${name}.dsl`), dictionary(version));
      writeFileSync(join(folder, 'picture.png'), PNG);
      execFileSync('zip', ['-q', '-j', join(folder, `${name}.dsl.files.zip`), join(folder, 'picture.png')]);
      sources.set(version, [join(folder, `${name}.dsl`), join(folder, `${name}.dsl.files.zip`)]);
    }
    sources.set(2, sources.get(1)!);
    // The third version again under a name the panel never saw: only its #NAME says what it is.
    const folder = join(scratch, 'source-edition');
    mkdirSync(folder);
    writeFileSync(join(folder, 'words-2025.dsl'), dictionary(3));
    writeFileSync(join(folder, 'picture.png'), PNG);
    execFileSync('zip', ['-q', '-j', join(folder, 'words-2025.dsl.files.zip'), join(folder, 'picture.png')]);
    edition.push(join(folder, 'words-2025.dsl'), join(folder, 'words-2025.dsl.files.zip'));
    dialogs = join(scratch, 'dialogs');
    mkdirSync(dialogs);
    x = await XInput.open();
    window = await startReader(exe, scratch, { WORDMERE_TEST_DIALOGS: dialogs });
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('an empty library: Home says how to add a dictionary, and its button imports one', async () => {
    for (const selector of ['.reader-welcome', '.reader-welcome-title', '.reader-welcome-import', '.reader-welcome-drop']) {
      const box = await until(() => readerBox(selector), seen, 30_000);
      expect(seen(box), `${selector}: ${JSON.stringify(box)}`).toBe(true);
    }
    expect((await texts('.reader-welcome-import'))[0]).toBe('Добавить словарь…');
    expect((await texts('.reader-welcome-drop'))[0]).toContain('перетащите');
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-welcome-import').disabled; }`)).toBe(false);
    // The button opens the import dialog, and the import's progress is shown where imports live.
    expect(await jobCount()).toBe(0);
    await clickInReader('.reader-welcome-import');
    expect((await nextDialog(1)).kind).toBe('files');
    answer(sources.get(1)!);
    const onDictionaries = () => window.inPanel(READER, `function () { return this.querySelector('.reader[data-page="dictionaries"]') !== null; }`);
    expect(await until(onDictionaries, (yes) => yes === true, 15_000)).toBe(true);
    await awaitReady(0);
    expect(await until(() => texts('.reader-dictionary-title'), (t) => t.length === 1, 30_000)).toEqual([TITLE]);
  }, 300_000);

  it('importing the same dictionary again asks, and an update shows the new version on Home', async () => {
    const id = await window.inPanel(READER, `function () { return this.querySelector('.reader-dictionary').getAttribute('data-dictionary'); }`);
    await go('home');
    expect(await articleOf('word01')).toContain('первая версия');
    // A list long enough to scroll has rows as wide as a short list's: the scroll bar's room is
    // kept, so no row's text moves when the bar comes.
    const listed = (q: string) =>
      window.inPanel(READER, `function (q) {
        const input = this.querySelector('input[type="search"]');
        if (input.value !== q) {
          input.value = q;
          input.dispatchEvent(new Event('input', { bubbles: true }));
        }
        const list = this.querySelector('.reader-results');
        const row = this.querySelector('.reader-hit');
        return { first: row ? row.querySelector('.reader-hit-word').textContent : null, scrolls: list.scrollHeight > list.clientHeight,
                 width: row ? row.getBoundingClientRect().width : 0, room: list.clientWidth };
      }`, [q]);
    const short = await until(() => listed('word01'), (l) => l?.first === 'word01' && !l.scrolls, 30_000);
    const long = await until(() => listed('word'), (l) => l?.scrolls === true, 30_000);
    expect(long.scrolls).toBe(true);
    expect(long.width).toBeGreaterThan(0);
    expect(long.width).toBe(short.width);
    expect(long.width).toBeLessThanOrEqual(long.room);

    // The same file again, its new version saved over it: the row's dictionary is named. The
    // default answer (highlighted, and the one Enter gives) is a copy, not the update; Escape
    // asks nothing more and imports nothing. The keys reach the panel once the user has clicked
    // into it.
    writeFileSync(sources.get(2)![0], dictionary(2));
    await go('dictionaries');
    let before = await jobCount();
    const rowIds = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary'), (r) => r.getAttribute('data-dictionary')); }`);
    const asked = async () => {
      await drop(sources.get(2)!);
      const question = await until(() => readerBox('.reader-duplicate'), seen, 30_000);
      expect(seen(question), JSON.stringify(question)).toBe(true);
      expect((await texts('.reader-duplicate strong'))[0]).toBe(TITLE);
      await clickInReader('.reader-duplicate p.reader-muted');
    };
    const noQuestion = () => until(() => window.inPanel(READER, `function () { return this.querySelector('.reader-duplicate') === null; }`), (gone) => gone === true, 10_000);
    await asked();
    const answers = await window.inPanel(READER, `function () {
      const q = this.querySelector('.reader-duplicate');
      return { accent: q.querySelector('.wm-button--accent').textContent, update: q.querySelector('.reader-duplicate-update').classList.contains('wm-button--accent') };
    }`);
    expect(answers).toEqual({ accent: 'Добавить копию', update: false });
    await x.key(KEYS.Escape);
    expect(await noQuestion()).toBe(true);
    expect(await jobCount()).toBe(before);
    // Enter: a copy beside the dictionary, which the user then removes.
    await asked();
    await x.key(KEYS.Enter);
    expect(await noQuestion()).toBe(true);
    await awaitReady(before);
    const both = await until(rowIds, (r) => r?.length === 2, 30_000);
    expect(both).toContain(id);
    const copy = (both as string[]).find((r) => r !== id)!;
    await clickInReader(`.reader-dictionary[data-dictionary="${copy}"] button[aria-label="Удалить"]`);
    await clickInReader('.reader-confirm .wm-button--attention');
    expect(await until(rowIds, (r) => r?.length === 1, 30_000)).toEqual([id]);
    // Asked again, and the user picks the update.
    before = await jobCount();
    await asked();
    await clickInReader('.reader-duplicate .reader-duplicate-update');
    await awaitReady(before);
    // Still one dictionary, the same one, at its new version.
    expect(await until(() => texts('.reader-dictionary-title'), (t) => t.length === 1, 30_000)).toEqual([TITLE]);
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-dictionary').getAttribute('data-dictionary'); }`)).toBe(id);
    // The row offers its update and both exports (the MDict exporter module is a starter).
    for (const button of ['.reader-update', '.reader-export-dsl', '.reader-export-mdx']) {
      expect(seen(await until(() => readerBox(`.reader-dictionary-actions ${button}`), seen, 30_000)), button).toBe(true);
    }
    expect(await texts('.reader-dictionary-actions button')).toEqual(['Обновить из файла…', 'Экспорт в DSL', 'Экспорт в MDX/MDD']);
    await go('home');
    const second = await articleOf('word01');
    expect(second).toContain('вторая версия');
    expect(second).not.toContain('первая версия');

    // "Update from a file" on the row: a file of another name becomes the row's new version,
    // without a question.
    await go('dictionaries');
    before = await jobCount();
    await clickInReader('.reader-dictionary .reader-update');
    expect((await nextDialog(2)).kind).toBe('files');
    answer(sources.get(3)!);
    await awaitReady(before);
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-duplicate') !== null; }`)).toBe(false);
    expect(await until(() => texts('.reader-dictionary-title'), (t) => t.length === 1, 30_000)).toEqual([TITLE]);
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-dictionary').getAttribute('data-dictionary'); }`)).toBe(id);
    entries = await rowEntries();
    expect(entries).toBe(WORDS.length);
    await go('home');
    const third = await articleOf('word01');
    expect(third).toContain('третья версия');
    expect(third).not.toContain('вторая версия');
    for (const word of SAMPLE) articles.set(word, await articleOf(word));
  }, 300_000);

  it('a new edition under another file name is asked about by its #NAME, keeping both by default', async () => {
    await go('dictionaries');
    const rows = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary'), (r) => r.getAttribute('data-dictionary')); }`);
    const [older] = (await rows()) as string[];
    const before = await jobCount();
    await drop(edition);
    // Not taken for the older one by its file: nothing was asked before the import.
    const job = await awaitReady(before);
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-duplicate') === null; }`)).toBe(true);
    const question = await until(() => readerBox('.reader-edition'), seen, 30_000);
    expect(seen(question), JSON.stringify(question)).toBe(true);
    expect((await texts('.reader-edition strong'))[0]).toBe(TITLE);
    expect((await texts('.reader-edition .wm-button--accent'))).toEqual(['Оставить оба']);
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-edition-replace').classList.contains('wm-button--accent'); }`)).toBe(false);
    expect(await until(rows, (r) => r?.length === 2, 30_000)).toHaveLength(2);
    await clickInReader('.reader-edition .reader-edition-replace');
    // The new edition takes the older one's place: one row, titled as before, of the new id.
    const left = await until(rows, (r) => r?.length === 1 && r[0] !== older, 30_000);
    expect(left).toHaveLength(1);
    expect(left![0]).not.toBe(older);
    expect(await until(() => texts('.reader-dictionary-title'), (t) => t.length === 1, 30_000)).toEqual([TITLE]);
    // The finished line, answered, leaves by itself.
    const gone = async () => (await jobs().all()).find((j) => j.id === job.id)?.present;
    expect(await until(gone, (present) => present === false, 60_000, 250)).toBe(false);
  }, 300_000);

  it('exports to DSL into the documents folder, named after the dictionary, and imports it back alike', async () => {
    await go('dictionaries');
    expect((await texts('.reader-export-folder-path'))[0]).toBe(documents);
    const result = await exportRow('.reader-export-dsl');
    expect(result).toBe(join(documents, TITLE));
    expect(readdirSync(result).sort()).toEqual([`${TITLE}.dsl`, `${TITLE}.dsl.files.zip`]);
    await removeOnlyDictionary();
    await importBack(result);
  }, 300_000);

  it('exports to MDX/MDD into a folder the user chose, and imports that back alike', async () => {
    const chosen = join(scratch, 'home', 'Exports');
    mkdirSync(chosen);
    await go('dictionaries');
    await clickInReader('.reader-export-folder .reader-link-button');
    expect((await nextDialog(3)).kind).toBe('folder');
    answer([chosen]);
    expect(await until(async () => (await texts('.reader-export-folder-path'))[0], (p) => p === chosen, 15_000)).toBe(chosen);
    const result = await exportRow('.reader-export-mdx');
    expect(result).toBe(join(chosen, TITLE));
    expect(readdirSync(result).sort()).toEqual([`${TITLE}.mdd`, `${TITLE}.mdx`]);
    expect(existsSync(join(documents, TITLE, `${TITLE}.dsl`))).toBe(true);
    await removeOnlyDictionary();
    await importBack(result);
  }, 300_000);
});
