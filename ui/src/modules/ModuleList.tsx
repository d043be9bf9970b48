// The managed module list, or the catalog's versions, on the virtual list.
import { Show } from 'solid-js';
import { useLocaleTexts } from '../i18n/locale';
import { VirtualList } from '../lists/VirtualList';
import { moduleDisplayName } from './known';
import type { ModuleRow } from './types';

export function ModuleList(props: {
  rows: ModuleRow[];
  start: number;
  generation: number;
  busy: boolean;
  hasNext: boolean;
  selected: ModuleRow | null;
  showVersions: boolean;
  onSelect: (row: ModuleRow) => void;
  onRange: (first: number, last: number) => void;
}) {
  const { t } = useLocaleTexts();
  return (
    <Show when={props.generation + 1} keyed>
      {(_generation) => (
        <VirtualList<ModuleRow>
          class="core-module-list"
          style={{ '--module-visible-rows': String(Math.min(props.rows.length, 6)) }}
          items={props.rows}
          start={props.start}
          rowHeight={40}
          label={t('Модули и версии')}
          itemKey={(row) => row.module_ref.archive_sha256 + row.module_ref.id}
          hasNext={props.hasNext}
          generation={props.generation}
          onRange={props.onRange}
        >
          {(row) => {
            const name = () => moduleDisplayName(row.module_ref.id, t);
            const pressed = () =>
              props.selected !== null &&
              props.selected.module_ref.id === row.module_ref.id &&
              props.selected.module_ref.archive_sha256 === row.module_ref.archive_sha256;
            return (
              <button
                type="button"
                aria-pressed={pressed()}
                title={`${name()} · ${row.module_ref.version}`}
                data-installed={props.showVersions && row.active ? '' : undefined}
                disabled={props.busy || (props.showVersions && (row.active || row.blocked !== null))}
                onClick={() => props.onSelect(row)}
              >
                <span>{name()}</span>
                <Show when={props.showVersions}>
                  <small>
                    {row.module_ref.version}
                    {row.active ? ` · ${t('Установлен')}` : ''}
                  </small>
                </Show>
                <Show when={!props.showVersions && row.update_available}>
                  <span class="reader-icon" data-icon="update" role="img" aria-label={t('Доступно обновление')} />
                </Show>
              </button>
            );
          }}
        </VirtualList>
      )}
    </Show>
  );
}
