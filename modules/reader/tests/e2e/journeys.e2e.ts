// Journeys of a new user in the real window: the executable on a fresh profile under its own X
// server, driven by real key presses, pointer clicks and a file drop from outside (the X
// server's input test extension and the desktop's drag-and-drop protocol), and read through the
// web engine's inspector. Every journey asserts what a user sees (laid out, inside the
// viewport, rendered, not covered), and the whole run fails on any console error or refused
// load in the window's log. The journeys run in order on one profile; each is its own test.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { PNG, silentWav } from './support/media';
import { commonTyped, largeDictionary, largeHeadwords, summary, typedWords, writeLargeDsl } from './support/large-library';
import { JobRecord } from './support/jobs';
import { READER, ReaderJourney, startReader } from './support/reader';
import { centre, consoleErrors, endJourney, pause, seen, until, type Window } from './support/window';
import { KEYS, XInput } from './support/x11';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

const DSL =
  '\uFEFF#NAME "Journey words"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n' +
  'cat\n\t[m1][trn]кошка[/trn][/m]\n\t[m1][s]picture.png[/s] [s]meow.wav[/s][/m]\n\t[m1]see [ref]kitten[/ref][/m]\n' +
  'kitten\n\t[m1][trn]котёнок[/trn][/m]\n' +
  'catalogue\n\t[m1][trn]каталог[/trn][/m]\n';
// A dictionary indexed in Russian: its headwords are found from their inflected forms.
const RUSSIAN_DSL =
  '\uFEFF#NAME "Русские слова"\n#INDEX_LANGUAGE "Russian"\n#CONTENTS_LANGUAGE "English"\n\n' +
  'кошка\n\t[m1][trn]a cat[/trn][/m]\n' +
  'дом\n\t[m1][trn]a house[/trn][/m]\n';

const SEARCH_BOX = '.reader input[type="search"]';

const load = () => loadavg().map((n) => n.toFixed(1)).join(' / ');

// Keeps every core busy, as a program beside the window does that runs as many busy processes
// as there are cores (a parallel build): one shell in a session of its own (so the scheduler
// weighs it as one program against the window's), spinning a loop per core at the niceness of
// WORDMERE_E2E_HOG_NICE (0 unless set). WORDMERE_E2E_HOG_SESSIONS=each gives every loop a
// session of its own instead: as many programs as cores, each weighed as much as the window.
const HOG_NICE = Number(process.env.WORDMERE_E2E_HOG_NICE ?? '0');
const HOG_EACH = process.env.WORDMERE_E2E_HOG_SESSIONS === 'each';
function hog(): { stop: () => void; what: string } {
  const cores = cpus().length;
  const loop = 'while :; do :; done';
  const busy: ChildProcess[] = [];
  if (HOG_EACH) {
    for (let n = 0; n < cores; n++) busy.push(spawn('nice', ['-n', String(HOG_NICE), 'sh', '-c', loop], { stdio: 'ignore', detached: true }));
  } else {
    const loops = Array.from({ length: cores }, () => `(${loop}) &`).join(' ');
    busy.push(spawn('nice', ['-n', String(HOG_NICE), 'sh', '-c', `${loops} wait`], { stdio: 'ignore', detached: true }));
  }
  return {
    what: `${cores} busy processes at nice ${HOG_NICE} on ${cores} cores, ${HOG_EACH ? 'each in a session of its own' : 'in one session'}`,
    stop: () => {
      for (const p of busy) if (p.pid !== undefined) process.kill(-p.pid, 'SIGKILL');
    },
  };
}

// The hits the list shows, each only if a user sees it: its word, and how it matched as the row
// says it ('' for an exact match, which the row does not mark).
const SHOWN_ROWS = `function () {
  const out = [];
  for (const row of this.querySelectorAll('.reader-hit')) {
    const box = row.getBoundingClientRect();
    const list = row.closest('.reader-results').getBoundingClientRect();
    if (box.height > 0 && box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5 && box.bottom <= innerHeight + 0.5) {
      const kind = row.querySelector('.reader-hit-kind');
      out.push({ word: row.querySelector('.reader-hit-word').textContent, kind: kind ? kind.textContent : '' });
    }
  }
  return out;
}`;

