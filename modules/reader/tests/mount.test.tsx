import { afterEach, describe, expect, it } from 'vitest';
import { mountReader, type MountedReader } from '../src/mount';
import type { SearchRequest } from '../src/types';
import { entry, FakeClient, flush, page } from './support/fake-client';

const identity = { moduleId: 'xq.fenowl.reader', version: '1.0.0' };
const dictionaryPage = {
  items: [{ dictionary_id: 'd1', dictionary_version: 'v1', title: 'Words', status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false }],
  next_cursor: null,
  groups: [],
  catalog_revision: 1,
};

function setup() {
  const client = new FakeClient();
  for (const m of ['ready', 'release', 'cancelSearch']) client.auto.set(m, () => null);
  client.auto.set('dictionaries', () => dictionaryPage);
  client.auto.set('groups', () => ({ items: [{ group_id: 'g1', title: 'Work', dictionary_ids: ['d1'] }], next_cursor: null }));
  client.auto.set('dictionaryDetails', () => ({ entries: 1234, description: 'About', diagnostics: null }));
  const element = document.createElement('div');
  const rail = document.createElement('div');
  document.body.append(element, rail);
  const shown: string[] = [];
  const navigation = { element: rail, showHome: () => shown.push('home'), showDictionaries: () => shown.push('dictionaries') };
  return { client, element, rail, navigation, shown };
}

let mounted: MountedReader | null = null;
afterEach(() => {
  mounted?.unmount();
  mounted = null;
  document.body.replaceChildren();
});

