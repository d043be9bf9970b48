// Tier B: the embedded page served by the test host, against the real configuration, dispatcher,
// permission list and start-up. The page cannot fetch loopback addresses itself, so its calls
// and events go through the binding to the host's endpoints.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { contextOptions, launch, PageShell, uiRoot } from '../support/browser';

const hostPath = resolve(
  process.env.WORDMERE_E2E_HOST ?? join(uiRoot, '../build/asan/app/e2e/wordmere-e2e-host'),
);

describe.skipIf(!existsSync(hostPath))('the page against the real core', () => {
  let host: ChildProcess;
  let url: string;
  let token: string;
  let data: string;
  let browser: Browser;

  beforeAll(async () => {
    data = mkdtempSync(join(tmpdir(), 'wordmere-e2e-'));
    host = spawn(hostPath, [], {
      env: { ...process.env, XDG_DATA_HOME: join(data, 'data'), XDG_CACHE_HOME: join(data, 'cache'),
             ASAN_OPTIONS: 'detect_leaks=0' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const line = await new Promise<string>((done, fail) => {
      const lines = createInterface({ input: host.stdout! });
      lines.on('line', (l) => {
        if (l.startsWith('wordmere-e2e-host ')) done(l);
      });
      host.on('exit', (code) => fail(new Error(`host exited with ${code}`)));
    });
    const found = /url=(\S+) token=([0-9a-f]+)/.exec(line)!;
    url = found[1];
    token = found[2];
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      const exited = new Promise((done) => host.once('exit', done));
      host.kill('SIGTERM');
      await exited;
    }
    rmSync(data, { recursive: true, force: true });
  });

  const forward = async (cmd: string, args: unknown, origin: string) => {
    const res = await fetch(`${url}__bridge/invoke`, {
      method: 'POST',
      headers: { 'X-Wordmere-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, origin }),
    });
    return res.text();
  };

  it('opens the module manager while the real core has no reader module yet', async () => {
    const context = await browser.newContext(contextOptions);
    const shell = new PageShell(forward);
    const page = await context.newPage();
    await shell.attach(page);
    const response = await page.goto(url);
    expect(response?.headers()['content-security-policy']).toContain("'nonce-");
    // The module host answers that no active module provides the Reader: no start dialog, the
    // module settings instead, and the pages that need the Reader stay closed.
    await expect.poll(() => page.locator('.core-manager').count()).toBe(1);
    expect(await page.locator('.wm-dialog').count()).toBe(0);
    expect(await page.locator('.core-rail button[data-icon="dictionaries"]').isDisabled()).toBe(true);
    await context.close();
  });

  it('keeps the window checks: validation commands and other origins are refused', async () => {
    const request = { request: { api_version: 1, data: {} } };
    expect(JSON.parse(await forward('validation_source', request, new URL(url).origin))).toEqual({
      ok: false,
      error: 'command validation_source is not permitted to this window',
    });
    expect(JSON.parse(await forward('module_reader', request, 'https://elsewhere.test')).error).toBe(
      'command module_reader is not permitted to this window',
    );
  });
});
