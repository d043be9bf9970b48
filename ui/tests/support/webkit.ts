// The page tests in WebKitGTK: the part of the browser interface they use, over WebKit's own
// WebDriver and its MiniBrowser on an X server of the tests' own. Each context is one browser
// session with a loopback server in front of it, which answers every load through the context's
// route handler as the test wrote it for the page's virtual origin; a binding is a queue in the
// page that the test drains between its own commands; init scripts go into the served document
// under its script nonce. What WebKit's driver cannot set, the system's reduced motion and colour
// scheme and the device scale, the page is told by the same init script: its media queries and
// its pixel ratio answer as the context asks (style sheets' own media rules do not follow).
import { spawn, type ChildProcess } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { ELEMENT, WebDriverSession, type ElementRef } from './webdriver';

export const isWebKit = process.env.WORDMERE_PAGE_ENGINE === 'webkit';

type Fulfil = { status?: number; headers?: Record<string, string>; body?: string | Buffer };
export interface WebKitRoute {
  request(): { url(): string };
  fulfill(answer: Fulfil): Promise<void>;
  // Passes the request on to its own origin and answers with what that gave.
  continue(): Promise<void>;
  abort(): Promise<void>;
}
// What Playwright's navigation answers: the document's response.
export interface WebKitResponse {
  status(): number;
  headers(): Record<string, string>;
}
type RouteHandler = (route: WebKitRoute) => unknown;
type Binding = (source: { frame: { url(): string } }, arg: any) => unknown;
type BindingCall = { id: number; document: string; name: string; arg: unknown };

// An X server for the browser when the run has none (the page tests run without one).
let display: { name: string; server: ChildProcess | null; users: number } | null = null;
async function takeDisplay(): Promise<string> {
  if (display) {
    display.users += 1;
    return display.name;
  }
  if (process.env.DISPLAY) {
    display = { name: process.env.DISPLAY, server: null, users: 1 };
    return display.name;
  }
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  const number = await new Promise<string>((done, fail) => {
    let text = '';
    server.stdio[3]!.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) done(text.trim());
    });
    server.once('exit', (code) => fail(new Error(`Xvfb ended with ${code}`)));
  });
  display = { name: `:${number}`, server, users: 1 };
  return display.name;
}
async function releaseDisplay(): Promise<void> {
  if (!display || --display.users > 0) return;
  const { server } = display;
  display = null;
  if (server) {
    const exited = new Promise((done) => server.once('exit', done));
    server.kill();
    await exited;
  }
}

export class WebKitBrowser {
  private readonly contexts = new Set<WebKitContext>();
  static async launch(): Promise<WebKitBrowser> {
    await takeDisplay();
    return new WebKitBrowser();
  }
  async newContext(options: ContextOptions = {}): Promise<WebKitContext> {
    const context = await WebKitContext.start(options, () => this.contexts.delete(context));
    this.contexts.add(context);
    return context;
  }
  async close(): Promise<void> {
    for (const context of [...this.contexts]) await context.close();
    await releaseDisplay();
  }
}

interface ContextOptions {
  viewport?: { width: number; height: number };
  reducedMotion?: 'reduce' | 'no-preference';
  colorScheme?: 'dark' | 'light';
  deviceScaleFactor?: number;
}

// The context's emulated media features and pixel ratio, set before the page's own scripts.
function emulation(options: ContextOptions): string {
  const features: Record<string, boolean> = {};
  if (options.reducedMotion) features['(prefers-reduced-motion: reduce)'] = options.reducedMotion === 'reduce';
  if (options.colorScheme) {
    features['(prefers-color-scheme: dark)'] = options.colorScheme === 'dark';
    features['(prefers-color-scheme: light)'] = options.colorScheme === 'light';
  }
  const ratio = options.deviceScaleFactor;
  return `(() => {
  const features = ${JSON.stringify(features)};
  const own = window.matchMedia.bind(window);
  window.matchMedia = (query) => {
    const key = String(query).trim();
    if (!(key in features)) return own(query);
    return { matches: features[key], media: key, onchange: null, addEventListener() {}, removeEventListener() {},
      addListener() {}, removeListener() {}, dispatchEvent() { return false; } };
  };
  ${ratio ? `Object.defineProperty(window, 'devicePixelRatio', { get: () => ${ratio}, configurable: true });` : ''}
})();`;
}

