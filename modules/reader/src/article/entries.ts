// Entries as the article pane and the redirects it follows both see them: when two references
// are the one entry, and the headings a link that leads to several entries offers to choose from.
import type { EntryHeading, EntryRef } from '../types';

export function sameEntry(a: EntryRef, b: EntryRef): boolean {
  return a.dictionary_id === b.dictionary_id && a.dictionary_version === b.dictionary_version && a.entry_id === b.entry_id;
}

export interface LinkChoice {
  candidates: EntryHeading[];
  truncated: boolean;
}