describe('the mounted panel', () => {
  it('reports ready under its identity with its state, and shows the search box', async () => {
    const { client, element, navigation } = setup();
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    expect(client.last('ready').args).toEqual(['xq.fenowl.reader', '1.0.0', { state_version: 1, query: '', mode: 'combined', scope: { type: 'all' }, entry: null, scroll: 0 }]);
    expect(element.querySelector('input[type="search"]')).not.toBeNull();
  });

  it('restores a handed-in state: the query, its scope and the open article', async () => {
    const { client, element } = setup();
    const state = { state_version: 1, query: 'cat', mode: 'prefix', scope: { type: 'group', value: 'g1' }, entry: entry('cat'), scroll: 96 };
    const mounting = mountReader({ element, client, state, readOnly: false }, identity);
    const request = client.last('search').args[0] as SearchRequest;
    expect(request).toMatchObject({ query: 'cat', mode: 'prefix', scope: { type: 'group', value: 'g1' } });
    expect(client.last('open').args[0]).toEqual(entry('cat'));
    mounted = await mounting;
    expect(mounted.getState()).toMatchObject({ query: 'cat', mode: 'prefix', scroll: 96 });
  });

  it('lets go of everything at unmount: the lease, the running search, the job events', async () => {
    const { client, element } = setup();
    mounted = await mountReader({ element, client, state: null, readOnly: false }, identity);
    await flush();
    const input = element.querySelector('input[type="search"]') as HTMLInputElement;
    input.value = 'cat';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    client.last('search').resolve(page('x', ['cat']));
    await flush();
    (element.querySelector('.reader-hit') as HTMLElement).click();
    client.last('open').resolve({ entry: entry('cat'), lease_id: 'L1', headword: 'cat', dictionary_title: 'Words', html: '<p>cat</p>', stylesheet: '', links: [], resources: [] });
    await flush();
    expect(mounted.getState().entry).toEqual(entry('cat'));
    input.value = 'cats';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    const running = client.last('search').args[0] as SearchRequest;
    mounted.unmount();
    mounted = null;
    expect(client.of('release').map((c) => c.args[0])).toEqual(['L1']);
    expect(client.of('cancelSearch').map((c) => c.args[0])).toContain(running.request_id);
    expect(client.unsubscribed).toBe(1);
    expect(element.childElementCount).toBe(0);
  });

  it("keeps the list's rows from answer to answer: each shows the new hit at its place and opens it", async () => {
    const { client, element } = setup();
    mounted = await mountReader({ element, client, state: null, readOnly: false }, identity);
    await flush();
    const input = element.querySelector('input[type="search"]') as HTMLInputElement;
    const type = async (text: string, words: string[]) => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      client.last('search').resolve(page(text, words));
      await flush();
      return Array.from(element.querySelectorAll<HTMLElement>('.reader-hit'));
    };
    const shown = (rows: HTMLElement[]) => rows.map((row) => [row.dataset.index, row.querySelector('.reader-hit-word')!.textContent]);

    const before = await type('ca', ['cab', 'cat', 'cave']);
    const after = await type('cat', ['cat', 'catalogue']);
    expect(shown(after)).toEqual([['0', 'cat'], ['1', 'catalogue']]);
    expect(after.every((row, n) => row === before[n])).toBe(true);
    after[1].click();
    expect(client.last('open').args[0]).toEqual(entry('catalogue'));
  });

  it('shows no article of an old search or of a removed dictionary', async () => {
    const { client, element } = setup();
    let installed = dictionaryPage;
    client.auto.set('dictionaries', () => installed);
    client.auto.set('removeDictionary', () => null);
    mounted = await mountReader({ element, client, state: null, readOnly: false }, identity);
    await flush();
    const input = element.querySelector('input[type="search"]') as HTMLInputElement;
    const type = async (text: string) => {
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      client.last('search').resolve(page(text, [text]));
      await flush();
    };
    const openFirst = async (word: string) => {
      (element.querySelector('.reader-hit') as HTMLElement).click();
      client.last('open').resolve({ entry: entry(word), lease_id: `L-${word}`, headword: word, dictionary_title: 'Words', html: `<p>${word}</p>`, stylesheet: '', links: [], resources: [] });
      await flush();
    };

    await type('cat');
    await openFirst('cat');
    expect(mounted.getState().entry).toEqual(entry('cat'));
    await type('dog');
    expect(mounted.getState().entry).toBeNull();
    expect(client.of('release').map((c) => c.args[0])).toEqual(['L-cat']);

    await openFirst('dog');
    const searches = client.of('search').length;
    mounted.navigate('dictionaries');
    await flush();
    (element.querySelector('button[aria-label="Удалить"]') as HTMLButtonElement).click();
    await flush();
    installed = { ...dictionaryPage, items: [] };
    (element.querySelector('.wm-button--attention') as HTMLButtonElement).click();
    await flush();
    await flush();
    expect(client.last('removeDictionary').args[0]).toBe('d1');
    expect(mounted.getState().entry).toBeNull();
    expect(client.of('release').map((c) => c.args[0])).toContain('L-dog');
    // The hits are asked again without the dictionary.
    expect(client.of('search').length).toBeGreaterThan(searches);
  });

  it('follows the page the frame asks for and fills the rail with its shortcuts', async () => {
    const { client, element, rail, navigation, shown } = setup();
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    mounted.navigate('dictionaries');
    await flush();
    expect(element.querySelector('.reader-dictionary-title')?.textContent).toBe('Words');
    expect(element.querySelector('.reader-dictionary-size')?.textContent).toContain('1');
    const groupButton = rail.querySelector('button[data-shortcut="group"]') as HTMLButtonElement;
    expect(groupButton.getAttribute('aria-label')).toBe('Work');
    groupButton.click();
    expect(shown).toEqual(['home']);
    expect(mounted.getState().scope).toEqual({ type: 'group', value: 'g1' });
    mounted.navigate('nowhere');
    expect(element.querySelector('.reader')?.getAttribute('data-page')).toBe('home');
  });

  it('imports files dropped on Home on the Dictionaries page, and a read-only panel takes no drop', async () => {
    const { client, element, navigation, shown } = setup();
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    mounted.homeDrag({ type: 'enter', position: { x: 1, y: 1 } });
    await flush();
    expect(element.querySelector('.reader-drop--active')).not.toBeNull();
    expect(element.querySelector('.reader-imports')).toBeNull();
    mounted.homeDrag({ type: 'drop', paths: ['/tmp/w.dsl'], position: { x: 1, y: 1 } });
    expect(client.last('prepareSource').args[0]).toEqual({ kind: 'dropped', paths: ['/tmp/w.dsl'] });
    await flush();
    expect(shown).toEqual(['dictionaries']);
    expect(element.querySelector('.reader')?.getAttribute('data-page')).toBe('dictionaries');
    expect(element.querySelector('.reader-imports')).not.toBeNull();
    mounted.unmount();

    const probe = setup();
    mounted = await mountReader({ element: probe.element, client: probe.client, state: null, readOnly: true }, identity);
    mounted.drag({ type: 'drop', paths: ['/tmp/w.dsl'] });
    await mounted.checkClipboard();
    expect(probe.client.of('prepareSource')).toHaveLength(0);
    expect(probe.client.of('clipboardImportCandidate')).toHaveLength(0);
  });

  it('says where it searches: the favourites hold no dictionary, or a narrowed search found nothing', async () => {
    const { client, element, rail, navigation } = setup();
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    await flush();
    const note = () => element.querySelector('.reader-scope-note')?.textContent ?? null;
    expect(note()).toBeNull();
    // The rail's star: no dictionary is a favourite, and Home says so before anything is typed.
    (rail.querySelector('button[data-shortcut="favorites"]') as HTMLButtonElement).click();
    await flush();
    expect(note()).toContain('Ни один словарь не отмечен как избранный.');
    (element.querySelector('.reader-scope-note button.reader-search-all') as HTMLButtonElement).click();
    await flush();
    expect(mounted.getState().scope).toEqual({ type: 'all' });
    expect(note()).toBeNull();
    // A group that finds nothing names itself beside the answer, with the way back to all.
    (rail.querySelector('button[data-shortcut="group"]') as HTMLButtonElement).click();
    const input = element.querySelector('input[type="search"]') as HTMLInputElement;
    input.value = 'zzz';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await flush();
    client.last('search').resolve(page('x', []));
    await flush();
    expect(element.querySelector('.reader-empty')?.textContent).toBe('Ничего не найдено в: Work. Искать во всех словарях');
  });

  it("takes the keys for a drop's questions: the password typed in, Escape gives up; Escape keeps a dictionary", async () => {
    const { client, element, navigation } = setup();
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    mounted.navigate('dictionaries');
    await flush();
    mounted.drag({ type: 'drop', paths: ['/tmp/a.zip'] });
    client.last('prepareSource').resolve({ status: 'password', file_name: 'a.zip', attempts_left: 3 });
    await flush();
    const field = () => element.querySelector('.reader-password input') as HTMLInputElement | null;
    expect(field()).not.toBeNull();
    (document.activeElement as HTMLElement | null)?.blur();
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'w', bubbles: true, cancelable: true }));
    expect(document.activeElement).toBe(field());
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await flush();
    expect(field()).toBeNull();
    expect(client.of('discardSource')).toHaveLength(1);

    (element.querySelector('.reader-dictionary button.reader-remove') as HTMLButtonElement).click();
    await flush();
    expect(element.querySelector('.reader-confirm')).not.toBeNull();
    expect(document.activeElement?.classList.contains('reader-confirm-cancel')).toBe(true);
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await flush();
    expect(element.querySelector('.reader-confirm')).toBeNull();
    expect(document.activeElement?.classList.contains('reader-remove')).toBe(true);
    expect(client.of('removeDictionary')).toHaveLength(0);
  });

  it('on an empty library, Home says how to add a dictionary and its button starts the import', async () => {
    const { client, element, navigation, shown } = setup();
    client.auto.set('dictionaries', () => ({ ...dictionaryPage, items: [] }));
    client.auto.set('groups', () => ({ items: [], next_cursor: null }));
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    await flush();
    const welcome = element.querySelector('.reader-welcome');
    expect(welcome?.textContent).toContain('В библиотеке пока нет словарей');
    expect(welcome?.querySelector('.reader-welcome-drop')?.textContent).toContain('перетащите');
    (welcome?.querySelector('button.reader-welcome-import') as HTMLButtonElement).click();
    expect(client.of('chooseSource')).toHaveLength(1);
    await flush();
    expect(shown).toEqual(['dictionaries']);
    expect(element.querySelector('.reader')?.getAttribute('data-page')).toBe('dictionaries');
  });

  it('gives each row its update and exports, MDX/MDD only with an exporter module', async () => {
    const cases = [
      { name: 'an exporter module is active', mdict: true, buttons: ['Обновить из файла…', 'Экспорт в DSL', 'Экспорт в MDX/MDD'] },
      { name: 'no exporter module', mdict: false, buttons: ['Обновить из файла…', 'Экспорт в DSL'] },
    ];
    for (const c of cases) {
      const { client, element, navigation } = setup();
      client.auto.set('export_capabilities', () => ({ mdict: c.mdict, dsl_output: true, folder: '/home/u/Documents' }));
      mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
      mounted.navigate('dictionaries');
      await flush();
      const row = element.querySelector('.reader-dictionary-actions');
      expect(Array.from(row?.querySelectorAll('button') ?? [], (b) => b.textContent), c.name).toEqual(c.buttons);
      expect(element.querySelector('.reader-export-folder-path')?.textContent, c.name).toBe('/home/u/Documents');
      (row?.querySelector('button.reader-export-dsl') as HTMLButtonElement).click();
      expect(client.last('start_export').args[0], c.name).toMatchObject({ source: 'library', dictionary_id: 'd1', target: 'dsl' });
      mounted.unmount();
      mounted = null;
      document.body.replaceChildren();
    }
  });

  it('shows a failed export on its row in words, without the code', async () => {
    const { client, element, navigation } = setup();
    client.auto.set('export_capabilities', () => ({ mdict: false, dsl_output: true, folder: '/home/u/Documents' }));
    client.auto.set('start_export', () => {
      throw { code: 'permission_denied', message: 'Не удалось прочитать или записать локальные данные', retryable: false };
    });
    mounted = await mountReader({ element, navigation, client, state: null, readOnly: false }, identity);
    mounted.navigate('dictionaries');
    await flush();
    (element.querySelector('.reader-dictionary .reader-export-dsl') as HTMLButtonElement).click();
    await flush();
    const line = element.querySelector('.reader-export[data-phase="failed"]')?.textContent ?? '';
    expect(line).toContain('Экспорт не удался: Нет прав на запись в папку экспорта');
    expect(line).not.toContain('permission_denied');
  });
});

