// The Reader against the real core in the loopback host: a fresh profile installs the starter
// modules, a small DSL dictionary is dropped on the window and imported by the starter importer,
// searched as one types, opened with its image and sound, an entry link followed and Back
// pressed, and the dictionary removed again. With WORDMERE_E2E_HEADWORDS=<n> a second case
// imports a generated library of n headwords and prints the keystroke-to-paint figure over it.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { LoopbackHost, panelFrame } from '../../../../ui/tests/support/loopback-host';
import { largeDictionary, largeHeadwords, summary, typedQueries, writeLargeDsl } from './support/large-library';
import { RECORDED, type RecordedJob } from './support/jobs';
import { PNG, silentWav } from './support/media';

const hostPath = process.env.WORDMERE_E2E_HOST ?? '';
const starterDir = process.env.WORDMERE_STARTER_DIR ?? '';

const DSL =
  '\uFEFF#NAME "Reader test"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n' +
  'cat\n\t[m1][trn]кошка[/trn][/m]\n\t[m1][s]picture.png[/s] [s]meow.wav[/s][/m]\n\t[m1]see [ref]kitten[/ref][/m]\n' +
  'kitten\n\t[m1][trn]котёнок[/trn][/m]\n' +
  'catalogue\n\t[m1][trn]каталог[/trn][/m]\n';

// Keystroke to painted answer, in the browser's own clock: the query set as a keystroke sets it,
// until the list is no longer busy with it (seen the moment the attribute changes) and the next
// frame is drawn.
async function keystrokeTimings(frame: Frame, queries: string[]): Promise<number[]> {
  return frame.evaluate(async (queries: string[]) => {
    const input = document.querySelector('.reader input[type="search"]') as HTMLInputElement;
    const column = document.querySelector('.reader-list-column') as HTMLElement;
    const idle = () =>
      new Promise<void>((done) => {
        if (column.getAttribute('aria-busy') !== 'true') return done();
        const watch = new MutationObserver(() => {
          if (column.getAttribute('aria-busy') === 'true') return;
          watch.disconnect();
          done();
        });
        watch.observe(column, { attributes: true, attributeFilter: ['aria-busy'] });
      });
    const out: number[] = [];
    for (const q of queries) {
      const started = performance.now();
      input.value = q;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await idle();
      await new Promise((done) => requestAnimationFrame(() => done(null)));
      out.push(performance.now() - started);
    }
    return out;
  }, queries);
}

// The machine's load, printed beside the figures: a loaded machine slows every step.
const load = () => loadavg().map((n) => n.toFixed(1)).join(' / ');

const readerFrame = (page: Page) => panelFrame(page, '.reader input[type="search"]');

