import { createRoot } from 'solid-js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MORPHOLOGY_RETRY_MS, PAGE_SIZE, QUERY_LIMIT, SearchController } from '../src/search/search';
import type { SearchRequest } from '../src/types';
import { failure, FakeClient, flush, page } from './support/fake-client';

function setup() {
  const client = new FakeClient();
  client.auto.set('cancelSearch', () => null);
  const search = createRoot(() => new SearchController(client));
  const requests = () => client.of('search').map((c) => c.args[0] as SearchRequest);
  return { client, search, requests };
}

describe('search as one types', () => {
  it('sends a new id per keystroke and cancels the request it supersedes', async () => {
    const { client, search, requests } = setup();
    search.setQuery('c');
    search.setQuery('ca');
    search.setQuery('cat');
    const ids = requests().map((r) => r.request_id);
    expect(new Set(ids).size).toBe(3);
    expect(requests().map((r) => r.query)).toEqual(['c', 'ca', 'cat']);
    expect(client.of('cancelSearch').map((c) => c.args[0])).toEqual([ids[0], ids[1]]);
    expect(requests()[2]).toMatchObject({ api_version: 1, mode: 'combined', scope: { type: 'all' }, limit: PAGE_SIZE, cursor: null });
  });

  it('shows only the newest answer, whatever order the answers come in', async () => {
    const { client, search } = setup();
    search.setQuery('ca');
    search.setQuery('cat');
    const [first, second] = client.of('search');
    second.resolve(page('x', ['cat']));
    await flush();
    first.resolve(page('y', ['car', 'cap']));
    await flush();
    expect(search.hits().map((h) => h.headword)).toEqual(['cat']);
    expect(search.answered()).toBe('cat');
    expect(search.busy()).toBe(false);
  });

  it('keeps the shown hits while the next request runs', async () => {
    const { client, search } = setup();
    search.setQuery('ca');
    client.last('search').resolve(page('a', ['cat', 'car']));
    await flush();
    search.setQuery('cat');
    expect(search.busy()).toBe(true);
    expect(search.hits().map((h) => h.headword)).toEqual(['cat', 'car']);
  });

  it('ignores a cancelled request and shows other failures with their code', async () => {
    const { client, search } = setup();
    search.setQuery('a');
    client.last('search').reject(failure('cancelled'));
    await flush();
    expect(search.problem()).toBeNull();
    search.setQuery('ab');
    client.last('search').reject(failure('query_too_long', 'Слишком длинный запрос'));
    await flush();
    expect(search.problem()).toEqual({ text: 'Слишком длинный запрос', code: 'query_too_long' });
  });

  it('clears at once on an empty query and cancels what runs', async () => {
    const { client, search } = setup();
    search.setQuery('cat');
    client.last('search').resolve(page('a', ['cat']));
    await flush();
    search.setQuery('cats');
    const running = client.last('search').args[0] as SearchRequest;
    search.setQuery('   ');
    expect(client.of('search')).toHaveLength(2);
    expect(client.last('cancelSearch').args[0]).toBe(running.request_id);
    expect(search.hits()).toEqual([]);
  });

  it('cuts the query at the core limit and searches again on mode and scope', () => {
    const { search, requests } = setup();
    search.setQuery('я'.repeat(QUERY_LIMIT + 10));
    expect(Array.from(requests()[0].query)).toHaveLength(QUERY_LIMIT);
    search.setMode('prefix');
    search.setScope({ type: 'group', value: 'g1' });
    search.setScope({ type: 'group', value: 'g1' });
    expect(requests().map((r) => [r.mode, r.scope])).toEqual([
      ['combined', { type: 'all' }],
      ['prefix', { type: 'all' }],
      ['prefix', { type: 'group', value: 'g1' }],
    ]);
  });

  it('offers the typo suggestions of the answer', async () => {
    const { client, search } = setup();
    search.setQuery('cta');
    client.last('search').resolve({ ...page('a', []), search_assist: { suggestions: [{ query: 'cat', distance: 1 }], typo_status: 'ready', limited: false } });
    await flush();
    expect(search.suggestions()).toEqual([{ query: 'cat', distance: 1 }]);
  });
});

