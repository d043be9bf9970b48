// The keyboard where a reader reaches for it, in the real window: the question a drop asks and
// the archive's password prompt take the keys at once (Escape gives up, Enter answers, a wrong
// password is said to be wrong), Escape closes the removal question, typing while the article
// holds the focus starts a new search, Alt+Left and Alt+Right go Back and Forward, and a right
// click shows no web engine's menu (a text field keeps its own). The executable runs on a fresh
// profile under its own X server; keys and clicks are real input, files are dropped on the
// window, and the whole run fails on any console error in the window's log.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { JobRecord } from './support/jobs';
import { READER, ReaderJourney, startReader } from './support/reader';
import { centre, endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const dsl = (name: string, words: [string, string][]) =>
  `\uFEFF#NAME "${name}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n` +
  words.map(([word, text]) => `${word}\n\t[m1]${text}[/m]\n`).join('');

// What holds the keys in the Reader's frame: the focused element, and whether the frame has them.
const FOCUS = `function () {
  const active = this.activeElement;
  return {
    frame: this.hasFocus(),
    tag: active ? active.tagName.toLowerCase() : null,
    type: active && active.getAttribute('type'),
    label: active ? active.getAttribute('aria-label') || active.textContent.trim() : null,
    className: active ? active.className : null,
  };
}`;

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  return article ? { title: title ? title.textContent : '', text: article.textContent.trim() } : null;
}`;

describe('the keyboard in the real window', () => {
  let scratch: string;
  let words: string;
  let locked: string;
  let window: Window;
  let x: XInput;
  let lines: JobRecord;

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const inReader = (fn: string, args: unknown[] = []) => window.inPanel(READER, fn, args);
  const present = (selector: string) => inReader(`function (s) { return this.querySelector(s) !== null; }`, [selector]);
  const focus = () => inReader(FOCUS);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const go = (page: 'home' | 'dictionaries') => user.go(page);
  // On the zone of the page shown, without going to it: the drop's question must find the keys
  // where the last step left them.
  const drop = async (file: string) => {
    const zone = await until(() => readerBox('.reader-drop'), seen, 15_000);
    expect(seen(zone), JSON.stringify(zone)).toBe(true);
    await x.drop(centre(zone!).x, centre(zone!).y, [file]);
  };
  const searchValue = () => inReader(`function () { return this.querySelector('.reader input[type="search"]').value; }`);
  const article = () => inReader(ARTICLE);
  const rows = () => inReader(`function () { return this.querySelectorAll('.reader-dictionary').length; }`);

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-keys-'));
    mkdirSync(join(scratch, 'source'));
    words = join(scratch, 'source', 'keys.dsl');
    writeFileSync(words, dsl('Key words', [['cat', 'кошка'], ['kitten', 'котёнок']]));
    // An archive with a password, as ZIP tools make it.
    const inner = join(scratch, 'source', 'locked.dsl');
    writeFileSync(inner, dsl('Locked words', [['door', 'дверь']]));
    locked = join(scratch, 'locked.zip');
    execFileSync('zip', ['-q', '-j', '-P', 'secret', locked, inner]);
    x = await XInput.open();
    window = await startReader(exe, scratch);
    lines = new JobRecord(window, READER);
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('the question a second drop asks holds the keys: Escape drops it at once', async () => {
    await go('dictionaries');
    const before = await lines.count();
    await drop(words);
    await lines.ready(before);
    await drop(words);
    expect(seen(await until(() => readerBox('.reader-duplicate'), seen, 30_000))).toBe(true);
    // No click anywhere: the Reader's frame has the keys.
    const held = await until(focus, (f) => f?.frame === true, 10_000);
    expect(held, JSON.stringify(held)).toMatchObject({ frame: true });
    await x.key(KEYS.Escape);
    expect(await until(() => present('.reader-duplicate'), (p) => p === false, 10_000)).toBe(false);
    expect(await lines.count()).toBe(before + 1);
  }, 300_000);

  it("the archive's password prompt takes the caret, says a wrong password and gives up on Escape", async () => {
    await drop(locked);
    expect(seen(await until(() => readerBox('.reader-password'), seen, 30_000))).toBe(true);
    expect(await until(focus, (f) => f?.frame === true, 10_000)).toMatchObject({ frame: true });
    const attempts = () => inReader(`function () { const p = this.querySelector('.reader-password .reader-muted'); return p ? p.textContent : null; }`);
    const typed = () => inReader(`function () { const i = this.querySelector('.reader-password input'); return i ? { value: i.value, caret: this.activeElement === i } : null; }`);
    const first = await attempts();
    // No click: what is typed goes into the field, which keeps the caret.
    await x.type('wrong', 20);
    expect(await until(typed, (t) => t?.value === 'wrong', 10_000)).toEqual({ value: 'wrong', caret: true });
    await x.key(KEYS.Enter);
    const wrong = await until(() => readerBox('.reader-password-wrong'), seen, 30_000);
    expect(seen(wrong), JSON.stringify(wrong)).toBe(true);
    expect(await inReader(`function () { return this.querySelector('.reader-password-wrong').textContent; }`)).toBe('Неверный пароль');
    expect(await attempts()).not.toBe(first);
    // Asked again, the next try is typed straight in; Escape gives up.
    await x.type('again', 20);
    expect(await until(typed, (t) => t?.value === 'again', 10_000)).toEqual({ value: 'again', caret: true });
    await x.key(KEYS.Escape);
    expect(await until(() => present('.reader-password'), (p) => p === false, 10_000)).toBe(false);

    const before = await lines.count();
    await drop(locked);
    expect(seen(await until(() => readerBox('.reader-password'), seen, 30_000))).toBe(true);
    expect(await present('.reader-password-wrong')).toBe(false);
    await x.type('secret', 20);
    expect(await until(typed, (t) => t?.value === 'secret', 10_000)).toEqual({ value: 'secret', caret: true });
    await x.key(KEYS.Enter);
    expect((await lines.ready(before)).label).toContain('locked');
    expect(await until(rows, (n) => n === 2, 30_000)).toBe(2);
  }, 300_000);

  it('Escape closes the removal question, which offered Cancel first', async () => {
    // The import lines leave after a while and the rows move up with them: the click waits.
    expect(await until(() => present('.reader-job'), (p) => p === false, 60_000)).toBe(false);
    await clickInReader('.reader-dictionary:last-child button.reader-remove');
    expect(seen(await until(() => readerBox('.reader-confirm'), seen, 10_000))).toBe(true);
    expect(await until(focus, (f) => f?.className?.includes('reader-confirm-cancel') === true, 10_000)).toMatchObject({ label: 'Отмена' });
    await x.key(KEYS.Escape);
    expect(await until(() => present('.reader-confirm'), (p) => p === false, 10_000)).toBe(false);
    expect(await rows()).toBe(2);
    expect(await focus()).toMatchObject({ label: 'Удалить' });
  }, 120_000);

  it('typing while the article holds the focus starts a new search', async () => {
    await go('home');
    await clickInReader('input[type="search"]');
    await x.type('cat', 30);
    expect(await until(() => inReader(`function () { return Array.from(this.querySelectorAll('.reader-hit-word'), (w) => w.textContent); }`), (w) => w?.[0] === 'cat', 30_000)).toContain('cat');
    await x.key(KEYS.Enter);
    expect(await until(article, (a) => a?.title === 'cat', 15_000)).toMatchObject({ title: 'cat' });
    await clickInReader('.reader-article-body');
    expect(await focus()).not.toMatchObject({ tag: 'input' });
    await x.type('kitten', 30);
    expect(await until(searchValue, (v) => v === 'kitten', 10_000)).toBe('kitten');
    const words = () => inReader(`function () { return Array.from(this.querySelectorAll('.reader-hit-word'), (w) => w.textContent); }`);
    expect(await until(words, (w) => w?.[0] === 'kitten', 30_000)).toContain('kitten');
    await x.key(KEYS.Enter);
    expect((await until(article, (a) => a?.title === 'kitten', 15_000))?.text).toContain('котёнок');
  }, 120_000);

  it('Alt+Left and Alt+Right go Back and Forward', async () => {
    await x.key(KEYS.ArrowLeft, [KEYS.Alt]);
    expect((await until(article, (a) => a?.title === 'cat', 15_000))?.text).toContain('кошка');
    await x.key(KEYS.ArrowRight, [KEYS.Alt]);
    expect(await until(article, (a) => a?.title === 'kitten', 15_000)).toMatchObject({ title: 'kitten' });
    // Also with the focus in the article.
    await clickInReader('.reader-article-body');
    await x.key(KEYS.ArrowLeft, [KEYS.Alt]);
    expect(await until(article, (a) => a?.title === 'cat', 15_000)).toMatchObject({ title: 'cat' });
  }, 120_000);

  it("a right click shows no web engine's menu; a text field keeps its own", async () => {
    const body = await until(() => readerBox('.reader-article-body'), seen, 10_000);
    const at = centre(body!);
    const main = await x.windowUnder(at.x, at.y);
    // In the text field the toolkit's menu opens over the window, under the pointer.
    const box = await until(() => readerBox('input[type="search"]'), seen, 10_000);
    const field = centre(box!);
    await x.click(field.x, field.y, 3);
    const menu = await until(() => x.windowUnder(field.x + 12, field.y + 12), (w) => w !== main, 10_000);
    expect(menu, 'a menu opened over the text field').not.toBe(main);
    expect(window.log).toContain('context menu shown');
    await x.key(KEYS.Escape);
    expect(await until(() => x.windowUnder(field.x + 12, field.y + 12), (w) => w === main, 10_000)).toBe(main);
    // On the page the engine's menu (Back, Forward, Reload) is refused: nothing opens.
    const refusals = () => window.log.split('\n').filter((l) => l.includes('context menu refused')).length;
    const page = await until(() => window.pageBox('.core-toolbar'), seen, 10_000);
    const on = centre(page!);
    const before = refusals();
    await x.click(on.x, on.y, 3);
    expect(await until(async () => refusals(), (n) => n > before, 10_000), window.log.slice(-3000)).toBeGreaterThan(before);
    expect(await x.windowUnder(on.x + 12, on.y + 12)).toBe(main);
    expect(await x.windowUnder(at.x + 12, at.y + 12)).toBe(main);
  }, 120_000);
});
