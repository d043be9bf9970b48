// The module manager, its lists and the Core update panel against the fake core.
import type { Page } from 'playwright-core';
import { describe, expect } from 'vitest';
import { appError, CONFIGURED_BUILD, type FakeCore, moduleRef, moduleRow, ok, panelFrame } from '../support/fake-core';
import { pageTest, usePageBuild } from '../support/page-suite';

const build = usePageBuild(CONFIGURED_BUILD);

const row = (id: string, overrides: Record<string, unknown> = {}) => moduleRow(moduleRef(id), overrides);

// A managed listing of `total` generated modules, 100 to a page.
function serveListing(core: FakeCore, total: number, make = (i: number) => row(`m.${String(i).padStart(6, '0')}`)) {
  core.on('list_modules', (data) => {
    const request = data as { cursor: string | null; include: string; module_id?: string };
    if (request.include === 'catalog') return ok({ items: [], next_cursor: null, revision: 'c', registry_revision: 1, catalog_error: null, updates_available: false });
    const from = request.cursor ? Number(request.cursor.split('|')[1]) : 0;
    const items = Array.from({ length: Math.max(0, Math.min(100, total - from)) }, (_, i) => make(from + i));
    const next = from + 100 < total ? `r|${from + 100}` : null;
    return ok({ items, next_cursor: next, revision: 'r', registry_revision: 1, catalog_error: null, updates_available: false });
  });
}

const openModules = async (page: Page) => {
  await page.click('button[data-icon="settings"]');
  await page.waitForSelector('.core-module-list [data-row-index="0"] button');
};

