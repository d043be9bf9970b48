import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { LibraryController, newGroupId } from '../src/library/library';
import { failure, FakeClient, flush } from './support/fake-client';

const item = (id: string) => ({ dictionary_id: id, dictionary_version: 'v1', title: id.toUpperCase(), status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false });

function setup() {
  const client = new FakeClient();
  const library = createRoot(() => new LibraryController(client));
  return { client, library };
}

async function answerLists(client: FakeClient, pages: { items: unknown[]; next_cursor: string | null }[], groups: unknown[] = []) {
  for (const p of pages) {
    await flush();
    client.last('dictionaries').resolve({ ...p, groups: [], catalog_revision: 4 });
  }
  await flush();
  client.last('groups').resolve({ items: groups, next_cursor: null });
  await flush();
}

describe('the library lists', () => {
  it('reads every page by its cursor', async () => {
    const { client, library } = setup();
    const refreshing = library.refresh();
    await answerLists(client, [
      { items: [item('a'), item('b')], next_cursor: 'b' },
      { items: [item('c')], next_cursor: null },
    ]);
    await refreshing;
    expect(client.of('dictionaries').map((c) => c.args[0])).toEqual([null, 'b']);
    expect(library.dictionaries().map((d) => d.dictionary_id)).toEqual(['a', 'b', 'c']);
    expect(library.revision()).toBe(4);
    expect(library.loading()).toBe(false);
  });

  it('keeps the shown lists and says why when a read fails', async () => {
    const { client, library } = setup();
    const first = library.refresh();
    await answerLists(client, [{ items: [item('a')], next_cursor: null }]);
    await first;
    const second = library.refresh();
    await flush();
    client.last('dictionaries').reject(failure('database_error', 'Не удалось выполнить операцию с локальной базой'));
    await second;
    expect(library.dictionaries().map((d) => d.dictionary_id)).toEqual(['a']);
    expect(library.problem()).toEqual({ text: 'Не удалось выполнить операцию с локальной базой', code: 'database_error' });
  });

  it('lists the dictionaries by the title the user sees, whatever order the core keeps', async () => {
    const { client, library } = setup();
    const titled = (id: string, title: string) => ({ ...item(id), title });
    const refreshing = library.refresh();
    await answerLists(client, [
      { items: [titled('d1', 'zebra words'), titled('d2', 'Äpfel'), titled('d3', 'Words 10')], next_cursor: 'd3' },
      { items: [titled('d4', 'words 9'), titled('d5', 'apples'), titled('d0', 'Zebra words')], next_cursor: null },
    ]);
    await refreshing;
    expect(library.dictionaries().map((d) => d.title)).toEqual(['Äpfel', 'apples', 'words 9', 'Words 10', 'Zebra words', 'zebra words']);
    // Named as the library names it; an id it does not list keeps what the answer carried.
    expect(library.titleOf('d4', 'old')).toBe('words 9');
    expect(library.titleOf('gone', 'as imported')).toBe('as imported');
  });

  it('changes through the core and reads the lists back; a refused change reads nothing', async () => {
    const { client, library } = setup();
    const group = { group_id: 'g', title: 'Work', dictionary_ids: ['a', 'b', 'c'] };
    const saving = library.saveGroup({ ...group, title: ' Work ' });
    expect(client.last('saveGroup').args[0]).toEqual(group);
    client.last('saveGroup').resolve(null);
    await answerLists(client, [{ items: [], next_cursor: null }], [group]);
    expect(await saving).toBe(true);

    const removing = library.remove('a');
    client.last('removeDictionary').reject(failure('dictionary_busy', 'Словарь занят'));
    expect(await removing).toBe(false);
    expect(library.problem()?.code).toBe('dictionary_busy');
    expect(client.of('dictionaries')).toHaveLength(1);
  });

  it('puts a new edition in the place of the dictionary it replaces', async () => {
    const { client, library } = setup();
    const older = { ...item('old'), title: 'My garden', favorite: true };
    const edition = { ...item('new'), title: 'Garden' };
    const refreshing = library.refresh();
    await answerLists(client, [{ items: [older, edition], next_cursor: null }], [
      { group_id: 'g1', title: 'Work', dictionary_ids: ['a', 'old', 'b'] },
      { group_id: 'g2', title: 'Other', dictionary_ids: ['a'] },
      { group_id: 'g3', title: 'Both', dictionary_ids: ['new', 'old'] },
    ]);
    await refreshing;
    for (const m of ['saveGroup', 'favoriteDictionary', 'editDictionary', 'removeDictionary']) client.auto.set(m, () => null);
    client.auto.set('dictionaryDetails', () => ({ entries: 3, description: 'kept' }));
    const replacing = library.replace(older, 'new');
    await flush();
    expect(client.of('saveGroup').map((c) => c.args[0])).toEqual([
      { group_id: 'g1', title: 'Work', dictionary_ids: ['a', 'new', 'b'] },
      { group_id: 'g3', title: 'Both', dictionary_ids: ['new'] },
    ]);
    expect(client.last('favoriteDictionary').args).toEqual(['new', true]);
    expect(client.last('editDictionary').args).toEqual(['new', 'My garden', 'kept']);
    expect(client.last('removeDictionary').args).toEqual(['old']);
    await answerLists(client, [{ items: [edition], next_cursor: null }]);
    await replacing;
  });

  // A description the user wrote stays with the new edition; the publisher's does not.
  it('keeps the description the user wrote when a new edition replaces the dictionary', async () => {
    const cases: { name: string; edited: boolean; description: string }[] = [
      { name: "the user's own", edited: true, description: 'my notes' },
      { name: "the publisher's", edited: false, description: 'new annotation' },
    ];
    for (const c of cases) {
      window.localStorage.clear();
      const { client, library } = setup();
      const older = { ...item('old'), title: 'Garden' };
      const edition = { ...item('new'), title: 'Garden' };
      const refreshing = library.refresh();
      await answerLists(client, [{ items: [older, edition], next_cursor: null }]);
      await refreshing;
      const said: Record<string, string> = { old: 'old annotation', new: 'new annotation' };
      client.auto.set('dictionaryDetails', (id) => ({ entries: 3, description: said[id as string] }));
      for (const m of ['saveGroup', 'favoriteDictionary', 'removeDictionary']) client.auto.set(m, () => null);
      client.auto.set('editDictionary', (id, _title, description) => {
        said[id as string] = description as string;
        return null;
      });
      if (c.edited) {
        library.loadDetails(older);
        await flush();
        const editing = library.edit('old', 'Garden', 'my notes');
        await answerLists(client, [{ items: [older, edition], next_cursor: null }]);
        await editing;
      }
      const replacing = library.replace(older, 'new');
      await flush();
      await answerLists(client, [{ items: [edition], next_cursor: null }]);
      await replacing;
      expect(said.new, c.name).toBe(c.description);
      expect(client.of('editDictionary').map((e) => e.args[0]), c.name).toEqual(c.edited ? ['old', 'new'] : []);
    }
  });

  it('makes group ids the core takes as identifiers', () => {
    const id = newGroupId();
    expect(id).toMatch(/^group-[0-9a-f]{24}$/);
    expect(newGroupId()).not.toBe(id);
  });
});
