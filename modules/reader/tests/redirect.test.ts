import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { ArticleController } from '../src/article/article';
import { REDIRECT_LIMIT, redirectLink } from '../src/article/redirect';
import type { ArticleView, EntryRef } from '../src/types';
import { entry, FakeClient, flush } from './support/fake-client';

// An article as the core prepares one of an MDX dictionary: inside its two frames.
const mdx = (html: string) => `<div class="wordmere-mdx-frame"><div class="wordmere-mdx-article">${html}</div></div>`;

// A dictionary of articles by entry id: a text is an article of its own, an arrow ("→ x") one
// that only redirects to x, as the importer stores an MDict redirect (in its MDX frames).
function library(articles: Record<string, string>) {
  const client = new FakeClient();
  let leases = 0;
  const view = (ref: EntryRef): ArticleView => {
    const body = articles[ref.entry_id];
    const target = body.startsWith('→ ') ? body.slice(2) : null;
    return {
      entry: ref,
      lease_id: `L${++leases}-${ref.entry_id}`,
      headword: ref.entry_id,
      dictionary_title: 'Test',
      html: target === null ? `<p>${body}</p>` : mdx(`<a href="#" data-link-id="l1">${target}</a>`),
      stylesheet: '',
      links: target === null ? [] : [{ link_id: 'l1', kind: 'entry', target, dictionary: null, label: target }],
      resources: [],
    };
  };
  client.auto.set('open', (ref) => view(ref as EntryRef));
  client.auto.set('release', () => null);
  client.auto.set('resolve', (origin) => {
    const target = articles[(origin as EntryRef).entry_id].slice(2);
    return target in articles ? { status: 'resolved', entry: entry(target) } : { status: 'missing', target };
  });
  const articlesOf = createRoot(() => new ArticleController(client));
  const released = () => client.of('release').map((c) => c.args[0]);
  return { client, articles: articlesOf, released };
}

describe('redirects', () => {
  it('opens what a chain of redirects leads to, and releases the articles passed', async () => {
    const { client, articles, released } = library({ quince: '→ pear', pear: '→ apple', apple: 'a fruit' });
    expect(await articles.open(entry('quince'))).toBe(true);
    expect(articles.view()?.headword).toBe('apple');
    expect(articles.problem()).toBeNull();
    expect(client.of('resolve').map((c) => (c.args[0] as EntryRef).entry_id)).toEqual(['quince', 'pear']);
    expect(released()).toEqual(['L1-quince', 'L2-pear']);
    // The history holds what the user opened: Forward and Back land on the article again.
    articles.close();
    expect(released()).toEqual(['L1-quince', 'L2-pear', 'L3-apple']);
  });

  it('says so in the pane when a redirect loops or leads nowhere', async () => {
    const cases = [
      { name: 'loop', articles: { a: '→ b', b: '→ a' }, shown: 'b', text: 'Перенаправление «a» ведёт по кругу' },
      { name: 'to itself', articles: { a: '→ a' }, shown: 'a', text: 'Перенаправление «a» ведёт по кругу' },
      { name: 'missing', articles: { a: '→ b', b: '→ nowhere' }, shown: 'b', text: 'Статья «nowhere» не найдена' },
    ];
    for (const c of cases) {
      const { articles, released } = library(c.articles);
      expect(await articles.open(entry('a')), c.name).toBe(true);
      expect(articles.view()?.headword, c.name).toBe(c.shown);
      expect(articles.problem()?.text, c.name).toBe(c.text);
      articles.close();
      expect(new Set(released()).size, c.name).toBe(released().length);
    }
  });

  it('stops after its limit, shows what it reached and says the chain was cut', async () => {
    const chain: Record<string, string> = {};
    for (let i = 0; i < REDIRECT_LIMIT + 3; i += 1) chain[`r${i}`] = `→ r${i + 1}`;
    chain[`r${REDIRECT_LIMIT + 3}`] = 'the end';
    const { client, articles } = library(chain);
    expect(await articles.open(entry('r0'))).toBe(true);
    expect(articles.view()?.headword).toBe(`r${REDIRECT_LIMIT}`);
    expect(client.of('resolve')).toHaveLength(REDIRECT_LIMIT);
    expect(articles.problem()?.text).toBe(`Перенаправление «r0» прервано после ${REDIRECT_LIMIT} шагов`);
  });

  it('reaches an article exactly at its limit without a word', async () => {
    const chain: Record<string, string> = {};
    for (let i = 0; i < REDIRECT_LIMIT; i += 1) chain[`r${i}`] = `→ r${i + 1}`;
    chain[`r${REDIRECT_LIMIT}`] = 'the end';
    const { articles } = library(chain);
    expect(await articles.open(entry('r0'))).toBe(true);
    expect(articles.view()?.headword).toBe(`r${REDIRECT_LIMIT}`);
    expect(articles.problem()).toBeNull();
  });

  it('releases everything when the user moves on while it follows', async () => {
    const { client, articles, released } = library({ a: '→ b', b: 'b text', c: 'c text' });
    client.auto.delete('resolve');
    const opening = articles.open(entry('a'));
    await flush();
    const other = articles.open(entry('c'));
    client.last('resolve').resolve({ status: 'resolved', entry: entry('b') });
    expect(await opening).toBe(false);
    expect(await other).toBe(true);
    expect(articles.view()?.headword).toBe('c');
    expect(client.of('open').map((c) => (c.args[0] as EntryRef).entry_id)).toEqual(['a', 'c']);
    expect(released()).toContain('L1-a');
  });

  it('takes only an MDX article that is one entry link and nothing else for a redirect', () => {
    const link = [{ link_id: 'l1', kind: 'entry' as const, target: 'x', dictionary: null, label: 'x' }];
    const base = { entry: entry('a'), lease_id: 'L', headword: 'a', dictionary_title: 'T', stylesheet: '', resources: [] };
    const cases = [
      { html: mdx('<a href="#" data-link-id="l1">x</a>'), links: link, redirect: 'l1' },
      { html: mdx(' <div><div> <a href="#" data-link-id="l1">x</a></div></div>\n'), links: link, redirect: 'l1' },
      // Another importer's article of one link is an article.
      { html: '<div class="dsl-body"><a href="#" data-link-id="l1">x</a></div>', links: link, redirect: null },
      { html: mdx('see <a href="#" data-link-id="l1">x</a>'), links: link, redirect: null },
      { html: mdx('<a href="#" data-link-id="l1">x</a><img src="p.png">'), links: link, redirect: null },
      { html: mdx('<a href="#">x</a>'), links: link, redirect: null },
      { html: mdx('<a href="#" data-link-id="l1">x</a>'), links: [{ ...link[0], kind: 'external' as const }], redirect: null },
      { html: mdx('<a href="#" data-link-id="l1">x</a> <a href="#" data-link-id="l2">y</a>'), links: [...link, { ...link[0], link_id: 'l2' }], redirect: null },
    ];
    for (const c of cases) expect(redirectLink({ ...base, html: c.html, links: c.links }), c.html).toBe(c.redirect);
  });
});