// Installed once in the Reader's frame: each character key the search box takes, timed from the
// key event to the frame drawn after the list answered it (its busy mark cleared), to its search
// leaving the frame for the page and to the arrival of the answer in the frame, and the core's
// own time of each search it answered, read from the answers that pass the frame's channel to
// the page. An answer is marked twice: as it arrives, before the frame's own handler, and after
// that handler and the panel's work it set off (the list's rows made).
const KEYSTROKE_RECORDER = `function () {
  if (window.__journeyKeys) return true;
  const record = (window.__journeyKeys = { typed: [], searches: [], origin: performance.timeOrigin });
  const input = this.querySelector('.reader input[type="search"]');
  const column = this.querySelector('.reader-list-column');
  if (!input || !column) return false;
  let open = null;
  let answered = 0;
  let arrived = 0;
  input.addEventListener('keydown', (event) => {
    if (event.key.length !== 1) return;
    const now = performance.now();
    // The event's own time stamp, where the engine gives one on this clock.
    const started = event.timeStamp > 0 && event.timeStamp <= now && now - event.timeStamp < 10000 ? event.timeStamp : now;
    open = { key: event.key, started, ms: null, answer: null, arrived: null, sent: null, id: null, rows: 0 };
    record.typed.push(open);
  }, true);
  new MutationObserver(() => {
    if (open === null || column.getAttribute('aria-busy') === 'true') return;
    const entry = open;
    open = null;
    requestAnimationFrame(() => setTimeout(() => {
      entry.answer = answered >= entry.started ? answered - entry.started : null;
      entry.arrived = arrived >= entry.started && arrived <= answered ? arrived - entry.started : null;
      entry.ms = performance.now() - entry.started;
      entry.rows = column.querySelectorAll('.reader-hit').length;
    }, 0));
  }).observe(column, { attributes: true, attributeFilter: ['aria-busy'] });
  const queries = new Map();
  let watched = null;
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    if (message && message.t === 'call' && message.method === 'search_entries') {
      if (watched !== this) {
        watched = this;
        // The frame's handler, wrapped where it stands, so that it runs first as before.
        const handler = this.onmessage;
        if (typeof handler === 'function') {
          const port = this;
          this.onmessage = function (event) {
            const reply = event.data;
            if (reply && reply.t === 'reply' && queries.has(reply.id)) arrived = performance.now();
            return handler.call(port, event);
          };
        }
        this.addEventListener('message', (event) => {
          const reply = event.data;
          if (!reply || reply.t !== 'reply' || !queries.has(reply.id)) return;
          answered = performance.now();
          const query = queries.get(reply.id);
          queries.delete(reply.id);
          if (reply.ok && reply.value && typeof reply.value.t_service_ms === 'number') {
            record.searches.push({ query, ms: reply.value.t_service_ms });
          }
        });
      }
      // The first search a key sends, as it leaves the frame for the page.
      const typed = record.typed[record.typed.length - 1];
      if (typed && typed.sent === null && typed.ms === null) {
        typed.sent = performance.now() - typed.started;
        typed.id = message.id;
      }
      try {
        queries.set(message.id, JSON.parse(message.args).request.query);
      } catch {
        queries.set(message.id, null);
      }
    }
    return post.call(this, message, ...rest);
  };
  return true;
}`;

