// The panel's root: the page the frame asked for (Home, Dictionaries or Groups) over the shared
// controllers, so switching pages keeps the search, the article and the imports as they were.
import { Match, Show, Switch } from 'solid-js';
import type { ArticleController } from '../article/article';
import type { ExportController } from '../library/exports';
import type { ImportController } from '../library/imports';
import type { LibraryController } from '../library/library';
import type { SearchController } from '../search/search';
import type { DictionaryGroup } from '../types';
import { Dictionaries } from './Dictionaries';
import { Groups } from './Groups';
import { t } from '../texts';
import { Home } from './Home';

export type ReaderPage = 'home' | 'dictionaries' | 'groups';

export function Reader(props: {
  page: ReaderPage;
  search: SearchController;
  articles: ArticleController;
  library: LibraryController;
  imports: ImportController;
  exports: ExportController;
  dropping: boolean;
  readOnly: boolean;
  initialScroll: number;
  onScroll(offset: number): void;
  inputRef(element: HTMLInputElement): void;
  onSearchGroup(group: DictionaryGroup): void;
  // Home's "add a dictionary": the file dialog, its progress shown where imports live.
  onImport(): void;
}) {
  return (
    <div class="reader" data-page={props.page}>
      <Switch>
        <Match when={props.page === 'home'}>
          <Home
            search={props.search}
            articles={props.articles}
            library={props.library}
            readOnly={props.readOnly}
            onImport={props.onImport}
            initialScroll={props.initialScroll}
            onScroll={props.onScroll}
            inputRef={props.inputRef}
          />
          {/* Imports live on the Dictionaries page; Home only says where a drop goes. */}
          <Show when={props.dropping}>
            <div class="wm-dictionary-drop reader-drop reader-drop--active reader-home-drop" aria-live="polite">
              {t('Отпустите, чтобы импортировать')}
            </div>
          </Show>
        </Match>
        <Match when={props.page === 'dictionaries'}>
          <Dictionaries library={props.library} imports={props.imports} exports={props.exports} dropping={props.dropping} readOnly={props.readOnly} />
        </Match>
        <Match when={props.page === 'groups'}>
          <Groups library={props.library} readOnly={props.readOnly} onSearch={props.onSearchGroup} />
        </Match>
      </Switch>
    </div>
  );
}
