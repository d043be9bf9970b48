// MDX articles in the real window, as a reader meets them: a headword that the dictionary
// redirects ("@@@LINK=") opens the article the chain of redirects leads to; a redirect that
// loops, leads nowhere or goes on past the steps the Reader follows says so in the pane; an
// article nested 50,000 elements deep shows its text; the stylesheet of the MDD beside it gives
// the article the colour and font its body rule names. The MDX and MDD files are written by the
// project's own MDict writer, dropped on the window of the executable on a fresh profile under
// its own X server, and what is asserted is what a user sees.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';
const writer = process.env.WORDMERE_MDX_WRITER ?? '';
const TITLE = 'Redirects and depths';
const DEPTH = 50_000;

// Keys in the order MDict keeps them.
const ENTRIES: [string, string][] = [
  ['apple', '<p>An apple is a fruit.</p>'],
  ['circle', '@@@LINK=ring'],
  ['deep', '<div>'.repeat(DEPTH) + 'Text at the bottom' + '</div>'.repeat(DEPTH)],
  // A chain longer than the Reader follows: hop0 leads on to hop9 in nine steps.
  ...Array.from({ length: 9 }, (_, i): [string, string] => [`hop${i}`, `@@@LINK=hop${i + 1}`]),
  ['hop9', '<p>The end of the hops.</p>'],
  ['lost', '@@@LINK=nowhere\r\n'],
  ['pear', '@@@LINK=apple'],
  ['quince', '@@@LINK=pear'],
  ['ring', '@@@LINK=circle'],
  ['styled', '<link rel="stylesheet" href="style.css"><p class="styled">Dark red serif words</p>'],
];

// The resource file beside the dictionary: a stylesheet written for the dictionary's own document.
const RESOURCES: [string, string][] = [['\\style.css', 'body{color:#8b0000;font-family:serif} .styled{margin:0}']];

// The styled paragraph as the engine draws it, and the font family the article's element takes.
const STYLED = `function () {
  const body = this.querySelector('.reader-article-body');
  const root = body && body.shadowRoot;
  const p = root ? root.querySelector('p.styled') : null;
  if (!p) return null;
  const view = this.defaultView;
  const box = p.getBoundingClientRect();
  return {
    color: view.getComputedStyle(p).color,
    fontFamily: view.getComputedStyle(p).fontFamily,
    drawn: box.width > 0 && box.height > 0,
  };
}`;

const ARTICLE = `function () {
  const body = this.querySelector('.reader-article-body');
  const article = body && body.shadowRoot ? body.shadowRoot.querySelector('.article') : null;
  const title = this.querySelector('.reader-article-title strong');
  return article ? { title: title ? title.textContent : '', text: article.textContent.trim() } : null;
}`;

// The deepest text of the article as a user sees it: scrolled into view, its box laid out, and
// the point at its centre hitting the element that holds it inside the article's own tree; with
// the depth of that element in the frame's composed tree (the document element is 1). The tags
// past the bound go, so the text is found as text.
const BOTTOM = `function () {
  const body = this.querySelector('.reader-article-body');
  const root = body && body.shadowRoot;
  if (!root) return null;
  const walker = this.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let text = null;
  for (let n = walker.nextNode(); n && !text; n = walker.nextNode()) if (n.nodeValue.includes('Text at the bottom')) text = n;
  if (!text) return null;
  const holder = text.parentElement;
  holder.scrollIntoView({ block: 'center' });
  const range = this.createRange();
  range.selectNodeContents(text);
  const box = range.getBoundingClientRect();
  const hit = root.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  let depth = 0;
  for (let n = holder; n; n = n.parentNode instanceof ShadowRoot ? n.parentNode.host : n.parentElement) depth += 1;
  return {
    width: box.width, height: box.height,
    inViewport: box.width > 0 && box.top >= 0 && box.bottom <= innerHeight,
    onTop: hit === holder || (hit !== null && holder.contains(hit)),
    color: getComputedStyle(holder).color,
    depth,
  };
}`;

