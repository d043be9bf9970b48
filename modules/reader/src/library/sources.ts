// Which library dictionary an import source already is, so that importing it again can update
// that dictionary instead of adding a silent copy, and never the wrong one. The core keeps no
// record of where a dictionary came from, so the panel remembers two things:
// - a link from a source (its format and the path the user gave, an archive's member included)
//   to the dictionary its import made or updated: importing that same file again offers to
//   update that dictionary;
// - each dictionary's name as its import gave it (the DSL #NAME, the MDX title), the format it
//   came from and its file's name. The name of a new source is known only once its importer has
//   read it, so a source with no link is imported as a new dictionary, and when that dictionary
//   shows up under the name of another dictionary of the same format, the user is asked whether
//   it is that one's new edition. A file moved or copied elsewhere is met there.
// A file name alone never makes a match: another publisher's "En-Ru.dsl" in another folder is
// another dictionary, and "garden.dsl" is not the MDX dictionary "garden". Where two
// dictionaries bear one title, the format or the file's name tells them apart.
import { createSignal, type Accessor, type Setter } from 'solid-js';
import type { DictionaryItem } from '../types';

export const SOURCES_KEY = 'wordmere.reader.import-sources';
// Links and names beyond this many drop the oldest.
export const SOURCES_KEPT = 500;
// The form of what is stored; a stored value of another form is read as empty. The form before
// linked sources by their file's name alone: its names are kept, its links are not.
const STORED_VERSION = 3;
const NAMES_ONLY_VERSION = 2;

// What a prepared selection says of its files.
export interface SourceNames {
  file_names: string[];
  display_path: string;
  format?: string | null;
}

interface Stored {
  // source key → dictionary id
  links: Record<string, string>;
  // dictionary id → its name as imported, its source's format, file name and path as the user
  // gave it ('' when not known)
  names: Record<string, Known>;
}

// What the panel knows of where a dictionary came from.
export interface SourceInfo {
  format: string;
  file: string;
  path: string;
}

interface Known extends SourceInfo {
  name: string;
}

const DICTIONARY_FILE = /\.(dsl|dsl\.dz|mdx)$/i;

function baseName(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

export function fold(text: string): string {
  return text.normalize('NFC').trim().replace(/\s+/g, ' ').toLocaleLowerCase();
}

// What separates an archive from the dictionary chosen in it in a display path.
const MEMBER_SEPARATOR = ' \u203a ';

function mainFile(source: SourceNames): string {
  const names = source.file_names.map(baseName).filter((n) => n !== '');
  if (names.length === 0 && source.display_path !== '') names.push(baseName(source.display_path));
  return names.find((n) => DICTIONARY_FILE.test(n)) ?? names[0] ?? '';
}

// The name of the dictionary's own file: the member of an archive it was taken from, else its
// main file.
export function sourceFileName(source: SourceNames): string {
  const at = source.display_path.lastIndexOf(MEMBER_SEPARATOR);
  if (at >= 0) {
    const member = baseName(source.display_path.slice(at + MEMBER_SEPARATOR.length));
    if (member !== '') return member;
  }
  return mainFile(source);
}

// The source's format: the one the core named, else its main file's ending; '' when unknown.
export function sourceFormat(source: SourceNames): string {
  if (typeof source.format === 'string' && source.format !== '') return source.format.toLowerCase();
  const main = mainFile(source).toLowerCase();
  if (/\.dsl(\.dz)?$/.test(main)) return 'dsl';
  if (main.endsWith('.mdx')) return 'mdx';
  return '';
}

// The source's format and the path the user gave (an archive's member after it); '' when the
// core named no path. Paths are compared as they are: two folders are two files.
export function sourceKey(source: SourceNames): string {
  const path = source.display_path.normalize('NFC');
  if (path.trim() === '') return '';
  return `${sourceFormat(source)}:${path}`;
}


function emptyStore(): Stored {
  return { links: {}, names: {} };
}

function readStore(): Stored {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(SOURCES_KEY) ?? 'null') as unknown;
    const version = parsed && typeof parsed === 'object' ? (parsed as { version?: unknown }).version : null;
    if (version !== STORED_VERSION && version !== NAMES_ONLY_VERSION) return emptyStore();
    const raw = parsed as { links?: unknown; names?: unknown };
    const out = emptyStore();
    if (version === STORED_VERSION && raw.links && typeof raw.links === 'object') {
      for (const [key, id] of Object.entries(raw.links as Record<string, unknown>)) if (typeof id === 'string') out.links[key] = id;
    }
    if (raw.names && typeof raw.names === 'object') {
      for (const [id, value] of Object.entries(raw.names as Record<string, unknown>)) {
        const v = value as { name?: unknown; format?: unknown; file?: unknown; path?: unknown } | null;
        const text = (t: unknown) => (typeof t === 'string' ? t : '');
        if (v && typeof v.name === 'string') out.names[id] = { name: v.name, format: text(v.format), file: text(v.file), path: text(v.path) };
      }
    }
    return out;
  } catch {
    return emptyStore();
  }
}

