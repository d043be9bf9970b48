// The real executable in its own window under an X server: after a first start on an empty
// profile the window shows the Reader with its search box. The window's page is read through
// the web engine's own remote inspector (an environment variable of the engine, nothing of
// ours), whose DOM domain reaches into the panel's sandboxed frame.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type WebSocketType from 'ws';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { uiRoot } from '../../../../ui/tests/support/browser';
import { profileEnvironment } from '../../../../ui/tests/support/loopback-host';

// Node's client from the page's packages, by its file: the test run resolves packages for the
// browser, which gives a stub.
const WebSocket: typeof WebSocketType = createRequire(import.meta.url)(join(uiRoot, 'node_modules/ws/index.js'));

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

async function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => done(port));
    });
  });
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

// One inspector session with the window's page target; `call` sends a method to the page and
// resolves with its answer.
class Inspector {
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
  async onNode(nodeId: number, fn: string): Promise<any> {
    const object = (await this.call('DOM.resolveNode', { nodeId })).object;
    const answer = await this.call('Runtime.callFunctionOn', {
      objectId: object.objectId,
      functionDeclaration: fn,
      returnByValue: true,
    });
    return answer.result.value;
  }

  close() {
    this.socket.close();
  }
}

describe('the window after a first start', () => {
  let app: ChildProcess;
  let scratch: string;
  let port: number;
  let log = '';

  beforeAll(async () => {
    if (!process.env.DISPLAY) throw new Error('no X server: run this under xvfb-run');
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-window-'));
    port = await freePort();
    // The starter packages lie beside the executable, where the build packs them.
    app = spawn(exe, [], {
      env: {
        ...profileEnvironment(scratch),
        WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}`,
        ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    app.stdout!.on('data', (chunk) => (log += chunk));
    app.stderr!.on('data', (chunk) => (log += chunk));
  });

  afterAll(async () => {
    if (app && app.exitCode === null && app.signalCode === null) {
      const exited = new Promise((done) => app.once('exit', done));
      app.kill('SIGTERM');
      await exited;
    }
    // The web engine's helper processes may still write their caches for a moment.
    for (let i = 0; i < 60 && scratch; i++) {
      try {
        rmSync(scratch, { recursive: true, force: true });
        break;
      } catch {
        await pause(500);
      }
    }
  });

  it('shows the Reader with its search box', async () => {
    // The inspector lists the page once the window has loaded it.
    let socket = '';
    for (let i = 0; i < 1200 && socket === ''; i++) {
      if (app.exitCode !== null) throw new Error(`the executable ended with ${app.exitCode}:\n${log}`);
      const listing = await fetch(`http://127.0.0.1:${port}/`).then((r) => r.text(), () => '');
      const found = /wordmere:\/\/localhost\/[\s\S]*?(\/socket\/\d+\/\d+\/WebPage)/.exec(listing);
      if (found) socket = found[1];
      else await pause(100);
    }
    expect(socket, log).not.toBe('');
    const inspector = await Inspector.connect(`ws://127.0.0.1:${port}${socket}`);
    try {
      // A fresh profile installs the starters first (their panels are probed hidden); the
      // search box counts only in the panel the window shows. Probe frames come and go while
      // the page is read: a node gone between two calls only means "not yet".
      const shownBox = async () => {
        for (const document of await inspector.frameDocuments()) {
          const found = await inspector.call('DOM.querySelector', {
            nodeId: document,
            selector: '.module-panel:not(.module-panel--probe) .reader input[type="search"]',
          });
          if (!found.nodeId) continue;
          return inspector.onNode(
            found.nodeId,
            `function () {
              const box = this.getBoundingClientRect();
              return { width: box.width, height: box.height, placeholder: this.placeholder };
            }`,
          );
        }
        return null;
      };
      let shown: { width: number; height: number; placeholder: string } | null = null;
      for (let i = 0; i < 600 && shown === null; i++) {
        shown = await shownBox().catch(() => null);
        if (shown === null) await pause(200);
      }
      expect(shown, log).not.toBeNull();
      expect(shown!.width).toBeGreaterThan(0);
      expect(shown!.height).toBeGreaterThan(0);
      expect(shown!.placeholder).toBe('Найти слово');

      // The frame is the one the page mounts as its Reader panel, not a hidden probe.
      const mountedFrame = async () => {
        const root = (await inspector.call('DOM.getDocument')).root.nodeId;
        const frame = await inspector.call('DOM.querySelector', {
          nodeId: root,
          selector: '.module-panel:not(.module-panel--probe) > iframe.module-frame',
        });
        if (!frame.nodeId) return null;
        return inspector.onNode(
          frame.nodeId,
          `function () {
            const box = this.getBoundingClientRect();
            return { title: this.title, width: box.width, height: box.height };
          }`,
        );
      };
      let mounted: { title: string; width: number; height: number } | null = null;
      for (let i = 0; i < 50 && mounted === null; i++) {
        mounted = await mountedFrame().catch(() => null);
        if (mounted === null) await pause(200);
      }
      expect(mounted).not.toBeNull();
      expect(mounted!.title).toMatch(/^xq\.fenowl\.reader/);
      expect(mounted!.width).toBeGreaterThan(0);
      expect(mounted!.height).toBeGreaterThan(0);
    } finally {
      inspector.close();
    }
  }, 240_000);
});
