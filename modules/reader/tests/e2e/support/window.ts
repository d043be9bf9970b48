// The real executable in its own window under an X server, read through the web engine's own
// remote inspector (an environment variable of the engine, nothing of ours), whose DOM domain
// reaches into the panels' sandboxed frames. What a user must see is asked of the engine as
// laid out: a box of non-zero size inside the viewport, rendered, and not covered.
import { spawn, type ChildProcess } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type WebSocketType from 'ws';
import { uiRoot } from '../../../../../ui/tests/support/browser';
import { profileEnvironment } from '../../../../../ui/tests/support/loopback-host';
import { reservePort } from '../../../../../ui/tests/support/ports';

// Node's client from the page's packages, by its file: the test run resolves packages for the
// browser, which gives a stub.
const WebSocket: typeof WebSocketType = createRequire(import.meta.url)(join(uiRoot, 'node_modules/ws/index.js'));

export const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

// One inspector session with the window's page target; `call` sends a method to the page and
// resolves with its answer.
export class Inspector {
  private next = 0;
  private pending = new Map<number, (answer: { result?: any; error?: { message: string } }) => void>();
  private events: { method: string; params: any }[] = [];

  private constructor(
    private socket: WebSocketType,
    private target: string,
  ) {}

  static async connect(address: string): Promise<Inspector> {
    const socket = new WebSocket(address);
    return new Promise((done, fail) => {
      let inspector: Inspector | null = null;
      socket.once('error', fail);
      socket.on('message', (raw) => {
        const message = JSON.parse(String(raw));
        if (message.method === 'Target.targetCreated' && inspector === null) {
          inspector = new Inspector(socket, message.params.targetInfo.targetId);
          done(inspector);
        } else if (message.method === 'Target.dispatchMessageFromTarget' && inspector !== null) {
          inspector.take(JSON.parse(message.params.message));
        }
      });
    });
  }

  private take(message: { id?: number; method?: string; params?: any }) {
    if (message.id !== undefined) {
      this.pending.get(message.id)?.(message);
      this.pending.delete(message.id);
    } else if (message.method) {
      this.events.push({ method: message.method, params: message.params });
    }
  }

  async call(method: string, params: object = {}): Promise<any> {
    const id = ++this.next;
    const answer = await new Promise<{ result?: any; error?: { message: string } }>((done) => {
      this.pending.set(id, done);
      this.socket.send(
        JSON.stringify({
          id,
          method: 'Target.sendMessageToTarget',
          params: { targetId: this.target, message: JSON.stringify({ id, method, params }) },
        }),
      );
    });
    if (answer.error) throw new Error(`${method}: ${answer.error.message}`);
    return answer.result;
  }

  // The documents of every frame the page holds, as node ids of the DOM domain.
  async frameDocuments(): Promise<number[]> {
    this.events = [];
    const root = (await this.call('DOM.getDocument')).root.nodeId;
    const frames: number[] = (await this.call('DOM.querySelectorAll', { nodeId: root, selector: 'iframe' })).nodeIds;
    for (const frame of frames) await this.call('DOM.requestChildNodes', { nodeId: frame, depth: -1 });
    const documents: number[] = [];
    const walk = (node: any) => {
      if (node.contentDocument) documents.push(node.contentDocument.nodeId);
      for (const child of node.children ?? []) walk(child);
    };
    for (const event of this.events) if (event.method === 'DOM.setChildNodes') event.params.nodes.forEach(walk);
    return documents;
  }

  // Runs `fn` with the node as `this` in the node's own frame; its result comes back as a value.
  async onNode(nodeId: number, fn: string, args: unknown[] = []): Promise<any> {
    const object = (await this.call('DOM.resolveNode', { nodeId })).object;
    const answer = await this.call('Runtime.callFunctionOn', {
      objectId: object.objectId,
      functionDeclaration: fn,
      arguments: args.map((value) => ({ value })),
      returnByValue: true,
    });
    if (answer.wasThrown) throw new Error(`in the page: ${JSON.stringify(answer.result)}`);
    return answer.result.value;
  }

