// The Groups page: named sets of dictionaries to search in, made and changed here and kept by
// the core. A group is a set: its dictionaries are listed by title, as the library is.
import { createSignal, For, Show } from 'solid-js';
import { problemText } from '../errors';
import { newGroupId, type LibraryController } from '../library/library';
import { t } from '../texts';
import type { DictionaryGroup } from '../types';

function GroupCard(props: { group: DictionaryGroup; library: LibraryController; readOnly: boolean; onSearch(group: DictionaryGroup): void }) {
  const library = props.library;
  const [renaming, setRenaming] = createSignal(false);
  const [title, setTitle] = createSignal('');
  const titleOf = (id: string) => library.dictionaries().find((d) => d.dictionary_id === id)?.title ?? id;
  const outside = () => library.dictionaries().filter((d) => !props.group.dictionary_ids.includes(d.dictionary_id));
  const ids = () => props.group.dictionary_ids;
  // Members the library lists, in its order; an id it does not know (yet) after them.
  const members = () => {
    const known = library.dictionaries().filter((d) => ids().includes(d.dictionary_id)).map((d) => d.dictionary_id);
    return [...known, ...ids().filter((id) => !known.includes(id))];
  };

  return (
    <li class="reader-group" data-group={props.group.group_id}>
      <div class="reader-group-head">
        <span class="core-group-mark" aria-hidden="true">{Array.from(props.group.title.trim())[0]?.toUpperCase() ?? '?'}</span>
        <Show when={renaming()} fallback={<span class="reader-group-title">{props.group.title}</span>}>
          <form class="reader-inline-form" onSubmit={(e) => {
            e.preventDefault();
            void library.saveGroup({ ...props.group, title: title() }).then((ok) => ok && setRenaming(false));
          }}>
            <input class="reader-input" aria-label={t('Название')} value={title()} maxLength={100} onInput={(e) => setTitle(e.currentTarget.value)} />
            <button type="submit" class="wm-button wm-button--accent" disabled={title().trim() === ''}>{t('Сохранить')}</button>
            <button type="button" class="wm-button" onClick={() => setRenaming(false)}>{t('Отмена')}</button>
          </form>
        </Show>
        <button type="button" class="reader-link-button" onClick={() => props.onSearch(props.group)}>{t('Искать в группе')}</button>
        <button type="button" class="reader-square-icon" aria-label={t('Переименовать')} title={t('Переименовать')} disabled={props.readOnly} onClick={() => { setTitle(props.group.title); setRenaming(true); }}>
          <span class="reader-icon" data-icon="edit" aria-hidden="true" />
        </button>
        <button type="button" class="reader-square-icon" aria-label={t('Удалить группу')} title={t('Удалить группу')} disabled={props.readOnly} onClick={() => void library.removeGroup(props.group.group_id)}>
          <span class="reader-icon" data-icon="delete" aria-hidden="true" />
        </button>
      </div>
      <ul class="reader-group-members">
        <For each={members()}>
          {(id) => (
            <li>
              <span>{titleOf(id)}</span>
              <button type="button" class="reader-link-button" aria-label={t('Убрать из группы')} title={t('Убрать из группы')} disabled={props.readOnly} onClick={() => void library.saveGroup({ ...props.group, dictionary_ids: ids().filter((x) => x !== id) })}>×</button>
            </li>
          )}
        </For>
      </ul>
      <Show when={outside().length > 0 && !props.readOnly}>
        <select class="reader-select" aria-label={t('Добавить словарь')} value="" onChange={(e) => {
          const id = e.currentTarget.value;
          e.currentTarget.value = '';
          if (id) void library.saveGroup({ ...props.group, dictionary_ids: [...ids(), id] });
        }}>
          <option value="">{t('Добавить словарь')}</option>
          <For each={outside()}>{(d) => <option value={d.dictionary_id}>{d.title}</option>}</For>
        </select>
      </Show>
    </li>
  );
}

export function Groups(props: { library: LibraryController; readOnly: boolean; onSearch(group: DictionaryGroup): void }) {
  const [title, setTitle] = createSignal('');
  return (
    <div class="reader-page reader-groups">
      <h1 class="reader-heading">{t('Группы')}</h1>
      <form class="reader-inline-form" onSubmit={(e) => {
        e.preventDefault();
        const name = title();
        void props.library.saveGroup({ group_id: newGroupId(), title: name, dictionary_ids: [] }).then((ok) => ok && setTitle(''));
      }}>
        <input class="reader-input" aria-label={t('Новая группа')} placeholder={t('Новая группа')} value={title()} maxLength={100} disabled={props.readOnly} onInput={(e) => setTitle(e.currentTarget.value)} />
        <button type="submit" class="wm-button wm-button--accent" disabled={props.readOnly || title().trim() === ''}>{t('Создать')}</button>
      </form>
      <Show when={props.library.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{problemText(p())}</p>}</Show>
      <Show when={!props.library.loading() && props.library.groups().length === 0}>
        <p class="reader-muted">{t('Групп пока нет')}</p>
      </Show>
      <ul class="reader-group-list">
        <For each={props.library.groups()}>{(g) => <GroupCard group={g} library={props.library} readOnly={props.readOnly} onSearch={props.onSearch} />}</For>
      </ul>
    </div>
  );
}
