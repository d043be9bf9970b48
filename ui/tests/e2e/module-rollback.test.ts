// The way back after a module update: the selected active module offers its newest stored
// earlier version, and choosing it plans a rollback (no catalog needed) and applies it.
import type { Page } from 'playwright-core';
import { describe, expect } from 'vitest';
import { BARE_BUILD, type FakeCore, moduleRef, moduleRow, ok } from '../support/fake-core';
import { pageTest, usePageBuild } from '../support/page-suite';

// A rollback needs no catalog: a build without one offers it too.
const build = usePageBuild(BARE_BUILD);

const ID = 'xq.fenowl.converter';
const item = (version: string, active: boolean, status = 'installed') =>
  moduleRow(moduleRef(ID, version), { active, status, removable: false });

// The core's lists: the managed one shows the active version, the installed one every stored one.
// The answer is a promise the page awaits; `answered` turns true once the installed list went out.
function serve(core: FakeCore, active: string, stored: { version: string; status?: string }[]) {
  const seen = { answered: false };
  core.on('list_modules', (data) => {
    const request = data as { include: string };
    const items =
      request.include === 'installed'
        ? stored.map((s) => item(s.version, s.version === active, s.status))
        : [item(active, true)];
    if (request.include === 'installed') seen.answered = true;
    return ok({ items, next_cursor: null, revision: 'r', registry_revision: 1, catalog_error: null, updates_available: false });
  });
  return seen;
}

// The page has taken the installed list in: one turn of its event loop after the answer.
async function settled(page: Page, seen: { answered: boolean }) {
  await expect.poll(() => seen.answered).toBe(true);
  await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
}

async function select(page: Page) {
  await page.click('button[data-icon="settings"]');
  await page.click('.core-module-picker .core-module-list [data-row-index="0"] button');
  await page.waitForSelector('.core-module-details');
}

describe('returning to an earlier module version', () => {
  const it = pageTest(build);

  it.for([
    { name: 'the newest stored version below the active one', stored: ['1.0.0', '1.2.0', '1.10.0', '1.11.0'], offered: '1.10.0' },
    { name: 'a release above its pre-release', stored: ['1.11.0-beta.1', '1.10.0', '1.11.0'], offered: '1.11.0-beta.1' },
    { name: 'nothing with no earlier version', stored: ['1.11.0', '2.0.0'], offered: null },
  ])('offers $name', async ({ stored, offered }, { core, context }) => {
    const seen = serve(core, '1.11.0', stored.map((version) => ({ version })));
    const page = await core.open(context);
    await select(page);
    if (offered === null) {
      await settled(page, seen);
      expect(await page.$('.core-module-rollback')).toBeNull();
    } else {
      await expect.poll(() => page.textContent('.core-module-rollback').catch(() => null)).toBe(`Вернуть версию ${offered}`);
    }
  });

  it('leaves out a stored version that is only cached or quarantined', async ({ core, context }) => {
    const seen = serve(core, '1.11.0', [{ version: '1.0.0', status: 'quarantined' }, { version: '1.1.0', status: 'cached' }, { version: '1.11.0' }]);
    const page = await core.open(context);
    await select(page);
    await settled(page, seen);
    expect(await page.$('.core-module-rollback')).toBeNull();
  });

  it('plans the rollback to that version and applies it', async ({ core, context }) => {
    serve(core, '1.1.0', [{ version: '1.0.0' }, { version: '1.1.0' }]);
    core.on('plan_module_update', () =>
      ok({ token: 'back', active_jobs: 0, plan: { base_revision: 4, previous: { [ID]: moduleRef(ID, '1.1.0') }, next: { [ID]: moduleRef(ID, '1.0.0') }, download_bytes: 0, space: { total_bytes: 0 } } }),
    );
    core.on('start_module_operation', () => ok('op-back'));
    core.on('get_module_operation', () => ok({ id: 'op-back', done: true, waiting_jobs: false, progress: { state: 'ready', completed_bytes: 0, total_bytes: 0 }, error: null, next: {} }));
    const page = await core.open(context);
    await select(page);
    await page.click('.core-module-rollback');
    await expect.poll(() => page.textContent('.core-module-content [role="status"]').catch(() => null)).toBe('Операция завершена.');
    expect(core.sent('plan_module_update')[0].data).toEqual({
      kind: 'version',
      request: { module_id: ID, version: '1.0.0', allow_prerelease: false },
      rollback: true,
    });
    expect(core.sent('start_module_operation')[0].data).toEqual({ token: 'back', after_jobs: false });
  });
});
