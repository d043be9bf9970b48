import { beforeEach, describe, expect, it } from 'vitest';
import { SourceMemory, SOURCES_KEY, sourceFormat, sourceKey } from '../src/library/sources';
import type { DictionaryItem } from '../src/types';

const item = (id: string, title: string): DictionaryItem => ({ dictionary_id: id, dictionary_version: 'v1', title, status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false });
const source = (file_names: string[], display_path = '', format: string | null = null) => ({ file_names, display_path, format });

describe('a source already in the library', () => {
  beforeEach(() => window.localStorage.clear());

  it('is named by its format and its dictionary file, without the format endings', () => {
    const cases: { name: string; files: string[]; path?: string; format?: string; key: string }[] = [
      { name: 'a DSL file', files: ['en-ru.dsl'], key: 'dsl:en-ru' },
      { name: 'compressed DSL with its resources first', files: ['en-ru.dsl.files.zip', 'En-Ru.dsl.dz'], key: 'dsl:en-ru' },
      { name: 'an MDX set', files: ['/x/Oxford.mdd', '/x/Oxford.mdx'], key: 'mdx:oxford' },
      { name: 'the format the core names wins', files: ['Words Dict.zip'], format: 'mdx', key: 'mdx:words dict' },
      { name: 'spaces folded', files: ['  My   Words .dsl'], key: 'dsl:my words' },
      { name: 'only a path', files: [], path: '/home/u/Big.mdx', key: 'mdx:big' },
      { name: 'a file that is only an ending', files: ['.dsl'], key: 'dsl:.dsl' },
      { name: 'nothing', files: [], key: '' },
    ];
    for (const c of cases) expect(sourceKey(source(c.files, c.path, c.format ?? null)), c.name).toBe(c.key);
    expect(sourceFormat(source(['a.txt']))).toBe('');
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
    memory.remember(source(['hostile.mdx'], '', 'mdx'), 'm1');
    memory.learn('m1', 'mdx');
  };
  const garden = (memory: SourceMemory, library: DictionaryItem[]) => {
    library.push(item('g1', 'Garden'));
    memory.remember(source(['garden-2023.dsl'], '', 'dsl'), 'g1');
    memory.learn('g1', 'dsl');
  };
  const cases: Case[] = [
    { name: 'the same file again', before: garden, file: source(['garden-2023.dsl'], '/elsewhere/garden-2023.dsl', 'dsl'), made: 'Garden', update: 'g1', edition: null },
    { name: 'the same name in another format', before: hostileMdx, file: source(['hostile.dsl'], '', 'dsl'), made: 'Hostile DSL', update: null, edition: null },
    {
      name: 'another format whose #NAME is the MDX title',
      before: hostileMdx,
      file: source(['hostile.dsl'], '', 'dsl'),
      made: 'Hostile MDX',
      update: null,
      edition: null,
    },
    { name: 'another file with the same #NAME', before: garden, file: source(['garden-2024.dsl'], '', 'dsl'), made: 'GARDEN ', update: null, edition: 'g1' },
    {
      name: 'a renamed dictionary, by its file and by its name',
      before: (memory, library) => {
        garden(memory, library);
        library[0] = { ...library[0], title: 'My garden' };
      },
      file: source(['garden-2024.dsl'], '', 'dsl'),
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
      file: source(['garden-2023.dsl'], '', 'dsl'),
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
      file: source(['garden-2023.dsl'], '', 'dsl'),
      made: 'Garden',
      update: null,
      edition: null,
    },
    {
      name: 'a dictionary the panel did not import, titled as the file',
      before: (_memory, library) => library.push(item('x1', 'words')),
      file: source(['words.dsl'], '', 'dsl'),
      made: 'Other words',
      update: null,
      edition: null,
    },
    {
      name: 'a dictionary the panel did not import, named as the new one',
      before: (_memory, library) => library.push(item('x1', 'Words')),
      file: source(['words-new.dsl'], '', 'dsl'),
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
    memory.remember(source(['garden-2023.dsl'], '', 'dsl'), 'g1');
    memory.learn('g1', 'dsl');
    memory.replace('g1', 'g2');
    library.shift();
    expect(memory.match(source(['garden-2023.dsl'], '', 'dsl'))?.dictionary_id).toBe('g2');
  });

  it('reads broken or older storage as nothing remembered', () => {
    const memory = new SourceMemory(() => [item('d1', 'Words')]);
    for (const stored of ['[not json', JSON.stringify({ words: 'd1' }), JSON.stringify({ version: 2, links: { 'dsl:words': 7 }, names: null })]) {
      window.localStorage.setItem(SOURCES_KEY, stored);
      expect(memory.match(source(['words.dsl'])), stored).toBeNull();
    }
  });
});
