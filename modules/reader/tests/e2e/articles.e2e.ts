// A DSL article as a reader sees it in the real window: the executable on a fresh profile under
// its own X server, a DSL dictionary as such files are commonly kept (UTF-16LE with its byte
// order mark, CRLF line ends, its pictures in the ".dsl.files.zip" beside it) dropped on the
// window, its article opened by typing its word, and every mark of the card read from the
// article as laid out: its computed style in the web engine, and that it is drawn. Then the dark
// theme, chosen in Settings as a user chooses it: every colour of the card reads on the article's
// dark background at the usual floor of 4.5:1.
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PNG, utf16Dsl } from './support/media';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const CARD = [
  '#NAME "Garden words"',
  '#INDEX_LANGUAGE "English"',
  '#CONTENTS_LANGUAGE "Russian"',
  '',
  'garden(s)',
  '\t[m1][p]n.[/p] [c red]red words[/c] [c]green words[/c][/m]',
  '\t[m2][ex]an example of a garden[/ex][/m]',
  '\t[m1][s]tree.png[/s] [s]absent.png[/s][/m]',
  '\t[m1][c blue]blue words[/c] [c green]grass words[/c] [c darkred]dark red words[/c][/m]',
  '',
].join('\r\n');

// Each mark of the article by its class: its computed style and whether it is drawn (its box has
// a size and lies in the article). `[c red]` is the colour span with its own style.
const MARKS = `function () {
  const body = this.querySelector('.reader-article-body');
  const root = body && body.shadowRoot;
  if (!root || !root.querySelector('.dsl-article')) return null;
  const area = body.getBoundingClientRect();
  const read = (selector) => {
    const el = root.querySelector(selector);
    if (!el) return null;
    const s = el.ownerDocument.defaultView.getComputedStyle(el);
    const b = el.getBoundingClientRect();
    return {
      text: el.textContent,
      drawn: b.width > 0 && b.height > 0 && b.left >= area.left - 0.5 && b.right <= area.right + 0.5,
      fontSize: parseFloat(s.fontSize),
      fontWeight: Number(s.fontWeight),
      fontStyle: s.fontStyle,
      color: s.color,
      marginLeft: parseFloat(s.marginLeft),
      decorationLine: s.textDecorationLine,
      decorationStyle: s.textDecorationStyle,
      display: s.display,
      natural: el.naturalWidth ?? null,
    };
  };
  return {
    body: read('.dsl-body'),
    headword: read('.dsl-headword'),
    optional: read('.dsl-headword .dsl-optional'),
    indent2: read('.dsl-indent-2'),
    red: read('.dsl-color[style]'),
    green: read('.dsl-color:not([style])'),
    abbreviation: read('.dsl-abbreviation'),
    example: read('.dsl-example'),
    image: read('img.dsl-image'),
    missing: read('.dsl-missing-resource'),
  };
}`;

// Every coloured text of the article with the background the pane draws it on, as computed.
const COLOURS = `function () {
  const body = this.querySelector('.reader-article-body');
  const root = body && body.shadowRoot;
  if (!root || !root.querySelector('.dsl-article')) return null;
  const view = this.defaultView;
  const colour = (el) => view.getComputedStyle(el).color;
  const byText = (text) => Array.from(root.querySelectorAll('.dsl-color')).find((el) => el.textContent === text);
  return {
    background: view.getComputedStyle(body).backgroundColor,
    theme: this.querySelector('.core-shell').getAttribute('data-theme'),
    marks: {
      body: colour(root.querySelector('.dsl-body')),
      optional: colour(root.querySelector('.dsl-headword .dsl-optional')),
      example: colour(root.querySelector('.dsl-example')),
      missing: colour(root.querySelector('.dsl-missing-resource')),
      red: colour(byText('red words')),
      green: colour(byText('green words')),
      blue: colour(byText('blue words')),
      grass: colour(byText('grass words')),
      darkred: colour(byText('dark red words')),
    },
  };
}`;

