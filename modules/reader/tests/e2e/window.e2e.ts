// The real executable in its own window under an X server: after a first start on an empty
// profile the window shows the Reader with its search box. The window's page is read through
// the web engine's own remote inspector (an environment variable of the engine, nothing of
// ours), whose DOM domain reaches into the panel's sandboxed frame.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { profileEnvironment } from '../../../../ui/tests/support/loopback-host';
import { freePort, Inspector, pause, removeScratch } from './support/window';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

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
    await removeScratch(scratch);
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
        for (const { document } of await inspector.frames()) {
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
