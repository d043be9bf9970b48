// The open article: the core's prepared HTML and stylesheet in a shadow root of their own, so a
// dictionary's styles never reach the panel. Images load from the resource server by their
// addresses; sound links get a play control; entry links open inside the panel, external links
// through the core. In a dark theme the article's colours are kept readable (readable.ts).
import { createEffect, createSignal, For, on, onCleanup, onMount, Show, untrack } from 'solid-js';
import type { ArticleController } from '../article/article';
import type { ArticleView } from '../types';
import { problemText } from '../errors';
import { t } from '../texts';
import { backgroundOf, keepReadable } from './readable';

// The article's own frame inside its shadow root; the dictionary's sheet comes after it.
const ARTICLE_BASE = `
:host { display: block; color: var(--wm-ink); font: 400 15px/1.55 'Fira Sans', sans-serif; }
.article { padding: 4px 2px 24px; overflow-wrap: anywhere; }
.article img { max-width: 100%; height: auto; }
.article a { color: var(--wm-accent); cursor: pointer; }
.article a[data-resource-id] { display: inline-flex; align-items: center; justify-content: center; min-width: 1.4em; border-radius: 4px; text-decoration: none; }
.article a[data-resource-id][data-playing] { background: var(--wm-selected); }
`;

// `titleOf` names a dictionary as the library does (the user's own title after a rename).
export function ArticlePane(props: { articles: ArticleController; onOpenCandidate?: () => void; titleOf?: (id: string, fallback: string) => string }) {
  const title = (entry: { dictionary_id: string }, fallback: string) => (props.titleOf ? props.titleOf(entry.dictionary_id, fallback) : fallback);
  let host!: HTMLDivElement;
  let shadow: ShadowRoot | null = null;
  let audio: HTMLAudioElement | null = null;
  let playing: HTMLElement | null = null;
  let article: HTMLDivElement | null = null;
  let restoreColours: (() => void) | null = null;
  // The theme the page gives the panel's frame: the data-theme of the shell element around it.
  const [dark, setDark] = createSignal(false);

  const keepColoursReadable = () => {
    restoreColours?.();
    restoreColours = null;
    if (untrack(dark) && article?.isConnected) restoreColours = keepReadable(article, backgroundOf(host));
  };

  const stopSound = () => {
    audio?.pause();
    audio = null;
    playing?.removeAttribute('data-playing');
    playing = null;
  };

  const play = (anchor: HTMLElement, view: ArticleView) => {
    const id = anchor.getAttribute('data-resource-id');
    const resource = view.resources.find((r) => r.resource_id === id);
    if (!resource) return;
    if (playing === anchor) {
      stopSound();
      return;
    }
    stopSound();
    const sound = new Audio(resource.uri);
    audio = sound;
    playing = anchor;
    anchor.setAttribute('data-playing', '');
    anchor.setAttribute('aria-label', t('Пауза'));
    const ended = () => {
      if (audio !== sound) return;
      anchor.setAttribute('aria-label', t('Воспроизвести'));
      stopSound();
    };
    sound.addEventListener('ended', ended);
    sound.addEventListener('error', ended);
    sound.play().catch(ended);
  };

  const onClick = (event: Event) => {
    const view = props.articles.view();
    const target = event.target as Element | null;
    const anchor = target?.closest?.('a') as HTMLAnchorElement | null;
    if (!view || !anchor) return;
    // Nothing in an article navigates the panel's document.
    event.preventDefault();
    const link = anchor.getAttribute('data-link-id');
    if (link) {
      void props.articles.follow(link);
      return;
    }
    if (anchor.hasAttribute('data-resource-id')) {
      play(anchor, view);
      return;
    }
    const href = anchor.getAttribute('href') ?? '';
    if (href.startsWith('#') && href.length > 1 && shadow) {
      const id = href.slice(1);
      const found = Array.from(shadow.querySelectorAll('[id],[name]')).find((el) => el.id === id || el.getAttribute('name') === id);
      found?.scrollIntoView({ block: 'start' });
    }
  };

  createEffect(() => {
    const view = props.articles.view();
    stopSound();
    if (!host) return;
    if (!shadow) {
      shadow = host.attachShadow({ mode: 'open' });
      shadow.addEventListener('click', onClick);
    }
    restoreColours = null;
    article = null;
    if (!view) {
      shadow.replaceChildren();
      return;
    }
    const base = document.createElement('style');
    base.textContent = ARTICLE_BASE;
    const sheet = document.createElement('style');
    sheet.textContent = view.stylesheet ?? '';
    const body = document.createElement('div');
    body.className = 'article';
    body.lang = '';
    body.innerHTML = view.html;
    for (const anchor of Array.from(body.querySelectorAll('a[data-resource-id]'))) {
      anchor.setAttribute('role', 'button');
      anchor.setAttribute('aria-label', t('Воспроизвести'));
    }
    shadow.replaceChildren(base, sheet, body);
    article = body;
    keepColoursReadable();
    host.scrollTop = 0;
  });
  createEffect(on(dark, keepColoursReadable, { defer: true }));
  onMount(() => {
    const shell = host.closest('.core-shell');
    if (!shell) return;
    const read = () => setDark(shell.getAttribute('data-theme') === 'dark');
    read();
    const watch = new MutationObserver(read);
    watch.observe(shell, { attributes: true, attributeFilter: ['data-theme'] });
    onCleanup(() => watch.disconnect());
  });
  onCleanup(stopSound);

  return (
    <section class="reader-article" aria-label={t('Статья')}>
      <Show when={props.articles.view() || props.articles.loading()}>
        <div class="reader-article-bar">
          <button type="button" class="wm-button reader-square" aria-label={t('Назад')} title={`${t('Назад')} (Alt+←)`} disabled={!props.articles.canBack()} onClick={() => void props.articles.back()}>
            ‹
          </button>
          <button type="button" class="wm-button reader-square" aria-label={t('Вперёд')} title={`${t('Вперёд')} (Alt+→)`} disabled={!props.articles.canForward()} onClick={() => void props.articles.forward()}>
            ›
          </button>
          <div class="reader-article-title">
            <strong>{props.articles.view()?.headword ?? ''}</strong>
            <span class="reader-article-dictionary">{props.articles.view() ? title(props.articles.view()!.entry, props.articles.view()!.dictionary_title) : ''}</span>
          </div>
          <button type="button" class="wm-button reader-square" aria-label={t('Закрыть статью')} title={t('Закрыть статью')} onClick={() => props.articles.close()}>
            ×
          </button>
        </div>
      </Show>
      <Show when={props.articles.problem()}>{(p) => <p class="core-error reader-problem" role="alert">{problemText(p())}</p>}</Show>
      <Show when={props.articles.choice()}>
        {(choice) => (
          <div class="reader-choice" role="dialog" aria-label={t('Выберите статью')}>
            <p>{t('Несколько статей подходят:')}</p>
            <ul>
              <For each={choice().candidates}>
                {(c) => (
                  <li>
                    <button type="button" class="reader-link-button" onClick={() => void props.articles.open(c.entry)}>
                      {c.headword} <span class="reader-article-dictionary">{title(c.entry, c.dictionary_title)}</span>
                    </button>
                  </li>
                )}
              </For>
            </ul>
            <Show when={choice().truncated}>
              <p class="reader-muted">{t('Показаны не все')}</p>
            </Show>
          </div>
        )}
      </Show>
      <Show when={!props.articles.view() && props.articles.loading()}>
        <p class="reader-muted">{t('Загрузка…')}</p>
      </Show>
      <div class="reader-article-body" ref={host} />
    </section>
  );
}
