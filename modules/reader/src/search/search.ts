// Search as one types. Every keystroke sends a new request with a new id and cancels the one it
// supersedes; an answer counts only while its id is the newest, so a slow early answer never
// overwrites a later one. The shown hits stay until the next answer replaces them (no blank
// flash between keystrokes). Further pages follow the answer's cursor; a cursor that the library
// outdated starts the search again from its first page. The core answers at once while its word
// forms still load (the answer says so); the same query is then asked again shortly, until an
// answer holds the word forms, so they show without another keystroke.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, failureCode, isCancellation, type Problem } from '../errors';
import type { ReaderClient, SearchHit, SearchMode, SearchPage, SearchRequest, SearchScope, TypoSuggestion } from '../types';

export const PAGE_SIZE = 50;
// What the core accepts as a query, in characters.
export const QUERY_LIMIT = 512;
// How soon a query whose word forms were still loading is asked again.
export const MORPHOLOGY_RETRY_MS = 250;

export interface SearchOptions {
  morphology: boolean;
  // Called after the user changed the query, the mode or the scope (not on restore or refresh).
  changed?: () => void;
}

export class SearchController {
  readonly query: Accessor<string>;
  readonly mode: Accessor<SearchMode>;
  readonly scope: Accessor<SearchScope>;
  readonly hits: Accessor<SearchHit[]>;
  readonly suggestions: Accessor<TypoSuggestion[]>;
  readonly hasMore: Accessor<boolean>;
  readonly busy: Accessor<boolean>;
  readonly problem: Accessor<Problem | null>;
  // The query the shown hits answer (may lag the box while a request runs).
  readonly answered: Accessor<string>;
  readonly morphologyPending: Accessor<boolean>;

  private readonly setQueryValue: Setter<string>;
  private readonly setModeValue: Setter<SearchMode>;
  private readonly setScopeValue: Setter<SearchScope>;
  private readonly setHits: Setter<SearchHit[]>;
  private readonly setSuggestions: Setter<TypoSuggestion[]>;
  private readonly setHasMore: Setter<boolean>;
  private readonly setBusy: Setter<boolean>;
  private readonly setProblem: Setter<Problem | null>;
  private readonly setAnswered: Setter<string>;
  private readonly setMorphologyPending: Setter<boolean>;

