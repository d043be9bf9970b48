// The module manager: the settings navigation and the managed modules on the left, the current
// settings page or the selected module's details on the right, the signed catalog in a dialog,
// and a confirmation before a change that touches other modules.
import { Dialog } from '@kobalte/core/dialog';
import { Popover } from '@kobalte/core/popover';
import { createEffect, createSignal, For, on, onCleanup, onMount, Show, type JSX } from 'solid-js';
import { catalogUrls } from '../core/build-settings';
import { useLocaleTexts } from '../i18n/locale';
import { InstallReview } from './InstallReview';
import { moduleDisplayName } from './known';
import { useModuleManager, type PlanSource } from './manager-state';
import { ModuleDetails } from './ModuleDetails';
import { ModuleList } from './ModuleList';
import type { ModuleRow, OperationStatus, Review } from './types';

export interface ModuleManagerProps {
  activate: (operationId: string) => Promise<void>;
  showDetails: boolean;
  locked: boolean;
  onSelect: () => void;
  onUpdates: (available: boolean) => void;
  navigation: JSX.Element;
  content: JSX.Element;
}

export const operationPhaseTexts: Readonly<Record<string, string>> = {
  planned: 'Ожидает запуска',
  downloading: 'Загрузка',
  verified: 'Пакеты проверены',
  staged: 'Подготовлены файлы',
  probing: 'Проверка запуска',
  prepared: 'Готово к переключению',
  committed: 'Набор переключён',
  ready: 'Готово',
  cancelled: 'Отменено',
  failed: 'Ошибка',
  rolling_back: 'Откат',
  rolled_back: 'Восстановлен прежний набор',
};

export function operationPhase(status: OperationStatus | null, t: (key: string) => string): string {
  if (status?.waiting_jobs) return t('Ожидание завершения задач');
  const state = status?.progress?.state ?? 'planned';
  const key = operationPhaseTexts[state];
  return key ? t(key) : state;
}

interface Confirmation {
  anchor: HTMLElement;
  message: string;
  accept: string;
  plan: Review | null;
  action: () => void;
}