// Playwright's page clock, as a script that runs before the page's own: timers, Date and
// performance.now go by a clock that flows with real time and that runFor moves ahead, firing
// every timer that falls due on the way in order, each at its own time; after pauseAt it stands
// still but for runFor, until resume.
const CLOCK = `(() => {
  const w = window;
  const real = { setTimeout: w.setTimeout.bind(w), clearTimeout: w.clearTimeout.bind(w), now: Date.now, perf: performance.now.bind(performance) };
  let offset = 0;
  // The real clocks' readings when the page's clock stopped.
  let paused = null;
  const now = () => (paused ? paused.perf : real.perf()) + offset;
  const timers = new Map();
  let next = 1;
  let wake = null;
  const earliest = () => {
    let found = null;
    for (const timer of timers.values()) if (!found || timer.at < found.at || (timer.at === found.at && timer.id < found.id)) found = timer;
    return found;
  };
  const schedule = () => {
    if (wake !== null) real.clearTimeout(wake);
    wake = null;
    if (paused) return;
    const first = earliest();
    wake = first ? real.setTimeout(() => { wake = null; fireUntil(now()); }, Math.max(0, first.at - now())) : null;
  };
  const run = (timer) => {
    if (timer.every === null) timers.delete(timer.id);
    else timer.at += timer.every;
    try {
      if (typeof timer.fn === 'function') timer.fn(...timer.args);
    } catch (error) {
      real.setTimeout(() => { throw error; }, 0);
    }
  };
  function fireUntil(limit) {
    for (let timer = earliest(); timer && timer.at <= limit; timer = earliest()) {
      if (timer.at > now()) offset += timer.at - now();
      run(timer);
    }
    schedule();
  }
  const add = (fn, ms, args, repeat) => {
    const id = next++;
    const delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { id, fn, args, at: now() + delay, every: repeat ? Math.max(1, delay) : null });
    schedule();
    return id;
  };
  const clear = (id) => {
    if (timers.delete(id)) schedule();
  };
  w.setTimeout = (fn, ms, ...args) => add(fn, ms, args, false);
  w.setInterval = (fn, ms, ...args) => add(fn, ms, args, true);
  w.clearTimeout = clear;
  w.clearInterval = clear;
  const RealDate = Date;
  const epoch = () => (paused ? paused.now : real.now()) + offset;
  class ClockDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(epoch());
      else super(...args);
    }
    static now() {
      return epoch();
    }
  }
  w.Date = ClockDate;
  performance.now = now;
  Object.defineProperty(w, '__wdClock', {
    value: Object.freeze({
      runFor(ms) {
        const target = now() + Math.max(0, Number(ms) || 0);
        fireUntil(target);
        if (target > now()) offset += target - now();
        schedule();
      },
      pauseAt(time) {
        const by = Number(new RealDate(time)) - epoch();
        if (!(by >= 0)) throw new Error('the clock cannot go back');
        this.runFor(by);
        paused = { perf: real.perf(), now: real.now() };
        schedule();
      },
      resume() {
        if (!paused) return;
        offset = now() - real.perf();
        paused = null;
        schedule();
      },
    }),
  });
})();`;

export class WebKitContext {
  handler: RouteHandler | null = null;
  private readonly pages: WebKitPage[] = [];

  private constructor(
    private readonly server: Server,
    readonly port: number,
    private readonly options: ContextOptions,
    private readonly closed: () => void,
  ) {}