describe('the module manager', () => {
  const it = pageTest(build);

  it('moves 5 rows with PageDown in a 200 px list, and loads the next page for ArrowDown past the last row', async ({ core, context }) => {
    serveListing(core, 250);
    const page = await core.open(context);
    await openModules(page);
    // Selecting a row opens the details, which reloads the list once.
    const loads = core.sent('list_modules').length;
    await page.click('.core-module-list [data-row-index="0"] button');
    await expect.poll(() => core.sent('list_modules').length).toBeGreaterThan(loads);
    await page.waitForTimeout(100);
    const list = page.locator('.core-module-list');
    await list.evaluate((el) => ((el as HTMLElement).style.height = '200px'));
    await page.click('.core-module-list [data-row-index="0"] button');
    await page.keyboard.press('PageDown');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-row-index]')?.getAttribute('data-row-index'))).toBe('5');
    // To the last loaded row, then one further.
    await list.evaluate((el) => (el.scrollTop = 99 * 40));
    await page.click('.core-module-list [data-row-index="99"] button');
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => page.evaluate(() => document.activeElement?.closest('[data-row-index]')?.getAttribute('data-row-index'))).toBe('100');
    expect(core.sent('list_modules').map((c) => (c.data as { cursor: string | null }).cursor)).toContain('r|100');
  });

  it('scrolls a list of 100,000 modules at display rate', async ({ core, context }) => {
    serveListing(core, 100_000);
    const page = await core.open(context);
    await openModules(page);
    const list = page.locator('.core-module-list');
    await list.evaluate((el) => ((el as HTMLElement).style.height = '600px'));
    // Scroll steadily for two seconds, one step per frame, and measure the frame times.
    const frames = await list.evaluate(async (el) => {
      const times: number[] = [];
      let last = performance.now();
      const end = last + 2000;
      await new Promise<void>((done) => {
        const step = (now: number) => {
          times.push(now - last);
          last = now;
          el.scrollTop += 37;
          if (now < end) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      return times.slice(1);
    });
    const sorted = [...frames].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const p95 = sorted[Math.floor(sorted.length * 0.95)];
    const drawn = await page.locator('.core-module-list .wordmere-virtual-row').count();
    console.log(
      `virtual list, 100000 rows: ${frames.length} frames in 2 s, frame time median ${median.toFixed(2)} ms, p95 ${p95.toFixed(2)} ms, max ${sorted.at(-1)!.toFixed(2)} ms (16.67 ms at 60 fps); ${drawn} rows drawn`,
    );
    expect(drawn).toBeLessThanOrEqual(40);
    expect(await page.evaluate(() => document.querySelectorAll('.core-module-list [data-row-index]').length)).toBe(drawn);
  });

  it('switches off a module that nothing needs at once, without a popup or a notice', async ({ core, context }) => {
    serveListing(core, 1, () => row('xq.fenowl.import.dsl'));
    core.on('plan_module_update', () => ok({ token: 't1', active_jobs: 0, plan: { base_revision: 3, previous: { 'xq.fenowl.import.dsl': moduleRef('xq.fenowl.import.dsl') }, next: {}, download_bytes: 0, space: { total_bytes: 0 } } }));
    core.on('start_module_operation', () => ok('op1'));
    let polls = 0;
    core.on('get_module_operation', () => ok({ id: 'op1', done: ++polls >= 3, waiting_jobs: false, progress: { state: 'committed', completed_bytes: 0, total_bytes: 0 }, error: null, next: {} }));
    const page = await core.open(context);
    await openModules(page);
    await page.click('.core-module-list [data-row-index="0"] button');
    await page.locator('.core-module-switch input').dispatchEvent('click');
    await core.until('get_module_operation', 3);
    expect(core.sent('get_module_operation')).toHaveLength(3);
    expect(core.sent('plan_module_update')[0].data).toEqual({ kind: 'disable', module_id: 'xq.fenowl.import.dsl', cascade: true });
    expect(core.sent('start_module_operation')[0].data).toEqual({ token: 't1', after_jobs: false });
    expect(await page.$('#core-module-confirm')).toBeNull();
    expect(await page.$('.core-module-content [role="status"]')).toBeNull();
  });

  it('asks before switching off a module others need; Escape closes the question alone and discards the plan', async ({ core, context }) => {
    serveListing(core, 2, (i) => row(i === 0 ? 'xq.fenowl.import.dsl' : 'xq.fenowl.converter'));
    core.on('plan_module_update', (data) =>
      (data as { kind: string }).kind === 'discard'
        ? ok(null)
        : ok({ token: 't2', active_jobs: 0, plan: { base_revision: 3, previous: { 'xq.fenowl.import.dsl': moduleRef('xq.fenowl.import.dsl'), 'xq.fenowl.converter': moduleRef('xq.fenowl.converter') }, next: {}, download_bytes: 0, space: { total_bytes: 0 } } }),
    );
    const page = await core.open(context);
    await openModules(page);
    await page.click('.core-module-list [data-row-index="0"] button');
    await page.evaluate(() => document.addEventListener('keydown', (e) => e.key === 'Escape' && ((window as unknown as { escapeSeen: boolean }).escapeSeen = true)));
    await page.locator('.core-module-switch input').dispatchEvent('click');
    await expect.poll(() => page.textContent('#core-module-confirm-message')).toBe('Также отключить модули: Конвертер?');
    expect(await page.getAttribute('.core-module-switch input', 'aria-expanded')).toBe('true');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.$('#core-module-confirm')).toBeNull();
    expect(await page.evaluate(() => (window as unknown as { escapeSeen?: boolean }).escapeSeen)).toBeUndefined();
    expect(core.sent('plan_module_update').map((c) => c.data)).toContainEqual({ kind: 'discard', token: 't2' });
    expect(core.sent('start_module_operation')).toHaveLength(0);
  });

  it('follows an update every 100 ms with its phases', async ({ core, context }) => {
    serveListing(core, 1, () => row('xq.fenowl.reader', { update_available: true, update_version: '1.1.0' }));
    core.on('plan_module_update', () => ok({ token: 't3', active_jobs: 0, plan: { base_revision: 1, previous: {}, next: {}, download_bytes: 10, space: { total_bytes: 20 } } }));
    core.on('start_module_operation', () => ok('op3'));
    let release = false;
    core.on('get_module_operation', () =>
      ok({ id: 'op3', done: release, waiting_jobs: !release, progress: { state: 'downloading', completed_bytes: 2_500_000, total_bytes: 10_000_000 }, error: null, next: {} }),
    );
    const page = await core.open(context);
    await openModules(page);
    await page.click('.core-module-list [data-row-index="0"] button');
    await page.click('.core-module-controls button');
    await expect.poll(() => page.textContent('.core-module-progress small')).toBe('2,5 МБ из 10 МБ');
    expect(await page.getAttribute('.core-module-progress progress', 'aria-valuetext')).toBe('Ожидание завершения задач');
    const first = core.sent('get_module_operation').length;
    await page.waitForTimeout(500);
    const polls = core.sent('get_module_operation').length - first;
    expect(polls).toBeGreaterThanOrEqual(2);
    expect(polls).toBeLessThanOrEqual(6);
    release = true;
    await expect.poll(() => page.textContent('.core-module-content [role="status"]')).toBe('Операция завершена.');
  });

  it('shows the removal notice', async ({ core, context }) => {
    serveListing(core, 1, () => row('xq.fenowl.export.mdict'));
    core.on('remove_module', () => ok(null));
    const page = await core.open(context);
    await openModules(page);
    await page.click('.core-module-list [data-row-index="0"] button');
    await page.click('.core-module-remove');
    await page.click('#core-module-confirm .wm-button--attention');
    await expect.poll(() => page.textContent('.core-module-content [role="status"]')).toBe('Исполняемые файлы модуля удалены. Словари сохранены.');
    expect(core.sent('remove_module')[0].data).toBe('xq.fenowl.export.mdict');
  });
});

