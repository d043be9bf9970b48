// The Reader's buttons in the page's rail: search the favourites or one group with one press.
// The rail shows a copy of these elements, so they keep to plain buttons, spans and attributes.
import { For } from 'solid-js';
import { t } from '../texts';
import type { DictionaryGroup, SearchScope } from '../types';

export const SHORTCUT_GROUPS = 8;

export function Shortcuts(props: { groups: DictionaryGroup[]; scope: SearchScope; onScope(scope: SearchScope): void }) {
  const pressed = (scope: SearchScope) =>
    props.scope.type === scope.type && (scope.type !== 'group' || (props.scope as { value?: string }).value === scope.value);
  const favourites: SearchScope = { type: 'favorites' };
  return (
    <div class="reader-shortcuts">
      <button
        type="button"
        class="core-nav-button"
        data-shortcut="favorites"
        aria-label={t('Избранное')}
        title={t('Избранное')}
        aria-pressed={pressed(favourites) ? 'true' : 'false'}
        onClick={() => props.onScope(pressed(favourites) ? { type: 'all' } : favourites)}
      >
        <span class="core-group-mark">★</span>
      </button>
      <For each={props.groups.slice(0, SHORTCUT_GROUPS)}>
        {(group) => {
          const scope: SearchScope = { type: 'group', value: group.group_id };
          return (
            <button
              type="button"
              class="core-nav-button"
              data-shortcut="group"
              aria-label={group.title}
              title={group.title}
              aria-pressed={pressed(scope) ? 'true' : 'false'}
              onClick={() => props.onScope(pressed(scope) ? { type: 'all' } : scope)}
            >
              <span class="core-group-mark">{Array.from(group.title.trim())[0]?.toUpperCase() ?? '?'}</span>
            </button>
          );
        }}
      </For>
    </div>
  );
}
