// Headless Debian Chromium for the page tests, driven by playwright-core, and the shell's
// document-start script as the window injects it.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContextOptions, type Frame, type Page } from 'playwright-core';
import { isWebKit, WebKitBrowser } from './webkit';

export const uiRoot = join(dirname(fileURLToPath(import.meta.url)), '../..');
export const shimSource = readFileSync(join(uiRoot, 'shim/document-start.js'), 'utf8');

export function findChromium(): string {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const path = join(dir, name);
      if (dir !== '' && existsSync(path)) return path;
    }
  }
  throw new Error('chromium was not found on PATH');
}

// Chromium, or WebKitGTK through its driver when WORDMERE_PAGE_ENGINE is "webkit".
export async function launch(): Promise<Browser> {
  if (isWebKit) return (await WebKitBrowser.launch()) as unknown as Browser;
  const args = [
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-quic',
    // Keeps sandboxed frames in the page's process, where the test's request routing sees them;
    // the window's web view has one process for the page and its frames anyway.
    '--disable-features=IsolateSandboxedIframes',
  ];
  // Chromium refuses to start as root with its sandbox on; users are never root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: findChromium(), headless: true, args });
}

export type Envelope = string;
export const value = (v: unknown): Envelope => JSON.stringify({ ok: true, value: v });
export const failure = (error: unknown): Envelope => JSON.stringify({ ok: false, error });
export const refused = (command: string): Envelope =>
  failure(`command ${command} is not permitted to this window`);

function readMessage(posted: unknown): Record<string, unknown> | null {
  if (typeof posted !== 'string') return null;
  try {
    const message: unknown = JSON.parse(posted);
    return message !== null && typeof message === 'object' && !Array.isArray(message)
      ? (message as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

// The transport half of the shell for a browser page: the document-start script over a binding,
// one capability per load, and event delivery through the script's dispatch. `forward` answers
// every call that passed the token check.
export class PageShell {
  token: string | null = null;
  private helloTaken = false;
  private loads = 0;

  constructor(private forward: (cmd: string, args: unknown, origin: string) => Promise<Envelope> | Envelope) {}

  async attach(page: Page): Promise<void> {
    page.on('framenavigated', (frame) => {
      if (frame !== page.mainFrame()) return;
      this.loads += 1;
      this.token = `${this.loads}-${Math.random().toString(16).slice(2)}${Date.now()}`;
      this.helloTaken = false;
    });
    await page.exposeBinding('__wmShell', async (source, posted: unknown) => {
      // As the window does: every message is one JSON text of an object, anything else is refused.
      const message = readMessage(posted);
      if (message === null) return refused('');
      if ('hello' in message) {
        if (this.helloTaken || this.token === null) return refused('hello');
        this.helloTaken = true;
        return value(this.token);
      }
      const cmd = typeof message.cmd === 'string' ? message.cmd : '';
      if (this.token === null || message.token !== this.token) return refused(cmd);
      return this.forward(cmd, 'args' in message ? message.args : {}, new URL(source.frame.url()).origin);
    });
    await page.addInitScript({
      content:
        'window.webkit = { messageHandlers: { wordmere: { postMessage: (m) => window.__wmShell(m) } } };\n' +
        shimSource,
    });
  }

  dispatch(page: Page, event: string, payload: unknown): Promise<boolean> {
    return page.evaluate(
      ([token, name, text]) =>
        (window as unknown as { __wordmereShell: { dispatch: (...a: unknown[]) => boolean } }).__wordmereShell.dispatch(
          token,
          name,
          text,
        ),
      [this.token, event, JSON.stringify(payload)] as const,
    );
  }
}

export const contextOptions: BrowserContextOptions = { viewport: { width: 1280, height: 840 } };

// The first of the page's frames (its own document aside) for which `test` holds, polled every
// `everyMs` until `limitMs` have passed; a frame that cannot answer yet does not hold.
export async function waitForFrame(
  page: Page,
  test: (frame: Frame) => Promise<boolean>,
  options: { limitMs: number; everyMs: number; what: () => Promise<string> | string },
): Promise<Frame> {
  for (const deadline = Date.now() + options.limitMs; Date.now() < deadline; ) {
    for (const frame of page.frames()) {
      if (frame !== page.mainFrame() && (await test(frame).catch(() => false))) return frame;
    }
    await new Promise((done) => setTimeout(done, options.everyMs));
  }
  throw new Error(await options.what());
}