describe('word forms that are still loading', () => {
  afterEach(() => vi.useRealTimers());
  const pending = (id: string, words: string[]) => ({ ...page(id, words), morphology_pending: true });

  it('asks the same query again until an answer holds its word forms, the list staying put', async () => {
    vi.useFakeTimers();
    const { client, search, requests } = setup();
    search.setQuery('kittens');
    client.last('search').resolve(pending('a', ['kittenish']));
    await vi.advanceTimersByTimeAsync(0);
    expect(search.hits().map((h) => h.headword)).toEqual(['kittenish']);
    expect(requests()).toHaveLength(1);
    for (const id of ['b', 'c']) {
      await vi.advanceTimersByTimeAsync(MORPHOLOGY_RETRY_MS);
      expect(requests().map((r) => r.query)).toEqual(Array(requests().length).fill('kittens'));
      // Asked again in the background: the shown hits stay and the list is not busy.
      expect(search.busy()).toBe(false);
      expect(search.hits().map((h) => h.headword)).toEqual(['kittenish']);
      client.last('search').resolve(id === 'b' ? pending(id, ['kittenish']) : page(id, ['kitten', 'kittenish']));
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(search.hits().map((h) => h.headword)).toEqual(['kitten', 'kittenish']);
    await vi.advanceTimersByTimeAsync(MORPHOLOGY_RETRY_MS * 10);
    expect(requests()).toHaveLength(3);
    expect(new Set(requests().map((r) => r.request_id)).size).toBe(3);
  });

  it('asks nothing again for a query that was replaced, or after the controller went', async () => {
    vi.useFakeTimers();
    const cases: { name: string; after: (search: SearchController) => void; queries: string[] }[] = [
      { name: 'a new keystroke', after: (search) => search.setQuery('kitte'), queries: ['kittens', 'kitte'] },
      { name: 'an emptied box', after: (search) => search.setQuery(''), queries: ['kittens'] },
      { name: 'disposed', after: (search) => search.dispose(), queries: ['kittens'] },
    ];
    for (const c of cases) {
      const { client, search, requests } = setup();
      search.setQuery('kittens');
      client.last('search').resolve(pending('a', []));
      await vi.advanceTimersByTimeAsync(0);
      c.after(search);
      await vi.advanceTimersByTimeAsync(MORPHOLOGY_RETRY_MS * 4);
      expect(requests().map((r) => r.query), c.name).toEqual(c.queries);
    }
  });
});

describe('paging by cursor', () => {
  it('asks for the next page with the answer cursor, once at a time, and appends it', async () => {
    const { client, search, requests } = setup();
    search.setQuery('a');
    client.last('search').resolve(page('a', ['a1', 'a2'], 'c1'));
    await flush();
    expect(search.hasMore()).toBe(true);
    search.loadMore();
    search.loadMore();
    expect(requests()).toHaveLength(2);
    expect(requests()[1]).toMatchObject({ query: 'a', cursor: 'c1' });
    client.last('search').resolve(page('b', ['a3'], null));
    await flush();
    expect(search.hits().map((h) => h.headword)).toEqual(['a1', 'a2', 'a3']);
    expect(search.hasMore()).toBe(false);
    search.loadMore();
    expect(requests()).toHaveLength(2);
  });

  it('drops a page that arrives after the query changed', async () => {
    const { client, search } = setup();
    search.setQuery('a');
    client.last('search').resolve(page('a', ['a1'], 'c1'));
    await flush();
    search.loadMore();
    const more = client.last('search');
    search.setQuery('b');
    more.resolve(page('m', ['a2']));
    client.last('search').resolve(page('b', ['b1']));
    await flush();
    expect(search.hits().map((h) => h.headword)).toEqual(['b1']);
  });

  it('starts again from the first page when the library outdated the cursor', async () => {
    const { client, search, requests } = setup();
    search.setQuery('a');
    client.last('search').resolve(page('a', ['a1'], 'c1'));
    await flush();
    search.loadMore();
    client.last('search').reject(failure('stale_cursor'));
    await flush();
    expect(requests()).toHaveLength(3);
    expect(requests()[2]).toMatchObject({ query: 'a', cursor: null });
  });

  it('cancels what runs when disposed and ignores late answers', async () => {
    const { client, search } = setup();
    search.setQuery('a');
    const running = client.last('search');
    search.dispose();
    expect(client.last('cancelSearch').args[0]).toBe((running.args[0] as SearchRequest).request_id);
    running.resolve(page('a', ['a1']));
    await flush();
    expect(search.hits()).toEqual([]);
  });
});
