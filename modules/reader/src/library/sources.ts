// Which library dictionary an import source already is, so that importing it again can update
// that dictionary instead of adding a silent copy, and never the wrong one. The core keeps no
// record of where a dictionary came from, so the panel remembers two things:
// - a link from a source (its format and its main file's name) to the dictionary its import
//   made or updated: importing that file again offers to update that dictionary;
// - each dictionary's name as its import gave it (the DSL #NAME, the MDX title) and the format
//   it came from. The name of a new source is known only once its importer has read it, so a
//   source with no link is imported as a new dictionary, and when that dictionary shows up under
//   the name of another dictionary of the same format, the user is asked whether it is that
//   one's new edition.
// A file name alone never makes a match: "garden.dsl" is not the MDX dictionary "garden".
import type { DictionaryItem } from '../types';

export const SOURCES_KEY = 'wordmere.reader.import-sources';
// Links and names beyond this many drop the oldest.
export const SOURCES_KEPT = 500;
// The form of what is stored; a stored value of another form is read as empty.
const STORED_VERSION = 2;

// What a prepared selection says of its files.
export interface SourceNames {
  file_names: string[];
  display_path: string;
  format?: string | null;
}

interface Stored {
  // source key → dictionary id
  links: Record<string, string>;
  // dictionary id → its name as imported, and its source's format ('' when not known)
  names: Record<string, { name: string; format: string }>;
}

// The parts a dictionary's file name ends with, longest first; what stays is its name.
const FORMAT_ENDINGS = ['.dsl.dz', '.dsl', '.mdx', '.zip', '.dz'];
const DICTIONARY_FILE = /\.(dsl|dsl\.dz|mdx)$/i;

function baseName(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

export function fold(text: string): string {
  return text.normalize('NFC').trim().replace(/\s+/g, ' ').toLocaleLowerCase();
}

function mainFile(source: SourceNames): string {
  const names = source.file_names.map(baseName).filter((n) => n !== '');
  if (names.length === 0 && source.display_path !== '') names.push(baseName(source.display_path));
  return names.find((n) => DICTIONARY_FILE.test(n)) ?? names[0] ?? '';
}

// The source's format: the one the core named, else its main file's ending; '' when unknown.
export function sourceFormat(source: SourceNames): string {
  if (typeof source.format === 'string' && source.format !== '') return source.format.toLowerCase();
  const main = mainFile(source).toLowerCase();
  if (/\.dsl(\.dz)?$/.test(main)) return 'dsl';
  if (main.endsWith('.mdx')) return 'mdx';
  return '';
}

// The source's format and the name of its dictionary file without its format's endings,
// folded; '' when there is no file.
export function sourceKey(source: SourceNames): string {
  const main = mainFile(source);
  if (!main) return '';
  let name = fold(main);
  for (const ending of FORMAT_ENDINGS) {
    if (name.endsWith(ending) && name.length > ending.length) {
      name = name.slice(0, -ending.length);
      break;
    }
  }
  return `${sourceFormat(source)}:${fold(name)}`;
}

function emptyStore(): Stored {
  return { links: {}, names: {} };
}

function readStore(): Stored {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(SOURCES_KEY) ?? 'null') as unknown;
    if (!parsed || typeof parsed !== 'object' || (parsed as { version?: unknown }).version !== STORED_VERSION) return emptyStore();
    const raw = parsed as { links?: unknown; names?: unknown };
    const out = emptyStore();
    if (raw.links && typeof raw.links === 'object') {
      for (const [key, id] of Object.entries(raw.links as Record<string, unknown>)) if (typeof id === 'string') out.links[key] = id;
    }
    if (raw.names && typeof raw.names === 'object') {
      for (const [id, value] of Object.entries(raw.names as Record<string, unknown>)) {
        const v = value as { name?: unknown; format?: unknown } | null;
        if (v && typeof v.name === 'string') out.names[id] = { name: v.name, format: typeof v.format === 'string' ? v.format : '' };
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
  constructor(readonly installed: () => readonly DictionaryItem[]) {}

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
    writeStore(store);
  }

  // A dictionary has just been made by an import of this format: its listed title is its name
  // as the importer read it. Yields the other dictionary of that name and format, if any: the
  // one the new dictionary may be a new edition of.
  learn(dictionaryId: string, format: string): DictionaryItem | null {
    const list = this.installed();
    const made = list.find((d) => d.dictionary_id === dictionaryId);
    if (!made) return null;
    const store = readStore();
    const name = fold(made.title);
    delete store.names[dictionaryId];
    store.names[dictionaryId] = { name: made.title, format };
    writeStore(store);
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
    writeStore(store);
  }
}
