// The Home page: the search box, the hit list and the open article side by side.
import { createEffect, createSignal, For, on, Show } from 'solid-js';
import type { ArticleController } from '../article/article';
import { problemText } from '../errors';
import type { LibraryController } from '../library/library';
import { resultKey } from '../search/keyboard';
import { QUERY_LIMIT, type SearchController } from '../search/search';
import { t } from '../texts';
import type { SearchMode, SearchScope } from '../types';
import { ArticlePane } from './ArticlePane';
import { ResultList, ROW_HEIGHT } from './ResultList';

function scopeValue(scope: SearchScope): string {
  return scope.type === 'group' ? `group:${scope.value}` : scope.type;
}

function scopeFrom(value: string): SearchScope {
  if (value === 'favorites') return { type: 'favorites' };
  if (value.startsWith('group:')) return { type: 'group', value: value.slice(6) };
  return { type: 'all' };
}

export function Home(props: {
  search: SearchController;
  articles: ArticleController;
  library: LibraryController;
  readOnly: boolean;
  onImport(): void;
  initialScroll: number;
  onScroll(offset: number): void;
  inputRef(element: HTMLInputElement): void;
}) {
  const search = props.search;
  const [selected, setSelected] = createSignal(-1);
  let input!: HTMLInputElement;
  let list: HTMLDivElement | undefined;

  // A new answer selects its first hit, so Enter opens the best match.
  createEffect(on(search.hits, (hits, previous) => {
    if (previous && hits.length >= previous.length && hits[0] === previous[0]) return;
    setSelected(hits.length > 0 ? 0 : -1);
  }));

  const openAt = (index: number) => {
    const hit = search.hits()[index];
    if (hit) void props.articles.open(hit.entry);
  };

  const onKey = (event: KeyboardEvent) => {
    const result = resultKey(event.key, {
      selected: selected(),
      count: search.hits().length,
      pageRows: Math.max(1, Math.floor((list?.clientHeight ?? ROW_HEIGHT * 10) / ROW_HEIGHT) - 1),
      articleOpen: props.articles.view() !== null,
      query: search.query(),
      hasMore: search.hasMore(),
    });
    if (!result.handled) return;
    event.preventDefault();
    setSelected(result.selected);
    if (result.action === 'open') openAt(result.selected);
    else if (result.action === 'close-article') props.articles.close();
    else if (result.action === 'clear') search.setQuery('');
    else if (result.action === 'more') search.loadMore();
  };

  // A library read back with nothing in it: the first thing to do is add a dictionary.
  const noLibrary = () => props.library.revision() >= 0 && !props.library.loading() && props.library.dictionaries().length === 0;
  const empty = () => search.answered() !== '' && !search.busy() && search.hits().length === 0 && !search.problem();
  // The search looks into fewer dictionaries than all: it says where, and it says so at once when
  // the favourites hold none (it would find nothing there, whatever is typed).
  const narrowed = () => {
    const scope = search.scope();
    if (scope.type === 'favorites') return t('Избранное');
    if (scope.type === 'group') return props.library.groups().find((g) => g.group_id === scope.value)?.title ?? t('Группа');
    return null;
  };
  const noFavourites = () =>
    search.scope().type === 'favorites' && props.library.revision() >= 0 && !props.library.loading() && props.library.dictionaries().length > 0 &&
    !props.library.dictionaries().some((d) => d.favorite);
  const searchAll = () => {
    search.setScope({ type: 'all' });
    input.focus();
  };

  return (
    <div class="reader-home" onKeyDown={onKey}>
      <div class="reader-search">
        <div class="reader-search-box">
          <span class="reader-icon" data-icon="search" aria-hidden="true" />
          <input
            ref={(el) => {
              input = el;
              props.inputRef(el);
            }}
            class="reader-search-input"
            type="search"
            role="searchbox"
            aria-label={t('Поиск')}
            placeholder={t('Найти слово')}
            maxLength={QUERY_LIMIT}
            autocomplete="off"
            spellcheck={false}
            value={search.query()}
            onInput={(e) => search.setQuery(e.currentTarget.value)}
          />
          <Show when={search.query() !== ''}>
            <button type="button" class="reader-clear" aria-label={t('Очистить')} title={t('Очистить')} onClick={() => { search.setQuery(''); input.focus(); }}>
              <span class="reader-icon" data-icon="clear" aria-hidden="true" />
            </button>
          </Show>
        </div>
        <select class="reader-select" aria-label={t('Как искать')} value={search.mode()} onChange={(e) => search.setMode(e.currentTarget.value as SearchMode)}>
          <option value="combined">{t('Всё сразу')}</option>
          <option value="exact">{t('Точно')}</option>
          <option value="prefix">{t('Начало слова')}</option>
          <option value="full_text">{t('Полный текст')}</option>
        </select>
        <select class="reader-select" aria-label={t('Где искать')} value={scopeValue(search.scope())} onChange={(e) => search.setScope(scopeFrom(e.currentTarget.value))}>
          <option value="all">{t('Все словари')}</option>
          <option value="favorites">{t('Избранное')}</option>
          <For each={props.library.groups()}>{(g) => <option value={`group:${g.group_id}`}>{g.title}</option>}</For>
        </select>
      </div>
      <div class="reader-columns">
        <div class="reader-list-column" aria-busy={search.busy()}>
          <Show when={search.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{problemText(p())}</p>}</Show>
          <Show when={search.suggestions().length > 0 && (search.hits().length === 0 || search.hits()[0]?.match_kind !== 'exact')}>
            <p class="reader-suggestions">
              {t('Возможно, вы искали:')}{' '}
              <For each={search.suggestions()}>
                {(s) => (
                  <button type="button" class="reader-link-button" onClick={() => search.setQuery(s.query)}>
                    {s.query}
                  </button>
                )}
              </For>
            </p>
          </Show>
          <Show when={noLibrary()}>
            <div class="reader-welcome" role="note">
              <p class="reader-welcome-title">{t('В библиотеке пока нет словарей')}</p>
              <p class="reader-muted">{t('Добавьте словарь DSL или MDX, чтобы искать в нём слова.')}</p>
              <button type="button" class="wm-button wm-button--accent reader-welcome-import" disabled={props.readOnly} onClick={() => props.onImport()}>
                {t('Добавить словарь…')}
              </button>
              <p class="reader-muted reader-welcome-drop">{t('Или перетащите файлы словаря в это окно.')}</p>
            </div>
          </Show>
          <Show when={noFavourites()}>
            <p class="reader-scope-note reader-empty" role="status">
              {t('Ни один словарь не отмечен как избранный.')}{' '}
              <button type="button" class="reader-link-button reader-search-all" onClick={searchAll}>
                {t('Искать во всех словарях')}
              </button>
            </p>
          </Show>
          <Show when={empty() && !noLibrary() && !noFavourites()}>
            <p class="reader-muted reader-empty">
              {t('Ничего не найдено')}
              <Show when={narrowed()}>
                {(where) => (
                  <>
                    {' '}
                    <span class="reader-scope-name">
                      {t('в:')} {where()}
                    </span>
                    .{' '}
                    <button type="button" class="reader-link-button reader-search-all" onClick={searchAll}>
                      {t('Искать во всех словарях')}
                    </button>
                  </>
                )}
              </Show>
            </p>
          </Show>
          <ResultList
            hits={search.hits()}
            selected={selected()}
            hasMore={search.hasMore()}
            initialScroll={props.initialScroll}
            onSelect={setSelected}
            onOpen={openAt}
            onMore={() => search.loadMore()}
            onScroll={props.onScroll}
            titleOf={(hit) => props.library.titleOf(hit.entry.dictionary_id, hit.dictionary_title)}
            ref={(el) => (list = el)}
          />
        </div>
        <ArticlePane articles={props.articles} titleOf={(id, fallback) => props.library.titleOf(id, fallback)} />
      </div>
    </div>
  );
}