  // Every frame element of the page, nested ones included, with its document's node id.
  async frames(): Promise<{ frame: number; document: number }[]> {
    this.events = [];
    const root = (await this.call('DOM.getDocument')).root.nodeId;
    const frames: number[] = (await this.call('DOM.querySelectorAll', { nodeId: root, selector: 'iframe' })).nodeIds;
    for (const frame of frames) await this.call('DOM.requestChildNodes', { nodeId: frame, depth: -1 });
    const found: { frame: number; document: number }[] = [];
    const walk = (node: any) => {
      if (node.contentDocument) found.push({ frame: node.nodeId, document: node.contentDocument.nodeId });
      for (const child of node.children ?? []) walk(child);
    };
    for (const event of this.events) if (event.method === 'DOM.setChildNodes') event.params.nodes.forEach(walk);
    return found;
  }

  // Runs `fn` with the page's own document as `this`.
  async onPage(fn: string, args: unknown[] = []): Promise<any> {
    const root = (await this.call('DOM.getDocument')).root.nodeId;
    return this.onNode(root, fn, args);
  }

  close() {
    this.socket.close();
  }
}

// What a box looks like to a user: its place in its frame's viewport, whether it is rendered,
// and whether the point at its centre hits it (nothing lies on top).
export const LAID_OUT = `function (selector) {
  const element = selector ? this.querySelector(selector) : this;
  if (!element) return null;
  const box = element.getBoundingClientRect();
  const view = element.ownerDocument.defaultView;
  const style = view.getComputedStyle(element);
  const rendered = typeof element.checkVisibility === 'function'
    ? element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })
    : style.display !== 'none' && style.visibility !== 'hidden';
  const hit = element.ownerDocument.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
  return {
    x: box.x, y: box.y, width: box.width, height: box.height,
    inViewport: box.width > 0 && box.height > 0 && box.x >= -0.5 && box.y >= -0.5 &&
      box.right <= view.innerWidth + 0.5 && box.bottom <= view.innerHeight + 0.5,
    rendered,
    onTop: hit !== null && (hit === element || element.contains(hit)),
  };
}`;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  inViewport: boolean;
  rendered: boolean;
  onTop: boolean;
}

export const seen = (box: Box | null) =>
  box !== null && box.width > 0 && box.height > 0 && box.inViewport && box.rendered && box.onTop;

export const centre = (box: Box) => ({ x: box.x + box.width / 2, y: box.y + box.height / 2 });

// Lines of the window's log that report a console error or a refused load: any of them fails a
// run. The window writes its page's console to its output when asked to log.
export function consoleErrors(log: string): string[] {
  return log.split('\n').filter((line) => /CONSOLE \w+ ERROR/.test(line) || /Refused to /.test(line));
}

// The executable under test on the profile under `scratch`, its log, and an inspector session
// with its page.
export class Window {
  log = '';
  inspector: Inspector | null = null;

  private constructor(
    readonly app: ChildProcess,
    private readonly port: number,
  ) {}