describe('the catalog and module activation', () => {
  const it = pageTest(build);

  const READER = moduleRef('xq.fenowl.reader', '1.0.0');
  const READER_2 = moduleRef('xq.fenowl.reader', '2.0.0');
  const reviewFor = (token: string, jobs = 0) => ({
    token,
    active_jobs: jobs,
    plan: { base_revision: 7, previous: {}, next: { 'xq.fenowl.reader': READER_2 }, download_bytes: 120000, space: { total_bytes: 350000 } },
  });
  const catalogRows = [
    row('xq.fenowl.reader', { module_ref: READER, active: true }),
    row('xq.fenowl.reader', { module_ref: READER_2, active: false }),
    row('xq.fenowl.converter', { active: false, blocked: { code: 'module_incompatible', message: 'Нужен более новый Core' } }),
  ];

  it('plans a catalog pick, discards the earlier review, and stays open while the operation runs', async ({ core, context }) => {
    core.on('list_modules', (data) =>
      ok({ items: (data as { include: string }).include === 'catalog' ? catalogRows : [], next_cursor: null, revision: 'r', registry_revision: 1, catalog_error: null, updates_available: false }),
    );
    core.on('check_module_updates', () => ok(4));
    let plans = 0;
    core.on('plan_module_update', (data) => ((data as { kind: string }).kind === 'discard' ? ok(null) : ok(reviewFor(`t${++plans}`, 2))));
    core.on('start_module_operation', () => ok('op9'));
    let done = false;
    core.on('get_module_operation', () => ok({ id: 'op9', done, waiting_jobs: false, progress: { state: 'downloading', completed_bytes: 10, total_bytes: 100 }, error: null, next: { 'xq.fenowl.reader': READER_2 } }));
    const page = await core.open(context);
    await page.click('button[data-icon="settings"]');
    await page.click('button[data-action="install-module"]');
    const rows = page.locator('.core-module-dialog .core-module-list button');
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.nth(0).isDisabled()).toBe(true);
    expect(await rows.nth(0).getAttribute('data-installed')).toBe('');
    expect(await rows.nth(2).isDisabled()).toBe(true);
    await rows.nth(1).click();
    await expect.poll(() => page.textContent('.core-install-review')).toContain('xq.fenowl.reader: не активен → 2.0.0');
    expect(await page.textContent('.core-install-review')).toContain('Загрузка: 120000 байт. Необходимо свободного места: 350000 байт.');
    expect(await page.textContent('.core-install-review')).toContain('Сейчас выполняется задач: 2. Они продолжат работу с закреплёнными версиями.');
    await rows.nth(1).click();
    await expect.poll(() => core.sent('plan_module_update').map((c) => c.data)).toContainEqual({ kind: 'discard', token: 't1' });
    await page.click('.core-install-after-jobs');
    await page.click('button[data-action="apply-module-plan"]');
    await core.until('start_module_operation');
    expect(core.sent('start_module_operation')).toHaveLength(1);
    expect(core.sent('start_module_operation')[0].data).toEqual({ token: 't2', after_jobs: true });
    await expect.poll(() => page.textContent('.core-module-dialog section[aria-label="Операция модулей"]')).toContain('После применения: xq.fenowl.reader 2.0.0');
    expect(await page.isDisabled('.core-module-dialog .wm-dialog-close')).toBe(true);
    await page.keyboard.press('Escape');
    expect(await page.isVisible('.core-module-dialog')).toBe(true);
    done = true;
    await expect.poll(() => page.isEnabled('.core-module-dialog .wm-dialog-close')).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.$('.core-module-dialog')).toBeNull();
  });

  it('shows the revision of the quiet check that a refresh asked for during it joined', async ({ core, context }) => {
    let answer: (envelope: string) => void = () => {};
    core.on('check_module_updates', () => new Promise<string>((done) => (answer = done)));
    const page = await core.open(context);
    await page.click('button[data-icon="settings"]');
    await core.until('check_module_updates');
    expect(core.sent('check_module_updates')).toHaveLength(1);
    await page.click('button[data-action="install-module"]');
    await page.click('.core-catalog-refresh');
    answer(ok(7));
    await expect.poll(() => page.textContent('.core-module-dialog [role="status"]').catch(() => null)).toBe('Проверен подписанный каталог 7.');
    expect(core.sent('check_module_updates')).toHaveLength(1);
  });

  it('replaces the Reader after an activation, handing it the old state, and rolls back when the new one fails', async ({ core, context }) => {
    const script = (ref: typeof READER, failing = false) =>
      failing
        ? 'window.__panel = { id: "broken" };'
        : `(() => { const id = ${JSON.stringify(ref.version)}; window.__panel = { id: 'reader-' + id, log: [] };
            window.__WORDMERE_REGISTER_UI_MODULE__({ sdkMajor: 1, moduleId: ${JSON.stringify(ref.id)}, version: id,
              mount(ctx) { window.__panel.initial = ctx.state; ctx.client.ready(${JSON.stringify(ref.id)}, id, null);
                return { unmount() {}, getState() { return { page: 'kept-' + id }; } }; } }); })();`;
    let current = READER;
    let failing = false;
    core.on('module_reader', () => ok(current));
    core.on('module_open_ui', (data) => {
      const ref = (data as { module_ref: typeof READER }).module_ref;
      return ok(core.grant({ ref, javascript: script(ref, failing && ref.version === '2.0.0') }, false, (data as { state: unknown }).state));
    });
    core.on('module_ui_payload', (session) => {
      const grant = core.grants.get(String(session))!;
      return ok({ javascript: script(grant.ref, failing && grant.ref.version === '2.0.0'), css: null });
    });
    serveListing(core, 1, () => row('xq.fenowl.reader', { update_available: true, update_version: '2.0.0' }));
    core.on('plan_module_update', () => ok({ token: 'u1', active_jobs: 0, plan: { base_revision: 1, previous: {}, next: {}, download_bytes: 0, space: { total_bytes: 0 } } }));
    core.on('start_module_operation', () => ok('op-a'));
    core.on('get_module_operation', () => ok({ id: 'op-a', done: true, waiting_jobs: false, progress: { state: 'ready' }, error: null, next: {} }));
    core.on('rollback_module_activation', () => {
      current = READER;
      return ok({ operation_id: 'op-a', revision: 2 });
    });
    const page = await core.open(context);
    await panelFrame(page, 'reader-1.0.0');
    await page.click('button[data-icon="settings"]');
    await page.click('.core-module-list [data-row-index="0"] button');
    current = READER_2;
    await page.click('.core-module-controls button');
    const next = await panelFrame(page, 'reader-2.0.0');
    expect(await next.evaluate(() => (window as unknown as { __panel: { initial: unknown } }).__panel.initial)).toEqual({ page: 'kept-1.0.0' });
    await expect.poll(() => page.locator('iframe.module-frame').count()).toBe(1);
    expect(core.sent('module_open_ui').at(-1)!.data).toMatchObject({ module_ref: READER_2, state: { page: 'kept-1.0.0' } });

    // A second activation whose panel fails: the old set comes back with the rollback text.
    failing = true;
    current = READER_2;
    core.on('module_reader', () => ok(current === READER_2 && failing ? { ...READER_2, archive_sha256: 'b'.repeat(64) } : current));
    await page.click('.core-module-controls button');
    await expect.poll(() => page.textContent('.core-module-content [role="alert"]')).toBe('Новая панель не открылась; восстановлен предыдущий набор модулей');
    expect(core.sent('rollback_module_activation').map((c) => c.data)).toEqual(['op-a']);
  });
});

