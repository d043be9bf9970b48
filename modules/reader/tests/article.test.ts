import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { ArticleController } from '../src/article/article';
import { entry, failure, FakeClient, flush } from './support/fake-client';

const view = (id: string, lease: string, links: unknown[] = []) => ({
  api_version: 1,
  entry: entry(id),
  lease_id: lease,
  headword: id,
  dictionary_title: 'Test',
  html: `<p>${id}</p>`,
  stylesheet: '',
  links,
  resources: [],
  diagnostics: [],
});

function setup() {
  const client = new FakeClient();
  client.auto.set('release', () => null);
  const articles = createRoot(() => new ArticleController(client));
  const released = () => client.of('release').map((c) => c.args[0]);
  return { client, articles, released };
}

async function openAnswered(client: FakeClient, articles: ArticleController, id: string, lease: string, links: unknown[] = []) {
  const opened = articles.open(entry(id));
  client.last('open').resolve(view(id, lease, links));
  await opened;
}

describe('article leases', () => {
  it('releases the lease of the article it leaves', async () => {
    const { client, articles, released } = setup();
    await openAnswered(client, articles, 'a', 'L1');
    expect(released()).toEqual([]);
    await openAnswered(client, articles, 'b', 'L2');
    expect(released()).toEqual(['L1']);
    articles.close();
    expect(released()).toEqual(['L1', 'L2']);
    expect(articles.view()).toBeNull();
  });

  it('releases at once an article that arrives after the user moved on', async () => {
    const { client, articles, released } = setup();
    const slow = articles.open(entry('a'));
    const first = client.last('open');
    const fast = articles.open(entry('b'));
    client.last('open').resolve(view('b', 'L2'));
    await fast;
    first.resolve(view('a', 'L1'));
    expect(await slow).toBe(false);
    expect(articles.view()?.lease_id).toBe('L2');
    expect(released()).toEqual(['L1']);
  });

  it('releases the open article when disposed, and opens nothing after', async () => {
    const { client, articles, released } = setup();
    await openAnswered(client, articles, 'a', 'L1');
    articles.dispose();
    expect(released()).toEqual(['L1']);
    expect(await articles.open(entry('b'))).toBe(false);
    expect(client.of('open')).toHaveLength(1);
  });

  it('keeps the article shown when opening another fails', async () => {
    const { client, articles, released } = setup();
    await openAnswered(client, articles, 'a', 'L1');
    const opening = articles.open(entry('b'));
    client.last('open').reject(failure('entry_not_found', 'Статья не найдена'));
    expect(await opening).toBe(false);
    expect(articles.view()?.lease_id).toBe('L1');
    expect(articles.problem()).toEqual({ text: 'Статья не найдена', code: 'entry_not_found' });
    expect(released()).toEqual([]);
  });
});

describe('links and history', () => {
  it('follows an entry link inside the panel and comes back', async () => {
    const { client, articles } = setup();
    await openAnswered(client, articles, 'a', 'L1', [{ link_id: 'k1', kind: 'entry', target: 'b' }]);
    const following = articles.follow('k1');
    expect(client.last('resolve').args).toEqual([entry('a'), 'k1']);
    client.last('resolve').resolve({ status: 'resolved', entry: entry('b') });
    await flush();
    client.last('open').resolve(view('b', 'L2'));
    await following;
    expect(articles.view()?.headword).toBe('b');
    expect(articles.canBack()).toBe(true);
    const back = articles.back();
    expect(client.last('open').args[0]).toEqual(entry('a'));
    client.last('open').resolve(view('a', 'L3'));
    await back;
    expect(articles.view()?.lease_id).toBe('L3');
    expect(articles.canForward()).toBe(true);
    expect(client.of('release').map((c) => c.args[0])).toEqual(['L1', 'L2']);
  });

  it('hands external links to the core and shows the choices of an ambiguous one', async () => {
    const { client, articles } = setup();
    client.auto.set('openExternal', () => null);
    await openAnswered(client, articles, 'a', 'L1', [{ link_id: 'web', kind: 'external', target: 'https://example.org/' }, { link_id: 'k2', kind: 'entry', target: 'x' }]);
    await articles.follow('web');
    expect(client.last('openExternal').args).toEqual([entry('a'), 'web']);
    expect(client.of('resolve')).toHaveLength(0);
    const following = articles.follow('k2');
    client.last('resolve').resolve({ status: 'ambiguous', candidates: [{ entry: entry('x1'), headword: 'x', dictionary_title: 'A' }], truncated: false });
    await following;
    expect(articles.choice()?.candidates).toHaveLength(1);
    const missing = articles.follow('k2');
    client.last('resolve').resolve({ status: 'missing', target: 'x' });
    await missing;
    expect(articles.problem()?.text).toContain('x');
  });
});
