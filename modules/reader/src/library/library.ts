// The user's dictionaries and groups as the panel shows them: read page by page through the
// list cursors, refreshed after every change and after each finished import. Changes go through
// the core and the list is read back, so the panel never shows a state the core does not hold.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, type Problem } from '../errors';
import type { DictionaryDetails, DictionaryGroup, DictionaryItem, DictionaryPage, GroupPage, ReaderClient } from '../types';

// More pages than a library can hold mean a cursor that does not move: stop there.
const PAGE_CAP = 1000;
// The dictionaries whose description the user wrote: the core answers a description without
// saying whose it is, and a new edition keeps the user's own but takes its publisher's.
export const OWN_DESCRIPTIONS_KEY = 'wordmere.reader.own-descriptions';
const OWN_KEPT = 500;

function ownDescriptions(): string[] {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(OWN_DESCRIPTIONS_KEY) ?? '[]') as unknown;
    return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

function markOwnDescription(id: string, own: boolean): void {
  const ids = ownDescriptions().filter((d) => d !== id);
  if (own) ids.push(id);
  try {
    window.localStorage.setItem(OWN_DESCRIPTIONS_KEY, JSON.stringify(ids.slice(-OWN_KEPT)));
  } catch {
    // Without storage a new edition brings its own description.
  }
}

// Dictionaries are listed by the title the user sees, as a reader orders words: case and
// accents aside, numbers by their value; the id keeps equal titles in one order.
const TITLE_ORDER = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
export function byTitle(a: DictionaryItem, b: DictionaryItem): number {
  return TITLE_ORDER.compare(a.title, b.title) || (a.dictionary_id < b.dictionary_id ? -1 : a.dictionary_id > b.dictionary_id ? 1 : 0);
}

export class LibraryController {
  readonly dictionaries: Accessor<DictionaryItem[]>;
  readonly groups: Accessor<DictionaryGroup[]>;
  readonly loading: Accessor<boolean>;
  readonly problem: Accessor<Problem | null>;
  readonly details: Accessor<ReadonlyMap<string, DictionaryDetails>>;
  readonly revision: Accessor<number>;

  private readonly setDictionaries: Setter<DictionaryItem[]>;
  private readonly setGroups: Setter<DictionaryGroup[]>;
  private readonly setLoading: Setter<boolean>;
  private readonly setProblem: Setter<Problem | null>;
  private readonly setDetails: Setter<ReadonlyMap<string, DictionaryDetails>>;
  private readonly setRevision: Setter<number>;
  private generation = 0;
  private readonly asked = new Set<string>();
  private tags: ((id: string) => string | null) | null = null;

  constructor(private readonly client: ReaderClient) {
    [this.dictionaries, this.setDictionaries] = createSignal<DictionaryItem[]>([]);
    [this.groups, this.setGroups] = createSignal<DictionaryGroup[]>([]);
    [this.loading, this.setLoading] = createSignal(false);
    [this.problem, this.setProblem] = createSignal<Problem | null>(null);
    [this.details, this.setDetails] = createSignal<ReadonlyMap<string, DictionaryDetails>>(new Map());
    [this.revision, this.setRevision] = createSignal(-1);
  }

  async refresh(): Promise<void> {
    const generation = ++this.generation;
    this.setLoading(true);
    try {
      const items: DictionaryItem[] = [];
      let after: string | null = null;
      let revision = 0;
      for (let page = 0; page < PAGE_CAP; page++) {
        const answer = (await this.client.dictionaries(after)) as DictionaryPage;
        items.push(...answer.items);
        revision = answer.catalog_revision;
        after = answer.next_cursor ?? null;
        if (after === null) break;
      }
      const groups: DictionaryGroup[] = [];
      after = null;
      for (let page = 0; page < PAGE_CAP; page++) {
        const answer = (await this.client.groups(after)) as GroupPage;
        groups.push(...answer.items);
        after = answer.next_cursor ?? null;
        if (after === null) break;
      }
      if (generation !== this.generation) return;
      items.sort(byTitle);
      batch(() => {
        this.setDictionaries(items);
        this.setGroups(groups);
        this.setRevision(revision);
        this.setProblem(null);
        this.setLoading(false);
      });
    } catch (failure) {
      if (generation !== this.generation) return;
      batch(() => {
        this.setProblem(describeFailure(failure, 'Не удалось загрузить словари'));
        this.setLoading(false);
      });
    }
  }

  // The entry count and description of one version, asked once per version.
  loadDetails(item: DictionaryItem): void {
    const key = detailsKey(item.dictionary_id, item.dictionary_version);
    if (this.asked.has(key)) return;
    this.asked.add(key);
    this.client.dictionaryDetails(item.dictionary_id, item.dictionary_version).then(
      (answer) => {
        const next = new Map(this.details());
        next.set(key, answer as DictionaryDetails);
        this.setDetails(next);
      },
      () => this.asked.delete(key),
    );
  }

