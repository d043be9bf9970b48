// The real executable in its own window under an X server: after a first start on an empty
// profile the window shows the Reader with its search box. The window's page is read through
// the web engine's own remote inspector (an environment variable of the engine, nothing of
// ours), whose DOM domain reaches into the panel's sandboxed frame.
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pause, removeScratch, Window } from './support/window';

const exe = process.env.WORDMERE_ZUNO_EXE ?? '';

describe('the window after a first start', () => {
  let window: Window;
  let scratch: string;

  beforeAll(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-window-'));
    // The starter packages lie beside the executable, where the build packs them.
    window = await Window.start(exe, scratch);
  });

  afterAll(async () => {
    await window?.stop();
    await removeScratch(scratch);
  });

  it('shows the Reader with its search box', async () => {
    const inspector = await window.connect();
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
      expect(shown, window.log).not.toBeNull();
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
