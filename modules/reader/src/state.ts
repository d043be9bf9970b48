// The panel's view state as the core keeps it between panels (a module update hands the old
// panel's state to the new one): version 1, the query with its mode and scope, the open entry
// and the list's scroll offset. Anything else is dropped by the core, so nothing else is kept.
import type { EntryRef, SearchMode, SearchScope } from './types';

export const STATE_VERSION = 1;
export const SCROLL_LIMIT = 10_000_000;
export const STATE_QUERY_BYTES = 32_768;

export interface ViewState {
  state_version: 1;
  query: string;
  mode: SearchMode;
  scope: SearchScope;
  entry: EntryRef | null;
  scroll: number;
}

const MODES: readonly SearchMode[] = ['combined', 'exact', 'prefix', 'full_text'];

export function makeState(query: string, mode: SearchMode, scope: SearchScope, entry: EntryRef | null, scroll: number): ViewState {
  const bytes = new TextEncoder().encode(query);
  const kept = bytes.length <= STATE_QUERY_BYTES ? query : new TextDecoder().decode(bytes.slice(0, STATE_QUERY_BYTES)).replace(/\uFFFD+$/, '');
  const offset = Number.isFinite(scroll) ? Math.min(SCROLL_LIMIT, Math.max(0, Math.round(scroll))) : 0;
  return { state_version: 1, query: kept, mode, scope, entry, scroll: offset };
}

function isText(value: unknown): value is string {
  return typeof value === 'string';
}

function readScope(value: unknown): SearchScope {
  const v = value as { type?: unknown; value?: unknown } | null;
  if (v && v.type === 'favorites') return { type: 'favorites' };
  if (v && v.type === 'group' && isText(v.value) && v.value !== '') return { type: 'group', value: v.value };
  return { type: 'all' };
}

function readEntry(value: unknown): EntryRef | null {
  const v = value as Partial<EntryRef> | null;
  if (!v || !isText(v.dictionary_id) || !isText(v.dictionary_version) || !isText(v.entry_id)) return null;
  return { dictionary_id: v.dictionary_id, dictionary_version: v.dictionary_version, entry_id: v.entry_id };
}

// A state handed in at mount; anything that is not a state of this version counts as none.
export function readState(value: unknown): ViewState | null {
  const v = value as Record<string, unknown> | null;
  if (!v || typeof v !== 'object' || v.state_version !== STATE_VERSION) return null;
  const mode = MODES.includes(v.mode as SearchMode) ? (v.mode as SearchMode) : 'combined';
  const scroll = typeof v.scroll === 'number' ? v.scroll : 0;
  return makeState(isText(v.query) ? v.query : '', mode, readScope(v.scope), readEntry(v.entry), scroll);
}