describe('the Reader against the real core', () => {
  let host: LoopbackHost;
  let fixture: { dsl: string; zip: string };

  beforeAll(async () => {
    host = await LoopbackHost.start({
      hostPath,
      starters: { dir: starterDir, names: ['reader.wmmod', 'dsl.wmmod', 'mdx.wmmod'] },
      prefix: 'wordmere-reader-e2e-',
    });
    const source = join(host.scratch, 'source');
    mkdirSync(source);
    writeFileSync(join(source, 'words.dsl'), DSL);
    writeFileSync(join(source, 'picture.png'), PNG);
    writeFileSync(join(source, 'meow.wav'), silentWav());
    execFileSync('zip', ['-q', '-j', join(source, 'words.dsl.files.zip'), join(source, 'picture.png'), join(source, 'meow.wav')]);
    fixture = { dsl: join(source, 'words.dsl'), zip: join(source, 'words.dsl.files.zip') };
  });

  afterAll(async () => {
    await host?.stop();
  });

  it('imports, searches, reads, follows a link, goes back and removes', async () => {
    const { context, shell, page } = await host.open();
    // What the page loads from the resource server (any loopback origin but the page's own).
    const resources: { url: string; status: number; type: string }[] = [];
    page.on('response', (response) => {
      if (response.url().startsWith('http://127.0.0.1:') && !response.url().startsWith(host.url)) {
        resources.push({ url: response.url(), status: response.status(), type: response.headers()['content-type'] ?? '' });
      }
    });
    const frame = await readerFrame(page);

    // Import: the files dropped on the Dictionaries page.
    await expect.poll(() => page.isEnabled('button[data-icon="dictionaries"]'), { timeout: 60_000 }).toBe(true);
    await page.click('button[data-icon="dictionaries"]');
    await frame.waitForSelector('.reader-dictionaries');
    // Followed by the recorder: a line that went well leaves by itself once finished.
    const stage = () => frame.evaluate(`(${RECORDED}).call(document)`).then((jobs) => (jobs as RecordedJob[]).at(-1)?.stages.at(-1) ?? null);
    expect(await stage()).toBeNull();
    await host.drop(page, shell, [fixture.dsl, fixture.zip]);
    await expect.poll(stage, { timeout: 120_000, interval: 200 }).toBe('ready');
    await expect.poll(() => frame.locator('.reader-dictionary-title').allTextContents()).toEqual(['Reader test']);

    // Search as one types: every keystroke answers, the last one wins.
    await page.click('button[data-icon="home"]');
    const box = frame.locator('.reader input[type="search"]');
    await box.pressSequentially('cat', { delay: 40 });
    const words = () => frame.locator('.reader-hit-word').allTextContents();
    await expect.poll(words, { timeout: 30_000 }).toContain('cat');
    expect((await words())[0]).toBe('cat');
    await box.press('Enter');
    const body = frame.locator('.reader-article-body');
    await expect.poll(() => body.locator('.article').textContent(), { timeout: 30_000 }).toContain('кошка');
    expect(await frame.locator('.reader-article-title strong').textContent()).toBe('cat');

    // The image comes from the resource server; the sound plays from it on a press.
    await expect
      .poll(() => body.locator('img').evaluate((img) => (img as HTMLImageElement).naturalWidth), { timeout: 10_000 })
      .toBe(1);
    const sound = body.locator('a[data-resource-id]');
    expect(await sound.getAttribute('role')).toBe('button');
    await sound.click();
    await expect.poll(() => resources.some((r) => r.status < 300 && /audio\/(x-)?wav/.test(r.type)), { timeout: 10_000 }).toBe(true);
    expect(resources.some((r) => r.status === 200 && r.type === 'image/png')).toBe(true);

    // An entry link opens inside the panel; Back returns.
    await body.locator('a[data-link-id]').click();
    await expect.poll(() => frame.locator('.reader-article-title strong').textContent(), { timeout: 10_000 }).toBe('kitten');
    await frame.click('button[aria-label="Назад"]');
    await expect.poll(() => frame.locator('.reader-article-title strong').textContent(), { timeout: 10_000 }).toBe('cat');

    // Escape closes the article (its lease goes), then clears the query.
    await box.press('Escape');
    await expect.poll(() => frame.locator('.reader-article-title').count()).toBe(0);
    await box.press('Escape');
    expect(await box.inputValue()).toBe('');

    const timings = await keystrokeTimings(frame, ['c', 'ca', 'cat', 'cata', 'catal', 'catalo', 'catalog', 'catalogu', 'catalogue', 'k', 'ki', 'kit', 'kitt', 'kitte', 'kitten', 'c', 'ca', 'cat', 'ca', 'c']);
    console.log(summary(timings, 'reader keystroke to painted results (3-headword library)'));
    expect(await frame.locator('.reader-hit-word').allTextContents()).toContain('catalogue');

    // Remove the dictionary again.
    await page.click('button[data-icon="dictionaries"]');
    await frame.click('.reader-dictionary button[aria-label="Удалить"]');
    await frame.click('.reader-confirm .wm-button--attention');
    await expect.poll(() => frame.locator('.reader-dictionary').count(), { timeout: 30_000 }).toBe(0);
    await context.close();
  }, 300_000);

  // Opt-in: the import alone takes minutes at a million headwords.
  it.runIf(largeHeadwords > 0)(
    'paints a keystroke\'s results on a large library',
    async () => {
      const loadAtStart = load();
      // Where the time goes: each search's round trip to the core, and the core's own figure.
      const searches: { roundTrip: number; service: number }[] = [];
      const timed = async (cmd: string, args: unknown, origin: string) => {
        const started = performance.now();
        const answer = await host.forward(cmd, args, origin);
        if (cmd === 'module_call' && JSON.stringify(args).includes('"method":"search_entries"')) {
          const service = /"t_service_ms":\s*([0-9.]+)/.exec(answer);
          searches.push({ roundTrip: performance.now() - started, service: service ? Number(service[1]) : NaN });
        }
        return answer;
      };
      const { context, shell, page } = await host.open(timed);
      const frame = await readerFrame(page);
      await expect.poll(() => page.isEnabled('button[data-icon="dictionaries"]'), { timeout: 60_000 }).toBe(true);
      await page.click('button[data-icon="dictionaries"]');
      await frame.waitForSelector('.reader-dictionaries');
      // One dictionary after another: each dropped, imported and its finished job hidden.
      const started = Date.now();
      const titles: string[] = [];
      for (let first = 0; first < largeHeadwords; first += largeDictionary) {
        const title = `Large test ${titles.length + 1}`;
        const dsl = join(host.scratch, 'source', `large-${titles.length + 1}.dsl`);
        writeLargeDsl(dsl, title, first, Math.min(largeHeadwords, first + largeDictionary));
        titles.push(title);
        await host.drop(page, shell, [dsl]);
        // Until the job ends or the panel shows a problem; either way the panel's words are kept.
        const outcome = () =>
          frame.evaluate(() => {
            const stage = document.querySelector('.reader-job')?.getAttribute('data-stage') ?? null;
            const problem = document.querySelector('.reader-dictionaries .reader-problem')?.textContent ?? null;
            return { stage, problem, text: (document.querySelector('.reader-dictionaries') as HTMLElement).innerText };
          });
        let ended = await outcome();
        for (const deadline = Date.now() + 1_800_000; Date.now() < deadline; ended = await outcome()) {
          if (ended.problem !== null || ['ready', 'cancelled', 'failed', 'interrupted'].includes(ended.stage ?? '')) break;
          await new Promise((done) => setTimeout(done, 500));
        }
        expect(ended.stage, ended.text).toBe('ready');
        // The finished line leaves by itself.
        await expect.poll(() => frame.locator('.reader-job').count(), { timeout: 60_000 }).toBe(0);
      }
      console.log(`imported ${largeHeadwords} headwords in ${titles.length} dictionaries in ${((Date.now() - started) / 1000).toFixed(0)} s`);
      await expect.poll(async () => (await frame.locator('.reader-dictionary-title').allTextContents()).sort()).toEqual([...titles].sort());

      const queries = typedQueries(largeHeadwords);
      await page.click('button[data-icon="home"]');
      await frame.waitForSelector('.reader input[type="search"]');
      searches.length = 0;
      const loadBefore = load();
      const timings = await keystrokeTimings(frame, queries);
      console.log(`load average (1/5/15 min): ${loadAtStart} at the start, ${loadBefore} before typing, ${load()} after`);
      console.log(summary(timings, `reader keystroke to painted results (${largeHeadwords}-headword library)`));
      const slowest = timings.map((ms, i) => ({ ms, query: queries[i], i })).sort((a, b) => b.ms - a.ms).slice(0, 3);
      console.log(`slowest keystrokes: ${slowest.map((k) => `#${k.i} "${k.query}" ${k.ms.toFixed(1)} ms`).join(', ')}`);
      console.log(summary(searches.map((s) => s.roundTrip), 'search round trip to the core'));
      console.log(summary(searches.map((s) => s.service), 'search time in the core (t_service_ms)'));
      // The last word is in the library: its own headword heads the list.
      expect((await frame.locator('.reader-hit-word').allTextContents())[0]).toBe(queries[queries.length - 1]);
      await context.close();
    },
    3_600_000,
  );
});