export function ModuleManager(props: ModuleManagerProps) {
  const { t } = useLocaleTexts();
  const m = useModuleManager((id) => props.activate(id), t);
  const urls = catalogUrls();
  const [dialogOpen, setDialogOpen] = createSignal(false);
  const [updating, setUpdating] = createSignal(false);
  const [confirmation, setConfirmation] = createSignal<Confirmation | null>(null);
  let heading: HTMLHeadingElement | undefined;
  const disabled = () => props.locked || m.busy();

  createEffect(on(m.updatesAvailable, (available) => props.onUpdates(available)));

  function closeConfirmation() {
    const open = confirmation();
    if (!open) return;
    setConfirmation(null);
    m.discard(open.plan);
  }
  function ask(anchor: HTMLElement, message: string, accept: string, action: () => void, plan: Review | null = null) {
    setConfirmation({ anchor, message, accept, action, plan });
  }

  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !confirmation()) return;
    event.preventDefault();
    event.stopPropagation();
    closeConfirmation();
  };
  onMount(() => {
    document.addEventListener('keydown', onKey, true);
    void m.load();
    if (urls) void m.check(urls, true);
  });
  onCleanup(() => {
    document.removeEventListener('keydown', onKey, true);
    closeConfirmation();
  });
  createEffect(
    on(
      () => props.showDetails,
      (shown) => {
        if (shown) void m.load();
        else closeConfirmation();
      },
      { defer: true },
    ),
  );

  function select(row: ModuleRow) {
    closeConfirmation();
    m.setError('');
    m.setNotice('');
    m.setSelected(row);
    props.onSelect();
  }

  async function toggle(anchor: HTMLElement) {
    const row = m.selected();
    if (!row || disabled() || confirmation()) return;
    const id = row.module_ref.id;
    const source: PlanSource = row.active
      ? { kind: 'disable', module_id: id, cascade: true }
      : { kind: 'version', request: { module_id: id, version: row.module_ref.version, allow_prerelease: false }, rollback: false };
    const plan = await m.prepare(source);
    if (!plan) return;
    if (!props.showDetails || m.selected()?.module_ref.id !== id) {
      m.discard(plan);
      return;
    }
    const { previous, next } = plan.plan;
    const others = row.active
      ? Object.keys(previous).filter((other) => other !== id && !(other in next))
      : Object.keys(next).filter((other) => other !== id && next[other]?.archive_sha256 !== previous[other]?.archive_sha256);
    if (others.length === 0) {
      void m.apply(false, plan, false);
      return;
    }
    const modules = others.map((other) => moduleDisplayName(other, t)).join(', ');
    ask(
      anchor,
      row.active
        ? t('Также отключить модули: {modules}?', { modules })
        : t('Также включить или обновить необходимые модули: {modules}?', { modules }),
      row.active ? t('Отключить') : t('Включить'),
      () => void m.apply(false, plan, false),
      plan,
    );
  }

  async function update() {
    const row = m.selected();
    if (!row?.update_version || disabled() || confirmation()) return;
    setUpdating(true);
    try {
      const plan = await m.prepare({ kind: 'refresh', module_id: row.module_ref.id, version: row.update_version });
      if (plan) await m.apply(false, plan, true);
    } finally {
      setUpdating(false);
    }
  }

  // Back to the newest stored version below the active one; the stored version needs no catalog.
  async function rollback() {
    const row = m.selected();
    const version = m.rollbackVersion();
    if (!row || !version || disabled() || confirmation()) return;
    setUpdating(true);
    try {
      const plan = await m.prepare({
        kind: 'version',
        request: { module_id: row.module_ref.id, version, allow_prerelease: false },
        rollback: true,
      });
      if (plan) await m.apply(false, plan, true);
    } finally {
      setUpdating(false);
    }
  }

  function remove(anchor: HTMLElement) {
    const row = m.selected();
    if (!row || confirmation()) return;
    ask(
      anchor,
      t('Удалить все сохранённые исполняемые версии {module}? Словари и пользовательские данные сохранятся. Модуль можно снова установить из каталога.', {
        module: moduleDisplayName(row.module_ref.id, t),
      }),
      t('Удалить'),
      () => void m.remove(row),
    );
  }

  function openCatalog() {
    closeConfirmation();
    setDialogOpen(true);
    void m.catalog.reset(true);
  }
  function closeDialog() {
    setDialogOpen(false);
    m.discard(m.review());
    m.setReview(null);
    m.setError('');
    m.setNotice('');
    m.setOperation(null);
    void m.load();
  }

  const messages = () => (
    <>
      <Show when={m.error() !== ''}>
        <p class="core-settings-message" role="alert">
          {m.error()}
        </p>
      </Show>
      <Show when={m.notice() !== ''}>
        <p class="core-settings-message" role="status">
          {m.notice()}
        </p>
      </Show>
    </>
  );

  return (
    <div class="core-module-manager">
      <div class="core-module-columns">
        <div class="core-module-picker">
          {props.navigation}
          <ModuleList
            rows={m.rows()}
            start={m.window.start()}
            generation={m.window.generation()}
            busy={disabled()}
            hasNext={m.window.hasNext()}
            selected={props.showDetails ? m.selected() : null}
            showVersions={false}
            onSelect={select}
            onRange={m.window.range}
          />
          {/* Offered in every build: without a catalog address its dialog says why nothing can be installed. */}
          <button
            type="button"
            class="wm-button wm-button--attention core-module-install"
            data-action="install-module"
            disabled={disabled()}
            onClick={openCatalog}
          >
            {t('Установить')}
          </button>
        </div>
        <div class="core-module-content">
          {props.content}
          <Show when={props.showDetails && m.selected()}>
            {(row) => (
              <ModuleDetails
                row={row()}
                busy={disabled()}
                updating={updating()}
                operation={m.operation()}
                phase={operationPhase(m.operation(), t)}
                confirming={confirmation()?.plan != null}
                rollbackVersion={m.rollbackVersion()}
                onUpdate={() => void update()}
                onRollback={() => void rollback()}
                onToggle={(anchor) => void toggle(anchor)}
                onRemove={remove}
              />
            )}
          </Show>
          <Show when={props.showDetails && !dialogOpen()}>{messages()}</Show>
        </div>
      </div>

      <Popover
        open={confirmation() !== null}
        anchorRef={() => confirmation()?.anchor}
        onOpenChange={(open) => !open && closeConfirmation()}
        modal={false}
      >
        <Popover.Portal mount={document.querySelector('.core-shell') ?? undefined}>
          <Popover.Content
            class="wm-dialog core-module-confirm"
            id="core-module-confirm"
            aria-labelledby="core-module-confirm-message"
            role="alertdialog"
            onOpenAutoFocus={(event: Event) => {
              event.preventDefault();
              (document.querySelector('#core-module-confirm [data-reject]') as HTMLElement | null)?.focus();
            }}
          >
            <p id="core-module-confirm-message">{confirmation()?.message}</p>
            <div class="wm-dialog-actions">
              <button type="button" data-reject onClick={closeConfirmation}>
                {t('Отмена')}
              </button>
              <button
                type="button"
                class="wm-button--attention"
                onClick={() => {
                  const open = confirmation();
                  setConfirmation(null);
                  open?.action();
                }}
              >
                {confirmation()?.accept}
              </button>
            </div>
          </Popover.Content>
        </Popover.Portal>
      </Popover>

      <Dialog open={dialogOpen()} onOpenChange={(open) => !open && closeDialog()} modal>
        <Dialog.Portal mount={document.querySelector('.core-shell') ?? undefined}>
          <Dialog.Overlay class="wm-dialog-mask" />
          <div class="core-dialog-positioner">
            <Dialog.Content
              class="wm-dialog core-module-dialog"
              aria-labelledby="module-dialog-title"
              onEscapeKeyDown={(event: KeyboardEvent) => disabled() && event.preventDefault()}
              onPointerDownOutside={(event: Event) => event.preventDefault()}
              onOpenAutoFocus={(event: Event) => {
                event.preventDefault();
                heading?.focus();
              }}
            >
              <div class="wm-dialog-heading">
                <h2 id="module-dialog-title" tabIndex={-1} ref={heading}>
                  {t('Каталог модулей')}
                </h2>
                <Dialog.CloseButton class="wm-dialog-close" aria-label={t('Закрыть')} disabled={disabled()}>
                  <span>×</span>
                </Dialog.CloseButton>
              </div>
              <div class="core-module-status">
                <Show when={urls}>
                  <ModuleList
                    rows={m.catalog.items()}
                    start={m.catalog.start()}
                    generation={m.catalog.generation()}
                    busy={disabled()}
                    hasNext={m.catalog.hasNext()}
                    selected={null}
                    showVersions
                    onSelect={(row) =>
                      void m.plan({
                        kind: 'version',
                        request: { module_id: row.module_ref.id, version: row.module_ref.version, allow_prerelease: false },
                        rollback: false,
                      })
                    }
                    onRange={m.catalog.range}
                  />
                </Show>
                <Show when={m.catalog.error() !== ''}>
                  <p class="core-settings-message" role="alert">
                    {m.catalog.error()}
                  </p>
                </Show>
                <button
                  type="button"
                  class="wm-button core-module-action core-catalog-refresh"
                  disabled={!urls || disabled() || m.catalog.busy()}
                  onClick={() => urls && void m.check(urls)}
                >
                  <span class="core-module-icon" data-icon="update" aria-hidden="true" /> {t('Обновить каталог')}
                </button>
                <Show when={!urls}>
                  <p class="core-settings-message">{t('В этой сборке адрес каталога модулей не настроен.')}</p>
                </Show>
              </div>
              {messages()}
              <Show when={m.operation()}>
                {(status) => (
                  <section aria-label={t('Операция модулей')}>
                    <p>{operationPhase(status(), t)}</p>
                    <Show when={!status().done && status().next}>
                      <ul>
                        <For each={Object.values(status().next ?? {})}>
                          {(ref) => <li>{`${t('После применения:')} ${ref.id} ${ref.version}`}</li>}
                        </For>
                      </ul>
                    </Show>
                    <Show when={status().progress}>
                      {(progress) => (
                        <p>{`${progress().completed_bytes ?? 0} / ${progress().total_bytes ?? 0} ${t('байт. Активность версии подтверждает список после завершения операции.')}`}</p>
                      )}
                    </Show>
                    <Show when={!status().done}>
                      <button type="button" class="wm-button" onClick={() => void m.cancel()}>
                        {t('Отменить операцию')}
                      </button>
                    </Show>
                  </section>
                )}
              </Show>
              <Show when={m.review()}>
                {(review) => (
                  <InstallReview
                    review={review()}
                    busy={disabled()}
                    onApply={(afterJobs) => void m.apply(afterJobs, review(), true)}
                    onCancel={() => {
                      m.discard(review());
                      m.setReview(null);
                    }}
                  />
                )}
              </Show>
            </Dialog.Content>
          </div>
        </Dialog.Portal>
      </Dialog>
    </div>
  );
}
