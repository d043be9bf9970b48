// The built page served as the window serves it, against a fake core that answers from a table
// of handlers; fixture module panels come as script texts.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { build } from 'vite';
import { failure, PageShell, refused, uiRoot, value, waitForFrame, type Envelope } from './browser';
import { loadPageTable, servePageFile, type PageTable } from './serve';

export const ORIGIN = 'https://wordmere.test';

export interface BuiltPage {
  dist: string;
  table: PageTable;
  remove(): void;
}

// The page's build settings (cmake/BuildSettings.cmake) of a build published with every one of
// them, and of a source build with none.
export const CONFIGURED_BUILD: Readonly<Record<string, string>> = {
  VITE_WORDMERE_CATALOG_BASE: 'https://catalog.invalid',
  VITE_WORDMERE_CORE_FEED: '1',
  VITE_WORDMERE_DONATION_EN: '1',
  VITE_WORDMERE_DONATION_OTHER: '1',
};
export const BARE_BUILD: Readonly<Record<string, string>> = Object.fromEntries(
  Object.keys(CONFIGURED_BUILD).map((key) => [key, '']),
);

export async function buildPage(env: Record<string, string> = {}): Promise<BuiltPage> {
  const dist = mkdtempSync(join(tmpdir(), 'wordmere-page-'));
  const saved = Object.fromEntries(Object.keys(env).map((k) => [k, process.env[k]]));
  Object.assign(process.env, env);
  await build({
    root: uiRoot,
    configFile: join(uiRoot, 'vite.config.ts'),
    logLevel: 'warn',
    build: { outDir: dist, emptyOutDir: true },
  });
  for (const [k, v] of Object.entries(saved)) {
    if (v === undefined) delete process.env[k];
    else process.env[k] = v;
  }
  return { dist, table: loadPageTable(dist), remove: () => rmSync(dist, { recursive: true, force: true }) };
}

export const ok = (data: unknown = null) => value({ api_version: 1, data, t_service_ms: 0 });
export const appError = (code: string, message = 'Ошибка ядра') =>
  failure({ code, message, retryable: false, job_id: null, details: null });

export interface Call {
  cmd: string;
  args: unknown;
  data: unknown;
}
type Handler = (data: unknown, args: unknown) => Envelope | Promise<Envelope>;

export const moduleRef = (id: string, version = '1.0.0') => ({
  id,
  version,
  target: 'x86_64-unknown-linux-gnu',
  archive_sha256: `${id.length.toString(16).padStart(2, '0')}${version.replace(/\D/g, '')}`.padEnd(64, 'a'),
});

// A row of the core's module lists: an active, removable module with nothing blocking it
// unless `overrides` say otherwise.
export const moduleRow = (ref: ReturnType<typeof moduleRef>, overrides: Record<string, unknown> = {}) => ({
  module_ref: ref,
  active: true,
  status: 'active',
  publisher: null,
  blocked: null,
  provides: [],
  update_available: false,
  removable: true,
  ...overrides,
});

export interface FixturePanel {
  ref: ReturnType<typeof moduleRef>;
  javascript: string;
  css?: string | null;
  permissions?: string[];
}

let sessions = 0;

export class FakeCore {
  calls: Call[] = [];
  handlers = new Map<string, Handler>();
  served: { path: string; nonces: string[]; policy?: string }[] = [];
  // Panels by module id; sessions by id.
  panels = new Map<string, FixturePanel>();
  grants = new Map<string, { session: string; ref: FixturePanel['ref']; readOnly: boolean; state: unknown }>();
  listenId = 0;
  // Where the grants say articles' resources come from; a test that serves them sets its server.
  resourceOrigin = 'http://127.0.0.1:8';
  private waiters: { cmd: string; count: number; done: () => void }[] = [];
  shell = new PageShell((cmd, args) => {
    const data = (args as { request?: { data?: unknown } })?.request?.data;
    this.calls.push({ cmd, args, data });
    this.waiters = this.waiters.filter((w) => (this.sent(w.cmd).length >= w.count ? (w.done(), false) : true));
    const handler = this.handlers.get(cmd);
    return handler ? handler(data, args) : refused(cmd);
  });

  constructor(private readonly page: BuiltPage) {
    this.on('module_reader', () => ok(null));
    this.on('module_converter', () => ok(null));
    this.on('confirm_core_health', () => ok(null));
    this.on('core_update_status', () => ok({ version: '0.4.20', build_id: 'stable/0.4.20/abc', configured: true, online: true }));
    this.on('check_core_update', () => ok(null));
    this.on('module_probe_requests', () => ok([]));
    this.on('list_modules', () =>
      ok({ items: [], next_cursor: null, revision: '1:1:0:managed', registry_revision: 1, catalog_error: null, updates_available: false }),
    );
    this.on('shell:event|listen', () => value(++this.listenId));
    this.on('shell:event|unlisten', () => value(null));
    this.on('module_open_ui', (data) => {
      const request = data as { module_ref: { id: string }; read_only: boolean; state: unknown };
      const panel = this.panels.get(request.module_ref.id);
      if (!panel) return appError('module_not_found', 'Модуль не найден');
      return ok(this.grant(panel, request.read_only, request.state));
    });
    this.on('module_ui_payload', (session) => {
      const grant = this.grants.get(String(session));
      const panel = grant && this.panels.get(grant.ref.id);
      return panel ? ok({ javascript: panel.javascript, css: panel.css ?? null }) : appError('module_session_closed', 'UI-сессия закрыта');
    });
    this.on('module_ready', () => ok(null));
    this.on('module_close', () => ok(null));
    this.on('module_cancel_call', () => ok(null));
    this.on('module_save_state', () => ok(null));
    this.on('module_events', () => ok([]));
    this.on('module_call', (data) => {
      const call = data as { method: string; args: { request: { data: unknown } } };
      // module_call answers the method's own envelope.
      return value({ api_version: 1, data: { echo: call.method, data: call.args?.request?.data ?? null }, t_service_ms: 0.5 });
    });
  }