  detailsOf(item: DictionaryItem): DictionaryDetails | undefined {
    return this.details().get(detailsKey(item.dictionary_id, item.dictionary_version));
  }

  favorite(id: string, enabled: boolean): Promise<boolean> {
    return this.change(() => this.client.favoriteDictionary(id, enabled), 'Не удалось изменить избранное');
  }

  remove(id: string): Promise<boolean> {
    return this.change(() => this.client.removeDictionary(id), 'Не удалось удалить словарь');
  }

  async edit(id: string, title: string, description: string): Promise<boolean> {
    const item = this.dictionaries().find((d) => d.dictionary_id === id);
    const before = item ? this.detailsOf(item)?.description : undefined;
    const changed = await this.change(async () => {
      await this.client.editDictionary(id, title.trim(), description);
      // A description changed by the user is the user's own from now on.
      if (before !== undefined && description !== before) markOwnDescription(id, true);
    }, 'Не удалось сохранить словарь');
    if (changed) this.reloadDetails(id);
    return changed;
  }

  // The row shows the description as the core now answers it.
  private reloadDetails(id: string): void {
    const item = this.dictionaries().find((d) => d.dictionary_id === id);
    if (!item) return;
    this.asked.delete(detailsKey(item.dictionary_id, item.dictionary_version));
    this.loadDetails(item);
  }

  saveGroup(group: DictionaryGroup): Promise<boolean> {
    return this.change(() => this.client.saveGroup({ ...group, title: group.title.trim() }), 'Не удалось сохранить группу');
  }

  removeGroup(id: string): Promise<boolean> {
    return this.change(() => this.client.removeGroup(id), 'Не удалось удалить группу');
  }

  // The title the library gives a dictionary (the user's own after a rename), wherever the
  // panel names it; `fallback` (what the core's answer carried) while the list does not know it.
  titleOf(id: string, fallback: string): string {
    const title = this.dictionaries().find((d) => d.dictionary_id === id)?.title ?? fallback;
    const tag = this.tagOf(id);
    return tag ? `${title} (${tag})` : title;
  }

  // What tells the dictionary apart from others of its title (its format or file), when the
  // panel knows it; null for a title no other dictionary bears.
  tagOf(id: string): string | null {
    return this.tags?.(id) ?? null;
  }

  // Where the tags come from: what the panel remembers of each dictionary's source.
  useTags(tags: (id: string) => string | null): void {
    this.tags = tags;
  }

  // `replaced` leaves the library for its new edition `by`, which takes its place in every
  // group, its favourite mark, the title the user gave it and the description the user wrote
  // (a description the publisher wrote comes with the new edition).
  async replace(replaced: DictionaryItem, by: string): Promise<void> {
    for (const group of this.groups()) {
      if (!group.dictionary_ids.includes(replaced.dictionary_id)) continue;
      const ids = group.dictionary_ids.filter((id) => id !== by).map((id) => (id === replaced.dictionary_id ? by : id));
      await this.client.saveGroup({ ...group, dictionary_ids: ids });
    }
    if (replaced.favorite) await this.client.favoriteDictionary(by, true);
    const made = this.dictionaries().find((d) => d.dictionary_id === by);
    const ownDescription = ownDescriptions().includes(replaced.dictionary_id);
    if (made && (made.title !== replaced.title || ownDescription)) {
      let description: string;
      if (ownDescription) {
        const old = (await this.client.dictionaryDetails(replaced.dictionary_id, replaced.dictionary_version)) as DictionaryDetails | null;
        description = old?.description ?? '';
      } else {
        const details = (await this.client.dictionaryDetails(by, made.dictionary_version)) as DictionaryDetails | null;
        description = details?.description ?? '';
      }
      await this.client.editDictionary(by, replaced.title, description);
      if (ownDescription) markOwnDescription(by, true);
    }
    await this.client.removeDictionary(replaced.dictionary_id);
    markOwnDescription(replaced.dictionary_id, false);
    await this.refresh();
    this.reloadDetails(by);
  }

  showProblem(problem: Problem | null): void {
    this.setProblem(problem);
  }

  private async change(action: () => Promise<unknown>, fallback: string): Promise<boolean> {
    try {
      await action();
    } catch (failure) {
      this.setProblem(describeFailure(failure, fallback));
      return false;
    }
    await this.refresh();
    return true;
  }
}

function detailsKey(id: string, version: string): string {
  return `${id}\u0000${version}`;
}

// A new group's id: the core takes any identifier the panel chooses.
export function newGroupId(): string {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return `group-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}
