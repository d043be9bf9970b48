// A bounded window over a list that a command hands out page by page: at most five consecutive
// pages held, moved along as the list scrolls, restarted once when the cursor went stale.
import { batch, createSignal, getOwner, onCleanup } from 'solid-js';
import { failureCode, failureMessage } from '../api/envelope';

export interface ListPage<T> {
  items: T[];
  next_cursor?: string | null;
}
export type FetchPage<T> = (cursor: string | null, signal: AbortSignal) => Promise<ListPage<T>>;

export const MAX_PAGES = 5;
export const PREFETCH_ROWS = 20;

interface Held<T> {
  number: number;
  page: ListPage<T>;
}

export function usePagedWindow<T>(fetchPage: FetchPage<T>, pageSize = 100) {
  const [held, setHeld] = createSignal<Held<T>[]>([]);
  const [busy, setBusy] = createSignal(false);
  const [error, setError] = createSignal('');
  const [generation, setGeneration] = createSignal(0);
  let cursors = new Map<number, string | null>([[0, null]]);
  let offsets = new Map<number, number>([[0, 0]]);
  let inFlight: Promise<void> | null = null;
  let controller: AbortController | null = null;
  let request = 0;
  let alive = true;

  const items = () => held().flatMap((h) => h.page.items);
  const start = () => {
    const first = held()[0];
    return first ? (offsets.get(first.number) ?? 0) : 0;
  };
  const hasPrevious = () => (held()[0]?.number ?? 0) > 0;
  const hasNext = () => {
    const last = held().at(-1);
    return last !== undefined && typeof last.page.next_cursor === 'string';
  };

  function resetMaps() {
    cursors = new Map([[0, null]]);
    offsets = new Map([[0, 0]]);
  }

  function cancel() {
    request += 1;
    controller?.abort();
    controller = null;
    inFlight = null;
    setBusy(false);
  }

  function clear() {
    cancel();
    batch(() => {
      setGeneration((g) => g + 1);
      setError('');
      setHeld([]);
    });
    resetMaps();
  }

  function load(n: number, replacing: boolean, restart: boolean): Promise<void> {
    if (inFlight) return inFlight;
    if (!alive || !cursors.has(n)) return Promise.resolve();
    const mine = ++request;
    const abort = new AbortController();
    controller = abort;
    setBusy(true);
    setError('');
    const cursor = cursors.get(n) ?? null;
    const run = (async () => {
      try {
        const page = await fetchPage(cursor, abort.signal);
        if (!alive || request !== mine) return;
        if (!page || !Array.isArray(page.items) || page.items.length > pageSize) {
          throw new Error('Некорректный размер порции списка');
        }
        const before = held();
        if (replacing) resetMaps();
        const offset = offsets.get(n) ?? 0;
        if (typeof page.next_cursor === 'string') {
          cursors.set(n + 1, page.next_cursor);
          offsets.set(n + 1, offset + page.items.length);
        }
        let next = [...(replacing ? [] : before.filter((h) => h.number !== n)), { number: n, page }].sort(
          (a, b) => a.number - b.number,
        );
        if (next.length > MAX_PAGES) {
          const firstBefore = before[0]?.number ?? 0;
          next = n < firstBefore ? next.slice(0, MAX_PAGES) : next.slice(next.length - MAX_PAGES);
        }
        batch(() => {
          if (replacing) setGeneration((g) => g + 1);
          setHeld(next);
        });
      } catch (failure) {
        if (!alive || request !== mine) return;
        const code = failureCode(failure);
        if (restart && (code === 'cursor_stale' || code === 'stale_cursor')) {
          cancel();
          await load(0, true, false);
          return;
        }
        setError(failureMessage(failure, 'Не удалось загрузить список'));
      } finally {
        if (request === mine) {
          setBusy(false);
          inFlight = null;
        }
      }
    })();
    inFlight = run;
    return run;
  }

  function reset(keep?: boolean): Promise<void> {
    if (keep === true) {
      cancel();
      return load(0, true, true);
    }
    clear();
    return load(0, false, true);
  }

  function next(): Promise<void> {
    const last = held().at(-1);
    return hasNext() && last ? load(last.number + 1, false, true) : Promise.resolve();
  }

  function previous(): Promise<void> {
    const first = held()[0];
    return hasPrevious() && first ? load(first.number - 1, false, true) : Promise.resolve();
  }

  function range(first: number, last: number): void {
    if (busy() || error() !== '') return;
    if (hasPrevious() && first < start() + PREFETCH_ROWS) void previous();
    else if (hasNext() && last >= start() + items().length - PREFETCH_ROWS) void next();
  }

  if (getOwner()) {
    onCleanup(() => {
      alive = false;
      clear();
    });
  }

  return { items, start, hasPrevious, hasNext, busy, error, generation, reset, cancel, clear, next, previous, range };
}

export type PagedWindow<T> = ReturnType<typeof usePagedWindow<T>>;
