// A small client of the W3C WebDriver protocol (HTTP and JSON), enough to drive WebKit's own
// driver (WebKitWebDriver, which starts WebKitGTK's MiniBrowser in its automation mode): one
// session, navigation, scripts, elements, frames and keys.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { reservePort } from './ports';

// The driver's name for an element reference in scripts' arguments and answers.
export const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
export type ElementRef = { [ELEMENT]: string };

export const MINIBROWSER_CANDIDATES = [
  '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser',
  '/usr/libexec/webkit2gtk-4.1/MiniBrowser',
];

export function findWebKitDriver(): { driver: string; browser: string } | null {
  const driver = (process.env.PATH ?? '')
    .split(':')
    .map((dir) => `${dir}/WebKitWebDriver`)
    .find((path) => path !== '/WebKitWebDriver' && existsSync(path));
  const browser = MINIBROWSER_CANDIDATES.find((path) => existsSync(path));
  return driver && browser ? { driver, browser } : null;
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export class WebDriverSession {
  private constructor(
    private readonly driver: ChildProcess,
    private readonly base: string,
    readonly id: string,
  ) {}

  // Starts a driver of its own on a free loopback port and one browser session in it. A browser
  // that is gone before its first command (seen now and then on a loaded machine) is started
  // again, twice at most: what the tests check begins after that.
  static async start(display: string): Promise<WebDriverSession> {
    for (let attempt = 1; ; attempt++) {
      const session = await WebDriverSession.startOnce(display);
      try {
        await session.command('GET', '/window');
        return session;
      } catch (error) {
        await session.close();
        if (!(error instanceof WebDriverError && error.error === 'invalid session id') || attempt === 3) throw error;
      }
    }
  }

  private static async startOnce(display: string): Promise<WebDriverSession> {
    const found = findWebKitDriver();
    if (!found) throw new Error('WebKitWebDriver or MiniBrowser was not found');
    const { port, release } = await reservePort();
    // A process group of its own: the browser it starts goes with it.
    const driver = spawn(found.driver, [`--port=${port}`], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'ignore', 'pipe'],
      detached: true,
    });
    driver.once('exit', release);
    let log = '';
    driver.stderr!.on('data', (chunk) => (log += chunk));
    const base = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      const up = await fetch(`${base}/status`).then((r) => r.ok, () => false);
      if (up) break;
      if (i > 200 || driver.exitCode !== null) {
        try {
          process.kill(-driver.pid!, 'SIGKILL');
        } catch {
          // Ended already.
        }
        throw new Error(`WebKitWebDriver did not start: ${log}`);
      }
      await new Promise((done) => setTimeout(done, 50));
    }
    const answer = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: found.browser, args: ['--automation'] } } },
    });
    return new WebDriverSession(driver, base, (answer as { sessionId: string }).sessionId);
  }

  command(method: 'GET' | 'POST' | 'DELETE', path: string, body?: unknown): Promise<any> {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url: string) {
    return this.command('POST', '/url', { url });
  }
  refresh() {
    return this.command('POST', '/refresh', {});
  }
  // Runs `body` (a function body) with `args`; what it returns (or what its promise gives) comes
  // back as a value.
  execute(body: string, args: unknown[] = []): Promise<any> {
    return this.command('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (async function () { ${body} }).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
          .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.stack || error) }));`,
      args,
    }).then((answer: { ok: boolean; value?: unknown; error?: string }) => {
      if (!answer || !answer.ok) throw new Error(`in the page: ${answer?.error}`);
      return answer.value;
    });
  }
  async find(selector: string): Promise<ElementRef | null> {
    const found: ElementRef[] = await this.command('POST', '/elements', { using: 'css selector', value: selector });
    return found[0] ?? null;
  }
  click(element: ElementRef) {
    return this.command('POST', `/element/${element[ELEMENT]}/click`, {});
  }
  sendKeys(element: ElementRef, text: string) {
    return this.command('POST', `/element/${element[ELEMENT]}/value`, { text });
  }
  toFrame(element: ElementRef | null) {
    return this.command('POST', '/frame', { id: element });
  }
  toTop() {
    return this.command('POST', '/frame', { id: null });
  }
  setWindowRect(width: number, height: number) {
    return this.command('POST', '/window/rect', { width, height });
  }

  // Ends the session and the driver; a driver that does not end on its own is killed.
  async close(): Promise<void> {
    await Promise.race([this.command('DELETE', '').catch(() => {}), new Promise((done) => setTimeout(done, 10_000))]);
    const group = (signal: NodeJS.Signals) => {
      try {
        process.kill(-this.driver.pid!, signal);
      } catch {
        // The group has ended already.
      }
    };
    const exited = this.driver.exitCode !== null || this.driver.signalCode !== null ? Promise.resolve() : new Promise((done) => this.driver.once('exit', done));
    group('SIGTERM');
    const killer = setTimeout(() => group('SIGKILL'), 3_000);
    await exited;
    clearTimeout(killer);
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  // A driver that stops answering fails the step instead of hanging the run.
  const response = await fetch(base + path, {
    signal: AbortSignal.timeout(60_000),
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = (await response.json()) as { value: any };
  if (!response.ok || (answer.value && typeof answer.value === 'object' && 'error' in answer.value)) {
    throw new WebDriverError(String(answer.value?.error), String(answer.value?.message ?? ''));
  }
  return answer.value;
}
