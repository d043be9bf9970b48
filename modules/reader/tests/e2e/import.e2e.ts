// Importing dictionaries with their pictures and sounds in the real window, as a user does: a DSL
// dictionary (UTF-16LE with its byte order mark) and its resource archive side by side in one
// folder, imported through the import dialog and by a drop, each with the dictionary alone (its
// resources are found beside it); the article's picture decoded and its sound loaded by the
// media player; the archive alone answered in words, without a code; the dialog opening in the
// folder of the last import (picked or dropped); the resource-folder setting asking for a
// folder. The test build's dialog host answers the dialogs from files (WORDMERE_TEST_DIALOGS);
// everything else is the window's own, with real pointer, key and drop input from the X server.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerDialog, awaitDialogs, type ShownDialog } from './support/dialogs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PNG, silentWav, utf16Dsl } from './support/media';
import { JobRecord } from './support/jobs';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, LAID_OUT, seen, until, type Box, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const dsl = (title: string, word: string, translation: string, picture: string, sound: string) =>
  utf16Dsl(
    `#NAME "${title}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n` +
      `${word}\n\t[m1][trn]${translation}[/trn][/m]\n\t[m1][s]${picture}[/s] [s]${sound}[/s][/m]\n`,
  );


// The article's picture and sound as the user meets them: the picture decoded and laid out, the
// sound's ▶ in the article.
const MEDIA = `function () {
  const body = this.querySelector('.reader-article-body');
  const root = body && body.shadowRoot;
  if (!root) return null;
  const img = root.querySelector('img');
  const box = img ? img.getBoundingClientRect() : null;
  return { natural: img ? img.naturalWidth : 0, width: box ? box.width : 0, sound: root.querySelector('a[data-resource-id]') !== null };
}`;

