// The open article: one at a time, under the lease the core grants with it. The lease of an
// article is released as soon as the article is left (another one opened, the article closed,
// the panel unmounted); an answer that arrives after the user moved on is released at once.
// Entry links are resolved by the core and open inside the panel; external links go to the
// system through the core, which checks them. An article that only redirects to another one is
// followed to it (redirect.ts).
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, type Problem } from '../errors';
import type { ArticleView, EntryRef, LinkResolution, ReaderClient } from '../types';
import { sameEntry, type LinkChoice } from './entries';
import { History } from './history';
import { followRedirects, redirectLink } from './redirect';

export class ArticleController {
  readonly view: Accessor<ArticleView | null>;
  readonly loading: Accessor<boolean>;
  readonly problem: Accessor<Problem | null>;
  readonly choice: Accessor<LinkChoice | null>;
  readonly canBack: Accessor<boolean>;
  readonly canForward: Accessor<boolean>;

  private readonly setView: Setter<ArticleView | null>;
  private readonly setLoading: Setter<boolean>;
  private readonly setProblem: Setter<Problem | null>;
  private readonly setChoice: Setter<LinkChoice | null>;
  private readonly setCanBack: Setter<boolean>;
  private readonly setCanForward: Setter<boolean>;
  private readonly history = new History<EntryRef>(sameEntry);
  private generation = 0;
  private opening: EntryRef | null = null;
  private disposed = false;

  constructor(private readonly client: ReaderClient) {
    [this.view, this.setView] = createSignal<ArticleView | null>(null);
    [this.loading, this.setLoading] = createSignal(false);
    [this.problem, this.setProblem] = createSignal<Problem | null>(null);
    [this.choice, this.setChoice] = createSignal<LinkChoice | null>(null);
    [this.canBack, this.setCanBack] = createSignal(false);
    [this.canForward, this.setCanForward] = createSignal(false);
  }

  // Opens an entry as a new step of the history.
  open(entry: EntryRef): Promise<boolean> {
    return this.show(entry, () => this.history.push(entry));
  }

  back(): Promise<boolean> {
    return this.step(-1);
  }

  forward(): Promise<boolean> {
    return this.step(1);
  }

  // Leaves the article (its lease goes); the history stays for Forward.
  close(): void {
    this.generation += 1;
    this.opening = null;
    const old = this.view();
    batch(() => {
      this.setView(null);
      this.setLoading(false);
      this.setChoice(null);
      this.setProblem(null);
    });
    if (old) this.releaseLease(old.lease_id);
  }

  // Keeps nothing of dictionaries that are no longer installed: the open article of one closes
  // (an opening one is dropped when it arrives) and Back and Forward skip their articles.
  keepDictionaries(installed: ReadonlySet<string>): void {
    const gone = (entry: EntryRef) => !installed.has(entry.dictionary_id);
    this.history.removeWhere(gone);
    const view = this.view();
    if ((view && gone(view.entry)) || (this.opening && gone(this.opening))) this.close();
    batch(() => {
      this.setCanBack(this.history.canBack);
      this.setCanForward(this.history.canForward);
    });
  }

  // A click on a link of the open article.
  async follow(linkId: string): Promise<void> {
    const view = this.view();
    if (!view) return;
    const link = view.links.find((l) => l.link_id === linkId);
    this.setChoice(null);
    try {
      if (link?.kind === 'external') {
        await this.client.openExternal(view.entry, linkId);
        return;
      }
      const resolution = (await this.client.resolve(view.entry, linkId)) as LinkResolution;
      if (this.view() !== view) return;
      switch (resolution.status) {
        case 'resolved':
          await this.open(resolution.entry);
          break;
        case 'ambiguous':
          this.setChoice({ candidates: resolution.candidates, truncated: resolution.truncated });
          break;
        case 'missing':
          this.setProblem({ text: `Статья «${resolution.target}» не найдена`, code: null });
          break;
        case 'external':
          await this.client.openExternal(view.entry, linkId);
          break;
      }
    } catch (failure) {
      if (this.view() === view) this.setProblem(describeFailure(failure, 'Не удалось открыть ссылку'));
    }
  }

  dismissChoice(): void {
    this.setChoice(null);
  }

  dispose(): void {
    this.close();
    this.disposed = true;
  }

  private async step(step: -1 | 1): Promise<boolean> {
    const target = this.history.peek(step);
    if (!target) return false;
    return this.show(target, () => this.history.go(step));
  }

  private async show(entry: EntryRef, onOpened: () => void): Promise<boolean> {
    if (this.disposed) return false;
    const generation = ++this.generation;
    this.opening = entry;
    batch(() => {
      this.setLoading(true);
      this.setProblem(null);
      this.setChoice(null);
    });
    let view: ArticleView;
    try {
      view = (await this.client.open(entry)) as ArticleView;
    } catch (failure) {
      if (generation === this.generation) {
        this.opening = null;
        batch(() => {
          this.setLoading(false);
          this.setProblem(describeFailure(failure, 'Не удалось открыть статью'));
        });
      }
      return false;
    }
    const stale = () => generation !== this.generation || this.disposed;
    if (stale()) {
      this.releaseLease(view.lease_id);
      return false;
    }
    let problem: Problem | null = null;
    let choice: LinkChoice | null = null;
    if (redirectLink(view) !== null) {
      const reached = await followRedirects(this.client, view, stale, (lease) => this.releaseLease(lease));
      if (reached === null) return false;
      ({ view, problem, choice } = reached);
    }
    this.opening = null;
    const old = this.view();
    onOpened();
    batch(() => {
      this.setView(view);
      this.setLoading(false);
      this.setProblem(problem);
      this.setChoice(choice);
      this.setCanBack(this.history.canBack);
      this.setCanForward(this.history.canForward);
    });
    if (old && old.lease_id !== view.lease_id) this.releaseLease(old.lease_id);
    return true;
  }

  private releaseLease(lease: string): void {
    this.client.release(lease).catch(() => {});
  }
}