  static async start(options: ContextOptions, closed: () => void): Promise<WebKitContext> {
    let context: WebKitContext | null = null;
    const server = createServer((request, response) => {
      const page = context?.pages[context.pages.length - 1];
      const url = (page?.origin ?? 'http://invalid') + (request.url ?? '/');
      let answered = false;
      const route: WebKitRoute = {
        request: () => ({ url: () => url }),
        async fulfill({ status = 200, headers = {}, body = '' }) {
          answered = true;
          page?.responses.set(request.url ?? '/', { status: () => status, headers: () => ({ ...headers }) });
          let bytes = Buffer.isBuffer(body) ? body : Buffer.from(body);
          if (/text\/html/.test(headers['content-type'] ?? '') && page) bytes = page.inject(bytes, headers['content-security-policy']);
          response.writeHead(status, { ...headers, 'content-length': String(bytes.length), 'cache-control': 'no-store' });
          response.end(bytes);
        },
        async continue() {
          const chunks: Buffer[] = [];
          for await (const chunk of request) chunks.push(chunk as Buffer);
          const headers = Object.fromEntries(
            Object.entries(request.headers).filter(([name]) => !['host', 'connection', 'accept-encoding'].includes(name)),
          ) as Record<string, string>;
          const answer = await fetch(url, {
            method: request.method,
            headers,
            body: chunks.length > 0 ? Buffer.concat(chunks) : undefined,
            redirect: 'manual',
          });
          const kept: Record<string, string> = {};
          answer.headers.forEach((value, name) => {
            if (!['content-length', 'content-encoding', 'transfer-encoding', 'connection'].includes(name)) kept[name] = value;
          });
          await route.fulfill({ status: answer.status, headers: kept, body: Buffer.from(await answer.arrayBuffer()) });
        },
        async abort() {
          answered = true;
          request.socket.destroy();
        },
      };
      // Without a handler of the test's, loads go on to the page's own origin (a real server).
      Promise.resolve(context?.handler ? context.handler(route) : route.continue()).then(
        () => {
          if (!answered) void route.fulfill({ status: 404 });
        },
        () => {
          if (!answered) void route.abort();
        },
      );
    });
    const port = await new Promise<number>((done) =>
      server.listen(0, '127.0.0.1', () => done((server.address() as { port: number }).port)),
    );
    context = new WebKitContext(server, port, options, closed);
    return context;
  }

  readonly clock = {
    install: () => this.addInitScript({ content: CLOCK }),
    pauseAt: (time: number | Date) =>
      this.addInitScript({ content: `window.__wdClock.pauseAt(${JSON.stringify(Number(new Date(time)))});` }),
  };

  private readonly scripts: string[] = [];
  async addInitScript(script: ((arg: any) => unknown) | { content: string }, arg?: unknown): Promise<void> {
    const content = typeof script === 'function' ? `(${script.toString()})(${JSON.stringify(arg ?? null)});` : script.content;
    this.scripts.push(content);
    for (const page of this.pages) await page.addInitScript({ content });
  }

  // Only the context's own handler: every load of a page goes through it.
  async route(_pattern: string, handler: RouteHandler): Promise<void> {
    this.handler = handler;
  }

  async newPage(): Promise<WebKitPage> {
    const session = await WebDriverSession.start(display!.name);
    const viewport = this.options.viewport ?? { width: 1280, height: 840 };
    await session.setWindowRect(viewport.width, viewport.height).catch(() => {});
    const page = new WebKitPage(session, `http://127.0.0.1:${this.port}`);
    await page.addInitScript({ content: emulation(this.options) });
    for (const content of this.scripts) await page.addInitScript({ content });
    this.pages.push(page);
    return page;
  }

  async close(): Promise<void> {
    for (const page of this.pages.splice(0)) await page.close();
    await new Promise((done) => this.server.close(done));
    this.closed();
  }
}

// The page's end of a binding: calls wait in a queue until the test takes them.
const BINDING_STUB = (name: string) => `(() => {
  const w = window;
  w.__wdCalls = w.__wdCalls || [];
  w.__wdWaiting = w.__wdWaiting || new Map();
  w.__wdNext = w.__wdNext || 1;
  // Answers name their document: one drained before a reload must not settle a call of the next.
  w.__wdDocument = w.__wdDocument || Math.random().toString(36).slice(2);
  w[${JSON.stringify(name)}] = (arg) => new Promise((resolve, reject) => {
    const id = w.__wdNext++;
    w.__wdWaiting.set(id, { resolve, reject });
    w.__wdCalls.push({ id, document: w.__wdDocument, name: ${JSON.stringify(name)}, arg });
  });
})();`;

export class WebKitPage {
  // The origin the test sees (the one it navigated to), served from the context's port.
  origin: string | null = null;
  readonly keyboard = { press: (key: string) => this.mainFrame().pressActive(key) };
  readonly clock = {
    runFor: (ms: number) => this.main.evaluate((by: number) => (window as unknown as { __wdClock: { runFor(ms: number): void } }).__wdClock.runFor(by), ms),
    resume: () => this.main.evaluate(() => (window as unknown as { __wdClock: { resume(): void } }).__wdClock.resume()),
  };
  private readonly bindings = new Map<string, Binding>();
  private readonly scripts: string[] = [];
  private readonly listeners = new Map<string, ((arg: unknown) => void)[]>();
  private queue: Promise<unknown> = Promise.resolve();
  private poller: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  private closed = false;
  private readonly main = new WebKitFrame(this, []);
  private known: WebKitFrame[] = [];
  private document: string | null = null;

