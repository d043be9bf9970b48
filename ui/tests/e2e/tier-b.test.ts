// Tier B: the embedded page served by the test host, against the real configuration, dispatcher,
// permission list and start-up. The page cannot fetch loopback addresses itself, so its calls
// and events go through the binding to the host's endpoints.
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { uiRoot } from '../support/browser';
import { LoopbackHost } from '../support/loopback-host';

const hostPath = resolve(
  process.env.WORDMERE_E2E_HOST ?? join(uiRoot, '../build/asan/app/e2e/wordmere-e2e-host'),
);

describe.skipIf(!existsSync(hostPath))('the page against the real core', () => {
  let host: LoopbackHost;

  beforeAll(async () => {
    host = await LoopbackHost.start({ hostPath, prefix: 'wordmere-e2e-' });
  });

  afterAll(async () => {
    await host?.stop();
  });

  it('opens the module manager while the real core has no reader module yet', async () => {
    const { context, page, response } = await host.open();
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
    expect(JSON.parse(await host.forward('validation_source', request, new URL(host.url).origin))).toEqual({
      ok: false,
      error: 'command validation_source is not permitted to this window',
    });
    expect(JSON.parse(await host.forward('module_reader', request, 'https://elsewhere.test')).error).toBe(
      'command module_reader is not permitted to this window',
    );
  });
});
