// The panel's root: the page the frame asked for (Home, Dictionaries or Groups) over the shared
// controllers, so switching pages keeps the search, the article and the imports as they were.
import { Match, Show, Switch } from 'solid-js';
import type { ArticleController } from '../article/article';
import type { ImportController } from '../library/imports';
import type { LibraryController } from '../library/library';
import type { SearchController } from '../search/search';
import type { DictionaryGroup } from '../types';
import { Dictionaries, ImportArea } from './Dictionaries';
import { Groups } from './Groups';
import { Home } from './Home';

export type ReaderPage = 'home' | 'dictionaries' | 'groups';

export function Reader(props: {
  page: ReaderPage;
  search: SearchController;
  articles: ArticleController;
  library: LibraryController;
  imports: ImportController;
  dropping: boolean;
  readOnly: boolean;
  initialScroll: number;
  onScroll(offset: number): void;
  inputRef(element: HTMLInputElement): void;
  onSearchGroup(group: DictionaryGroup): void;
}) {
  // Home shows the imports only while there is something to show: a drop, a question, a job.
  const homeImports = () =>
    props.dropping || props.imports.jobs().length > 0 || props.imports.offer() !== null || props.imports.prompt() !== null || props.imports.problem() !== null;
  return (
    <div class="reader" data-page={props.page}>
      <Switch>
        <Match when={props.page === 'home'}>
          <Home
            search={props.search}
            articles={props.articles}
            library={props.library}
            initialScroll={props.initialScroll}
            onScroll={props.onScroll}
            inputRef={props.inputRef}
          />
          <Show when={homeImports()}>
            <div class="reader-home-imports">
              <ImportArea imports={props.imports} dropping={props.dropping} readOnly={props.readOnly} />
            </div>
          </Show>
        </Match>
        <Match when={props.page === 'dictionaries'}>
          <Dictionaries library={props.library} imports={props.imports} dropping={props.dropping} readOnly={props.readOnly} />
        </Match>
        <Match when={props.page === 'groups'}>
          <Groups library={props.library} readOnly={props.readOnly} onSearch={props.onSearchGroup} />
        </Match>
      </Switch>
    </div>
  );
}