  constructor(
    readonly session: WebDriverSession,
    readonly served: string,
  ) {}

  // Runs `step` alone: the driver has one browsing context at a time, and frame steps move it.
  exclusive<T>(step: () => Promise<T>): Promise<T> {
    const run = this.queue.then(step, step);
    this.queue = run.catch(() => {});
    return run;
  }

  inject(document: Buffer, policy: string | undefined): Buffer {
    const nonce = /'nonce-([^']+)'/.exec(policy ?? '')?.[1];
    const source = [...[...this.bindings.keys()].map(BINDING_STUB), ...this.scripts].join('\n');
    const tag = `<script${nonce ? ` nonce="${nonce}"` : ''}>${source.replace(/<\/script/gi, '<\\/script')}</script>`;
    const text = document.toString('utf8');
    const at = text.search(/<head[^>]*>/i);
    if (at < 0) return Buffer.from(tag + text);
    const end = at + /<head[^>]*>/i.exec(text.slice(at))![0].length;
    return Buffer.from(text.slice(0, end) + tag + text.slice(end));
  }

  async exposeBinding(name: string, binding: Binding): Promise<void> {
    this.bindings.set(name, binding);
    if (this.poller) return;
    this.poller = setInterval(() => void this.pollBindings(), 15);
  }
  async addInitScript(script: { content: string }): Promise<void> {
    this.scripts.push(script.content);
  }
  on(event: string, listener: (arg: any) => void): void {
    this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener]);
  }

  private async pollBindings(): Promise<void> {
    if (this.polling || this.closed || this.origin === null) return;
    this.polling = true;
    try {
      this.deliver(await this.exclusive(() => this.drain()));
    } catch {
      // A page between two documents answers nothing; the next round asks again.
    } finally {
      this.polling = false;
    }
  }
  // Takes the calls the page has queued (inside an exclusive step).
  private async drain(): Promise<BindingCall[]> {
    await this.session.toTop();
    return (await this.session.execute('const c = window.__wdCalls || []; window.__wdCalls = []; return c;')) ?? [];
  }
  private deliver(calls: BindingCall[]): void {
    for (const call of calls) {
      // A document's first call is when its navigation committed, as far as the test can see.
      if (call.document !== this.document) {
        this.document = call.document;
        this.navigated();
      }
      const binding = this.bindings.get(call.name);
      const source = { frame: { url: () => `${this.origin}/` } };
      Promise.resolve()
        .then(() => binding!(source, call.arg))
        .then(
          (value) => this.settle(call.document, call.id, true, value),
          (error) => this.settle(call.document, call.id, false, String(error)),
        );
    }
  }
  private settle(document: string, id: number, ok: boolean, value: unknown): Promise<unknown> {
    return this.exclusive(async () => {
      await this.session.toTop();
      return this.session.execute(
        `const [document, id, ok, value] = arguments;
         if (window.__wdDocument !== document) return;
         const w = window.__wdWaiting && window.__wdWaiting.get(id); if (!w) return;
         window.__wdWaiting.delete(id); ok ? w.resolve(value) : w.reject(value);`,
        [document, id, ok, value],
      );
    }).catch(() => {});
  }

  private navigated(): void {
    this.known = [];
    for (const listener of this.listeners.get('framenavigated') ?? []) listener(this.main);
  }
  // The last answer served for each path, as the page asked for it.
  readonly responses = new Map<string, WebKitResponse>();
  async goto(url: string): Promise<WebKitResponse | null> {
    const target = new URL(url);
    this.origin = target.origin;
    this.known = [];
    const path = target.pathname + target.search;
    this.responses.delete(path);
    await this.exclusive(() => this.session.navigate(this.served + path));
    return this.responses.get(path) ?? null;
  }
  // The calls the page made before it went away are taken first, as Playwright sees every call.
  async reload(): Promise<void> {
    this.known = [];
    const before = await this.exclusive(async () => {
      const calls = this.bindings.size > 0 ? await this.drain().catch(() => []) : [];
      await this.session.refresh();
      return calls;
    });
    this.deliver(before);
  }

  mainFrame(): WebKitFrame {
    return this.main;
  }
  // The frames as last seen (Playwright's list is synchronous); every call looks again for the
  // next one.
  frames(): WebKitFrame[] {
    if (!this.refreshing) this.refreshing = this.refreshFrames().finally(() => (this.refreshing = null));
    return [this.main, ...this.known];
  }
  private refreshing: Promise<void> | null = null;
  private async refreshFrames(): Promise<void> {
    const found: WebKitFrame[] = [];
    const walk = async (path: number[]): Promise<void> => {
      const count: number = await this.exclusive(async () => {
        await new WebKitFrame(this, path).enter();
        return this.session.execute('return document.querySelectorAll("iframe").length;');
      }).catch(() => 0);
      for (let i = 0; i < count; i++) {
        found.push(new WebKitFrame(this, [...path, i]));
        await walk([...path, i]);
      }
    };
    await walk([]);
    this.known = found.map((frame) => this.known.find((k) => k.key === frame.key) ?? frame);
  }

  locator(selector: string) {
    return this.main.locator(selector);
  }
  getByRole(role: string, options: { name?: string } = {}) {
    return this.main.getByRole(role, options);
  }
  evaluate<T>(fn: ((arg: any) => T) | string, arg?: unknown): Promise<any> {
    return this.main.evaluate(fn, arg);
  }
  click(selector: string) {
    return this.main.click(selector);
  }
  textContent(selector: string) {
    return this.main.textContent(selector);
  }
  getAttribute(selector: string, name: string) {
    return this.main.locator(selector).getAttribute(name);
  }
  inputValue(selector: string) {
    return this.main.locator(selector).inputValue();
  }
  isVisible(selector: string) {
    return this.main.locator(selector).isVisible();
  }
  isEnabled(selector: string) {
    return this.main.locator(selector).isEnabled();
  }
  isDisabled(selector: string) {
    return this.main.locator(selector).isDisabled();
  }
  waitForSelector(selector: string, options: { timeout?: number } = {}) {
    return this.main.waitForSelector(selector, options);
  }
  waitForTimeout(ms: number) {
    return new Promise((done) => setTimeout(done, ms));
  }
  async screenshot(options: { path?: string } = {}): Promise<Buffer> {
    const png = Buffer.from(await this.exclusive(() => this.session.command('GET', '/screenshot')), 'base64');
    if (options.path) writeFileSync(options.path, png);
    return png;
  }
  async $(selector: string) {
    return (await this.main.locator(selector).count()) > 0 ? this.main.locator(selector) : null;
  }

  async close(): Promise<void> {
    this.closed = true;
    if (this.poller) clearInterval(this.poller);
    await Promise.race([this.queue.catch(() => {}), new Promise((done) => setTimeout(done, 5_000))]);
    await this.session.close();
  }
}

