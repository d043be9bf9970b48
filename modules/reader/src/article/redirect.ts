// Redirects: an MDX dictionary may hold a headword whose whole article sends the reader to another
// one (MDict's "@@@LINK=target", which the importer keeps as an article of that one entry link). A
// reader expects the article it leads to, so the panel follows such an article through the
// core's own link resolution, as a click would: at most REDIRECT_LIMIT steps, never to an entry
// it has already passed. What it reaches is shown; a loop, a missing target or a chain cut at the
// limit is said in the pane above the redirect it stopped at. The leases of the articles passed on
// the way are released.
import { describeFailure, type Problem } from '../errors';
import type { ArticleView, LinkResolution, ReaderClient } from '../types';
import { sameEntry, type LinkChoice } from './entries';

export const REDIRECT_LIMIT = 8;

// The frame the core puts around every article of an MDX dictionary.
const MDX_FRAME = '.wordmere-mdx-frame';

// The link of an MDX article that is one entry link and nothing else, or null.
export function redirectLink(view: ArticleView): string | null {
  if (view.links.length !== 1 || view.links[0].kind !== 'entry') return null;
  const template = document.createElement('template');
  template.innerHTML = view.html;
  const content = template.content;
  if (!content.querySelector(MDX_FRAME)) return null;
  const anchors = content.querySelectorAll('a[data-link-id]');
  if (anchors.length !== 1 || anchors[0].getAttribute('data-link-id') !== view.links[0].link_id) return null;
  if (content.querySelector('img, audio, source')) return null;
  const text = (content.textContent ?? '').trim();
  return text !== '' && text === (anchors[0].textContent ?? '').trim() ? view.links[0].link_id : null;
}

export interface Redirected {
  view: ArticleView;
  problem: Problem | null;
  choice: LinkChoice | null;
}

// Follows `first` while it is a redirect. Null when `stale` says the user moved on meanwhile
// (every lease taken here is released then).
export async function followRedirects(
  client: ReaderClient,
  first: ArticleView,
  stale: () => boolean,
  release: (lease: string) => void,
): Promise<Redirected | null> {
  let view = first;
  const passed = [first.entry];
  const stop = (problem: Problem | null, choice: LinkChoice | null = null): Redirected => ({ view, problem, choice });
  for (let step = 0; ; step += 1) {
    const link = redirectLink(view);
    if (link === null) break;
    if (step === REDIRECT_LIMIT) {
      return stop({ text: `Перенаправление «${first.headword}» прервано после ${REDIRECT_LIMIT} шагов`, code: null });
    }
    let resolution: LinkResolution;
    try {
      resolution = (await client.resolve(view.entry, link)) as LinkResolution;
    } catch (failure) {
      if (stale()) return abandon(view, release);
      return stop(describeFailure(failure, 'Не удалось открыть ссылку'));
    }
    if (stale()) return abandon(view, release);
    if (resolution.status === 'missing') return stop({ text: `Статья «${resolution.target}» не найдена`, code: null });
    if (resolution.status === 'ambiguous') return stop(null, { candidates: resolution.candidates, truncated: resolution.truncated });
    if (resolution.status !== 'resolved') break;
    const target = resolution.entry;
    if (passed.some((entry) => sameEntry(entry, target))) {
      return stop({ text: `Перенаправление «${first.headword}» ведёт по кругу`, code: null });
    }
    passed.push(target);
    let next: ArticleView;
    try {
      next = (await client.open(target)) as ArticleView;
    } catch (failure) {
      if (stale()) return abandon(view, release);
      return stop(describeFailure(failure, 'Не удалось открыть статью'));
    }
    release(view.lease_id);
    view = next;
    if (stale()) return abandon(view, release);
  }
  return stop(null);
}

function abandon(view: ArticleView, release: (lease: string) => void): null {
  release(view.lease_id);
  return null;
}
