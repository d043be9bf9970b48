import { beforeEach, describe, expect, it } from 'vitest';
import { SourceMemory, SOURCES_KEY, sourceFileName, sourceFormat, sourceKey } from '../src/library/sources';
import type { DictionaryItem } from '../src/types';

const item = (id: string, title: string): DictionaryItem => ({ dictionary_id: id, dictionary_version: 'v1', title, status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false });
const source = (file_names: string[], display_path = '', format: string | null = null) => ({ file_names, display_path, format });

describe('a source already in the library', () => {
  beforeEach(() => window.localStorage.clear());

  it('is named by its format and the path the user gave, an archive member included', () => {
    const cases: { name: string; files: string[]; path?: string; format?: string; key: string }[] = [
      { name: 'a DSL file', files: ['en-ru.dsl'], path: '/home/u/en-ru.dsl', key: 'dsl:/home/u/en-ru.dsl' },
      { name: 'compressed DSL with its resources first', files: ['en-ru.dsl.files.zip', 'En-Ru.dsl.dz'], path: '/d/En-Ru.dsl.dz', key: 'dsl:/d/En-Ru.dsl.dz' },
      { name: 'a dictionary in an archive', files: ['x.zip'], path: '/d/x.zip \u203a a.dsl', format: 'dsl', key: 'dsl:/d/x.zip \u203a a.dsl' },
      { name: 'the format the core names wins', files: ['Words Dict.zip'], path: '/d/Words Dict.zip', format: 'mdx', key: 'mdx:/d/Words Dict.zip' },
      { name: 'a file name without its folder', files: ['en-ru.dsl'], key: '' },
      { name: 'nothing', files: [], key: '' },
    ];
    for (const c of cases) expect(sourceKey(source(c.files, c.path, c.format ?? null)), c.name).toBe(c.key);
    expect(sourceFormat(source(['a.txt']))).toBe('');
    expect(sourceFileName(source(['x.zip'], '/d/x.zip \u203a dicts/a.dsl'))).toBe('a.dsl');
    expect(sourceFileName(source(['b.dsl', 'b.ann'], '/d/b.dsl'))).toBe('b.dsl');
  });

  // What importing a file offers, before the import (a link) and once the importer has read the
  // dictionary's name (a namesake of the same format).
  interface Case {
    name: string;
    // What the library held and the panel remembered before.
    before(memory: SourceMemory, library: DictionaryItem[]): void;
    file: ReturnType<typeof source>;
    // The title the new dictionary shows up with, when the file is imported as a new one.
    made: string;
    update: string | null;
    edition: string | null;
  }
  const hostileMdx = (memory: SourceMemory, library: DictionaryItem[]) => {
    library.push(item('m1', 'Hostile MDX'));
    memory.remember(source(['hostile.mdx'], '/a/hostile.mdx', 'mdx'), 'm1');
    memory.learn('m1', 'mdx');
  };
  const garden = (memory: SourceMemory, library: DictionaryItem[]) => {
    library.push(item('g1', 'Garden'));
    memory.remember(source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'), 'g1');
    memory.learn('g1', 'dsl');
  };
  const cases: Case[] = [
    { name: 'the same file again', before: garden, file: source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'), made: 'Garden', update: 'g1', edition: null },
    {
      name: "another publisher's file of the same name",
      before: garden,
      file: source(['garden-2023.dsl'], '/b/garden-2023.dsl', 'dsl'),
      made: 'Gardening',
      update: null,
      edition: null,
    },
    { name: 'the same file moved elsewhere, by its name', before: garden, file: source(['garden-2023.dsl'], '/b/garden-2023.dsl', 'dsl'), made: 'Garden', update: null, edition: 'g1' },
    { name: 'the same name in another format', before: hostileMdx, file: source(['hostile.dsl'], '/a/hostile.dsl', 'dsl'), made: 'Hostile DSL', update: null, edition: null },
    {
      name: 'another format whose #NAME is the MDX title',
      before: hostileMdx,
      file: source(['hostile.dsl'], '/a/hostile.dsl', 'dsl'),
      made: 'Hostile MDX',
      update: null,
      edition: null,
    },
    { name: 'another file with the same #NAME', before: garden, file: source(['garden-2024.dsl'], '/a/garden-2024.dsl', 'dsl'), made: 'GARDEN ', update: null, edition: 'g1' },
    {
      name: 'a renamed dictionary, by its file and by its name',
      before: (memory, library) => {
        garden(memory, library);
        library[0] = { ...library[0], title: 'My garden' };
      },
      file: source(['garden-2024.dsl'], '/a/garden-2024.dsl', 'dsl'),
      made: 'Garden',
      update: null,
      edition: 'g1',
    },
    {
      name: 'the same file of a renamed dictionary',
      before: (memory, library) => {
        garden(memory, library);
        library[0] = { ...library[0], title: 'My garden' };
      },
      file: source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'),
      made: 'Garden',
      update: 'g1',
      edition: null,
    },
    {
      name: 'a dictionary removed since',
      before: (memory, library) => {
        garden(memory, library);
        library.pop();
      },
      file: source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'),
      made: 'Garden',
      update: null,
      edition: null,
    },
    {
      name: 'a dictionary the panel did not import, titled as the file',
      before: (_memory, library) => library.push(item('x1', 'words')),
      file: source(['words.dsl'], '/a/words.dsl', 'dsl'),
      made: 'Other words',
      update: null,
      edition: null,
    },
    {
      name: 'a dictionary the panel did not import, named as the new one',
      before: (_memory, library) => library.push(item('x1', 'Words')),
      file: source(['words-new.dsl'], '/a/words-new.dsl', 'dsl'),
      made: 'Words',
      update: null,
      edition: 'x1',
    },
  ];
  for (const c of cases) {
    it(`offers what fits: ${c.name}`, () => {
      window.localStorage.clear();
      const library: DictionaryItem[] = [];
      const memory = new SourceMemory(() => library);
      c.before(memory, library);
      // The memory is kept in storage: a new panel knows what the old one learned.
      const later = new SourceMemory(() => library);
      expect(later.match(c.file)?.dictionary_id ?? null, 'update').toBe(c.update);
      if (c.update !== null) return;
      library.push(item('new', c.made));
      later.remember(c.file, 'new');
      expect(later.learn('new', sourceFormat(c.file))?.dictionary_id ?? null, 'edition').toBe(c.edition);
    });
  }

  it('points what named a replaced dictionary at its new edition', () => {
    const library = [item('g1', 'Garden'), item('g2', 'Garden')];
    const memory = new SourceMemory(() => library);
    memory.remember(source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'), 'g1');
    memory.learn('g1', 'dsl');
    memory.replace('g1', 'g2');
    library.shift();
    expect(memory.match(source(['garden-2023.dsl'], '/a/garden-2023.dsl', 'dsl'))?.dictionary_id).toBe('g2');
  });

  // Dictionaries of one title in the list, the hits and the questions: what differs in what the
  // panel knows of their sources tells them apart.
  it('tells dictionaries of one title apart by their format, file or folder', () => {
    const cases: { name: string; a: [string, string, string]; b: [string, string, string]; tags: [string | null, string | null] }[] = [
      { name: 'two formats', a: ['dsl', 'en-ru.dsl', '/a/en-ru.dsl'], b: ['mdx', 'en-ru.mdx', '/a/en-ru.mdx'], tags: ['DSL', 'MDX'] },
      { name: 'two files', a: ['dsl', 'en-ru-2019.dsl', '/a/en-ru-2019.dsl'], b: ['dsl', 'en-ru-2024.dsl', '/a/en-ru-2024.dsl'], tags: ['en-ru-2019.dsl', 'en-ru-2024.dsl'] },
      { name: 'two folders', a: ['dsl', 'En-Ru.dsl', '/d/A/En-Ru.dsl'], b: ['dsl', 'En-Ru.dsl', '/d/B/En-Ru.dsl'], tags: ['A/En-Ru.dsl', 'B/En-Ru.dsl'] },
      { name: 'nothing known of one', a: ['dsl', 'en-ru.dsl', '/a/en-ru.dsl'], b: ['', '', ''], tags: ['DSL', null] },
    ];
    for (const c of cases) {
      window.localStorage.clear();
      const library = [item('a', 'Words'), item('b', 'words'), item('c', 'Other')];
      const memory = new SourceMemory(() => library);
      memory.learn('a', ...c.a);
      if (c.b[0] !== '') memory.learn('b', ...c.b);
      expect([memory.tagOf('a'), memory.tagOf('b')], c.name).toEqual(c.tags);
      expect(memory.tagOf('c'), c.name).toBeNull();
    }
    const library = [item('a', 'Words'), item('b', 'Words')];
    const memory = new SourceMemory(() => library);
    memory.learn('a', 'mdx', 'w.mdx', '/w.mdx');
    expect(memory.titled(library[0])).toBe('Words (MDX)');
  });

  it('reads broken or older storage as nothing remembered', () => {
    const memory = new SourceMemory(() => [item('d1', 'Words')]);
    for (const stored of ['[not json', JSON.stringify({ words: 'd1' }), JSON.stringify({ version: 3, links: { 'dsl:/a/words.dsl': 7 }, names: null })]) {
      window.localStorage.setItem(SOURCES_KEY, stored);
      expect(memory.match(source(['words.dsl'], '/a/words.dsl', 'dsl')), stored).toBeNull();
    }
  });

  it('drops the links of the older form, which named files without their folder, and keeps its names', () => {
    const library = [item('d1', 'Words')];
    const memory = new SourceMemory(() => library);
    window.localStorage.setItem(SOURCES_KEY, JSON.stringify({ version: 2, links: { 'dsl:words': 'd1' }, names: { d1: { name: 'Words', format: 'dsl' } } }));
    expect(memory.match(source(['words.dsl'], '/b/words.dsl', 'dsl'))).toBeNull();
    library.push(item('new', 'Words'));
    expect(memory.learn('new', 'dsl')?.dictionary_id).toBe('d1');
  });
});