  // `env` adds to the profile's environment (a test build's dialog answers, for one).
  static async start(exe: string, scratch: string, env: Record<string, string> = {}): Promise<Window> {
    if (!process.env.DISPLAY) throw new Error('no X server: run this under xvfb-run');
    const { port, release } = await reservePort();
    const app = spawn(exe, [], {
      env: {
        ...profileEnvironment(scratch),
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
        G_MESSAGES_DEBUG: 'wordmere',
        ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.once('exit', release);
    const window = new Window(app, port);
    app.stdout!.on('data', (chunk) => (window.log += chunk));
    app.stderr!.on('data', (chunk) => (window.log += chunk));
    return window;
  }

  // The CPU time, in ms, that the window's helper processes (the web engine's) have used so far,
  // from /proc (clock ticks of 10 ms): what the engine spends drawing while nothing changes.
  helperCpuMs(): number {
    let ticks = 0;
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        if (Number(fields[1]) === this.app.pid) ticks += Number(fields[11]) + Number(fields[12]);
      } catch {
        // gone between the listing and the read
      }
    }
    return ticks * 10;
  }

  // The CPU time, in ms, that the window's own process has used so far (all its threads).
  ownCpuMs(): number {
    try {
      const stat = readFileSync(`/proc/${this.app.pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return (Number(fields[11]) + Number(fields[12])) * 10;
    } catch {
      return 0;
    }
  }

  get exited(): boolean {
    return this.app.exitCode !== null || this.app.signalCode !== null;
  }

  // Connects once the inspector lists the page.
  async connect(limitMs = 240_000): Promise<Inspector> {
    let socket = '';
    for (const deadline = Date.now() + limitMs; socket === '' && Date.now() < deadline; ) {
      if (this.exited) throw new Error(`the executable ended with ${this.app.exitCode}:\n${this.log}`);
      // Someone else's server on the port would answer for a window that is not this one.
      if (this.log.includes(`Failed to start remote inspector HTTP server on 127.0.0.1:${this.port}:`))
        throw new Error(`the web engine could not open its inspector on port ${this.port}:\n${this.log}`);
      const listing = await fetch(`http://127.0.0.1:${this.port}/`).then((r) => r.text(), () => '');
      const found = /wordmere:\/\/localhost\/[\s\S]*?(\/socket\/\d+\/\d+\/WebPage)/.exec(listing);
      if (found) socket = found[1];
      else await pause(100);
    }
    if (socket === '') throw new Error(`the window never listed its page:\n${this.log}`);
    this.inspector = await Inspector.connect(`ws://127.0.0.1:${this.port}${socket}`);
    return this.inspector;
  }

  // The shown (not probing) panel frame whose document holds `selector`: its frame element in
  // the page and its document. Probe frames come and go while the page is read: a node gone
  // between two calls only means "not yet".
  async panel(selector: string): Promise<{ frame: number; document: number } | null> {
    try {
      for (const found of await this.inspector!.frames()) {
        const hit = await this.inspector!.call('DOM.querySelector', {
          nodeId: found.document,
          selector: `.module-panel:not(.module-panel--probe) ${selector}`,
        });
        if (hit.nodeId) return found;
      }
    } catch {
      return null;
    }
    return null;
  }

  // Runs `fn` with the panel's document as `this`; null while there is no such panel.
  async inPanel(selector: string, fn: string, args: unknown[] = []): Promise<any> {
    const found = await this.panel(selector);
    if (!found) return null;
    return this.inspector!.onNode(found.document, fn, args).catch(() => null);
  }

  // The box of `selector` in the panel that holds `panel`, in the window's coordinates (the
  // window lies at the screen's origin: no window manager runs); seen only if the panel's frame
  // is seen too.
  async panelBox(panel: string, selector: string): Promise<Box | null> {
    const found = await this.panel(panel);
    if (!found) return null;
    const inside: Box | null = await this.inspector!.onNode(found.document, LAID_OUT, [selector]).catch(() => null);
    const frame: Box | null = await this.inspector!.onNode(found.frame, LAID_OUT, ['']).catch(() => null);
    if (!inside || !frame) return null;
    return {
      ...inside,
      x: frame.x + inside.x,
      y: frame.y + inside.y,
      inViewport: inside.inViewport && frame.inViewport,
      rendered: inside.rendered && frame.rendered,
    };
  }

  async pageBox(selector: string): Promise<Box | null> {
    return this.inspector!.onPage(LAID_OUT, [selector]).catch(() => null);
  }

  // Asks the executable to end (as the system does) and waits for it.
  async stop(): Promise<void> {
    this.inspector?.close();
    this.inspector = null;
    if (this.exited) return;
    const exited = new Promise((done) => this.app.once('exit', done));
    this.app.kill('SIGTERM');
    await exited;
  }
}

// Polls `probe` until `accept` takes its value, at most `limitMs`; yields the last value.
export async function until<T>(probe: () => Promise<T>, accept: (value: T) => boolean, limitMs = 30_000, everyMs = 50): Promise<T> {
  let value = await probe();
  for (const deadline = Date.now() + limitMs; !accept(value) && Date.now() < deadline; ) {
    await pause(everyMs);
    value = await probe();
  }
  return value;
}

// Removes a journey's scratch folder; the web engine's helper processes may still write their
// caches into it for a moment after the window stops.
export async function removeScratch(folder: string | undefined) {
  for (let i = 0; i < 60 && folder; i++) {
    try {
      rmSync(folder, { recursive: true, force: true });
      return;
    } catch {
      await pause(500);
    }
  }
}

// Ends a journey file: its window, its X input and its scratch folder go. What it gives back is
// the console errors of the whole run, which a journey expects to be none.
export async function endJourney(
  window: Window | undefined,
  input: { close(): void } | undefined,
  scratch: string | undefined,
): Promise<string[]> {
  const log = window?.log ?? '';
  await window?.stop();
  input?.close();
  await removeScratch(scratch);
  return consoleErrors(log);
}