// Installed once in the page itself: when the page hands each search's answer on to a panel's
// frame, on the clock every frame shares (time origin plus now), by the call's id.
const PAGE_RECORDER = `function () {
  if (window.__journeyReplies) return true;
  const replies = (window.__journeyReplies = {});
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (message, ...rest) {
    if (message && message.t === 'reply' && message.value && message.value.data && Array.isArray(message.value.data.hits)) {
      replies[message.id] = performance.timeOrigin + performance.now();
    }
    return post.call(this, message, ...rest);
  };
  return true;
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
  let files: { dsl: string; zip: string; russian: string };

  const rows = (): Promise<{ word: string; kind: string }[]> => window.inPanel(READER, SHOWN_ROWS).then((r) => r ?? []);
  const hits = () => rows().then((r) => r.map((row) => row.word));
  const article = () => window.inPanel(READER, ARTICLE);
  const user = new ReaderJourney(() => window, () => x);
  const readerBox = (selector: string) => user.box(selector);
  const clickInReader = (selector: string) => user.clickInReader(selector);
  const clickInPage = (selector: string) => user.clickInPage(selector);
  // The first element of `selector` in the page whose text is `text`, marked so a selector
  // finds it again.
  const clickTextInPage = async (selector: string, text: string) => {
    const marked = () => window.inspector!.onPage(`function (selector, text) {
      for (const old of this.querySelectorAll('[data-journey-target]')) old.removeAttribute('data-journey-target');
      const found = Array.from(this.querySelectorAll(selector)).find((e) => e.textContent.trim() === text);
      if (found) found.setAttribute('data-journey-target', '');
      return found !== undefined;
    }`, [selector, text]).catch(() => false);
    expect(await until(marked, (yes) => yes === true, 15_000), `${selector} "${text}"`).toBe(true);
    await clickInPage('[data-journey-target]');
  };
  // The row of the dictionary titled `title` on the Dictionaries page, as a selector (the rows
  // carry no name of their own: the row is marked for the moment).
  const rowOf = async (title: string) => {
    const marked = () => window.inPanel(READER, `function (title) {
      for (const old of this.querySelectorAll('[data-journey-row]')) old.removeAttribute('data-journey-row');
      const row = Array.from(this.querySelectorAll('.reader-dictionary')).find((r) => r.querySelector('.reader-dictionary-title')?.textContent === title);
      if (row) row.setAttribute('data-journey-row', '');
      return row !== undefined;
    }`, [title]);
    expect(await until(marked, (yes) => yes === true, 15_000), title).toBe(true);
    return '.reader-dictionary[data-journey-row]';
  };
  const titles = (): Promise<string[] | null> =>
    window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-dictionary-title'), (t) => t.textContent).sort(); }`);
  // Imports the files dropped on the Dictionaries page; yields once the job shows "ready".
  const dropAndImport = async (paths: string[]) => {
    await until(() => readerBox('.reader-dictionaries'), seen, 15_000);
    const lines = new JobRecord(window, READER);
    const before = await lines.count();
    const target = await readerBox('.reader-drop');
    expect(seen(target), JSON.stringify(target)).toBe(true);
    const at = centre(target!);
    await x.drop(at.x, at.y, paths);
    // Seen while it ran, its bar only going forward, ended ready.
    await lines.ready(before, 1_800_000);
  };
  // Clears the box and types `text`; yields what the list shows once it holds `word`.
  const typed = async (text: string, word: string) => {
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type(text, 30);
    const shown = await until(rows, (r) => r.some((row) => row.word === word), 60_000);
    const column = await window.inPanel(READER, `function () { return this.querySelector('.reader-list-column').innerText; }`);
    expect(shown.map((row) => row.word), `after typing "${text}" the list shows: ${column}`).toContain(word);
    return shown;
  };
  const go = (page: 'home' | 'dictionaries' | 'converter') => user.go(page);

  // Types each word key by key into the cleared box, every key only once the one before was
  // painted, with the recorder installed; yields the figures of these keys: key to painted
  // results, and the core's time of each search they caused.
  const typeAndTime = async (words: string[]) => {
    const record = (): Promise<{ keys: (number | null)[]; answers: (number | null)[]; arrived: (number | null)[]; sent: (number | null)[]; ids: (number | null)[]; started: number[]; rows: number[]; core: number[]; queries: (string | null)[] } | null> =>
      window.inPanel(READER, `function () {
        const r = window.__journeyKeys;
        return r ? { keys: r.typed.map((k) => k.ms), answers: r.typed.map((k) => k.answer), arrived: r.typed.map((k) => k.arrived), sent: r.typed.map((k) => k.sent),
                     ids: r.typed.map((k) => k.id), started: r.typed.map((k) => r.origin + k.started), rows: r.typed.map((k) => k.rows), core: r.searches.map((s) => s.ms), queries: r.searches.map((s) => s.query) } : null;
      }`);
    const before = (await record())!;
    const cpuBefore = { own: window.ownCpuMs(), helpers: window.helperCpuMs() };
    const logBefore = window.log.length;
    let count = before.keys.length;
    // Between keys only the number of keys and whether the last is painted are asked for, of
    // the Reader's document found once: the whole record, and the walk over every frame's tree
    // that finding the panel takes, would load at every look the very engine they time.
    const panel = await window.panel(READER);
    expect(panel).not.toBeNull();
    const progress = (): Promise<{ keys: number; painted: boolean } | null> =>
      window.inspector!.onNode(panel!.document, `function () {
        const typed = window.__journeyKeys ? window.__journeyKeys.typed : null;
        return typed ? { keys: typed.length, painted: typed.length > 0 && typeof typed[typed.length - 1].ms === 'number' } : null;
      }`).catch(() => null);
    for (const word of words) {
      await x.key(KEYS.Escape);
      await x.key(KEYS.Escape);
      for (const letter of word) {
        await x.type(letter);
        count += 1;
        const after = await until(progress, (p) => p !== null && p.keys >= count && p.painted, 30_000, 10);
        expect(after?.keys, `one key event for "${letter}" of "${word}"`).toBe(count);
        expect(after?.painted, `"${letter}" of "${word}" painted`).toBe(true);
      }
    }
    const all = (await record())!;
    const keys = all.keys.slice(before.keys.length) as number[];
    // The window's process from a search's message to its answer handed back to the web engine,
    // as its log tells (with G_MESSAGES_DEBUG=wordmere), and the part of that the answer waited
    // for the main loop.
    const bridge: number[] = [];
    const mainLoop: number[] = [];
    for (const m of window.log.slice(logBefore).matchAll(/command module_call search_entries answered in ([\d.]+) ms \(([\d.]+) ms/g)) {
      bridge.push(Number(m[1]));
      mainLoop.push(Number(m[2]));
    }
    // The CPU the window's processes spent per key, polls between keys included.
    const cpu = { own: (window.ownCpuMs() - cpuBefore.own) / keys.length, helpers: (window.helperCpuMs() - cpuBefore.helpers) / keys.length };
    const answers = all.answers.slice(before.keys.length);
    const sent = all.sent.slice(before.keys.length);
    const arrived = all.arrived.slice(before.keys.length);
    // Where the page handed each answer on: from the search leaving the frame to there (the
    // page, the window's bridge and the core), and from there to the answer in the frame: to its
    // arrival, and the frame's handling of it.
    const replies: Record<string, number> = (await window.inspector!.onPage('function () { return window.__journeyReplies || {}; }')) ?? {};
    const toPage: number[] = [];
    const toFrame: number[] = [];
    const toArrival: number[] = [];
    const handling: number[] = [];
    for (let n = 0; n < keys.length; n++) {
      const at = before.keys.length + n;
      const id = all.ids[at];
      const handed = id === null ? undefined : replies[String(id)];
      if (handed === undefined || sent[n] === null || answers[n] === null) continue;
      toPage.push(handed - (all.started[at] + sent[n]!));
      toFrame.push(all.started[at] + answers[n]! - handed);
      if (arrived[n] === null) continue;
      toArrival.push(all.started[at] + arrived[n]! - handed);
      handling.push(answers[n]! - arrived[n]!);
    }
    return {
      keys,
      answers: answers.filter((ms): ms is number => ms !== null),
      // Per key, the answer's arrival in the frame to the painted list: the page's own share.
      paints: answers.flatMap((ms, n) => (ms === null ? [] : [keys[n] - ms])),
      // Per key, the key event to its search leaving the Reader's frame, and from there to the
      // answer's arrival back in the frame (the page, the window's bridge and the core).
      sent: sent.filter((ms): ms is number => ms !== null),
      trips: answers.flatMap((ms, n) => (ms === null || sent[n] === null ? [] : [ms - sent[n]!])),
      toPage,
      toFrame,
      toArrival,
      handling,
      // The most rows of the list that one painted answer put in the document.
      rows: Math.max(0, ...all.rows.slice(before.keys.length)),
      core: all.core.slice(before.core.length),
      // The three slowest of those searches, with their queries.
      slowest: all.core
        .map((ms, n) => ({ ms, query: all.queries[n] }))
        .slice(before.core.length)
        .sort((a, b) => b.ms - a.ms)
        .slice(0, 3),
      bridge,
      mainLoop,
      cpu,
    };
  };

  // Prints the figures of typed keys, the first line under `title` with the load average.
  const report = (figures: Awaited<ReturnType<typeof typeAndTime>>, title: string) => {
    console.log(`${summary(figures.keys, title)} (load ${load()})`);
    console.log(summary(figures.answers, 'keystroke to the answer in the Reader\'s frame'));
    console.log(summary(figures.sent, 'keystroke to its search leaving the Reader\'s frame'));
    console.log(summary(figures.trips, 'the search leaving the Reader\'s frame to its answer there'));
    console.log(summary(figures.toPage, '  of that, leaving the frame to the page handing the answer on'));
    console.log(summary(figures.toFrame, '  and the page handing it on to the answer in the frame'));
    console.log(summary(figures.toArrival, '    of that, to its message arriving in the frame'));
    console.log(summary(figures.handling, '    and the frame\'s handler and the work it set off'));
    console.log(summary(figures.paints, 'the answer in the Reader\'s frame to painted results'));
    console.log(`rows of the list in the document per painted answer: at most ${figures.rows}`);
    console.log(summary(figures.core, 'the same searches in the core (t_service_ms)'));
    console.log(`the slowest of them: ${figures.slowest.map((s) => `«${s.query}» ${s.ms.toFixed(1)} ms`).join(', ')}`);
    console.log(summary(figures.bridge, 'the same searches in the window\'s process, message to answer handed back'));
    console.log(summary(figures.mainLoop, 'of that, the answer waiting for the main loop'));
    console.log(`CPU per key: ${figures.cpu.own.toFixed(1)} ms in the window's process, ${figures.cpu.helpers.toFixed(1)} ms in the web engine's`);
  };

  // The web engine's CPU per second over `ms` while nothing on screen changes (the results of
  // the last keystroke shown): an engine that keeps drawing an unchanged page shows here.
  const stillCpu = async (ms = 5_000) => {
    const before = window.helperCpuMs();
    await pause(ms);
    return ((window.helperCpuMs() - before) * 1000) / ms;
  };

  // Starts the window and yields the time from the start to a search box a user sees.
  const open = async () => {
    const started = performance.now();
    window = await startReader(exe, scratch);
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
    writeFileSync(join(source, 'russian.dsl'), RUSSIAN_DSL);
    files = { dsl: join(source, 'words.dsl'), zip: join(source, 'words.dsl.files.zip'), russian: join(source, 'russian.dsl') };
    x = await XInput.open();
  });

  afterAll(async () => {
    expect(await endJourney(window, x, scratch)).toEqual([]);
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
    await dropAndImport([files.dsl, files.zip]);
    expect(await until(titles, (t) => t?.length === 1, 30_000)).toEqual(['Journey words']);
  }, 300_000);

  it('searches as one types, opens by click and by keyboard, follows a link and goes back', async () => {
    await go('home');
    // Imports stay on their page: Home shows none of them.
    expect(await window.inPanel(READER, `function () { return this.querySelector('.reader-imports') !== null; }`)).toBe(false);
    await clickInReader('input[type="search"]');
    await typed('cat', 'cat'); // a word
    await typed('catal', 'catalogue'); // a prefix
    // An English word form. The word forms load at their first use; the answers while they load
    // hold none, and the list fills in once they are there, with no further keystroke.
    const forms = await typed('kittens', 'kitten');
    expect(forms.find((row) => row.word === 'kitten')?.kind).toBe('форма слова');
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

  it('finds a phrase in the articles\' text', async () => {
    await clickInReader('input[type="search"]');
    // Both words stand in the article of "cat", neither is a headword of it.
    const shown = await typed('see kitten', 'cat');
    expect(shown.find((row) => row.word === 'cat')?.kind).toBe('в тексте');
    await x.key(KEYS.Enter);
    expect((await until(article, (a) => a?.title === 'cat', 15_000))?.text).toContain('see kitten');
  }, 120_000);

  it('finds a Russian word\'s article from an inflected form', async () => {
    await go('dictionaries');
    await dropAndImport([files.russian]);
    expect(await until(titles, (t) => t?.length === 2, 30_000)).toEqual(['Journey words', 'Русские слова']);
    await go('home');
    await clickInReader('input[type="search"]');
    // The plural's genitive: no headword begins so, the word form finds its lemma.
    const shown = await typed('кошек', 'кошка');
    expect(shown.find((row) => row.word === 'кошка')?.kind).toBe('форма слова');
    await x.key(KEYS.Enter);
    expect((await until(article, (a) => a?.title === 'кошка', 15_000))?.text).toContain('a cat');
  }, 300_000);

  it('opens the Converter with one click and shows its drop zone', async () => {
    await go('converter');
    const zone = await until(() => window.panelBox('.converter', '.converter-drop'), seen, 30_000);
    expect(seen(zone), JSON.stringify(zone)).toBe(true);
    // The dictionary dropped alone: the resource archive found beside it is named as the user
    // named it, not as the copy the core made of it.
    await x.drop(centre(zone!).x, centre(zone!).y, [files.dsl]);
    const named = () => window.inPanel('.converter', `function () { const f = this.querySelector('.converter-files'); return f ? f.textContent : null; }`);
    expect(await until(named, (n) => typeof n === 'string', 30_000)).toBe('words.dsl, words.dsl.files.zip');
    expect(seen(await window.panelBox('.converter', '.converter-files'))).toBe(true);
    // The drop zone's dashes march while the page is shown, and stand still once it is not: a
    // hidden page draws nothing.
    const running = () =>
      window.inPanel('.converter', `function () {
        return this.getAnimations().filter((a) => a.playState === 'running').map((a) => a.animationName ?? String(a.id));
      }`);
    expect(await until(running, (names) => Array.isArray(names) && names.includes('wm-dictionary-drop-dash'), 10_000)).toContain('wm-dictionary-drop-dash');
    await go('home');
    expect(await until(running, (names) => Array.isArray(names) && names.length === 0, 10_000)).toEqual([]);
    await go('converter');
    expect(await until(running, (names) => Array.isArray(names) && names.includes('wm-dictionary-drop-dash'), 10_000)).toContain('wm-dictionary-drop-dash');
    await go('home');
  }, 120_000);

  it('marks a favourite and renames a dictionary from its row with buttons one sees', async () => {
    await go('dictionaries');
    const row = await rowOf('Journey words');
    for (const label of ['В избранное', 'Изменить', 'Удалить']) {
      const button = await until(() => readerBox(`${row} button[aria-label="${label}"]`), seen, 15_000);
      expect(seen(button), label).toBe(true);
    }
    await clickInReader(`${row} button[aria-label="В избранное"]`);
    expect(seen(await until(async () => readerBox(`${await rowOf('Journey words')} button[aria-label="Убрать из избранного"]`), seen, 15_000))).toBe(true);
    await clickInReader(`${await rowOf('Journey words')} button[aria-label="Изменить"]`);
    await clickInReader('.reader-dictionary input.reader-input');
    await x.key('a'.codePointAt(0)!, [KEYS.Control]);
    await x.type('Renamed words', 10);
    await x.key(KEYS.Enter);
    expect(await until(titles, (t) => t?.includes('Renamed words') === true, 15_000)).toEqual(['Renamed words', 'Русские слова']);
    // The results and the article name the dictionary as the library now does.
    await go('home');
    await clickInReader('input[type="search"]');
    await typed('kitten', 'kitten');
    const meta = () => window.inPanel(READER, `function () { return Array.from(this.querySelectorAll('.reader-hit-meta'), (m) => m.textContent); }`);
    expect((await until(meta, (m) => m?.[0]?.startsWith('Renamed words') === true, 15_000))?.[0]).toMatch(/^Renamed words/);
    await x.key(KEYS.Enter);
    expect((await until(article, (a) => a?.title === 'kitten', 15_000))?.title).toBe('kitten');
    expect(seen(await readerBox('.reader-article-title .reader-article-dictionary'))).toBe(true);
    const header = () => window.inPanel(READER, `function () { return this.querySelector('.reader-article-title .reader-article-dictionary').textContent; }`);
    expect(await header()).toBe('Renamed words');
    // The word form searched before, which the next journey finds again in English.
    await clickInReader('input[type="search"]');
    await typed('кошек', 'кошка');
  }, 120_000);

  it('switches the language in the settings: the window and the open Reader follow at once', async () => {
    await go('home');
    await clickInPage('button[data-icon="settings"]');
    await clickInPage('button[data-action="main-settings"]');
    await clickInPage('button.wm-select-trigger[aria-label="Язык"]');
    await clickTextInPage('[role="option"]', 'English');
    await clickInPage('button[data-action="apply-settings"]');
    const english = () => window.inspector!.onPage(`function () {
      return { lang: this.documentElement.lang, heading: this.querySelector('.core-settings h1').textContent,
               home: this.querySelector('button[data-icon="home"]').getAttribute('aria-label') };
    }`).catch(() => null);
    expect(await until(english, (e) => e?.lang === 'en', 10_000)).toEqual({ lang: 'en', heading: 'Settings', home: 'Home' });
    // The Reader's frame switched while it was hidden, without a reload: it keeps its query.
    const reader = () => window.inPanel(READER, `function () {
      const box = this.querySelector('input[type="search"]');
      return { lang: this.documentElement.lang, placeholder: box.placeholder, query: box.value };
    }`);
    expect(await until(reader, (r) => r?.lang === 'en', 10_000)).toEqual({ lang: 'en', placeholder: 'Find a word', query: 'кошек' });
    await go('home');
    expect(seen(await readerBox('input[type="search"]'))).toBe(true);
    expect(await until(rows, (r) => r.some((row) => row.kind === 'word form'), 10_000)).toContainEqual({ word: 'кошка', kind: 'word form' });
  }, 120_000);

  it('after a restart the library, its names and the language are still there', async () => {
    await window.stop();
    expect(consoleErrors(window.log)).toEqual([]);
    const ms = await open();
    console.log(`window start to a seen search box, filled profile: ${ms.toFixed(0)} ms (load ${load()})`);
    expect(await window.inspector!.onPage(`function () { return this.documentElement.lang; }`)).toBe('en');
    expect(await window.inPanel(READER, `function () { return this.querySelector('input[type="search"]').placeholder; }`)).toBe('Find a word');
    await go('dictionaries');
    expect(await until(titles, (t) => t?.length === 2, 30_000)).toEqual(['Renamed words', 'Русские слова']);
    // Back to Russian, which the journeys below read.
    await clickInPage('button[data-icon="settings"]');
    await clickInPage('button[data-action="main-settings"]');
    await clickInPage('button.wm-select-trigger[aria-label="Language"]');
    await clickTextInPage('[role="option"]', 'Русский язык');
    await clickInPage('button[data-action="apply-settings"]');
    expect(await until(() => window.inPanel(READER, `function () { return this.documentElement.lang; }`), (lang) => lang === 'ru', 10_000)).toBe('ru');
    await go('home');
  }, 300_000);

  it('paints the results of each keystroke: figures', async () => {
    await clickInReader('input[type="search"]');
    expect(await window.inPanel(READER, KEYSTROKE_RECORDER)).toBe(true);
    expect(await window.inspector!.onPage(PAGE_RECORDER)).toBe(true);
    const words: string[] = [];
    for (let keys = 0; keys < 120; ) {
      for (const word of ['cat', 'catalogue', 'kitten', 'kittens', 'catt', 'кошек', 'дом']) {
        words.push(word);
        keys += Array.from(word).length;
      }
    }
    const figures = await typeAndTime(words);
    report(figures, 'keystroke to painted results in the window (5-headword library)');
    console.log(`the web engine with the last results standing still: ${(await stillCpu()).toFixed(0)} ms of CPU per second`);
  }, 600_000);

  it('removes a dictionary from its row: no article of it stays on screen', async () => {
    await clickInReader('input[type="search"]');
    await typed('cat', 'cat');
    await x.key(KEYS.Enter);
    await until(article, (a) => a?.title === 'cat', 15_000);
    await go('dictionaries');
    await clickInReader(`${await rowOf('Renamed words')} button[aria-label="Удалить"]`);
    await clickInReader('.reader-confirm .wm-button--attention');
    expect(await until(titles, (t) => t?.length === 1, 30_000)).toEqual(['Русские слова']);
    await go('home');
    expect(await until(article, (a) => a === null, 10_000)).toBeNull();
    // What stays is the other dictionary's hit for the same word, found in its text.
    expect(await until(hits, (h) => !h.includes('cat'), 10_000)).toEqual(['кошка']);
  }, 120_000);

  // Opt-in (WORDMERE_E2E_HEADWORDS): the imports alone take many minutes at a million headwords.
  it.runIf(largeHeadwords > 0)('paints each keystroke\'s results over a large library: figures', async () => {
    const loadAtStart = load();
    await go('dictionaries');
    const started = Date.now();
    const large: string[] = [];
    for (let first = 0; first < largeHeadwords; first += largeDictionary) {
      const title = `Large test ${large.length + 1}`;
      const dsl = join(scratch, 'source', `large-${large.length + 1}.dsl`);
      writeLargeDsl(dsl, title, first, Math.min(largeHeadwords, first + largeDictionary));
      large.push(title);
      await dropAndImport([dsl]);
      // Finished lines of imports that went well leave by themselves: the page keeps a short list.
      const lines = () => window.inPanel(READER, `function () { return this.querySelectorAll('.reader-job').length; }`);
      expect(await until(lines, (left) => left === 0, 60_000, 250)).toBe(0);
    }
    console.log(`imported ${largeHeadwords} headwords in ${large.length} dictionaries in ${((Date.now() - started) / 1000).toFixed(0)} s`);
    expect(await until(titles, (t) => t?.length === large.length + 1, 60_000)).toHaveLength(large.length + 1);
    await window.stop();
    const ms = await open();
    console.log(`window start to a seen search box, ${largeHeadwords} headwords: ${ms.toFixed(0)} ms (load ${load()})`);
    await clickInReader('input[type="search"]');
    expect(await window.inPanel(READER, KEYSTROKE_RECORDER)).toBe(true);
    expect(await window.inspector!.onPage(PAGE_RECORDER)).toBe(true);
    // Common words first (a few hundred thousand articles hold each), then words spread over the
    // library, a misspelling and a miss among them; the last is a headword, the first hit.
    const words = [...commonTyped, ...typedWords(largeHeadwords)];
    // Once untimed, so that neither timed round is the first after the start: the engine's
    // code and the index's pages are warm for both.
    await typeAndTime(words);
    const loadBefore = load();
    const figures = await typeAndTime(words);
    console.log(`load average (1/5/15 min): ${loadAtStart} at the start, ${loadBefore} before typing, ${load()} after`);
    report(figures, `keystroke to painted results in the window (${largeHeadwords}-headword library, the machine as it is)`);
    expect((await hits())[0]).toBe(words[words.length - 1]);
    // The same keys again with every core kept busy by other processes.
    const busy = hog();
    try {
      await pause(2_000);
      const loadHogged = load();
      const hogged = await typeAndTime(words);
      console.log(`load average (1/5/15 min) with ${busy.what}: ${loadHogged} before typing, ${load()} after`);
      report(hogged, `keystroke to painted results in the window (${largeHeadwords}-headword library, ${busy.what})`);
    } finally {
      busy.stop();
    }
    expect((await hits())[0]).toBe(words[words.length - 1]);
    // A short prefix fills the list past its height, so the list scrolls: an engine that keeps
    // drawing a scrollable area that does not move shows here.
    await x.key(KEYS.Escape);
    await x.key(KEYS.Escape);
    await x.type(typedWords(largeHeadwords)[0].slice(0, 4), 30);
    expect((await until(rows, (r) => r.length >= 10, 30_000)).length).toBeGreaterThanOrEqual(10);
    const scrollable = await window.inPanel(READER, `function () { const r = this.querySelector('.reader-results'); return r.scrollHeight > r.clientHeight; }`);
    expect(scrollable).toBe(true);
    // Measured once the list has settled (its scroll bar shows with new rows, then fades).
    await pause(2_000);
    console.log(`the web engine with a scrollable result list standing still: ${(await stillCpu()).toFixed(0)} ms of CPU per second`);
  }, 7_200_000);
});
