// The selected module: its switch, version line, description, update and removal, and the
// progress of its update.
import { Switch } from '@kobalte/core/switch';
import { Show } from 'solid-js';
import { useLocaleTexts } from '../i18n/locale';
import { knownModuleDescriptions, moduleDisplayName } from './known';
import { ModuleUpdateButton } from './ModuleUpdateButton';
import type { OperationStatus, ModuleRow } from './types';

export function progressLine(
  progress: OperationStatus['progress'] | undefined,
  phase: string,
  locale: string,
  t: (key: string, params?: Record<string, unknown>) => string,
) {
  const total = progress?.total_bytes ?? 0;
  const done = Math.min(progress?.completed_bytes ?? 0, total);
  if (total <= 0) return { value: undefined, max: 1, text: phase };
  const mega = total >= 1_000_000;
  const divisor = mega ? 1_000_000 : 1_000;
  const format = new Intl.NumberFormat(locale, { maximumFractionDigits: 1 });
  const text = t('{completed} {unit} из {total} {unit}', {
    completed: format.format(done / divisor),
    total: format.format(total / divisor),
    unit: t(mega ? 'МБ' : 'КБ'),
  });
  return { value: done, max: total, text };
}

export function ModuleDetails(props: {
  row: ModuleRow;
  busy: boolean;
  updating: boolean;
  operation: OperationStatus | null;
  phase: string;
  confirming: boolean;
  rollbackVersion: string | null;
  onUpdate: () => void;
  onRollback: () => void;
  onToggle: (anchor: HTMLElement) => void;
  onRemove: (anchor: HTMLElement) => void;
}) {
  const { t, locale } = useLocaleTexts();
  const name = () => moduleDisplayName(props.row.module_ref.id, t);
  const description = () => {
    const known = knownModuleDescriptions[props.row.module_ref.id];
    return known ? t(known) : (props.row.description ?? '').trim();
  };
  const progress = () => progressLine(props.operation?.progress, props.phase, locale(), t);
  let input: HTMLInputElement | undefined;
  return (
    <section class="core-module-details" aria-label={t('Сведения о модуле')}>
      <div class="core-module-heading">
        <h2>{name()}</h2>
        <Show
          when={props.updating}
          fallback={
            <Switch
              class="core-module-switch"
              checked={props.row.active}
              disabled={props.busy || (!props.row.active && props.row.blocked !== null)}
            >
              <Switch.Input
                ref={input}
                aria-label={t('Состояние модуля {module}', { module: name() })}
                aria-expanded={props.confirming}
                aria-controls={props.confirming ? 'core-module-confirm' : undefined}
                onClick={(event: MouseEvent) => {
                  event.preventDefault();
                  if (!props.busy && !props.confirming && input) props.onToggle(input);
                }}
              />
              <Switch.Control class="core-module-switch-track">
                <Switch.Thumb class="core-module-switch-handle" />
              </Switch.Control>
            </Switch>
          }
        >
          <div class="core-module-progress">
            <Show
              when={progress().value !== undefined}
              fallback={<progress aria-label={t('Обновление модуля')} aria-valuetext={props.phase} max={1} />}
            >
              <progress aria-label={t('Обновление модуля')} aria-valuetext={props.phase} value={progress().value ?? 0} max={progress().max} />
            </Show>
            <small role="status">{progress().text}</small>
          </div>
        </Show>
      </div>
      <p class="core-module-version">
        {[props.row.module_ref.id, props.row.module_ref.version, props.row.module_ref.target].join(' · ')}
        <Show when={props.row.update_version}>
          {(version) => (
            <>
              {' ('}
              <strong>{version()}</strong>
              {')'}
            </>
          )}
        </Show>
      </p>
      <Show when={description() !== ''}>
        <p class="core-module-description">{description()}</p>
      </Show>
      <Show when={props.row.blocked}>
        {(blocked) => (
          <p class="core-settings-message" role="alert">
            {blocked().message}
          </p>
        )}
      </Show>
      <Show when={!props.updating && (props.row.update_version || props.rollbackVersion || props.row.removable)}>
        <div class="core-module-controls">
          <Show when={props.row.update_version}>
            {(version) => <ModuleUpdateButton version={version()} disabled={props.busy} onClick={() => props.onUpdate()} />}
          </Show>
          <Show when={props.rollbackVersion}>
            {(version) => (
              <button type="button" class="wm-button core-module-action core-module-rollback" disabled={props.busy} onClick={() => props.onRollback()}>
                {t('Вернуть версию {version}', { version: version() })}
              </button>
            )}
          </Show>
          <Show when={props.row.removable}>
            <button
              type="button"
              class="wm-button core-module-action core-module-remove"
              disabled={props.busy}
              onClick={(event) => props.onRemove(event.currentTarget)}
            >
              <span class="core-module-icon" data-icon="delete" aria-hidden="true" /> {t('Удалить')}
            </button>
          </Show>
        </div>
      </Show>
    </section>
  );
}