describe('MDX articles in the real window', () => {
  let scratch: string;
  let window: Window;
  let x: XInput;
  let mdx: string;
  let mdd: string;

  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const article = () => window.inPanel(READER, ARTICLE);
  // Types the headword into the cleared search box and clicks its row, once the list has
  // answered the last key (the row is marked for the moment, and found again by its mark).
  const openHeadword = async (word: string) => {
    await user.clickInReader('input[type="search"]');
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type(word, 30);
    const marked = async () => {
      const found = await window.inPanel(READER, `function (word) {
        if (this.querySelector('.reader-list-column').getAttribute('aria-busy') === 'true') return false;
        for (const old of this.querySelectorAll('[data-journey-hit]')) old.removeAttribute('data-journey-hit');
        const row = Array.from(this.querySelectorAll('.reader-hit')).find((r) => r.querySelector('.reader-hit-word')?.textContent === word);
        if (row) row.setAttribute('data-journey-hit', '');
        return row !== undefined;
      }`, [word]);
      return found === true ? readerBox('.reader-hit[data-journey-hit]') : null;
    };
    await user.click(await until(marked, seen, 30_000), `the row of "${word}"`);
  };
  const problem = () => window.inPanel(READER, `function () { const p = this.querySelector('.reader-problem'); return p ? p.textContent : null; }`);

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-articles-'));
    const spec = join(scratch, 'entries.json');
    writeFileSync(spec, JSON.stringify({ title: TITLE, entries: ENTRIES }));
    mdx = join(scratch, 'redirects.mdx');
    execFileSync(writer, [spec, mdx]);
    const resources = join(scratch, 'resources.json');
    writeFileSync(resources, JSON.stringify({ kind: 'mdd', title: TITLE, entries: RESOURCES }));
    mdd = join(scratch, 'redirects.mdd');
    execFileSync(writer, [resources, mdd]);
    x = await XInput.open();
    window = await startReader(exe, scratch);
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('imports the MDX and MDD dropped on the window', async () => {
    const stages = (): Promise<string[] | null> =>
      window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-job'), (j) => j.getAttribute('data-stage')); }`);
    await user.drop([mdx, mdd]);
    const ended = (s: string) => ['ready', 'cancelled', 'failed', 'interrupted'].includes(s);
    expect(await until(stages, (s) => Array.isArray(s) && s.length === 1 && s.every(ended), 300_000, 250), window.log.slice(-4000)).toEqual(['ready']);
    await user.go('home');
  }, 400_000);

  it('opens what a chain of redirects leads to', async () => {
    for (const word of ['pear', 'quince']) {
      await openHeadword(word);
      const shown = await until(article, (a) => a?.title === 'apple', 15_000);
      expect(shown, word).toEqual({ title: 'apple', text: 'An apple is a fruit.' });
      expect(seen(await readerBox('.reader-article-body')), word).toBe(true);
      expect(await problem(), word).toBeNull();
    }
  }, 120_000);

  it('says in the pane when a redirect loops or leads nowhere', async () => {
    const cases = [
      { word: 'ring', text: 'Перенаправление «ring» ведёт по кругу' },
      { word: 'lost', text: 'Статья «nowhere» не найдена' },
      { word: 'hop0', text: 'Перенаправление «hop0» прервано после 8 шагов' },
    ];
    for (const c of cases) {
      await openHeadword(c.word);
      expect(await until(problem, (p) => p === c.text, 15_000), c.word).toBe(c.text);
      expect(seen(await readerBox('.reader-problem')), c.word).toBe(true);
    }
  }, 120_000);

  it('shows the text of an article nested 50,000 elements deep', async () => {
    await openHeadword('deep');
    expect((await until(article, (a) => a?.title === 'deep', 30_000))?.text).toBe('Text at the bottom');
    const bottom = await until(() => window.inPanel(READER, BOTTOM), (b) => b !== null && b.width > 0, 15_000);
    console.log(`the deepest text sits at depth ${bottom?.depth} of the Reader frame's composed tree`);
    expect(bottom, JSON.stringify(bottom)).toMatchObject({ inViewport: true, onTop: true });
    expect(bottom!.height).toBeGreaterThan(8);
    expect(bottom!.color).not.toBe('rgba(0, 0, 0, 0)');
  }, 120_000);

  it("gives the article the colour and font of its stylesheet's body rule", async () => {
    await openHeadword('styled');
    expect((await until(article, (a) => a?.title === 'styled', 15_000))?.text).toBe('Dark red serif words');
    const styled = await until(() => window.inPanel(READER, STYLED), (p) => p !== null && p.color === 'rgb(139, 0, 0)', 15_000);
    expect(styled).toEqual({ color: 'rgb(139, 0, 0)', fontFamily: 'serif', drawn: true });
  }, 120_000);
});
