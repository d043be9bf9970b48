// Dictionaries as people download them, in the real window: a DSL packed in a ZIP (alone, with
// another one, behind a password), a picture renamed to .dsl, a dictionary whose header names no
// title, another publisher's file of the same name, two dictionaries of one title, a new edition
// replacing a dictionary whose description the user wrote, an update from a file of another
// format, and a resource archive that lacks what the articles name. Files are dropped on the
// window by the X server's drag and drop, the test build's dialog host answers the one dialog
// (WORDMERE_TEST_DIALOGS), and what is asserted is what a user sees.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerDialog, awaitDialogs } from './support/dialogs';
import { JobRecord } from './support/jobs';
import { PNG, utf16Dsl } from './support/media';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';
const writer = process.env.WORDMERE_MDX_WRITER ?? '';

// A dictionary as its author writes it: a header (unless `title` is null) and one card a word.
const dsl = (title: string | null, cards: [string, string][]) =>
  utf16Dsl(
    (title === null ? '' : `#NAME "${title}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n`) +
      cards.map(([word, text]) => `${word}\n\t[m1][trn]${text}[/trn][/m]\n`).join(''),
  );

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  const from = this.querySelector('.reader-article-dictionary');
  return article ? { word: title ? title.textContent : '', dictionary: from ? from.textContent : '', text: article.textContent } : null;
}`;

describe('dictionaries as people download them', () => {
  let scratch: string;
  let dialogs: string;
  let window: Window;
  let x: XInput;
  const file = (...parts: string[]) => join(scratch, 'downloads', ...parts);

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const texts = (selector: string) => user.texts(selector);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const go = (page: 'home' | 'dictionaries') => user.go(page);
  const drop = (paths: string[]) => user.drop(paths);
  // Marks the first element of `selector` whose text is `text`, to click it.
  const clickText = async (selector: string, text: string) => {
    const mark = () =>
      window.inPanel(READER, `function (s, t) {
        for (const old of this.querySelectorAll('[data-journey]')) old.removeAttribute('data-journey');
        const found = Array.from(this.querySelectorAll(s)).find((n) => n.textContent.trim() === t);
        if (found) found.setAttribute('data-journey', '');
        return found !== undefined;
      }`, [selector, text]);
    expect(await until(mark, (yes) => yes === true, 15_000), `${selector} "${text}"`).toBe(true);
    await clickInReader('[data-journey]');
  };
  const jobs = () => new JobRecord(window, READER);
  const titles = () => texts('.reader-dictionary-title');
  const rowCount = () => window.inPanel(READER, `function () { return this.querySelectorAll('.reader-dictionary').length; }`) as Promise<number>;

  // Looks `word` up on Home by typing it, opens the hit from `dictionary` (any, when none is
  // named) and yields the article the user reads.
  const article = async (word: string, dictionary?: string) => {
    await go('home');
    await clickInReader('input[type="search"]');
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type(word, 30);
    // The row is marked and measured at once: the list draws its rows anew as the hits come.
    const marked = async () => {
      const found = await window.inPanel(READER, `function (word, dictionary) {
        if (this.querySelector('.reader-list-column').getAttribute('aria-busy') === 'true') return false;
        for (const old of this.querySelectorAll('[data-journey-hit]')) old.removeAttribute('data-journey-hit');
        const row = Array.from(this.querySelectorAll('.reader-hit')).find((r) =>
          r.querySelector('.reader-hit-word')?.textContent === word &&
          (dictionary === null || r.querySelector('.reader-hit-meta')?.textContent.startsWith(dictionary)));
        if (row) row.setAttribute('data-journey-hit', '');
        return row !== undefined;
      }`, [word, dictionary ?? null]);
      return found === true ? readerBox('.reader-hit[data-journey-hit]') : null;
    };
    await user.click(await until(marked, seen, 60_000), `a hit for ${word} ${dictionary ?? ''}`);
    const shown = await until(() => window.inPanel(READER, ARTICLE), (a) => a?.word === word && (dictionary === undefined || a.dictionary === dictionary), 15_000);
    expect(shown?.word, `the article of ${word}`).toBe(word);
    expect(seen(await readerBox('.reader-article-body')), 'the article is in view').toBe(true);
    return shown as { word: string; dictionary: string; text: string };
  };
  const hitTitles = (word: string) =>
    window.inPanel(READER, `function (word) {
      return Array.from(this.querySelectorAll('.reader-hit'))
        .filter((r) => r.querySelector('.reader-hit-word')?.textContent === word)
        .map((r) => r.querySelector('.reader-hit-meta').textContent.split(' \u2014 ')[0]);
    }`, [word]) as Promise<string[]>;

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-downloads-'));
    for (const folder of ['', 'one', 'two', 'locked', 'A', 'B', 'garden', 'garden-2025', 'pictures', 'mdx']) mkdirSync(file(folder), { recursive: true });
    const put = (path: string, bytes: Buffer | string) => writeFileSync(path, bytes);
    // A dictionary zipped alone, as most are downloaded; "ö" is read as the dictionary's text.
    put(file('one', 'En-Ru.dsl'), dsl('Zipped words', [['apple', 'яблоко, Äpfel, schön']]));
    execFileSync('zip', ['-q', '-j', file('one', 'En-Ru.zip'), file('one', 'En-Ru.dsl')]);
    // Two dictionaries in one archive.
    put(file('two', 'first.dsl'), dsl('First of two', [['pear', 'груша']]));
    put(file('two', 'second.dsl'), dsl('Second of two', [['plum', 'слива']]));
    execFileSync('zip', ['-q', '-j', file('two', 'pair.zip'), file('two', 'first.dsl'), file('two', 'second.dsl')]);
    // One behind a password.
    put(file('locked', 'locked.dsl'), dsl('Locked words', [['key', 'ключ']]));
    execFileSync('zip', ['-q', '-j', '-P', 'secret', file('locked', 'locked.zip'), file('locked', 'locked.dsl')]);
    // A picture renamed, and a dictionary without a header.
    put(file('foto.dsl'), PNG);
    put(file('untitled-words.dsl'), dsl(null, [['moon', 'луна']]));
    // Two publishers' files of one name and one title.
    put(file('A', 'En-Ru.dsl'), dsl('Common words', [['sun', 'солнце от первого']]));
    put(file('B', 'En-Ru.dsl'), dsl('Common words', [['sun', 'солнце от второго']]));
    // A dictionary and its new edition under another file name.
    put(file('garden', 'garden.dsl'), dsl('Garden', [['rose', 'роза, первое издание']]));
    put(file('garden-2025', 'garden-2025.dsl'), dsl('Garden', [['rose', 'роза, второе издание']]));
    // An MDX dictionary: a file of another format than the DSL one.
    put(file('mdx', 'entries.json'), JSON.stringify({ title: 'Other format', entries: [['rose', '<p>rose in MDX</p>']] }));
    execFileSync(writer, [file('mdx', 'entries.json'), file('mdx', 'garden.mdx')]);
    // A resource archive without the picture the article names.
    put(file('pictures', 'pets.dsl'), utf16Dsl('#NAME "Pets"\n\ncat\n\t[m1][s]cat.png[/s] кошка[/m]\n'));
    put(file('pictures', 'dog.png'), PNG);
    execFileSync('zip', ['-q', '-j', file('pictures', 'pets.dsl.files.zip'), file('pictures', 'dog.png')]);

    dialogs = join(scratch, 'dialogs');
    mkdirSync(dialogs);
    x = await XInput.open();
    window = await startReader(exe, scratch, { WORDMERE_TEST_DIALOGS: dialogs });
    expect(await jobs().count()).toBe(0);
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('a ZIP holding one DSL, dropped, becomes that dictionary', async () => {
    await drop([file('one', 'En-Ru.zip')]);
    const job = await jobs().readyLabelled('En-Ru.zip');
    expect(job.label).toBe(`${file('one', 'En-Ru.zip')} \u203a En-Ru.dsl`);
    expect(await until(titles, (t) => t.includes('Zipped words'), 30_000)).toEqual(['Zipped words']);
    const shown = await article('apple', 'Zipped words');
    expect(shown.text).toContain('яблоко, Äpfel, schön');
  }, 300_000);

  it('a ZIP holding two asks which of them, and imports the one chosen', async () => {
    await drop([file('two', 'pair.zip')]);
    const question = await until(() => readerBox('.reader-prompt[role="dialog"]'), seen, 30_000);
    expect(seen(question), JSON.stringify(question)).toBe(true);
    expect(await texts('.reader-prompt[role="dialog"] li button')).toEqual(['first.dsl', 'second.dsl']);
    await clickText('.reader-prompt[role="dialog"] li button', 'second.dsl');
    await jobs().readyLabelled('second.dsl');
    expect(await until(titles, (t) => t.includes('Second of two'), 30_000)).toContain('Second of two');
    expect(await titles()).not.toContain('First of two');
    expect((await article('plum', 'Second of two')).text).toContain('слива');
  }, 300_000);

  it('a ZIP behind a password asks for it, counts the tries, and imports with the right one', async () => {
    await drop([file('locked', 'locked.zip')]);
    const form = await until(() => readerBox('form.reader-prompt input[type="password"]'), seen, 30_000);
    expect(seen(form), JSON.stringify(form)).toBe(true);
    expect((await texts('form.reader-prompt strong'))[0]).toBe('locked.zip');
    expect((await texts('form.reader-prompt .reader-muted'))[0]).toContain('3');
    await clickInReader('form.reader-prompt input[type="password"]');
    await x.type('wrong', 20);
    await x.key(KEYS.Enter);
    const left = () => texts('form.reader-prompt .reader-muted').then((t) => t[0] ?? '');
    expect(await until(left, (t) => t.includes('2'), 30_000)).toContain('2');
    await clickInReader('form.reader-prompt input[type="password"]');
    await x.type('secret', 20);
    await x.key(KEYS.Enter);
    await jobs().readyLabelled('locked.zip');
    expect(await until(titles, (t) => t.includes('Locked words'), 30_000)).toContain('Locked words');
    expect((await article('key', 'Locked words')).text).toContain('ключ');
  }, 300_000);

  it('a picture named .dsl is refused in words and makes no dictionary; a dictionary without a title takes its file name', async () => {
    await go('dictionaries');
    const before = await rowCount();
    const count = await jobs().count();
    await drop([file('foto.dsl')]);
    const [refused] = await jobs().finished(count);
    expect(refused.stages.at(-1)).toBe('failed');
    const said = await window.inPanel(READER, `function (id) { const p = this.querySelector('.reader-job[data-job="' + id + '"] .reader-problem'); return p ? p.textContent : null; }`, [refused.id]);
    expect(said).toBe('Файл foto.dsl не является словарём DSL');
    expect(seen(await readerBox(`.reader-job[data-job="${refused.id}"] .reader-problem`))).toBe(true);
    expect(window.log).toContain('invalid_source');
    expect(await rowCount()).toBe(before);
    // Its line offers no new try of the same file, only to close it.
    expect(await window.inPanel(READER, `function (id) { return this.querySelector('.reader-job[data-job="' + id + '"] .reader-job-retry') === null; }`, [refused.id])).toBe(true);
    await clickInReader(`.reader-job[data-job="${refused.id}"] .reader-job-close`);

    await drop([file('untitled-words.dsl')]);
    await jobs().readyLabelled('untitled-words.dsl');
    expect(await until(titles, (t) => t.includes('untitled-words'), 30_000)).toContain('untitled-words');
    expect((await article('moon', 'untitled-words')).text).toContain('луна');
  }, 300_000);

  it("another publisher's file of the same name is another dictionary, and namesakes are told apart", async () => {
    await drop([file('A', 'En-Ru.dsl')]);
    await jobs().readyLabelled(file('A', 'En-Ru.dsl'));
    await drop([file('B', 'En-Ru.dsl')]);
    // Not taken for the first one: no "already in the library" before the import.
    const second = await jobs().readyLabelled(file('B', 'En-Ru.dsl'));
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-duplicate') === null; }`)).toBe(true);
    // Its #NAME is the first one's: asked on its line, and both are kept.
    const edition = await until(() => readerBox(`.reader-job[data-job="${second.id}"] .reader-edition`), seen, 30_000);
    expect(seen(edition), JSON.stringify(edition)).toBe(true);
    await clickInReader(`.reader-job[data-job="${second.id}"] .reader-edition-keep`);

    // The list tells the two apart by their folders.
    const rows = () =>
      window.inPanel(READER, `function () {
        return Array.from(this.querySelectorAll('.reader-dictionary'))
          .filter((r) => r.querySelector('.reader-dictionary-title').textContent === 'Common words')
          .map((r) => { const t = r.querySelector('.reader-dictionary-tag'); return t ? t.textContent : null; });
      }`) as Promise<(string | null)[]>;
    expect((await until(rows, (r) => r.length === 2 && r.every((t) => t !== null), 30_000)).sort()).toEqual(['A/En-Ru.dsl', 'B/En-Ru.dsl']);
    expect(seen(await readerBox('.reader-dictionary-tag'))).toBe(true);
    // So do the hits and the article's line.
    const first = await article('sun', 'Common words (A/En-Ru.dsl)');
    expect(first.text).toContain('солнце от первого');
    expect((await hitTitles('sun')).sort()).toEqual(['Common words (A/En-Ru.dsl)', 'Common words (B/En-Ru.dsl)']);
    expect((await article('sun', 'Common words (B/En-Ru.dsl)')).text).toContain('солнце от второго');

    // The first file again is known, and the question names which of the two it is.
    const count = await jobs().count();
    await drop([file('A', 'En-Ru.dsl')]);
    const question = await until(() => readerBox('.reader-duplicate'), seen, 30_000);
    expect(seen(question), JSON.stringify(question)).toBe(true);
    expect((await texts('.reader-duplicate strong'))[0]).toBe('Common words (A/En-Ru.dsl)');
    await clickText('.reader-duplicate button', 'Отмена');
    expect(await until(() => window.inPanel(READER, `function () { return this.querySelector('.reader-duplicate') === null; }`), (gone) => gone === true, 10_000)).toBe(true);
    expect(await jobs().count()).toBe(count);
  }, 300_000);

  it('a new edition that replaces a dictionary keeps the description the user wrote', async () => {
    await drop([file('garden', 'garden.dsl')]);
    await jobs().readyLabelled('garden.dsl');
    const gardenRow = () =>
      window.inPanel(READER, `function () {
        const r = Array.from(this.querySelectorAll('.reader-dictionary')).find((d) => d.querySelector('.reader-dictionary-title').textContent === 'Garden');
        return r ? r.getAttribute('data-dictionary') : null;
      }`) as Promise<string | null>;
    const id = await until(gardenRow, (r) => r !== null, 30_000);
    await clickInReader(`.reader-dictionary[data-dictionary="${id}"] button[aria-label="Изменить"]`);
    await clickInReader(`.reader-dictionary[data-dictionary="${id}"] textarea`);
    await x.type('My own notes', 20);
    await clickInReader(`.reader-dictionary[data-dictionary="${id}"] .reader-edit button[type="submit"]`);
    const description = () => texts('.reader-dictionary-description');
    expect(await until(description, (d) => d.includes('My own notes'), 30_000)).toContain('My own notes');

    await drop([file('garden-2025', 'garden-2025.dsl')]);
    const job = await jobs().readyLabelled('garden-2025.dsl');
    await until(() => readerBox(`.reader-job[data-job="${job.id}"] .reader-edition`), seen, 30_000);
    await clickInReader(`.reader-job[data-job="${job.id}"] .reader-edition-replace`);
    const left = await until(gardenRow, (r) => r !== null && r !== id, 30_000);
    expect(left).not.toBe(id);
    expect((await titles()).filter((t) => t === 'Garden')).toHaveLength(1);
    expect(await until(description, (d) => d.includes('My own notes'), 30_000)).toContain('My own notes');
    expect((await article('rose', 'Garden')).text).toContain('второе издание');
  }, 300_000);

  it('an update from a file of another format is refused in words', async () => {
    await go('dictionaries');
    const count = await jobs().count();
    const id = await window.inPanel(READER, `function () {
      const r = Array.from(this.querySelectorAll('.reader-dictionary')).find((d) => d.querySelector('.reader-dictionary-title').textContent === 'Garden');
      return r.getAttribute('data-dictionary');
    }`);
    await clickInReader(`.reader-dictionary[data-dictionary="${id}"] .reader-update`);
    expect((await awaitDialogs(dialogs, 1)).length).toBe(1);
    answerDialog(dialogs, [file('mdx', 'garden.mdx')]);
    const problem = () => window.inPanel(READER, `function () { const p = this.querySelector('.reader-imports > .reader-problem'); return p ? p.textContent : null; }`);
    expect(await until(problem, (p) => p !== null, 30_000)).toBe('Этот словарь обновляется только из файла DSL');
    expect(seen(await readerBox('.reader-imports > .reader-problem'))).toBe(true);
    expect(await jobs().count()).toBe(count);
    expect((await article('rose', 'Garden')).text).toContain('второе издание');
  }, 300_000);

  it('a resource archive taken without the pictures the articles name is not asked for again', async () => {
    await drop([file('pictures', 'pets.dsl')]);
    const job = await jobs().readyLabelled('pets.dsl');
    const warning = `.reader-job[data-job="${job.id}"] .reader-job-warning`;
    expect(seen(await until(() => readerBox(warning), seen, 30_000))).toBe(true);
    const said = (await texts(warning))[0];
    expect(said).toContain('которых нет в выбранных ресурсах');
    expect(said).not.toContain('.files.zip');
    expect((await texts(`${warning} .reader-job-missing`))[0]).toBe('1');
  }, 300_000);
});