function keepNewest<T>(map: Record<string, T>): void {
  const keys = Object.keys(map);
  for (const old of keys.slice(0, Math.max(0, keys.length - SOURCES_KEPT))) delete map[old];
}

function writeStore(store: Stored): void {
  keepNewest(store.links);
  keepNewest(store.names);
  try {
    window.localStorage.setItem(SOURCES_KEY, JSON.stringify({ version: STORED_VERSION, ...store }));
  } catch {
    // Without storage nothing is offered as an update; every import adds a dictionary.
  }
}

export class SourceMemory {
  // Counts what this memory wrote: what is read from it in the view follows its changes.
  private readonly revision: Accessor<number>;
  private readonly setRevision: Setter<number>;

  constructor(readonly installed: () => readonly DictionaryItem[]) {
    [this.revision, this.setRevision] = createSignal(0);
  }

  private write(store: Stored): void {
    writeStore(store);
    this.setRevision((n) => n + 1);
  }

  // The installed dictionary this source was imported into, when it still is in the library.
  match(source: SourceNames): DictionaryItem | null {
    const key = sourceKey(source);
    if (key === '') return null;
    const linked = readStore().links[key];
    if (linked === undefined) return null;
    return this.installed().find((d) => d.dictionary_id === linked) ?? null;
  }

  remember(source: SourceNames, dictionaryId: string): void {
    const key = sourceKey(source);
    if (key === '' || dictionaryId === '') return;
    const store = readStore();
    delete store.links[key];
    store.links[key] = dictionaryId;
    this.write(store);
  }

  // The format and file a dictionary was imported from, as far as the panel knows them.
  infoOf(dictionaryId: string): SourceInfo | null {
    const known = readStore().names[dictionaryId];
    return known ? { format: known.format, file: known.file, path: known.path } : null;
  }

  // What tells a dictionary apart from others of the same title: its format where that differs
  // from theirs, else its file's name, else as much of its path as differs; null without
  // namesakes (or when the panel knows nothing that differs).
  tagOf(dictionaryId: string): string | null {
    this.revision();
    const list = this.installed();
    const self = list.find((d) => d.dictionary_id === dictionaryId);
    if (!self) return null;
    const title = fold(self.title);
    const namesakes = list.filter((d) => d.dictionary_id !== dictionaryId && fold(d.title) === title);
    if (namesakes.length === 0) return null;
    const store = readStore();
    const nothing: Known = { name: '', format: '', file: '', path: '' };
    const own = store.names[dictionaryId] ?? nothing;
    const others = namesakes.map((d) => store.names[d.dictionary_id] ?? nothing);
    if (own.format !== '' && others.every((o) => o.format !== own.format)) return own.format.toUpperCase();
    if (own.file !== '' && others.every((o) => o.file !== own.file)) return own.file;
    if (own.path !== '') {
      // The last folders of the path, as many as it takes.
      const parts = own.path.split('/').filter((p) => p !== '');
      for (let n = 2; n <= parts.length; n++) {
        const tail = parts.slice(-n).join('/');
        if (others.every((o) => o.path !== own.path && !o.path.endsWith(`/${tail}`) && o.path !== tail)) return tail;
      }
    }
    return own.format !== '' ? own.format.toUpperCase() : null;
  }

  // The dictionary's title, with what tells it apart from its namesakes after it.
  titled(item: DictionaryItem): string {
    const tag = this.tagOf(item.dictionary_id);
    return tag ? `${item.title} (${tag})` : item.title;
  }

  // A dictionary has just been made by an import of this format from this file: its listed
  // title is its name as the importer read it. Yields the other dictionary of that name and
  // format, if any: the one the new dictionary may be a new edition of.
  learn(dictionaryId: string, format: string, file = '', path = ''): DictionaryItem | null {
    const list = this.installed();
    const made = list.find((d) => d.dictionary_id === dictionaryId);
    if (!made) return null;
    const store = readStore();
    const name = fold(made.title);
    delete store.names[dictionaryId];
    store.names[dictionaryId] = { name: made.title, format, file, path };
    this.write(store);
    return (
      list.find((d) => {
        if (d.dictionary_id === dictionaryId) return false;
        const known = store.names[d.dictionary_id];
        if (known && known.format !== '' && format !== '' && known.format !== format) return false;
        return fold(known ? known.name : d.title) === name;
      }) ?? null
    );
  }

  // `replaced` has left the library for `by`: what pointed at it points at its successor.
  replace(replaced: string, by: string): void {
    const store = readStore();
    for (const [key, id] of Object.entries(store.links)) if (id === replaced) store.links[key] = by;
    delete store.names[replaced];
    this.write(store);
  }
}

