import { beforeEach, describe, expect, it } from 'vitest';
import { SourceMemory, SOURCES_KEY, sourceKey } from '../src/library/sources';

const item = (id: string, title: string) => ({ dictionary_id: id, dictionary_version: 'v1', title, status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false });
const source = (file_names: string[], display_path = '') => ({ file_names, display_path });

describe('a source already in the library', () => {
  beforeEach(() => window.localStorage.clear());

  it('is named by its dictionary file, without the format endings', () => {
    const cases: { name: string; files: string[]; path?: string; key: string }[] = [
      { name: 'a DSL file', files: ['en-ru.dsl'], key: 'en-ru' },
      { name: 'compressed DSL with its resources first', files: ['en-ru.dsl.files.zip', 'En-Ru.dsl.dz'], key: 'en-ru' },
      { name: 'an MDX set', files: ['/x/Oxford.mdd', '/x/Oxford.mdx'], key: 'oxford' },
      { name: 'an archive', files: ['Words Dict.zip'], key: 'words dict' },
      { name: 'spaces folded', files: ['  My   Words .dsl'], key: 'my words' },
      { name: 'only a path', files: [], path: '/home/u/Big.mdx', key: 'big' },
      { name: 'a file that is only an ending', files: ['.dsl'], key: '.dsl' },
      { name: 'nothing', files: [], key: '' },
    ];
    for (const c of cases) expect(sourceKey(source(c.files, c.path)), c.name).toBe(c.key);
  });

  it('matches the dictionary its name was imported into, else one titled like it', () => {
    let installed = [item('d1', 'Journey words'), item('d2', 'en-ru')];
    const memory = new SourceMemory(() => installed);
    expect(memory.match(source(['EN-RU.dsl']))?.dictionary_id).toBe('d2');
    expect(memory.match(source(['journey words.dsl']))?.dictionary_id).toBe('d1');
    expect(memory.match(source(['other.dsl']))).toBeNull();
    // The remembered link wins over a title, and survives in storage.
    memory.remember(source(['words.dsl']), 'd1');
    expect(new SourceMemory(() => installed).match(source(['/new/place/words.dsl']))?.dictionary_id).toBe('d1');
    memory.remember(source(['en-ru.dsl']), 'd1');
    expect(memory.match(source(['en-ru.dsl']))?.dictionary_id).toBe('d1');
    // A removed dictionary matches nothing any more.
    installed = [item('d2', 'something else')];
    expect(memory.match(source(['words.dsl']))).toBeNull();
  });

  it('reads broken storage as no links', () => {
    window.localStorage.setItem(SOURCES_KEY, '[not json');
    const memory = new SourceMemory(() => [item('d1', 'Words')]);
    expect(memory.match(source(['words.dsl']))?.dictionary_id).toBe('d1');
    expect(memory.match(source(['abc.dsl']))).toBeNull();
    window.localStorage.setItem(SOURCES_KEY, JSON.stringify({ abc: 7 }));
    expect(memory.match(source(['abc.dsl']))).toBeNull();
  });
});
