// The loopback end-to-end host for the browser tests: the real core behind the embedded page on
// a loopback port, on a profile of its own, with the page's calls forwarded by the test through
// the host's token-checked bridge (the page cannot fetch loopback addresses itself).
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser, BrowserContext, Frame, Page, Response } from 'playwright-core';
import { contextOptions, launch, PageShell, waitForFrame, type Envelope } from './browser';

// The environment of a process of ours on an empty profile of its own under `scratch` (home,
// data, cache and configuration folders), leaks not reported.
export function profileEnvironment(scratch: string): NodeJS.ProcessEnv {
  return {
    ...process.env,
    HOME: join(scratch, 'home'),
    XDG_DATA_HOME: join(scratch, 'data'),
    XDG_CACHE_HOME: join(scratch, 'cache'),
    XDG_CONFIG_HOME: join(scratch, 'config'),
    ASAN_OPTIONS: 'detect_leaks=0',
  };
}

export type Forward = (cmd: string, args: unknown, origin: string) => Promise<Envelope>;

export interface HostOptions {
  // The built host executable.
  hostPath: string;
  // The build's starter packages, copied beside the host (where it reads them from) and checked
  // for these names first; without it the host runs where it was built.
  starters?: { dir: string; names: string[] };
  // The temporary folder's name prefix.
  prefix: string;
  // The host's own options (a page folder, a certificate authority to trust).
  args?: string[];
}

export interface OpenedPage {
  context: BrowserContext;
  shell: PageShell;
  page: Page;
  // The page's own document as the host served it.
  response: Response | null;
}

export class LoopbackHost {
  // The bridge's forwarder as the page's shell uses it: every call that passed the shell's own
  // token check goes to the host with the host's token.
  readonly forward: Forward = async (cmd, args, origin) => {
    const res = await fetch(`${this.url}__bridge/invoke`, {
      method: 'POST',
      headers: { 'X-Wordmere-Token': this.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, origin }),
    });
    return res.text();
  };

  private constructor(
    readonly url: string,
    readonly token: string,
    // The test's own folder: the profile and whatever files the scenario writes.
    readonly scratch: string,
    readonly browser: Browser,
    private readonly host: ChildProcess,
  ) {}

  static async start(options: HostOptions): Promise<LoopbackHost> {
    if (!existsSync(options.hostPath)) throw new Error(`no end-to-end host at "${options.hostPath}"`);
    for (const name of options.starters?.names ?? []) {
      if (!existsSync(join(options.starters!.dir, name))) throw new Error(`the build made no ${name}`);
    }
    const scratch = mkdtempSync(join(tmpdir(), options.prefix));
    let host: ChildProcess | undefined;
    try {
      let exe = options.hostPath;
      if (options.starters) {
        const bin = join(scratch, 'bin');
        mkdirSync(bin);
        exe = join(bin, 'wordmere-e2e-host');
        copyFileSync(options.hostPath, exe);
        chmodSync(exe, 0o755);
        cpSync(options.starters.dir, join(bin, 'starter'), { recursive: true });
      }
      const child = spawn(exe, options.args ?? [], {
        env: profileEnvironment(scratch),
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      host = child;
      // The host names its address and bridge token on its first line.
      const line = await new Promise<string>((done, fail) => {
        createInterface({ input: child.stdout! }).on('line', (l) => {
          if (l.startsWith('wordmere-e2e-host ')) done(l);
        });
        child.on('exit', (code) => fail(new Error(`host exited with ${code}`)));
      });
      const found = /url=(\S+) token=([0-9a-f]+)/.exec(line);
      if (!found) throw new Error(`the host announced no address: ${line}`);
      return new LoopbackHost(found[1], found[2], scratch, await launch(), child);
    } catch (error) {
      await stopProcess(host);
      rmSync(scratch, { recursive: true, force: true });
      throw error;
    }
  }

  async stop(): Promise<void> {
    await this.browser.close();
    await stopProcess(this.host);
    rmSync(this.scratch, { recursive: true, force: true });
  }

  // A fresh browser context with the shell attached and the page loaded.
  async open(forward: Forward = this.forward): Promise<OpenedPage> {
    const context = await this.browser.newContext(contextOptions);
    const shell = new PageShell(forward);
    const page = await context.newPage();
    await shell.attach(page);
    const response = await page.goto(this.url);
    return { context, shell, page, response };
  }

  // A native drop: the host records the paths as the window's toolkit does, then the page hears
  // of each of the drag's `stages` (the drop alone unless told).
  async drop(page: Page, shell: PageShell, paths: string[], stages: ('enter' | 'drop')[] = ['drop']): Promise<void> {
    const res = await fetch(`${this.url}__bridge/drop`, {
      method: 'POST',
      headers: { 'X-Wordmere-Token': this.token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ paths }),
    });
    if (res.status !== 200) throw new Error(`the host refused the drop: ${res.status} ${await res.text()}`);
    for (const type of stages) {
      await shell.dispatch(page, 'window:drag-drop', { type, paths, position: { x: 600, y: 400 } });
    }
  }
}

async function stopProcess(child: ChildProcess | undefined): Promise<void> {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await exited;
}

// The page's frame that shows `selector` in a panel the page mounted (not a hidden probe).
export function panelFrame(page: Page, selector: string, limitMs = 120_000): Promise<Frame> {
  return waitForFrame(
    page,
    (frame) => frame.evaluate((s) => document.querySelector(`.module-panel:not(.module-panel--probe) ${s}`) !== null, selector),
    {
      limitMs,
      everyMs: 100,
      what: async () =>
        `no panel showed "${selector}"; the page shows:\n${await page.evaluate(() => document.body.innerText).catch((e) => String(e))}`,
    },
  );
}
