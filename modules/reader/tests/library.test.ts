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

  it('changes through the core and reads the lists back; a refused change reads nothing', async () => {
    const { client, library } = setup();
    const group = { group_id: 'g', title: 'Work', dictionary_ids: ['a', 'b', 'c'] };
    const moving = library.moveInGroup(group, 'c', -1);
    expect(client.last('saveGroup').args[0]).toEqual({ group_id: 'g', title: 'Work', dictionary_ids: ['a', 'c', 'b'] });
    client.last('saveGroup').resolve(null);
    await answerLists(client, [{ items: [], next_cursor: null }], [group]);
    expect(await moving).toBe(true);
    expect(await library.moveInGroup(group, 'a', -1)).toBe(false);

    const removing = library.remove('a');
    client.last('removeDictionary').reject(failure('dictionary_busy', 'Словарь занят'));
    expect(await removing).toBe(false);
    expect(library.problem()?.code).toBe('dictionary_busy');
    expect(client.of('dictionaries')).toHaveLength(1);
  });

  it('makes group ids the core takes as identifiers', () => {
    const id = newGroupId();
    expect(id).toMatch(/^group-[0-9a-f]{24}$/);
    expect(newGroupId()).not.toBe(id);
  });
});