// A frame as the path of frame indices from the page's document down to it.
export class WebKitFrame {
  constructor(
    private readonly page: WebKitPage,
    readonly path: number[],
  ) {}
  get key(): string {
    return this.path.join('/');
  }

  // Moves the driver into this frame (inside the page's exclusive step).
  async enter(): Promise<void> {
    await this.page.session.toTop();
    for (const index of this.path) {
      const frame: ElementRef | null = await this.page.session.execute(`return document.querySelectorAll('iframe')[${index}] || null;`);
      if (!frame || !frame[ELEMENT]) throw new Error(`frame ${this.key} is gone`);
      await this.page.session.toFrame(frame);
    }
  }
  run<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.page.exclusive(async () => {
      await this.enter();
      return this.page.session.execute(body, args) as Promise<T>;
    });
  }
  session(): WebDriverSession {
    return this.page.session;
  }
  // Runs `step` with the first element of a locator in this frame, marked so the driver finds it.
  withElementMarked<T>(
    chain: string[],
    role: { role: string; name?: string } | undefined,
    index: number | null,
    step: (element: ElementRef) => Promise<T>,
  ): Promise<T> {
    return this.page.exclusive(async () => {
      await this.enter();
      const marked = await this.page.session.execute(`${RESOLVE} return found.length > 0;`, [chain, role?.role ?? null, role?.name ?? null, true, index]);
      // The driver's own search does not look into shadow roots: one there comes back from a script.
      const element: ElementRef | null = marked
        ? ((await this.page.session.find('[data-wd-target]')) ??
          (await this.page.session.execute(`${RESOLVE} return found[0] || null;`, [chain, role?.role ?? null, role?.name ?? null, false, index])))
        : null;
      if (!element) throw new Error(`no element for ${chain.join(' ')} ${JSON.stringify(role ?? '')}`);
      return step(element);
    });
  }

  url(): string {
    return `${this.page.origin}/`;
  }
  // Starts `fn` in the frame and polls for its outcome: a function that waits for a binding's
  // answer must not hold the driver, which the binding's answer needs.
  async evaluate(fn: ((arg: any) => unknown) | string, arg?: unknown): Promise<any> {
    const source = typeof fn === 'string' ? fn : `(${fn.toString()})(arguments[0])`;
    const started: { id: number; document: string } = await this.run(
      `const w = window; w.__wdOutcomes = w.__wdOutcomes || new Map(); w.__wdOutcome = (w.__wdOutcome || 0) + 1;
       w.__wdFrameDocument = w.__wdFrameDocument || Math.random().toString(36).slice(2);
       const id = w.__wdOutcome; const arg = arguments[0];
       Promise.resolve().then(() => (function () { return ${source}; }).call(null, arg))
         .then((value) => w.__wdOutcomes.set(id, { ok: true, value, none: value === undefined }), (error) => w.__wdOutcomes.set(id, { ok: false, error: String(error && error.stack || error) }));
       return { id, document: w.__wdFrameDocument };`,
      [arg === undefined ? null : arg],
    );
    for (let wait = 1; ; wait = Math.min(wait * 2, 25)) {
      // A frame whose document was replaced meanwhile (a panel reloaded) never answers: as
      // Playwright's, the evaluation fails with its document.
      const outcome: { ok: boolean; value?: unknown; none?: boolean; error?: string; gone?: boolean } | null = await this.run(
        `const [id, document] = arguments; if (window.__wdFrameDocument !== document) return { gone: true };
         const o = window.__wdOutcomes && window.__wdOutcomes.get(id); if (o) window.__wdOutcomes.delete(id); return o || null;`,
        [started.id, started.document],
      );
      if (outcome?.gone) throw new Error(`frame ${this.key}: its document went away`);
      if (outcome) {
        if (!outcome.ok) throw new Error(`in the page: ${outcome.error}`);
        return outcome.none ? undefined : outcome.value;
      }
      await new Promise((done) => setTimeout(done, wait));
    }
  }
  locator(selector: string): WebKitLocator {
    return new WebKitLocator(this, [selector]);
  }
  getByRole(role: string, options: { name?: string } = {}): WebKitLocator {
    return new WebKitLocator(this, [], { role, name: options.name });
  }
  click(selector: string) {
    return this.locator(selector).click();
  }
  textContent(selector: string) {
    return this.locator(selector).textContent();
  }
  fill(selector: string, value: string) {
    return this.locator(selector).fill(value);
  }
  async waitForSelector(selector: string, options: { timeout?: number } = {}): Promise<WebKitLocator> {
    const deadline = Date.now() + (options.timeout ?? 30_000);
    const locator = this.locator(selector);
    while (!(await locator.isVisible().catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`waiting for ${selector} timed out`);
      await new Promise((done) => setTimeout(done, 25));
    }
    return locator;
  }
  pressActive(key: string) {
    return this.page.exclusive(async () => {
      await this.enter();
      const active: ElementRef = await this.page.session.execute('return document.activeElement || document.body;');
      await this.page.session.sendKeys(active, keyText(key));
    });
  }
}

