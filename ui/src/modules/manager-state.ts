// The module manager's state: the managed list and the catalog on paged windows, planning,
// applying and following a module operation, catalog checks and removal.
import { createEffect, createSignal, on, onCleanup } from 'solid-js';
import { callCommand } from '../api/call-command';
import type { CatalogUrls } from '../core/build-settings';
import { failureMessage } from '../api/envelope';
import { usePagedWindow } from '../lists/paged-window';
import type { ModuleListPage, ModuleRow, OperationStatus, Review } from './types';
import { compareVersions } from './versions';

export const OPERATION_POLL_MS = 100;


export type PlanSource =
  | { kind: 'version'; request: { module_id: string; version: string; allow_prerelease: false }; rollback: boolean }
  | { kind: 'disable'; module_id: string; cascade: true }
  | { kind: 'refresh'; module_id: string; version: string }
  | { kind: 'discard'; token: string };

const delay = (ms: number) => new Promise((done) => setTimeout(done, ms));

export function useModuleManager(activate: (operationId: string) => Promise<void>, t: (key: string, params?: Record<string, unknown>) => string) {
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal('');
  const [notice, setNotice] = createSignal('');
  const [review, setReview] = createSignal<Review | null>(null);
  const [operation, setOperation] = createSignal<OperationStatus | null>(null);
  const [selected, setSelected] = createSignal<ModuleRow | null>(null);
  const [updatesAvailable, setUpdatesAvailable] = createSignal(false);
  // The newest stored version below the selected active one: what a rollback returns to.
  const [rollbackVersion, setRollbackVersion] = createSignal<string | null>(null);
  let alive = true;
  onCleanup(() => (alive = false));
  // Checks in flight by their addresses, each giving the catalog revision it checked: a check
  // asked for while the quiet one runs takes that one's answer.
  const checks = new Map<string, Promise<number>>();

  const showError = (failure: unknown) => setError(failureMessage(failure, t('Не удалось выполнить операцию модулей')));

  const managed = usePagedWindow<ModuleRow>(async (cursor, signal) => {
    const page = await callCommand<ModuleListPage>('list_modules', { cursor, include: 'managed' });
    if (!signal.aborted) {
      setUpdatesAvailable(page.updates_available ?? false);
      const current = selected();
      const fresh = current && page.items.find((row) => row.module_ref.id === current.module_ref.id);
      if (fresh) setSelected(fresh);
    }
    return page;
  });
  const catalog = usePagedWindow<ModuleRow>(async (cursor) => {
    const page = await callCommand<ModuleListPage>('list_modules', { cursor, include: 'catalog' });
    if (page.catalog_error) throw page.catalog_error;
    return page;
  });

  async function load() {
    await managed.reset(true);
    const current = selected();
    if (current && !managed.items().some((row) => row.module_ref.id === current.module_ref.id)) {
      try {
        const page = await callCommand<ModuleListPage>('list_modules', { include: 'managed', module_id: current.module_ref.id });
        if (selected() === current) setSelected(page.items[0] ?? null);
      } catch {
        // The selection stays as it was.
      }
    }
  }

  // Asks the core which versions of the selected module are stored (one page holds them all:
  // the stores keep a few versions of a module, far fewer than a page).
  async function findRollback(row: ModuleRow | null) {
    if (!row?.active) {
      setRollbackVersion(null);
      return;
    }
    try {
      const page = await callCommand<ModuleListPage>('list_modules', { include: 'installed', module_id: row.module_ref.id });
      if (selected()?.module_ref.id !== row.module_ref.id) return;
      const older = page.items
        .filter((item) => !item.active && item.status === 'installed' && compareVersions(item.module_ref.version, row.module_ref.version) < 0)
        .map((item) => item.module_ref.version)
        .sort(compareVersions);
      setRollbackVersion(older.at(-1) ?? null);
    } catch {
      setRollbackVersion(null);
    }
  }
  createEffect(
    on(
      () => {
        const row = selected();
        return row ? `${row.module_ref.id}/${row.module_ref.version}/${row.module_ref.archive_sha256}/${row.active}` : '';
      },
      () => void findRollback(selected()),
    ),
  );

  async function prepare(source: PlanSource): Promise<Review | null> {
    if (busy()) return null;
    setBusy(true);
    setError('');
    setNotice('');
    setOperation(null);
    try {
      return await callCommand<Review | null>('plan_module_update', source);
    } catch (failure) {
      showError(failure);
      return null;
    } finally {
      setBusy(false);
    }
  }

  function discard(plan: Review | null) {
    if (plan) callCommand('plan_module_update', { kind: 'discard', token: plan.token }).catch(() => {});
  }

  async function plan(source: PlanSource) {
    discard(review());
    setReview(null);
    setReview(await prepare(source));
  }

  async function apply(afterJobs = false, held: Review | null = review(), showCompletion = true) {
    if (!held || busy()) return;
    setBusy(true);
    setError('');
    try {
      const id = await callCommand<string>('start_module_operation', { token: held.token, after_jobs: afterJobs });
      setReview(null);
      for (;;) {
        if (!alive) return;
        const status = await callCommand<OperationStatus>('get_module_operation', id);
        if (!alive) return;
        setOperation(status);
        if (status.done) {
          if (status.error) showError(status.error);
          else {
            await activate(id);
            await catalog.reset(true);
            if (showCompletion) setNotice(t('Операция завершена.'));
          }
          break;
        }
        await delay(OPERATION_POLL_MS);
      }
    } catch (failure) {
      showError(failure);
    } finally {
      await load();
      setBusy(false);
    }
  }

  async function check(urls: CatalogUrls, quiet = false) {
    if (!quiet) {
      setBusy(true);
      setError('');
      setNotice('');
    }
    const key = JSON.stringify(urls);
    let shared = checks.get(key);
    if (!shared) {
      shared = (async () => {
        const revision = await callCommand<number>('check_module_updates', urls);
        if (alive) await Promise.all([managed.reset(true), catalog.reset(true)]);
        return revision;
      })();
      checks.set(key, shared);
      shared.finally(() => checks.delete(key)).catch(() => {});
    }
    try {
      const revision = await shared;
      if (!quiet && alive) setNotice(t('Проверен подписанный каталог {revision}.', { revision }));
    } catch (failure) {
      if (!quiet && alive) showError(failure);
    } finally {
      if (!quiet) setBusy(false);
    }
  }

  async function remove(row: ModuleRow) {
    setBusy(true);
    setError('');
    try {
      await callCommand('remove_module', row.module_ref.id);
      setSelected(null);
      setNotice(t('Исполняемые файлы модуля удалены. Словари сохранены.'));
      await load();
    } catch (failure) {
      showError(failure);
    } finally {
      setBusy(false);
    }
  }

  async function cancel() {
    const held = operation();
    if (!held) return;
    try {
      await callCommand('cancel_module_operation', held.id);
    } catch (failure) {
      showError(failure);
    }
  }

  createEffect(() => updatesAvailable());

  return {
    rows: managed.items,
    updatesAvailable,
    rollbackVersion,
    window: managed,
    busy,
    error,
    setError,
    notice,
    setNotice,
    review,
    setReview,
    operation,
    setOperation,
    selected,
    setSelected,
    catalog,
    load,
    prepare,
    plan,
    discard,
    apply,
    check,
    remove,
    cancel,
  };
}

export type ModuleManagerState = ReturnType<typeof useModuleManager>;