const rgb = (text: string) => (/rgba?\((\d+), (\d+), (\d+)/.exec(text) ?? []).slice(1, 4).map(Number);
// The contrast ratio of two colours as WCAG defines it.
function contrastOf(a: string, b: string): number {
  const luminance = (c: number[]) =>
    c.map((v) => v / 255).map((v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)).reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const [hi, lo] = [luminance(rgb(a)), luminance(rgb(b))].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

describe('a DSL article keeps its layout and colours', () => {
  let scratch: string;
  let window: Window;
  let x: XInput;
  let folder: string;

  const user = new ReaderJourney(() => window, () => x);

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-articles-'));
    folder = join(scratch, 'garden');
    mkdirSync(folder);
    writeFileSync(join(folder, 'garden.dsl'), utf16Dsl(CARD));
    writeFileSync(join(scratch, 'tree.png'), PNG);
    execFileSync('zip', ['-q', '-j', join(folder, 'garden.dsl.files.zip'), join(scratch, 'tree.png')]);
    x = await XInput.open();
    window = await startReader(exe, scratch);
  }, 300_000);

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('shows every mark of the card as the article stylesheet styles it', async () => {
    // The dictionary alone is dropped: its resources are found beside it.
    await user.drop([join(folder, 'garden.dsl')]);
    const stage = () => window.inPanel(READER, `function () { const j = this.querySelector('.reader-job'); return j ? j.getAttribute('data-stage') : null; }`);
    expect(await until(stage, (s) => s === 'ready' || s === 'failed', 120_000, 200), window.log).toBe('ready');

    await user.go('home');
    await user.clickInReader('input[type="search"]');
    await x.type('garden', 30);
    const hits = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-hit-word'), (w) => w.textContent); }`);
    // The hit shows the headword as the card writes it.
    expect(await until(hits, (h) => h?.includes('garden(s)') === true, 60_000)).toContain('garden(s)');
    await x.key(KEYS.Enter);

    const marks = await until(() => window.inPanel(READER, MARKS), (m) => m !== null && m.image?.natural > 0, 20_000);
    expect(marks, window.log).not.toBeNull();
    for (const [name, mark] of Object.entries(marks)) {
      expect(mark, name).not.toBeNull();
      expect((mark as { drawn: boolean }).drawn, name).toBe(true);
    }
    // The headword heads the article, bold and larger than the body; its optional part muted.
    expect(marks.headword.text).toBe('garden(s)');
    expect(marks.headword.fontWeight).toBeGreaterThanOrEqual(700);
    expect(marks.headword.fontSize).toBeCloseTo(marks.body.fontSize * 1.2, 1);
    expect(marks.optional.color).toBe('rgb(102, 102, 102)');
    // [m2]: a margin of twice the font size.
    expect(marks.indent2.marginLeft).toBeCloseTo(marks.indent2.fontSize * 2, 1);
    // [c red] is red; [c] takes the article's green.
    expect(marks.red.color).toBe('rgb(255, 0, 0)');
    expect(marks.green.color).toBe('rgb(32, 115, 75)');
    // [p]: a dotted underline; [ex]: italic.
    expect(marks.abbreviation.decorationLine).toContain('underline');
    expect(marks.abbreviation.decorationStyle).toBe('dotted');
    expect(marks.example.fontStyle).toBe('italic');
    // The picture is laid out by its own rule; the one the dictionary lacks shows its name.
    expect(marks.image.display).toBe('inline-block');
    expect(marks.image.natural).toBeGreaterThan(0);
    expect(marks.missing.text).toBe('absent.png');
    expect(marks.missing.color).toBe('rgb(165, 50, 50)');
  }, 300_000);

  it('keeps every colour of the card readable in the dark theme', async () => {
    // Settings, General: the theme "Тёмная", applied; then back Home, where the article stays.
    await user.clickInPage('button[data-icon="settings"]');
    await user.clickInPage('.wm-select-trigger[aria-label="Тема"]');
    const option = () =>
      window.inspector!.onPage(`function () {
        const found = Array.from(this.querySelectorAll('[role="option"]')).find((o) => o.textContent.trim() === 'Тёмная');
        if (found) found.setAttribute('data-journey-option', '');
        return found !== undefined;
      }`).then((found) => (found ? window.pageBox('[data-journey-option]') : null));
    await user.click(await until(option, seen, 15_000), 'the option "Тёмная"');
    await user.clickInPage('.core-primary');
    await user.go('home');
    const dark = await until(() => window.inPanel(READER, COLOURS), (c) => c?.theme === 'dark' && c.background === 'rgb(54, 54, 54)', 20_000);
    expect(dark, window.log.slice(-2000)).toMatchObject({ theme: 'dark', background: 'rgb(54, 54, 54)' });
    for (const [name, colour] of Object.entries(dark.marks as Record<string, string>)) {
      expect(contrastOf(colour, dark.background), `${name}: ${colour}`).toBeGreaterThanOrEqual(4.5);
    }
    // The article's own colours have dark values; a dictionary's keep their hue.
    expect(dark.marks.green).toBe('rgb(92, 201, 143)');
    expect(dark.marks.optional).toBe('rgb(170, 170, 170)');
    expect(dark.marks.missing).toBe('rgb(255, 138, 138)');
    const strongest = (colour: string) => rgb(colour).indexOf(Math.max(...rgb(colour)));
    expect(strongest(dark.marks.red)).toBe(0);
    expect(strongest(dark.marks.darkred)).toBe(0);
    expect(strongest(dark.marks.blue)).toBe(2);
    expect(strongest(dark.marks.grass)).toBe(1);
    expect(dark.marks.body).toBe('rgb(255, 255, 255)');
  }, 300_000);
});