// The element of a locator, found in the page: a chain of selectors, or a role and a name.
const RESOLVE = `const [chain, role, name, mark, index] = arguments;
  const implicit = { button: 'button, [role="button"]', option: '[role="option"]', link: 'a[href], [role="link"]',
    checkbox: 'input[type="checkbox"], [role="checkbox"]', textbox: 'input:not([type]), input[type="text"], input[type="search"], textarea, [role="textbox"]',
    dialog: 'dialog, [role="dialog"]', tab: '[role="tab"]', listbox: '[role="listbox"]' };
  const label = (e) => (e.getAttribute('aria-label') || (e.getAttribute('aria-labelledby') || '').split(' ')
    .map((id) => document.getElementById(id)?.textContent || '').join(' ').trim() || e.textContent || '').trim();
  // As Playwright's selectors, through open shadow roots (an article keeps its own).
  const deep = (root, selector) => {
    const hits = Array.from(root.querySelectorAll(selector));
    for (const host of [root, ...root.querySelectorAll('*')]) if (host.shadowRoot) hits.push(...deep(host.shadowRoot, selector));
    return hits;
  };
  let found = chain.length > 0 ? [document] : deep(document, '*');
  // Playwright's :has-text("…") at the end of a selector: elements whose text holds it.
  for (const selector of chain) {
    const text = /^(.*):has-text\\((['"])(.*)\\2\\)$/.exec(selector);
    const base = text ? text[1] || '*' : selector;
    found = [...new Set(found.flatMap((root) => deep(root, base)))];
    if (text) found = found.filter((e) => (e.textContent || '').includes(text[3]));
  }
  if (role) found = found.filter((e) => e.matches(implicit[role] || '[role="' + role + '"]') && (name === null || label(e) === name));
  if (index !== null) found = found[index] ? [found[index]] : [];
  for (const old of document.querySelectorAll('[data-wd-target]')) old.removeAttribute('data-wd-target');
  if (mark && found[0]) found[0].setAttribute('data-wd-target', '');
  `;