  grant(panel: FixturePanel, readOnly = false, state: unknown = null) {
    const session = `session-${++sessions}`;
    this.grants.set(session, { session, ref: panel.ref, readOnly, state });
    return {
      session,
      assetBase: `http://127.0.0.1:9/${session}/`,
      sdkMajor: 1,
      moduleRef: panel.ref,
      permissions: panel.permissions ?? ['library.read', 'jobs.read', 'article.read'],
      readOnly,
      resourceOrigin: this.resourceOrigin,
      state,
    };
  }

  on(cmd: string, handler: Handler): void {
    this.handlers.set(cmd, handler);
  }

  addPanel(panel: FixturePanel): void {
    this.panels.set(panel.ref.id, panel);
  }

  // Resolves once the page has sent `cmd` `count` times: a wait for that step of the page itself,
  // bounded only by the test's own time-out, where a poll's second would race a loaded machine.
  until(cmd: string, count = 1): Promise<void> {
    if (this.sent(cmd).length >= count) return Promise.resolve();
    return new Promise((done) => this.waiters.push({ cmd, count, done }));
  }
  sent(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  commands(): string[] {
    return this.calls.map((c) => c.cmd).filter((c) => !c.startsWith('shell:') && c !== 'module_probe_requests');
  }

  async open(context: BrowserContext, path = '/'): Promise<Page> {
    const page = await context.newPage();
    await context.route('**/*', async (route) => {
      const url = new URL(route.request().url());
      // The resource origin is a loopback server of the test's. Chromium refuses a public
      // origin's requests to loopback addresses, so they go there from the test's side.
      if (url.origin === this.resourceOrigin) return route.fulfill({ response: await route.fetch() });
      if (url.origin !== ORIGIN) return route.abort();
      const served = servePageFile(this.page.table, url.pathname);
      if (!served) return route.fulfill({ status: 404, body: '' });
      this.served.push({ path: url.pathname, nonces: served.nonces, policy: served.policy });
      const headers: Record<string, string> = { 'content-type': served.mediaType };
      if (served.policy) headers['content-security-policy'] = served.policy;
      // As the window serves them: the page's other files are readable from panel frames.
      else headers['access-control-allow-origin'] = '*';
      return route.fulfill({ status: 200, headers, body: served.body });
    });
    await this.shell.attach(page);
    await page.goto(ORIGIN + path);
    await page.waitForSelector('.core-shell');
    return page;
  }
}

// The frame of a mounted fixture panel, found by the module id it shows.
export function panelFrame(page: Page, moduleId: string): Promise<Frame> {
  return waitForFrame(
    page,
    async (frame) => (await frame.evaluate(() => (window as unknown as { __panel?: { id: string } }).__panel?.id)) === moduleId,
    { limitMs: 10_000, everyMs: 25, what: () => `no frame shows ${moduleId}` },
  );
}

// A fixture panel's script. `options` shape its registration and what the mounted panel offers.
export function panelScript(
  ref: { id: string; version: string },
  options: {
    registerTwice?: boolean;
    throwBefore?: boolean;
    throwAfter?: boolean;
    version?: string;
    ready?: boolean;
    offers?: string[];
    state?: unknown;
  } = {},
): string {
  const offers = options.offers ?? ['navigate', 'drag', 'homeDrag', 'checkClipboard', 'refresh', 'setVisible'];
  return `(() => {
  const id = ${JSON.stringify(ref.id)};
  const version = ${JSON.stringify(options.version ?? ref.version)};
  const log = [];
  window.__panel = { id, log, registrations: [] };
  ${options.throwBefore ? "throw new Error('before');" : ''}
  const registration = {
    sdkMajor: 1, moduleId: id, version,
    mount(ctx) {
      window.__panel.ctx = ctx;
      window.__panel.initial = ctx.state;
      ctx.element.textContent = 'panel ' + id;
      ctx.signal.addEventListener('abort', () => log.push('abort'));
      if (ctx.navigation) {
        const b = document.createElement('button');
        b.className = 'core-nav-button';
        b.setAttribute('data-icon', 'search');
        b.setAttribute('aria-label', 'Поиск ' + id);
        b.setAttribute('onclick', 'alert(1)');
        b.addEventListener('click', () => log.push('shortcut'));
        ctx.navigation.element.append(b);
      }
      ${options.ready === false ? '' : 'ctx.client.ready(id, ' + JSON.stringify(ref.version) + ', { ready: id });'}
      const panel = { unmount() { log.push('unmount'); }, getState() { return ${JSON.stringify(options.state ?? null)} ?? { from: id }; } };
      for (const name of ${JSON.stringify(offers)}) panel[name] = (arg) => { log.push([name, arg ?? null]); };
      return panel;
    },
  };
  window.__panel.registrations.push(window.__WORDMERE_REGISTER_UI_MODULE__(registration));
  ${options.registerTwice ? "try { window.__WORDMERE_REGISTER_UI_MODULE__(registration); } catch (e) { window.__panel.second = e.code; }" : ''}
  ${options.throwAfter ? "throw new Error('after');" : ''}
})();`;
}
