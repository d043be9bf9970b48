import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { usePagedWindow, type ListPage } from '../../src/lists/paged-window';

// A listing of `total` rows served 100 at a time; cursors are the next row number.
function listing(total: number, overrides: Partial<{ fail: (cursor: string | null) => unknown; size: number }> = {}) {
  const asked: (string | null)[] = [];
  const fetch = async (cursor: string | null): Promise<ListPage<number>> => {
    asked.push(cursor);
    const failure = overrides.fail?.(cursor);
    if (failure) throw failure;
    const from = cursor === null ? 0 : Number(cursor);
    const size = overrides.size ?? 100;
    const items = Array.from({ length: Math.max(0, Math.min(size, total - from)) }, (_, i) => from + i);
    const next = from + 100 < total ? String(from + 100) : null;
    return { items, next_cursor: next };
  };
  return { fetch, asked };
}

const inRoot = <T,>(body: () => Promise<T>) =>
  new Promise<T>((resolve, reject) =>
    createRoot((dispose) => {
      body().then(resolve, reject).finally(dispose);
    }),
  );

describe('the paged window', () => {
  it('fails a page larger than the page size and keeps what it held', () =>
    inRoot(async () => {
      let big = false;
      const l = listing(500);
      const w = usePagedWindow<number>(async (c, s) => (big ? { items: Array(101).fill(0), next_cursor: null } : l.fetch(c)));
      await w.reset();
      big = true;
      await w.next();
      expect(w.error()).toBe('Некорректный размер порции списка');
      expect(w.items()).toHaveLength(100);
    }));

  it('holds five pages at most while scrolling down, and reloads the front page scrolling up', () =>
    inRoot(async () => {
      const l = listing(1000);
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      for (let i = 0; i < 6; i++) await w.next();
      expect(w.start()).toBe(200);
      expect(w.items()[0]).toBe(200);
      expect(w.items()).toHaveLength(500);
      expect(w.hasPrevious()).toBe(true);
      const generation = w.generation();
      await w.previous();
      expect(w.start()).toBe(100);
      expect(w.items().at(-1)).toBe(599);
      expect(w.generation()).toBe(generation);
    }));

  it('restarts once from page 0 on a stale cursor, raising the generation', () =>
    inRoot(async () => {
      let stale = 0;
      const l = listing(1000, { fail: (c) => (c === '300' && stale++ < 1 ? { code: 'cursor_stale', message: 'Список модулей изменился; обновите его' } : null) });
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      await w.next();
      await w.next();
      const generation = w.generation();
      await w.next();
      expect(w.generation()).toBe(generation + 1);
      expect(w.start()).toBe(0);
      expect(w.items()).toHaveLength(100);
      expect(w.error()).toBe('');
      expect(l.asked.slice(-2)).toEqual(['300', null]);
    }));

  it('shows the message when the restart goes stale too', () =>
    inRoot(async () => {
      const l = listing(1000, { fail: (c) => (c !== null || l.asked.length > 1 ? { code: 'stale_cursor', message: 'Страница устарела' } : null) });
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      await w.next();
      expect(w.error()).toBe('Страница устарела');
    }));

  it('prefetches within 20 rows of either end, and not while an error is set', () =>
    inRoot(async () => {
      let failing = false;
      const l = listing(1000, { fail: () => (failing ? { code: 'io_error' } : null) });
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      w.range(0, 79);
      expect(w.busy()).toBe(false);
      w.range(0, 80);
      expect(w.busy()).toBe(true);
      await w.next();
      failing = true;
      w.range(0, 199);
      await new Promise((r) => setTimeout(r, 0));
      expect(w.error()).toBe('Не удалось загрузить список');
      const asked = l.asked.length;
      w.range(0, 199);
      expect(l.asked.length).toBe(asked);
      failing = false;
      await w.reset();
      expect(w.error()).toBe('');
    }));

  it('keeps the old rows on a reset with keep and empties at once without it', () =>
    inRoot(async () => {
      const l = listing(300);
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      const kept = w.reset(true);
      expect(w.items()).toHaveLength(100);
      await kept;
      const emptied = w.reset();
      expect(w.items()).toHaveLength(0);
      await emptied;
      expect(w.items()).toHaveLength(100);
    }));

  it('gives a second request the load in flight', () =>
    inRoot(async () => {
      const l = listing(300);
      const w = usePagedWindow<number>((c) => l.fetch(c));
      await w.reset();
      const a = w.next();
      const b = w.next();
      expect(a).toBe(b);
      await a;
      expect(l.asked).toEqual([null, '100']);
    }));
});
