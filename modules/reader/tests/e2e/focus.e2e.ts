// The caret in the real window: a user who opens the window, or goes Home from another page,
// types at once, with no click into the search box, and the keys land in the box and find
// words. The executable runs on a fresh profile under its own X server, keys and clicks are real
// input, the library comes from a file dropped on the window, and the whole run fails on any
// console error in the window's log. The steps run in order on one profile.
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { JobRecord } from './support/jobs';
import { READER, ReaderJourney, startReader } from './support/reader';
import { endJourney, until, type Window } from './support/window';
import { XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const DSL =
  '\uFEFF#NAME "Caret words"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n' +
  'cat\n\t[m1][trn]кошка[/trn][/m]\n' +
  'kitten\n\t[m1][trn]котёнок[/trn][/m]\n';

// Where the keys go: the search box's text, whether it holds the focus in a frame that has it,
// and what holds the focus in the Reader's frame otherwise.
const CARET = `function () {
  const input = this.querySelector('.reader input[type="search"]');
  const active = this.activeElement;
  return {
    value: input ? input.value : null,
    focused: input !== null && active === input && this.hasFocus(),
    active: active ? active.tagName.toLowerCase() + (active.className ? '.' + active.className : '') : null,
  };
}`;

// The words of the result rows a user sees in the list.
const SHOWN_WORDS = `function () {
  return Array.from(this.querySelectorAll('.reader-hit'))
    .filter((row) => {
      const box = row.getBoundingClientRect();
      return box.height > 0 && box.top >= 0 && box.bottom <= innerHeight + 0.5;
    })
    .map((row) => row.querySelector('.reader-hit-word').textContent);
}`;

interface Caret {
  value: string | null;
  focused: boolean;
  active: string | null;
}

describe('the search box takes the keys in the real window', () => {
  let scratch: string;
  let dsl: string;
  let window: Window;
  let x: XInput;

  const caret = (): Promise<Caret | null> => window.inPanel(READER, CARET);
  const shownWords = (): Promise<string[]> => window.inPanel(READER, SHOWN_WORDS).then((w) => w ?? []);
  const user = new ReaderJourney(() => window, () => x);

  // The window started on the profile, once a user sees its search box.
  const open = async () => {
    window = await startReader(exe, scratch);
  };

  // Empties the box from outside (as its clear button would), which moves no focus: what a
  // profile or an earlier step left there does not mix with what is typed next.
  const clearBox = async () => {
    const cleared = () =>
      window.inPanel(READER, `function () {
        const input = this.querySelector('.reader input[type="search"]');
        if (!input) return false;
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return true;
      }`);
    expect(await until(cleared, (done) => done === true, 10_000)).toBe(true);
  };
  // Types `text` as `typeIntoBox` does; the list shows `word`.
  const typeStraightIn = async (text: string, word: string) => {
    await typeIntoBox(text);
    expect(await until(shownWords, (w) => w.includes(word), 30_000)).toContain(word);
  };
  // Types `text` with no click anywhere first: the box holds exactly it, and keeps the caret.
  const typeIntoBox = async (text: string) => {
    await x.type(text, 30);
    const after = await until(caret, (c) => c?.value === text && c.focused, 10_000);
    expect(after, `the keys went into the box: ${JSON.stringify(after)}`).toEqual({ value: text, focused: true, active: expect.anything() });
  };

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-focus-'));
    mkdirSync(join(scratch, 'source'));
    dsl = join(scratch, 'source', 'caret.dsl');
    writeFileSync(dsl, DSL);
    x = await XInput.open();
  });

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
  });

  it('a fresh start: the first keystrokes go into the search box', async () => {
    await open();
    await typeIntoBox('cat');
  }, 300_000);

  it('Home from another page: the keys go into the search box and results show', async () => {
    const lines = new JobRecord(window, READER);
    const before = await lines.count();
    await user.drop([dsl]);
    await lines.ready(before);
    await user.go('home');
    await clearBox();
    await typeStraightIn('kitten', 'kitten');
  }, 300_000);

  it('a start on a filled profile: words typed at once are found', async () => {
    await window.stop();
    await open();
    await clearBox();
    await typeStraightIn('cat', 'cat');
  }, 300_000);

  it('Home by the rail before anything in the Reader was touched: the keys find words', async () => {
    await window.stop();
    await open();
    await user.go('dictionaries');
    await user.go('home');
    await clearBox();
    await typeStraightIn('kitten', 'kitten');
  }, 300_000);
});