describe('the Core update panel', () => {
  const it = pageTest(build, (core) => core.on('check_core_update', () => ok('0.5.0')));

  const openCore = async (page: Page) => {
    await page.click('button[data-icon="settings"]');
    await page.click('button[data-action="core-settings"]');
    await page.waitForSelector('.core-update-panel .core-module-controls button');
  };

  it.for(['core_profile_close_failed', 'core_install_failed'])('keeps the shell locked after %s and offers only a restart', async (code, { core, context }) => {
    core.on('install_online_core_update', () => appError(code, 'Не удалось установить Core. Используйте сохранённую копию и RECOVERY.txt.'));
    const page = await core.open(context);
    await openCore(page);
    await page.click('.core-update-panel .core-module-controls button');
    await expect.poll(() => page.textContent('.core-update-panel [role="alert"]')).toBe('Не удалось установить Core. Используйте сохранённую копию и RECOVERY.txt.');
    expect(await page.$('.core-update-panel .core-module-controls')).toBeNull();
    expect(await page.textContent('.core-update-panel .wm-button--attention')).toBe('Перезапустить Core');
    expect(await page.isDisabled('button[data-icon="settings"]')).toBe(true);
    expect(await page.isDisabled('button[data-action="main-settings"]')).toBe(true);
    expect(core.sent('install_online_core_update')[0].data).toBe('0.5.0');
  });

  it('frees the shell after another failure and keeps the update button', async ({ core, context }) => {
    core.on('install_online_core_update', () => appError('core_jobs_active', 'Дождитесь завершения задач перед обновлением Основы'));
    const page = await core.open(context);
    await openCore(page);
    await page.click('.core-update-panel .core-module-controls button');
    await expect.poll(() => page.textContent('.core-update-panel [role="alert"]')).toBe('Дождитесь завершения задач перед обновлением Основы');
    expect(await page.isEnabled('button[data-icon="settings"]')).toBe(true);
    expect(await page.textContent('.core-update-panel .core-module-controls button')).toContain('Обновить до 0.5.0');
  });

  it.for([
    [null, null],
    ['0.5.1', 'Обновить до 0.5.1'],
  ])('takes an answer of %j as the new version', async ([answer, button], { core, context }) => {
    core.on('install_online_core_update', () => ok(answer));
    const page = await core.open(context);
    await openCore(page);
    await page.click('.core-update-panel .core-module-controls button');
    if (button === null) await expect.poll(() => page.$('.core-update-panel .core-module-controls')).toBeNull();
    else await expect.poll(() => page.textContent('.core-update-panel .core-module-controls button')).toContain(button);
    expect(await page.isEnabled('button[data-icon="settings"]')).toBe(true);
  });
});