  private sequence = 0;
  private latest: string | null = null;
  private cursor: string | null = null;
  private paging: string | null = null;
  private readonly inFlight = new Set<string>();
  private disposed = false;
  private retry: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly client: ReaderClient,
    private readonly options: SearchOptions = { morphology: true },
  ) {
    [this.query, this.setQueryValue] = createSignal('');
    [this.mode, this.setModeValue] = createSignal<SearchMode>('combined');
    [this.scope, this.setScopeValue] = createSignal<SearchScope>({ type: 'all' }, { equals: sameScope });
    [this.hits, this.setHits] = createSignal<SearchHit[]>([]);
    [this.suggestions, this.setSuggestions] = createSignal<TypoSuggestion[]>([]);
    [this.hasMore, this.setHasMore] = createSignal(false);
    [this.busy, this.setBusy] = createSignal(false);
    [this.problem, this.setProblem] = createSignal<Problem | null>(null);
    [this.answered, this.setAnswered] = createSignal('');
    [this.morphologyPending, this.setMorphologyPending] = createSignal(false);
  }

  setQuery(text: string): void {
    const query = Array.from(text).slice(0, QUERY_LIMIT).join('');
    if (query === this.query()) return;
    this.setQueryValue(query);
    this.run();
    this.options.changed?.();
  }

  setMode(mode: SearchMode): void {
    if (mode === this.mode()) return;
    this.setModeValue(mode);
    this.run();
    this.options.changed?.();
  }

  setScope(scope: SearchScope): void {
    if (sameScope(scope, this.scope())) return;
    this.setScopeValue(scope);
    this.run();
    this.options.changed?.();
  }

  // Sets everything at once (a restored view state) and searches once.
  restore(query: string, mode: SearchMode, scope: SearchScope): void {
    batch(() => {
      this.setQueryValue(Array.from(query).slice(0, QUERY_LIMIT).join(''));
      this.setModeValue(mode);
      this.setScopeValue(scope);
    });
    this.run();
  }

  // Searches again with the same query (the library changed).
  refresh(): void {
    this.run();
  }

  // The next page of the shown answer, when there is one and none is on its way.
  loadMore(): void {
    if (this.disposed || this.cursor === null || this.paging !== null || this.latest === null) return;
    const id = this.nextId();
    this.paging = id;
    const owner = this.latest;
    const cursor = this.cursor;
    this.send(this.request(id, cursor)).then(
      (page) => {
        if (this.paging !== id) return;
        this.paging = null;
        if (this.latest !== owner || this.disposed) return;
        batch(() => {
          this.cursor = page.next_cursor ?? null;
          this.setHasMore(this.cursor !== null);
          this.setHits([...this.hits(), ...page.hits]);
        });
      },
      (failure) => {
        if (this.paging !== id) return;
        this.paging = null;
        if (this.latest !== owner || this.disposed || isCancellation(failure)) return;
        if (failureCode(failure) === 'stale_cursor') this.run();
        else this.setProblem(describeFailure(failure, 'Не удалось загрузить результаты'));
      },
    );
  }

  dispose(): void {
    this.disposed = true;
    this.stopRetry();
    this.cancelAll(null);
    this.latest = null;
    this.paging = null;
  }

  // `quiet`: the same query asked again for its word forms; the list does not turn busy.
  private run(quiet = false): void {
    if (this.disposed) return;
    this.stopRetry();
    const query = this.query();
    this.paging = null;
    if (query.trim() === '') {
      this.cancelAll(null);
      this.latest = null;
      this.cursor = null;
      batch(() => {
        this.setHits([]);
        this.setSuggestions([]);
        this.setHasMore(false);
        this.setBusy(false);
        this.setProblem(null);
        this.setAnswered('');
        this.setMorphologyPending(false);
      });
      return;
    }
    const id = this.nextId();
    this.cancelAll(id);
    this.latest = id;
    if (!quiet) this.setBusy(true);
    this.send(this.request(id, null)).then(
      (page) => {
        if (this.latest !== id || this.disposed) return;
        this.cursor = page.next_cursor ?? null;
        if (page.morphology_pending === true) {
          this.retry = setTimeout(() => {
            this.retry = null;
            if (this.latest === id) this.run(true);
          }, MORPHOLOGY_RETRY_MS);
        }
        batch(() => {
          this.setHits(page.hits);
          this.setSuggestions(page.search_assist?.suggestions ?? []);
          this.setHasMore(this.cursor !== null);
          this.setBusy(false);
          this.setProblem(null);
          this.setAnswered(query);
          this.setMorphologyPending(page.morphology_pending === true);
        });
      },
      (failure) => {
        if (this.latest !== id || this.disposed) return;
        if (isCancellation(failure)) return;
        batch(() => {
          this.setBusy(false);
          this.setProblem(describeFailure(failure, 'Поиск не удался'));
        });
      },
    );
  }

  private stopRetry(): void {
    if (this.retry === null) return;
    clearTimeout(this.retry);
    this.retry = null;
  }

  private nextId(): string {
    this.sequence += 1;
    return `q${this.sequence}`;
  }

  private request(id: string, cursor: string | null): SearchRequest {
    return {
      api_version: 1,
      request_id: id,
      query: this.query(),
      mode: this.mode(),
      scope: this.scope(),
      limit: PAGE_SIZE,
      cursor,
      group_headwords: false,
      search_assist: { morphology: this.options.morphology, typo_suggestions: true },
    };
  }

  private send(request: SearchRequest): Promise<SearchPage> {
    this.inFlight.add(request.request_id);
    const done = () => this.inFlight.delete(request.request_id);
    return this.client.search(request).then(
      (page) => {
        done();
        return page as SearchPage;
      },
      (failure) => {
        done();
        throw failure;
      },
    );
  }

  // Tells the core to stop every request but `keep`; their late answers are ignored anyway.
  private cancelAll(keep: string | null): void {
    for (const id of this.inFlight) {
      if (id === keep) continue;
      this.inFlight.delete(id);
      this.client.cancelSearch(id).catch(() => {});
    }
  }
}

export function sameScope(a: SearchScope, b: SearchScope): boolean {
  if (a.type !== b.type) return false;
  return a.type !== 'group' || a.value === (b as { value: string }).value;
}
