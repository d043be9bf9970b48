// Which library dictionary an import source already is, so that importing it again can update
// that dictionary instead of adding a silent copy. The core keeps no record of where a
// dictionary came from, so the panel remembers it: the source's main file name, linked to the
// dictionary its import made. A file the panel never imported is matched by name against the
// dictionaries' titles instead, as a user names files after their dictionaries (and as exports
// are named).
import type { DictionaryItem } from '../types';

export const SOURCES_KEY = 'wordmere.reader.import-sources';
// Links beyond this many drop the oldest.
export const SOURCES_KEPT = 500;

// What a prepared selection says of its files.
export interface SourceNames {
  file_names: string[];
  display_path: string;
}

// The parts a dictionary's file name ends with, longest first; what stays is its name.
const FORMAT_ENDINGS = ['.dsl.dz', '.dsl', '.mdx', '.zip', '.dz'];
const DICTIONARY_FILE = /\.(dsl|dsl\.dz|mdx)$/i;

function baseName(path: string): string {
  const parts = path.split('/');
  return parts[parts.length - 1] ?? '';
}

function fold(text: string): string {
  return text.normalize('NFC').trim().replace(/\s+/g, ' ').toLocaleLowerCase();
}

// The name of the source's dictionary file (the first file that is one, else the first file),
// folded and without its format's endings; '' when there is none.
export function sourceKey(source: SourceNames): string {
  const names = source.file_names.map(baseName).filter((n) => n !== '');
  if (names.length === 0 && source.display_path !== '') names.push(baseName(source.display_path));
  const main = names.find((n) => DICTIONARY_FILE.test(n)) ?? names[0];
  if (!main) return '';
  let name = fold(main);
  for (const ending of FORMAT_ENDINGS) {
    if (name.endsWith(ending) && name.length > ending.length) {
      name = name.slice(0, -ending.length);
      break;
    }
  }
  return fold(name);
}

function readLinks(): Record<string, string> {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(SOURCES_KEY) ?? '{}') as unknown;
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, string> = {};
    for (const [key, id] of Object.entries(parsed as Record<string, unknown>)) if (typeof id === 'string') out[key] = id;
    return out;
  } catch {
    return {};
  }
}

export class SourceMemory {
  constructor(private readonly installed: () => readonly DictionaryItem[]) {}

  // The installed dictionary the source already is: the one its name was imported into, else
  // the one titled like it.
  match(source: SourceNames): DictionaryItem | null {
    const key = sourceKey(source);
    if (key === '') return null;
    const list = this.installed();
    const linked = readLinks()[key];
    if (linked !== undefined) {
      const found = list.find((d) => d.dictionary_id === linked);
      if (found) return found;
    }
    return list.find((d) => fold(d.title) === key) ?? null;
  }

  remember(source: SourceNames, dictionaryId: string): void {
    const key = sourceKey(source);
    if (key === '' || dictionaryId === '') return;
    const links = readLinks();
    delete links[key];
    links[key] = dictionaryId;
    const keys = Object.keys(links);
    for (const old of keys.slice(0, Math.max(0, keys.length - SOURCES_KEPT))) delete links[old];
    try {
      window.localStorage.setItem(SOURCES_KEY, JSON.stringify(links));
    } catch {
      // Without storage the titles still match.
    }
  }
}
