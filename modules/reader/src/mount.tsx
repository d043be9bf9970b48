// Mounting the Reader into the container the page gives it: the controllers, the view, the rail
// buttons, the job-event subscription, and the readiness report. What `mount` yields is what the
// page drives afterwards: its page, drags, clipboard checks, the view state and the unmount.
import { createEffect, createRoot, createSignal } from 'solid-js';
import { render } from 'solid-js/web';
import { ArticleController } from './article/article';
import { historyKeys } from './article/history-keys';
import { ExportController } from './library/exports';
import { ImportController } from './library/imports';
import { LibraryController } from './library/library';
import { SourceMemory } from './library/sources';
import { SearchController } from './search/search';
import { typeIntoSearch } from './search/type-to-search';
import { makeState, readState, type ViewState } from './state';
import { watchLocale } from './texts';
import type { ReaderClient, SearchScope, Unsubscribe } from './types';
import { Reader, type ReaderPage } from './ui/Reader';
import { Shortcuts } from './ui/Shortcuts';

export interface PanelNavigation {
  element: HTMLElement;
  showHome(): void;
  showDictionaries(): void;
}

export interface MountContext {
  element: HTMLElement;
  navigation?: PanelNavigation;
  client: ReaderClient;
  state: unknown;
  readOnly: boolean;
  signal?: AbortSignal;
}

export interface DragRecord {
  type: 'enter' | 'drop' | 'leave';
  position?: { x: number; y: number };
  paths?: string[];
}

export interface MountedReader {
  unmount(): void;
  getState(): ViewState;
  navigate(page: string): void;
  drag(event: DragRecord): void;
  homeDrag(event: DragRecord): void;
  checkClipboard(): Promise<void>;
}

export interface Identity {
  moduleId: string;
  version: string;
}

const PAGES: readonly ReaderPage[] = ['home', 'dictionaries', 'groups'];

export async function mountReader(context: MountContext, identity: Identity): Promise<MountedReader> {
  const { client, readOnly } = context;
  const stopLocale = watchLocale();
  const articles = new ArticleController(client);
  // A new search leaves the article of the old one: the pane shows the new answer's state, not
  // an article the list no longer offers.
  const search = new SearchController(client, { morphology: true, changed: () => articles.close() });
  const library = new LibraryController(client);
  const sources = new SourceMemory(() => library.dictionaries());
  // Two dictionaries of one title are told apart by what their sources were.
  library.useTags((id) => sources.tagOf(id));
  const imports = new ImportController(
    client,
    () => {
      search.refresh();
      return library.refresh();
    },
    sources,
    { replaceDictionary: (replaced, by) => library.replace(replaced, by) },
  );
  const exports = new ExportController(client);
  const [page, setPage] = createSignal<ReaderPage>('home');
  const [dropping, setDropping] = createSignal(false);
  const restored = readState(context.state);
  let scroll = restored?.scroll ?? 0;
  let input: HTMLInputElement | null = null;
  let mounted = true;

  const showDictionaries = () => {
    setPage('dictionaries');
    void library.refresh();
    void exports.load();
    context.navigation?.showDictionaries();
  };

  const chooseScope = (scope: SearchScope) => {
    search.setScope(scope);
    setPage('home');
    context.navigation?.showHome();
  };

  context.element.classList.add('reader-root');
  const disposeView = render(
    () => (
      <Reader
        page={page()}
        search={search}
        articles={articles}
        library={library}
        imports={imports}
        exports={exports}
        dropping={dropping()}
        readOnly={readOnly}
        initialScroll={scroll}
        onScroll={(offset) => (scroll = offset)}
        inputRef={(el) => (input = el)}
        onSearchGroup={(group) => chooseScope({ type: 'group', value: group.group_id })}
        onImport={() => {
          showDictionaries();
          void imports.choose();
        }}
      />
    ),
    context.element,
  );
  const navigation = context.navigation;
  const disposeShortcuts = navigation
    ? render(() => <Shortcuts groups={library.groups()} scope={search.scope()} onScope={chooseScope} />, navigation.element)
    : () => {};

  const disposeTyping = typeIntoSearch(context.element.ownerDocument, () => (page() === 'home' ? input : null));
  const disposeHistoryKeys = historyKeys(context.element.ownerDocument, (step) => {
    if (page() !== 'home') return false;
    if (step < 0 ? articles.canBack() : articles.canForward()) void (step < 0 ? articles.back() : articles.forward());
    return true;
  });

  let unsubscribe: Unsubscribe | null = null;
  client.onJob((event) => imports.handleEvent(event)).then(
    (stop) => {
      if (mounted) unsubscribe = stop;
      else stop();
    },
    () => {},
  );
  // What the panel started before it was last closed: still running, or stopped by the close.
  if (!readOnly) void imports.restore();

  // A dictionary that left the library takes its articles with it, and the hits are asked
  // again without it.
  let installedBefore: ReadonlySet<string> | null = null;
  const disposeWatch = createRoot((dispose) => {
    createEffect(() => {
      if (library.revision() < 0) return;
      const installed = new Set(library.dictionaries().map((d) => d.dictionary_id));
      articles.keepDictionaries(installed);
      if (installedBefore && [...installedBefore].some((id) => !installed.has(id))) search.refresh();
      installedBefore = installed;
    });
    return dispose;
  });

  void library.refresh();
  if (restored) {
    search.restore(restored.query, restored.mode, restored.scope);
    if (restored.entry) void articles.open(restored.entry);
  }

  const getState = () => makeState(search.query(), search.mode(), search.scope(), articles.view()?.entry ?? null, scroll);

  const dragTo = (event: DragRecord, onDrop: () => void) => {
    if (readOnly || !event || typeof event !== 'object') return;
    if (event.type === 'enter') setDropping(true);
    else if (event.type === 'leave') setDropping(false);
    else if (event.type === 'drop') {
      setDropping(false);
      onDrop();
      void imports.drop(Array.isArray(event.paths) ? event.paths.map(String) : []);
    }
  };

  const panel: MountedReader = {
    unmount() {
      if (!mounted) return;
      mounted = false;
      disposeWatch();
      search.dispose();
      articles.dispose();
      exports.dispose();
      imports.dispose();
      unsubscribe?.();
      unsubscribe = null;
      disposeShortcuts();
      disposeTyping();
      disposeHistoryKeys();
      disposeView();
      stopLocale();
      context.element.classList.remove('reader-root');
    },
    getState,
    navigate(next: string) {
      if (!PAGES.includes(next as ReaderPage)) return;
      setPage(next as ReaderPage);
      setDropping(false);
      if (next === 'home') queueMicrotask(() => input?.focus());
      else {
        void library.refresh();
        if (next === 'dictionaries') void exports.load();
      }
    },
    drag(event) {
      dragTo(event, () => {});
    },
    homeDrag(event) {
      // Files dropped on Home are imported where imports live: the Dictionaries page, which
      // shows their progress.
      dragTo(event, showDictionaries);
    },
    async checkClipboard() {
      if (!readOnly && mounted) await imports.checkClipboard();
    },
  };

  await client.ready(identity.moduleId, identity.version, getState());
  return panel;
}
