// Module panels in their sandboxed frames, the frame's start and the Reader, against the fake
// core, with fixture panels.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { contextOptions, launch } from '../support/browser';
import { isWebKit } from '../support/webkit';
import { appError, buildPage, FakeCore, moduleRef, ok, panelFrame, panelScript, type BuiltPage } from '../support/fake-core';

let built: BuiltPage;
let browser: Browser;
beforeAll(async () => {
  built = await buildPage();
  browser = await launch();
});
afterAll(async () => {
  await browser?.close();
  built?.remove();
});

const READER = moduleRef('xq.fenowl.reader', '1.0.0');
const withReader = (core: FakeCore, options: Parameters<typeof panelScript>[1] = {}) => {
  core.addPanel({ ref: READER, javascript: panelScript(READER, options), css: '.x{color:red}', permissions: ['library.read', 'jobs.read', 'article.read'] });
  core.on('module_reader', () => ok(READER));
};

describe('module panels', () => {
  let context: BrowserContext;
  let core: FakeCore;
  beforeEach(async () => {
    context = await browser.newContext(contextOptions);
    core = new FakeCore(built);
  });
  afterEach(async () => {
    await context.close();
  });

  it('opens the module settings at a first start without a Reader, then confirms health and asks for the Converter', async () => {
    const page = await core.open(context);
    await core.until('module_converter');
    expect(core.sent('module_converter')).toHaveLength(1);
    const order = core.commands().filter((c) => ['module_reader', 'confirm_core_health', 'module_converter'].includes(c));
    expect(order).toEqual(['module_reader', 'confirm_core_health', 'module_converter']);
    expect(await page.isVisible('.core-settings')).toBe(true);
    expect(await page.getAttribute('.core-rail-indicator', 'class')).toContain('core-rail-indicator--hidden');
    // Home with no Reader asks again and comes back to the module settings.
    await page.click('button[data-icon="home"]');
    await core.until('module_reader', 2);
    expect(core.sent('module_reader')).toHaveLength(2);
    expect(await page.isVisible('.core-settings')).toBe(true);
    expect(await page.isDisabled('button[data-icon="dictionaries"]')).toBe(true);
  });

  it('mounts the Reader in a sandboxed frame whose calls reach the host only through its own session', async () => {
    withReader(core);
    const page = await core.open(context);
    const frame = await panelFrame(page, READER.id);
    await core.until('module_ready');
    expect(core.sent('module_ready')).toHaveLength(1);
    expect(core.sent('module_ready')[0].data).toMatchObject({ module_id: READER.id, version: READER.version, state: { ready: READER.id } });
    const session = (core.sent('module_ready')[0].data as { session: string }).session;
    expect(await page.getAttribute('iframe.module-frame', 'sandbox')).toBe('allow-scripts');

    const seen = await frame.evaluate(async () => {
      const w = window as unknown as {
        __panel: { ctx: { client: { call(m: string, d?: unknown): Promise<unknown>; info(): Promise<unknown>; context: Promise<{ session: string }> }; element: Element } };
        webkit?: { messageHandlers: { wordmere: { postMessage(m: unknown): Promise<string> } } };
      };
      const client = w.__panel.ctx.client;
      const code = (p: Promise<unknown>) => p.then(() => 'resolved', (e: { code?: string; message?: string }) => e.code ?? e.message);
      let parentShell = 'reachable';
      try {
        void (parent as unknown as { __wordmereShell: unknown }).__wordmereShell;
      } catch {
        parentShell = 'blocked';
      }
      let topDocument = 'reachable';
      try {
        void top!.document;
      } catch {
        topDocument = 'blocked';
      }
      const post = w.webkit?.messageHandlers.wordmere.postMessage;
      localStorage.setItem('reader.history', 'a');
      localStorage.setItem('wordmere.theme', 'dark');
      return {
        origin: self.origin,
        parentShell,
        topDocument,
        hello: post ? JSON.parse(await post('{"hello":true}')).ok : 'none',
        direct: post ? JSON.parse(await post(JSON.stringify({ token: '', cmd: 'restart_core', args: {} }))).ok : 'none',
        restart: await code(client.call('restart_core')),
        write: await code(client.call('save_group', { group_id: 'g' })),
        info: await client.info(),
        session: (await client.context).session,
        theme: localStorage.getItem('wordmere.theme'),
        history: localStorage.getItem('reader.history'),
        cls: w.__panel.ctx.element.className,
        style: document.querySelector('style[data-wordmere-module]')?.getAttribute('data-wordmere-module'),
      };
    });
    expect(seen).toMatchObject({
      origin: 'null',
      parentShell: 'blocked',
      topDocument: 'blocked',
      // The window hands every frame the shell's channel, which refuses a panel; WebKit's test
      // browser has no channel at all.
      hello: isWebKit ? 'none' : false,
      direct: isWebKit ? 'none' : false,
      restart: 'module_permission_denied',
      write: 'module_permission_denied',
      info: { echo: 'host_info', data: null },
      session,
      theme: null,
      history: 'a',
      cls: 'module-panel',
      style: READER.id,
    });
    // The only module_call the host saw carries the panel's own session and the page's call id.
    const calls = core.sent('module_call');
    expect(calls.map((c) => c.data)).toEqual([{ session, call_id: '1', method: 'host_info', args: { request: { api_version: 1, data: null } } }]);
    expect(core.sent('restart_core')).toHaveLength(0);
    // Panel writes reach the page's storage, but not the page's own keys.
    expect(await page.evaluate(() => [localStorage.getItem('reader.history'), localStorage.getItem('wordmere.theme')])).toEqual(['a', null]);
    expect(core.sent('confirm_core_health')).toHaveLength(1);
  });

  it('hands an import setting ticked after the panel started to the panel', async () => {
    withReader(core);
    const page = await core.open(context);
    const frame = await panelFrame(page, READER.id);
    const setting = () => frame.evaluate(() => localStorage.getItem('wordmere.import-resource-folder'));
    expect(await setting()).toBeNull();
    await page.click('button[data-icon="settings"]');
    await page.click('.wm-check-label:has-text("Запрашивать папку ресурсов при выборе словаря")');
    expect(await page.evaluate(() => localStorage.getItem('wordmere.import-resource-folder'))).toBe('true');
    // The frame keeps a copy of the page's storage: the new value reaches it without a restart.
    await expect.poll(setting).toBe('true');
  });

  it('lets a panel open another panel, which gets no more rights than its opener', async () => {
    const CONVERTER = moduleRef('xq.fenowl.converter', '3.0.0');
    core.addPanel({ ref: CONVERTER, javascript: panelScript(CONVERTER, { state: { tab: 2 } }), permissions: ['library.read', 'library.write', 'export.run'] });
    const opener = `(() => {
      window.__panel = { id: 'opener', log: [] };
      window.__WORDMERE_REGISTER_UI_MODULE__({ sdkMajor: 1, moduleId: ${JSON.stringify(READER.id)}, version: ${JSON.stringify(READER.version)},
        async mount(ctx) {
          ctx.client.ready(${JSON.stringify(READER.id)}, ${JSON.stringify(READER.version)}, null);
          const host = document.createElement('div');
          ctx.element.append(host);
          const child = await window.__WORDMERE_MODULE_RUNTIME__.open(host, ${JSON.stringify(CONVERTER)}, { tab: 1 });
          window.__panel.child = { grant: child.grant, state: await child.state(), offers: Object.keys(child).sort() };
          window.__panel.dispose = () => child.dispose();
          return { unmount() {} };
        } });
    })();`;
    core.addPanel({ ref: READER, javascript: opener, permissions: ['library.read', 'jobs.read', 'article.read'] });
    core.on('module_reader', () => ok(READER));
    const page = await core.open(context);
    const outer = await panelFrame(page, 'opener');
    const inner = await panelFrame(page, CONVERTER.id);
    await expect.poll(() => outer.evaluate(() => (window as unknown as { __panel: { child?: unknown } }).__panel.child)).toBeTruthy();
    const child = await outer.evaluate(() => (window as unknown as { __panel: { child: { grant: { permissions: string[]; moduleRef: unknown }; state: unknown; offers: string[] } } }).__panel.child);
    expect(child.grant.permissions).toEqual(['library.read']);
    expect(child.state).toEqual({ tab: 2 });
    expect(child.offers).toEqual(expect.arrayContaining(['dispose', 'element', 'grant', 'navigate', 'state']));
    expect(core.sent('module_open_ui').at(-1)!.data).toEqual({ module_ref: CONVERTER, read_only: false, state: { tab: 1 } });
    const seen = await inner.evaluate(async () => {
      const client = (window as unknown as { __panel: { ctx: { client: { call(m: string, d?: unknown): Promise<unknown>; info(): Promise<unknown> } } } }).__panel.ctx.client;
      const code = (p: Promise<unknown>) => p.then(() => 'resolved', (e: { code?: string }) => e.code);
      return { write: await code(client.call('save_group', { group_id: 'g' })), info: await client.info(), initial: (window as unknown as { __panel: { initial: unknown } }).__panel.initial };
    });
    expect(seen).toEqual({ write: 'module_permission_denied', info: { echo: 'host_info', data: null }, initial: { tab: 1 } });
    await outer.evaluate(() => (window as unknown as { __panel: { dispose(): Promise<void> } }).__panel.dispose());
    const childSession = (core.sent('module_ready').find((c) => (c.data as { module_id: string }).module_id === CONVERTER.id)!.data as { session: string }).session;
    await expect.poll(() => core.sent('module_close').map((c) => c.data)).toContain(childSession);
  });

  it('follows the rail into the panel and draws its shortcuts in the page', async () => {
    withReader(core);
    const page = await core.open(context);
    const frame = await panelFrame(page, READER.id);
    await expect.poll(() => page.isEnabled('button[data-icon="dictionaries"]')).toBe(true);
    await page.click('button[data-icon="dictionaries"]');
    await page.click('button[data-icon="dictionaries"]');
    await page.click('button[data-icon="groups"]');
    const log = () => frame.evaluate(() => (window as unknown as { __panel: { log: unknown[] } }).__panel.log);
    await expect.poll(async () => (await log()).filter((e) => Array.isArray(e) && e[0] === 'navigate')).toEqual([
      ['navigate', 'home'],
      ['navigate', 'dictionaries'],
      ['navigate', 'dictionaries'],
      ['navigate', 'groups'],
    ]);
    const shortcut = page.locator('.core-shortcuts button');
    await expect.poll(() => shortcut.getAttribute('aria-label')).toBe(`Поиск ${READER.id}`);
    expect(await shortcut.getAttribute('onclick')).toBeNull();
    await shortcut.click();
    await expect.poll(async () => (await log()).includes('shortcut')).toBe(true);
  });

  it.each([
    ['slides between pages', 'no-preference', ['forward', 'backward']],
    ['does not slide under reduced motion', 'reduce', []],
  ] as const)('%s', async (_name, reducedMotion, slides) => {
    await context.close();
    context = await browser.newContext({ ...contextOptions, reducedMotion });
    withReader(core);
    const page = await core.open(context);
    await panelFrame(page, READER.id);
    await expect.poll(() => page.isEnabled('button[data-icon="groups"]')).toBe(true);
    await page.evaluate(() => {
      const seen: string[] = [];
      (window as unknown as { slides: string[] }).slides = seen;
      const workspace = document.querySelector('.core-workspace')!;
      new MutationObserver(() => {
        const value = workspace.getAttribute('data-page-slide');
        if (value) seen.push(value);
      }).observe(workspace, { attributes: true, attributeFilter: ['data-page-slide'] });
    });
    const pressed = (icon: string) => page.getAttribute(`button[data-icon="${icon}"]`, 'aria-pressed');
    await page.click('button[data-icon="groups"]');
    await expect.poll(() => pressed('groups')).toBe('true');
    await page.click('button[data-icon="home"]');
    await expect.poll(() => pressed('home')).toBe('true');
    await expect.poll(() => page.evaluate(() => (window as unknown as { slides: string[] }).slides)).toEqual(slides);
    expect(await page.getAttribute('.core-rail-indicator', 'style')).toContain('--section-index: 0');
  });

  it('draws again as soon as a slide has switched the page', async () => {
    withReader(core);
    const page = await core.open(context);
    const frame = await panelFrame(page, READER.id);
    await expect.poll(() => page.isEnabled('button[data-icon="groups"]')).toBe(true);
    // Nothing is drawn while a slide's update runs: an update that waits for a drawn frame ends
    // only when the browser gives up on the transition, and the window stays frozen till then.
    await page.evaluate(() => {
      const order: string[] = [];
      const w = window as unknown as { order: string[] };
      w.order = order;
      const doc = document as unknown as { startViewTransition(update: () => Promise<void>): unknown };
      const start = doc.startViewTransition.bind(document);
      doc.startViewTransition = (update) =>
        start(async () => {
          requestAnimationFrame(() => order.push('drawn'));
          await update();
          order.push('updated');
        });
    });
    await page.click('button[data-icon="groups"]');
    await expect.poll(() => page.evaluate(() => (window as unknown as { order: string[] }).order.length), { timeout: 15_000 }).toBe(2);
    // Chromium draws no frame until the update is done; WebKit may draw the old picture in
    // between. Either way the update did not wait for the frame.
    const order = await page.evaluate(() => (window as unknown as { order: string[] }).order);
    expect(isWebKit ? [...order].sort() : order).toEqual(isWebKit ? ['drawn', 'updated'] : ['updated', 'drawn']);
    // The Reader was still told of its page.
    const log = () => frame.evaluate(() => (window as unknown as { __panel: { log: unknown[] } }).__panel.log);
    await expect.poll(log).toContainEqual(['navigate', 'groups']);
  });

  it('routes drops by view and page in logical pixels', async () => {
    await context.close();
    context = await browser.newContext({ ...contextOptions, deviceScaleFactor: 1.5 });
    withReader(core);
    const page = await core.open(context);
    const frame = await panelFrame(page, READER.id);
    await expect.poll(() => page.isEnabled('button[data-icon="dictionaries"]')).toBe(true);
    const drag = (payload: unknown) => core.shell.dispatch(page, 'window:drag-drop', payload);
    await drag({ type: 'enter', paths: ['/a.dsl'], position: { x: 30, y: 15 } });
    await drag({ type: 'over', position: { x: 31, y: 15 } });
    await drag({ type: 'drop', paths: ['/a.dsl'], position: { x: 300, y: 150 } });
    await page.click('button[data-icon="dictionaries"]');
    const pressed = (icon: string) => page.getAttribute(`button[data-icon="${icon}"]`, 'aria-pressed');
    await expect.poll(() => pressed('dictionaries')).toBe('true');
    await drag({ type: 'over', position: { x: 3, y: 3 } });
    await drag({ type: 'leave' });
    await page.click('button[data-icon="groups"]');
    await expect.poll(() => pressed('groups')).toBe('true');
    await drag({ type: 'drop', paths: ['/b.dsl'], position: { x: 3, y: 3 } });
    const log = () =>
      frame.evaluate(() => (window as unknown as { __panel: { log: unknown[] } }).__panel.log.filter((e) => Array.isArray(e) && /drag/i.test(String(e[0]))));
    await expect.poll(log).toEqual([
      ['homeDrag', { type: 'enter', position: { x: 20, y: 10 } }],
      ['homeDrag', { type: 'enter', position: { x: 31 / 1.5, y: 10 } }],
      ['homeDrag', { type: 'drop', paths: ['/a.dsl'], position: { x: 200, y: 100 } }],
      ['drag', { type: 'leave' }],
    ]);
  });

  it('mounts a probe once, reports it ready and closes it', async () => {
    const probe = { ref: moduleRef('xq.fenowl.import.dsl', '2.0.0'), javascript: '' };
    probe.javascript = panelScript(probe.ref);
    core.addPanel(probe);
    const grant = core.grant(probe, true);
    // Offered again on every poll until the host has seen it ready.
    core.on('module_probe_requests', () => ok(core.sent('module_ready').length === 0 ? [grant] : []));
    await core.open(context);
    await core.until('module_close');
    expect(core.sent('module_close')).toHaveLength(1);
    const mine = core.commands().filter((c) => ['module_ui_payload', 'module_ready', 'module_close'].includes(c));
    expect(mine).toEqual(['module_ui_payload', 'module_ready', 'module_close']);
    expect(core.sent('module_close')[0].data).toBe(grant.session);
  });

  it('answers the reads a probe made while mounting before its readiness ends the session, and sends none after', async () => {
    const ref = moduleRef('xq.fenowl.reader', '1.0.0');
    // Reads the library in two steps, the second after the first's answer, and reports ready
    // right after starting the first: as a panel that loads its lists while it shows.
    const javascript = `window.__WORDMERE_REGISTER_UI_MODULE__({
      sdkMajor: 1, moduleId: ${JSON.stringify(ref.id)}, version: ${JSON.stringify(ref.version)},
      mount(ctx) {
        window.__panel = { id: ${JSON.stringify(ref.id)} };
        ctx.client.call('list_dictionaries', null).then(() => ctx.client.call('list_groups', null)).catch(() => {});
        ctx.client.ready(${JSON.stringify(ref.id)}, ${JSON.stringify(ref.version)}, null);
        return { unmount() {}, getState() { return null; } };
      },
    });`;
    core.addPanel({ ref, javascript });
    const grant = core.grant({ ref, javascript }, true);
    core.on('module_probe_requests', () => ok(core.sent('module_ready').length === 0 ? [grant] : []));
    // As the host does: the probe's session ends when its readiness is accepted.
    const seen: string[] = [];
    let ended = false;
    core.on('module_call', (data) => {
      const method = (data as { method: string }).method;
      if (ended) {
        seen.push(`${method} refused`);
        return appError('module_session_closed', 'UI-сессия закрыта');
      }
      seen.push(method);
      return new Promise((resolve) =>
        setTimeout(() => {
          seen.push(`${method} answered`);
          resolve(ok({ items: [], next_cursor: null, catalog_revision: 1 }));
        }, 300),
      );
    });
    core.on('module_ready', () => {
      seen.push('ready');
      ended = true;
      return ok(null);
    });
    await core.open(context);
    await core.until('module_close');
    expect(core.sent('module_close')).toHaveLength(1);
    // The second read, asked after the readiness, never reaches the ended session.
    expect(seen).toEqual(['list_dictionaries', 'list_dictionaries answered', 'ready']);
    expect(core.sent('module_close')[0].data).toBe(grant.session);
  });

  it.each([
    ['registers twice: the first registration mounts', { registerTwice: true }, null],
    ['throws after registering: it mounts', { throwAfter: true }, null],
    ['throws before registering', { throwBefore: true }, 'module_registration_missing'],
    ['registers another version', { version: '1.0.1' }, 'module_identity_mismatch'],
  ] as const)('a Reader script that %s', async (_name, options, code) => {
    withReader(core, options);
    const page = await core.open(context);
    if (code === null) {
      await core.until('module_ready');
      expect(core.sent('module_ready')).toHaveLength(1);
      if ('registerTwice' in options) {
        const frame = await panelFrame(page, READER.id);
        expect(await frame.evaluate(() => (window as unknown as { __panel: { second?: string } }).__panel.second)).toBe('module_registration_invalid');
      }
      return;
    }
    await expect.poll(() => page.locator('.wm-dialog').textContent().catch(() => '')).toContain(code);
    expect(core.sent('module_ready')).toHaveLength(0);
    await core.until('module_close');
    expect(core.sent('module_close')).toHaveLength(1);
    expect(await page.$('iframe.module-frame')).toBeNull();
  });

  it('gives up on a panel that never reports ready after 10 s, and closes its session', async () => {
    await context.clock.install();
    // The page's time stands still but for runFor: the real time the frame takes to load after
    // the wait began does not count toward it.
    await context.clock.pauseAt(Date.now() + 60_000);
    withReader(core, { ready: false });
    const page = await core.open(context);
    await panelFrame(page, READER.id);
    await page.clock.runFor(9_900);
    expect(core.sent('module_close')).toHaveLength(0);
    await page.clock.runFor(200);
    await page.clock.resume();
    await expect.poll(() => page.locator('.wm-dialog').textContent().catch(() => '')).toContain('module_ui_probe_timeout');
    await core.until('module_close');
    expect(core.sent('module_close')).toHaveLength(1);
    expect(core.sent('module_ready')).toHaveLength(0);
  });

  it('passes a failure of module_open_ui to the dialog unchanged', async () => {
    core.on('module_reader', () => ok(READER));
    core.on('module_open_ui', () => appError('module_asset_invalid', 'Файл панели не прошёл проверку'));
    const page = await core.open(context);
    await expect.poll(() => page.locator('.wm-dialog').textContent().catch(() => '')).toContain('Файл панели не прошёл проверку');
  });
});
