// The built Reader in the built page, in Debian's chromium: mounted by the page's own panel host
// in its sandboxed frame, against a fake core that answers the module API. What the unit tests
// cannot see: the registration and mount contract, the frame's policy, the shadow-rooted article
// with its image and sound from the resource origin, links and the leases of a real session.
import { existsSync, readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import type { Browser, BrowserContext, Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { contextOptions, launch, value } from '../../../../ui/tests/support/browser';
import { buildPage, FakeCore, moduleRef, ok, type BuiltPage } from '../../../../ui/tests/support/fake-core';

const dist = join(process.env.WORDMERE_PANEL_BUILD ?? '', 'dist');
const built = existsSync(join(dist, 'reader.js'));
const READER = moduleRef('xq.fenowl.reader', '1.0.0');
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

const entry = (id: string) => ({ dictionary_id: 'words', dictionary_version: 'v1', entry_id: id });
const WORDS = ['cat', 'catalogue', 'kitten'];

function article(id: string, lease: string, origin: string) {
  const html =
    id === 'cat'
      ? `<p>кошка</p><p><img src="${origin}/${lease}/pic" alt=""> <a class="dsl-sound" href="#" data-resource-id="snd">▶</a></p><p>see <a href="#" data-link-id="k1">kitten</a></p>`
      : `<p>котёнок</p>`;
  return {
    api_version: 1,
    entry: entry(id),
    lease_id: lease,
    headword: id,
    dictionary_title: 'Words',
    html,
    stylesheet: 'p { margin: 0 0 4px; }',
    links: id === 'cat' ? [{ link_id: 'k1', kind: 'entry', target: 'kitten' }] : [],
    resources:
      id === 'cat'
        ? [
            { resource_id: 'pic', key: 'picture.png', mime: 'image/png', bytes: PNG.length, uri: `${origin}/${lease}/pic` },
            { resource_id: 'snd', key: 'meow.wav', mime: 'audio/wav', bytes: 44, uri: `${origin}/${lease}/snd` },
          ]
        : [],
    diagnostics: [],
  };
}

async function readerFrame(page: Page): Promise<Frame> {
  for (let i = 0; i < 400; i++) {
    for (const frame of page.frames()) {
      if (frame === page.mainFrame()) continue;
      if (await frame.evaluate(() => document.querySelector('.reader input[type="search"]') !== null).catch(() => false)) return frame;
    }
    await new Promise((done) => setTimeout(done, 25));
  }
  throw new Error('the Reader did not show its search box');
}

describe.skipIf(!built)('the built Reader in the page', () => {
  let browser: Browser;
  let pageBuild: BuiltPage;
  // The resource origin: a loopback server that answers the picture and notes every request.
  let resources: Server;
  let RESOURCES = '';
  const media: string[] = [];

  beforeAll(async () => {
    pageBuild = await buildPage();
    browser = await launch();
    resources = createServer((request, response) => {
      media.push(RESOURCES + request.url);
      if (request.url?.endsWith('/pic')) response.writeHead(200, { 'content-type': 'image/png', 'content-length': PNG.length }).end(PNG);
      else response.writeHead(404, { 'content-length': 0 }).end();
    });
    await new Promise<void>((done) => resources.listen(0, '127.0.0.1', done));
    RESOURCES = `http://127.0.0.1:${(resources.address() as { port: number }).port}`;
  });
  afterAll(async () => {
    await browser?.close();
    pageBuild?.remove();
    await new Promise((done) => resources?.close(done));
  });

  it('searches as one types, opens, plays, follows, goes back and lets its leases go', async () => {
    const core = new FakeCore(pageBuild);
    core.resourceOrigin = RESOURCES;
    core.addPanel({
      ref: READER,
      javascript: readFileSync(join(dist, 'reader.js'), 'utf8'),
      css: readFileSync(join(dist, 'reader.css'), 'utf8'),
      permissions: ['library.read', 'library.write', 'article.read', 'jobs.read', 'jobs.import', 'source.select'],
    });
    core.on('module_reader', () => ok(READER));
    const searches: { request_id: string; query: string }[] = [];
    const cancelled: string[] = [];
    const released: string[] = [];
    let leases = 0;
    const answer = (data: unknown) => value({ api_version: 1, data, t_service_ms: 1 });
    core.on('module_call', async (data) => {
      const call = data as { method: string; args: { request: Record<string, unknown> & { data?: unknown } } };
      const request = call.args.request;
      switch (call.method) {
        case 'list_dictionaries':
          return answer({ items: [{ dictionary_id: 'words', dictionary_version: 'v1', title: 'Words', status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false }], next_cursor: null, groups: [], catalog_revision: 1 });
        case 'list_groups':
          return answer({ items: [], next_cursor: null });
        case 'dictionary_details':
          return answer({ entries: 3, description: '', diagnostics: null });
        case 'search_entries': {
          const query = String(request.query);
          searches.push({ request_id: String(request.request_id), query });
          // Early keystrokes answer late, so the later ones overtake them.
          if (query.length < 3) await new Promise((done) => setTimeout(done, 400));
          const hits = WORDS.filter((w) => w.startsWith(query)).map((w) => ({ entry: entry(w), headword: w, dictionary_title: 'Words', match_kind: w === query ? 'exact' : 'prefix', snippet: '' }));
          return answer({ api_version: 1, request_id: request.request_id, hits, next_cursor: null, catalog_revision: 1, index_generation: 'g', index_revision: 1, readiness: { selected: 1, headwords_ready: 1, fulltext_ready: 1 } });
        }
        case 'cancel_search':
          cancelled.push(String(request.data));
          return answer(null);
        case 'open_entry':
          return answer(article((request.data as { entry_id: string }).entry_id, `L${++leases}`, RESOURCES));
        case 'resolve_link':
          return answer({ status: 'resolved', entry: entry('kitten') });
        case 'release_article':
          released.push(String(request.data));
          return answer(null);
        default:
          return answer(null);
      }
    });

    const context: BrowserContext = await browser.newContext(contextOptions);
    const page = await core.open(context);
    const frame = await readerFrame(page);
    await expect.poll(() => core.sent('module_ready').length).toBe(1);
    expect((core.sent('module_ready')[0].data as { state: unknown }).state).toMatchObject({ state_version: 1, query: '' });

    const box = frame.locator('.reader input[type="search"]');
    await box.pressSequentially('cat', { delay: 20 });
    await expect.poll(() => frame.locator('.reader-hit-word').allTextContents()).toEqual(['cat', 'catalogue']);
    expect(searches.map((s) => s.query)).toEqual(['c', 'ca', 'cat']);
    expect(new Set(searches.map((s) => s.request_id)).size).toBe(3);
    // The two slow ones were still running when overtaken.
    await expect.poll(() => cancelled).toEqual([searches[0].request_id, searches[1].request_id]);
    // Their late answers change nothing.
    await new Promise((done) => setTimeout(done, 500));
    expect(await frame.locator('.reader-hit-word').allTextContents()).toEqual(['cat', 'catalogue']);

    await box.press('ArrowDown');
    await box.press('ArrowUp');
    await box.press('Enter');
    const body = frame.locator('.reader-article-body');
    await expect.poll(() => body.locator('.article').textContent()).toContain('кошка');
    await expect.poll(() => body.locator('img').evaluate((img) => (img as HTMLImageElement).naturalWidth)).toBe(1);
    // The dictionary's sheet stays in the article's shadow root.
    expect(await frame.evaluate(() => Array.from(document.querySelectorAll('style')).some((s) => s.textContent?.includes('margin: 0 0 4px')))).toBe(false);
    await body.locator('a[data-resource-id]').click();
    await expect.poll(() => media.some((u) => u.endsWith('/L1/snd'))).toBe(true);

    await body.locator('a[data-link-id]').click();
    await expect.poll(() => frame.locator('.reader-article-title strong').textContent()).toBe('kitten');
    await expect.poll(() => released).toEqual(['L1']);
    await frame.click('button[aria-label="Назад"]');
    await expect.poll(() => frame.locator('.reader-article-title strong').textContent()).toBe('cat');
    await expect.poll(() => released).toEqual(['L1', 'L2']);
    await box.press('Escape');
    await expect.poll(() => released).toEqual(['L1', 'L2', 'L3']);

    // The rail follows the page's own buttons; Dictionaries lists with sizes.
    await page.click('button[data-icon="dictionaries"]');
    await expect.poll(() => frame.locator('.reader-dictionary-title').allTextContents()).toEqual(['Words']);
    await expect.poll(() => frame.locator('.reader-dictionary-size').textContent()).toContain('3');
    await context.close();
  });

  it('imports files dropped on the window and follows the job to its end', async () => {
    const core = new FakeCore(pageBuild);
    core.addPanel({
      ref: READER,
      javascript: readFileSync(join(dist, 'reader.js'), 'utf8'),
      css: readFileSync(join(dist, 'reader.css'), 'utf8'),
      permissions: ['library.read', 'library.write', 'article.read', 'jobs.read', 'jobs.import', 'source.select'],
    });
    core.on('module_reader', () => ok(READER));
    const answer = (data: unknown) => value({ api_version: 1, data, t_service_ms: 0 });
    let installed = false;
    const prepared: unknown[] = [];
    const imports: unknown[] = [];
    const pendingEvents: unknown[] = [];
    core.on('module_call', (data) => {
      const call = data as { method: string; args: { request: Record<string, unknown> & { data?: unknown } } };
      switch (call.method) {
        case 'list_dictionaries':
          return answer({ items: installed ? [{ dictionary_id: 'words', dictionary_version: 'v1', title: 'Words', status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false }] : [], next_cursor: null, groups: [], catalog_revision: installed ? 2 : 1 });
        case 'list_groups':
          return answer({ items: [], next_cursor: null });
        case 'dictionary_details':
          return answer({ entries: 3, description: '', diagnostics: null });
        case 'prepare_import_source':
          prepared.push(call.args.request.data);
          return answer({ selection_id: 'sel-1', file_names: ['words.dsl'], module_id: 'xq.fenowl.import.dsl', format: 'dsl', display_path: '/data/words.dsl' });
        case 'start_import':
          imports.push(call.args.request);
          pendingEvents.push(
            { api_version: 1, job_id: 'job-1', sequence: 2, stage: 'building_package', completed: 1, total: 3, unit: 'entries' },
          );
          return answer('job-1');
        default:
          return answer(null);
      }
    });
    core.on('module_events', () => {
      const events = pendingEvents.splice(0);
      return ok(events);
    });

    const context: BrowserContext = await browser.newContext(contextOptions);
    const page = await core.open(context);
    const frame = await readerFrame(page);
    await expect.poll(() => page.isEnabled('button[data-icon="dictionaries"]')).toBe(true);
    await page.click('button[data-icon="dictionaries"]');
    await frame.waitForSelector('.reader-dictionaries');
    await expect.poll(() => frame.locator('.reader-dictionaries .reader-muted').allTextContents()).toContain('Словарей пока нет');
    await core.shell.dispatch(page, 'window:drag-drop', { type: 'enter', paths: ['/data/words.dsl'], position: { x: 400, y: 300 } });
    await expect.poll(() => frame.locator('.reader-drop--active').count()).toBe(1);
    await core.shell.dispatch(page, 'window:drag-drop', { type: 'drop', paths: ['/data/words.dsl'], position: { x: 400, y: 300 } });
    await expect.poll(() => prepared).toEqual([{ kind: 'dropped', paths: ['/data/words.dsl'], archive_encoding: 'auto' }]);
    await expect.poll(() => imports).toEqual([{ api_version: 1, source_selection_id: 'sel-1', target_dictionary_id: null, encoding: 'auto' }]);
    // A third of the package built: the bar has moved, within the stretch of that stage.
    await expect.poll(async () => Number(await frame.locator('.reader-job progress').getAttribute('value'))).toBeGreaterThan(50);
    expect(Number(await frame.locator('.reader-job progress').getAttribute('value'))).toBeLessThan(550);
    installed = true;
    pendingEvents.push({ api_version: 1, job_id: 'job-1', sequence: 9, stage: 'ready', completed: 3, total: 3, unit: 'entries' });
    await expect.poll(() => frame.locator('.reader-job').getAttribute('data-stage')).toBe('ready');
    await expect.poll(() => frame.locator('.reader-dictionary-title').allTextContents()).toEqual(['Words']);
    await context.close();
  });

  it('passes the probe of a read-only session: ready, then closed, without writing', async () => {
    const core = new FakeCore(pageBuild);
    const panel = {
      ref: READER,
      javascript: readFileSync(join(dist, 'reader.js'), 'utf8'),
      css: readFileSync(join(dist, 'reader.css'), 'utf8'),
      permissions: ['library.read', 'library.write', 'article.read', 'jobs.read', 'jobs.import', 'source.select'],
    };
    core.addPanel(panel);
    let offered = false;
    core.on('module_probe_requests', () => {
      if (offered) return ok([]);
      offered = true;
      return ok([core.grant(panel, true, null)]);
    });
    const methods: string[] = [];
    core.on('module_call', (data) => {
      const call = data as { method: string };
      methods.push(call.method);
      if (call.method === 'list_dictionaries') return value({ api_version: 1, data: { items: [], next_cursor: null, groups: [], catalog_revision: 1 }, t_service_ms: 0 });
      if (call.method === 'list_groups') return value({ api_version: 1, data: { items: [], next_cursor: null }, t_service_ms: 0 });
      return value({ api_version: 1, data: null, t_service_ms: 0 });
    });
    const context: BrowserContext = await browser.newContext(contextOptions);
    await core.open(context);
    await expect.poll(() => core.sent('module_close').length, { timeout: 15_000 }).toBe(1);
    expect(core.sent('module_ready')).toHaveLength(1);
    expect(methods.every((m) => m === 'list_dictionaries' || m === 'list_groups')).toBe(true);
    await context.close();
  });
});