describe('importing a dictionary with its pictures and sounds', () => {
  let scratch: string;
  let dialogs: string;
  let window: Window;
  let x: XInput;
  const folders = { dialog: '', dropped: '', asked: '', resources: '', bare: '', empty: '' };

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const clickInPage = (selector: string) => user.clickInPage(selector);
  const go = (page: 'home' | 'dictionaries') => user.go(page);

  // The dialogs the window showed so far, and the answer to the one it shows now.
  const nextDialog = async (count: number): Promise<ShownDialog> => {
    const all = await awaitDialogs(dialogs, count);
    expect(all.length, window.log).toBe(count);
    return all[count - 1];
  };
  const answer = (paths: string[] | null) => answerDialog(dialogs, paths);

  const titles = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent); }`);
  const importProblem = () => window.inPanel(READER, `function () { const p = this.querySelector('.reader-imports > .reader-problem'); return p ? p.textContent : null; }`);

  // The import line of `label` ended ready; it was seen, and its bar only went forward.
  const waitReady = (label: string) => new JobRecord(window, READER).readyLabelled(label);

  // Opens the word's article from the search box, by keyboard.
  const openArticle = async (word: string) => {
    await go('home');
    await clickInReader('input[type="search"]');
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type(word, 30);
    const hits = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-hit-word'), (w) => w.textContent); }`);
    expect(await until(hits, (h) => h?.includes(word) === true, 60_000)).toContain(word);
    await x.key(KEYS.Enter);
    const title = () => window.inPanel(READER, `function () { const t = this.querySelector('.reader-article-title strong'); return t ? t.textContent : null; }`);
    expect(await until(title, (t) => t === word, 15_000)).toBe(word);
  };

  // The picture decoded, and the sound loaded by the media player once its ▶ is clicked.
  const expectMedia = async () => {
    const media = await until(() => window.inPanel(READER, MEDIA), (m) => m?.natural > 0, 15_000);
    expect(media).toMatchObject({ sound: true });
    expect(media.natural).toBeGreaterThan(0);
    expect(media.width).toBeGreaterThan(0);
    // The players the panel makes are kept where the test can read them.
    await window.inPanel(READER, `function () {
      const view = this.defaultView;
      if (view.__players) return true;
      const Real = view.Audio;
      view.__players = [];
      view.Audio = function (src) { const a = new Real(src); view.__players.push(a); return a; };
      return true;
    }`);
    const found = (await window.panel(READER))!;
    const frame: Box = await window.inspector!.onNode(found.frame, LAID_OUT, ['']);
    const play: Box = await window.inspector!.onNode(found.document, `function () {
      const a = this.querySelector('.reader-article-body').shadowRoot.querySelector('a[data-resource-id]');
      a.scrollIntoView({ block: 'center' });
      const b = a.getBoundingClientRect();
      return { x: b.x, y: b.y, width: b.width, height: b.height, inViewport: true, rendered: true, onTop: true };
    }`);
    expect(play.width).toBeGreaterThan(0);
    await x.click(frame.x + play.x + play.width / 2, frame.y + play.y + play.height / 2);
    const player = () =>
      window.inPanel(READER, `function () {
        const p = this.defaultView.__players[0];
        return p ? { readyState: p.readyState, error: p.error ? p.error.code : null, src: p.currentSrc } : null;
      }`);
    const loaded = await until(player, (p) => p !== null && (p.readyState >= 1 || p.error !== null), 20_000, 100);
    expect(loaded, window.log).toMatchObject({ error: null });
    expect(loaded.readyState).toBeGreaterThanOrEqual(1);
  };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-import-'));
    dialogs = join(scratch, 'dialogs');
    mkdirSync(dialogs);
    const media = join(scratch, 'media');
    mkdirSync(media);
    writeFileSync(join(media, 'dog.png'), PNG);
    writeFileSync(join(media, 'woof.wav'), silentWav());
    const put = (name: keyof typeof folders, dictionary: string, text: Buffer, archive: string | null) => {
      const folder = join(scratch, name);
      mkdirSync(folder);
      writeFileSync(join(folder, dictionary), text);
      if (archive) execFileSync('zip', ['-q', '-j', join(folder, archive), join(media, 'dog.png'), join(media, 'woof.wav')]);
      folders[name] = folder;
    };
    put('dialog', 'en-ru.dsl', dsl('Dialog words', 'dog', 'собака', 'dog.png', 'woof.wav'), 'en-ru.dsl.files.zip');
    put('dropped', 'pets.dsl', dsl('Dropped words', 'puppy', 'щенок', 'dog.png', 'woof.wav'), 'pets.dsl.files.zip');
    put('asked', 'farm.dsl', dsl('Asked words', 'hound', 'гончая', 'dog.png', 'woof.wav'), null);
    // A newer edition of the dialog's dictionary, alone in its folder.
    put('bare', 'en-ru.dsl', dsl('Dialog words', 'dog', 'пёс', 'dog.png', 'woof.wav'), null);
    folders.empty = join(scratch, 'no-pictures');
    mkdirSync(folders.empty);
    folders.resources = join(scratch, 'farm-pictures');
    mkdirSync(folders.resources);
    writeFileSync(join(folders.resources, 'dog.png'), PNG);
    writeFileSync(join(folders.resources, 'woof.wav'), silentWav());
    x = await XInput.open();
    window = await startReader(exe, scratch, { WORDMERE_TEST_DIALOGS: dialogs });
    // The import lines are followed from the start.
    expect(await new JobRecord(window, READER).count()).toBe(0);
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('the dialog shows a dictionary and its resources together; the dictionary alone brings them', async () => {
    await go('dictionaries');
    await clickInReader('.reader-import-row .wm-button--accent');
    const shown = await nextDialog(1);
    expect(shown.kind).toBe('files');
    expect(shown.start_folder).toBeNull(); // no import yet: the toolkit's own folder
    expect(shown.filters[0].label).toBe('Словари и связанные файлы');
    for (const extension of ['dsl', 'dz', 'ann', 'zip', 'mdx', 'mdd']) expect(shown.filters[0].extensions).toContain(extension);
    expect(shown.filters.slice(1).map((f) => f.label)).toContain('Словари DSL');
    answer([join(folders.dialog, 'en-ru.dsl')]);
    await waitReady('en-ru.dsl');
    expect(await until(titles, (t) => t?.includes('Dialog words') === true, 30_000)).toContain('Dialog words');
    await openArticle('dog');
    await expectMedia();
  }, 300_000);

  it('opens in the folder of the last import; the archive alone is answered in words', async () => {
    await go('dictionaries');
    await clickInReader('.reader-import-row .wm-button--accent');
    const shown = await nextDialog(2);
    expect(shown.start_folder).toBe(folders.dialog);
    answer([join(folders.dialog, 'en-ru.dsl.files.zip')]);
    const text = await until(importProblem, (p) => p !== null, 30_000);
    expect(text).toBe('Выберите один словарь поддерживаемого формата и связанные файлы');
    expect(text).not.toMatch(/[a-z]+_[a-z_]+/);
    expect(seen(await readerBox('.reader-imports > .reader-problem'))).toBe(true);
    // The code stays in the window's log for support.
    expect(window.log).toContain('importer_selection_required');
  }, 120_000);

  it('a dictionary dropped alone brings the resources kept beside it', async () => {
    await user.drop([join(folders.dropped, 'pets.dsl')]);
    await waitReady('pets.dsl');
    await openArticle('puppy');
    await expectMedia();
  }, 300_000);

  it('the resource-folder setting asks for a folder at the next import', async () => {
    await clickInPage('button[data-icon="settings"]');
    const marked = () =>
      window.inspector!.onPage(`function () {
        const label = Array.from(this.querySelectorAll('.wm-check-label')).find((l) => l.textContent.includes('Запрашивать папку ресурсов'));
        if (!label) return false;
        label.setAttribute('data-journey', 'resource-folder');
        return true;
      }`).catch(() => false);
    expect(await until(marked, (yes) => yes === true, 15_000)).toBe(true);
    await clickInPage('[data-journey="resource-folder"]');
    const stored = () => window.inspector!.onPage(`function () { return this.defaultView.localStorage.getItem('wordmere.import-resource-folder'); }`);
    expect(await until(stored, (v) => v === 'true', 10_000)).toBe('true');
    await go('dictionaries');
    // The panel's frame sees the page's setting without a restart.
    const inFrame = () => window.inPanel(READER, `function () { return this.defaultView.localStorage.getItem('wordmere.import-resource-folder'); }`);
    expect(await until(inFrame, (v) => v === 'true', 10_000)).toBe('true');
    await clickInReader('.reader-import-row .wm-button--accent');
    // The last import was a drop: the dialog opens where the dropped files lie.
    expect(await nextDialog(3)).toMatchObject({ kind: 'files', start_folder: folders.dropped });
    answer([join(folders.asked, 'farm.dsl')]);
    const folder = await nextDialog(4);
    expect(folder).toMatchObject({ kind: 'folder', title: 'Выберите папку ресурсов' });
    answer([folders.resources]);
    await waitReady('farm.dsl');
    await openArticle('hound');
    await expectMedia();
  }, 300_000);

  it('an update from a dictionary without its pictures and sounds says how many it lacks', async () => {
    await go('dictionaries');
    const row = await window.inPanel(READER, `function () {
      const r = Array.from(this.querySelectorAll('.reader-dictionary')).find((d) => d.querySelector('.reader-dictionary-title').textContent === 'Dialog words');
      return r ? r.getAttribute('data-dictionary') : null;
    }`);
    expect(row).not.toBeNull();
    await clickInReader(`.reader-dictionary[data-dictionary="${row}"] .reader-update`);
    expect((await nextDialog(5)).kind).toBe('files');
    answer([join(folders.bare, 'en-ru.dsl')]);
    // The resource-folder setting is still on: a folder that holds nothing.
    expect((await nextDialog(6)).kind).toBe('folder');
    answer([folders.empty]);
    await waitReady('bare/en-ru.dsl');
    const warning = await until(() => readerBox('.reader-job-warning'), seen, 30_000);
    expect(seen(warning), JSON.stringify(warning)).toBe(true);
    const said = await window.inPanel(READER, `function () { const w = this.querySelector('.reader-job-warning'); return { count: w.querySelector('.reader-job-missing').textContent, text: w.textContent }; }`);
    expect(said.count).toBe('2');
    expect(said.text).toContain('.files.zip');
  }, 300_000);
});