export class WebKitLocator {
  constructor(
    private readonly frame: WebKitFrame,
    private readonly chain: string[],
    private readonly role?: { role: string; name?: string },
    private readonly index: number | null = null,
  ) {}

  private query<T>(body: string, args: unknown[] = []): Promise<T> {
    return this.frame.run(`${RESOLVE} ${body}`, [this.chain, this.role?.role ?? null, this.role?.name ?? null, false, this.index, ...args]);
  }
  // Steps on the first element through the driver (real input), found by a mark.
  private act<T>(step: (element: ElementRef) => Promise<T>, timeout = 30_000): Promise<T> {
    const deadline = Date.now() + timeout;
    const attempt = async (): Promise<T> => {
      try {
        return await this.frame.withElementMarked(this.chain, this.role, this.index, step);
      } catch (error) {
        if (Date.now() > deadline) throw error;
        await new Promise((done) => setTimeout(done, 50));
        return attempt();
      }
    };
    return attempt();
  }

  locator(selector: string): WebKitLocator {
    return new WebKitLocator(this.frame, [...this.chain, selector], this.role);
  }
  nth(index: number): WebKitLocator {
    return new WebKitLocator(this.frame, this.chain, this.role, index);
  }
  first(): WebKitLocator {
    return this.nth(0);
  }
  count(): Promise<number> {
    return this.query('return found.length;');
  }
  allTextContents(): Promise<string[]> {
    return this.query('return found.map((e) => e.textContent);');
  }
  textContent(): Promise<string | null> {
    return this.waitFor().then(() => this.query('return found[0].textContent;'));
  }
  getAttribute(name: string): Promise<string | null> {
    return this.waitFor().then(() => this.query('return found[0].getAttribute(arguments[5]);', [name]));
  }
  inputValue(): Promise<string> {
    return this.waitFor().then(() => this.query('return found[0].value;'));
  }
  isDisabled(): Promise<boolean> {
    return this.waitFor().then(() => this.query('return found[0].disabled === true || found[0].getAttribute("aria-disabled") === "true";'));
  }
  isEnabled(): Promise<boolean> {
    return this.isDisabled().then((disabled) => !disabled);
  }
  isVisible(): Promise<boolean> {
    return this.query(`if (!found[0]) return false; const b = found[0].getBoundingClientRect();
      const s = getComputedStyle(found[0]); return b.width > 0 && b.height > 0 && s.visibility !== 'hidden';`);
  }
  evaluate(fn: (element: any, arg: any) => unknown, arg?: unknown): Promise<any> {
    return this.waitFor().then(() => this.query(`return (${fn.toString()})(found[0], arguments[5]);`, [arg ?? null]));
  }
  dispatchEvent(type: string): Promise<void> {
    return this.waitFor().then(() => this.query('found[0].dispatchEvent(new Event(arguments[5], { bubbles: true }));', [type]));
  }
  async waitFor(options: { timeout?: number; state?: 'attached' | 'visible' } = {}): Promise<void> {
    const deadline = Date.now() + (options.timeout ?? 30_000);
    const holds = () => (options.state === 'visible' ? this.isVisible() : this.count().then((n) => n > 0));
    while (!(await holds().catch(() => false))) {
      if (Date.now() > deadline) throw new Error(`no element for ${this.chain.join(' ')} ${JSON.stringify(this.role ?? '')}`);
      await new Promise((done) => setTimeout(done, 25));
    }
  }
  // As Playwright clicks: once the element is enabled, has stopped moving (an opening dialog
  // slides in) and is the one the pointer would hit. Each look holds the driver for two frames
  // only: the answers that enable a button come through the page's bindings, which the driver
  // carries between the looks.
  async click(options: { timeout?: number } = {}): Promise<void> {
    const deadline = Date.now() + (options.timeout ?? 30_000);
    for (;;) {
      const clicked = await this.act(async (element) => {
        const ready: boolean = await this.frame.session().execute(
          `const element = arguments[0];
           const at = () => { const b = element.getBoundingClientRect(); return [b.x, b.y, b.width, b.height].join(); };
           const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
           const before = at();
           await frame();
           await frame();
           const b = element.getBoundingClientRect();
           // Inside a shadow root the document answers with its host: the root is asked.
           const root = typeof element.getRootNode().elementFromPoint === 'function' ? element.getRootNode() : element.ownerDocument;
           const top = root.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
           return at() === before && b.width > 0 && b.height > 0 && top !== null && (top === element || element.contains(top))
             && !element.disabled && element.getAttribute('aria-disabled') !== 'true';`,
          [element],
        );
        if (ready) await this.frame.session().click(element);
        return ready;
      }, Math.max(0, deadline - Date.now()));
      if (clicked) return;
      if (Date.now() > deadline) throw new Error(`${this.chain.join(' ')} ${JSON.stringify(this.role ?? '')} never became clickable`);
      await new Promise((done) => setTimeout(done, 25));
    }
  }
  // Keys go to the element once it has the focus. WebKit lets a script focus nothing in a
  // frame of another origin that the user has not touched, and so does its driver: a text field
  // is clicked into first, as a user would (a click on anything else would act).
  private async type(element: ElementRef, text: string): Promise<void> {
    const session = this.frame.session();
    const state: { focused: boolean; field: boolean } = await session.execute(
      `const e = arguments[0]; if (e !== document.activeElement) e.focus();
       const field = e.isContentEditable || e.tagName === 'TEXTAREA' || (e.tagName === 'INPUT' && !['button', 'submit', 'reset', 'checkbox', 'radio', 'file', 'image', 'range', 'color'].includes(e.type));
       return { focused: e === document.activeElement, field };`,
      [element],
    );
    if (!state.focused && state.field) await session.click(element);
    await session.sendKeys(element, text);
  }
  fill(value: string): Promise<void> {
    return this.act(async (element) => {
      await this.frame.session().command('POST', `/element/${element[ELEMENT]}/clear`, {});
      await this.type(element, value);
    });
  }
  press(key: string): Promise<void> {
    return this.act((element) => this.type(element, keyText(key)));
  }
  async pressSequentially(text: string, options: { delay?: number } = {}): Promise<void> {
    for (const letter of text) {
      await this.act((element) => this.type(element, letter));
      if (options.delay) await new Promise((done) => setTimeout(done, options.delay));
    }
  }
}

// WebDriver's code points for the named keys the tests press.
const KEYS: Record<string, string> = {
  Enter: '\uE007',
  Escape: '\uE00C',
  Tab: '\uE004',
  Backspace: '\uE003',
  ArrowDown: '\uE015',
  ArrowUp: '\uE013',
  ArrowLeft: '\uE012',
  ArrowRight: '\uE014',
  Home: '\uE011',
  End: '\uE010',
  Delete: '\uE017',
  PageUp: '\uE00E',
  PageDown: '\uE00F',
  Space: ' ',
};
function keyText(key: string): string {
  const parts = key.split('+');
  const modifiers: Record<string, string> = { Control: '\uE009', Shift: '\uE008', Alt: '\uE00A', Meta: '\uE03D' };
  const last = parts.pop()!;
  return parts.map((m) => modifiers[m] ?? '').join('') + (KEYS[last] ?? last) + (parts.length ? '\uE000' : '');
}
