// The records the Converter exchanges with the core through its module client, and the part of
// that client it uses. The panel has no other way into the core.

// How the importer reads the dictionary's text: found out by the importer, or the label chosen.
export type EncodingChoice = 'auto' | { manual: string };

// The member `kind` says how the core gets the source: dropped files, the clipboard, or the
// panel's reply to the core's question about an archive.
export type SourceInput =
  | { kind: 'dropped'; paths: string[] }
  | { kind: 'clipboard'; candidate_id?: string }
  | { kind: 'password'; password: string }
  | { kind: 'archive_choice'; id: number };

export type SourceFormat = 'dsl' | 'mdx';

// A source the core has registered for this panel; a conversion claims it.
export interface PreparedSelection {
  selection_id: string;
  file_names: string[];
  module_id: string;
  format: SourceFormat | null;
  display_path: string;
}

export interface PasswordPrompt {
  status: 'password';
  file_name: string;
  attempts_left: number;
}

export interface ArchiveListing {
  status: 'archive_dictionaries';
  items: { id: number; name: string }[];
}

export type SourceAnswer = PreparedSelection | PasswordPrompt | ArchiveListing;

export interface ClipboardCandidate {
  id: string;
  file_name: string;
  count: number;
}

export interface DownloadProgress {
  file_name: string;
  completed: number;
  total?: number | null;
}

export interface ExportCapabilities {
  mdict: boolean;
  dsl_output: boolean;
  dsl: string | null;
  mdx: string | null;
  folder: string;
}

export type ExportPhase = 'preparing' | 'exporting' | 'ready' | 'failed' | 'cancelled';

export interface FailureRecord {
  code: string;
  message: string;
  retryable?: boolean;
}

export interface ExportSnapshot {
  id: string;
  phase: ExportPhase;
  // The result's dictionary file as it is named in `result` ("<name>.mdx", "<name>.dsl"); empty
  // while a conversion's title is not yet known.
  file_name: string;
  percent: number;
  result: string | null;
  error: FailureRecord | null;
  can_retry: boolean;
}

// What the panel needs of its ModuleClient.
export interface ConverterClient {
  call(method: string, data?: unknown): Promise<unknown>;
  chooseSource(includeResourceFolder: boolean, moduleId: string | null, archiveEncoding: EncodingChoice): Promise<unknown>;
  prepareSource(selection: SourceInput, archiveEncoding: EncodingChoice): Promise<unknown>;
  clipboardImportCandidate(): Promise<unknown>;
  sourceDownload(): Promise<unknown>;
  discardSource(id: string | null): Promise<unknown>;
}

export const isRunning = (snapshot: ExportSnapshot | null): boolean =>
  snapshot !== null && (snapshot.phase === 'preparing' || snapshot.phase === 'exporting');

// The other format: a DSL source becomes MDX/MDD, an MDX set becomes DSL.
export const targetOf = (format: SourceFormat): SourceFormat => (format === 'dsl' ? 'mdx' : 'dsl');

// Answers come from outside the panel; their shapes are checked before use.
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown): v is string => typeof v === 'string';

export function readSourceAnswer(value: unknown): SourceAnswer | null {
  if (!isObject(value)) return null;
  if (value.status === 'password') {
    return isText(value.file_name) && typeof value.attempts_left === 'number' ? (value as unknown as PasswordPrompt) : null;
  }
  if (value.status === 'archive_dictionaries') {
    const items = value.items;
    const ok = Array.isArray(items) && items.every((i) => isObject(i) && typeof i.id === 'number' && isText(i.name));
    return ok ? (value as unknown as ArchiveListing) : null;
  }
  const names = value.file_names;
  const ok =
    isText(value.selection_id) &&
    Array.isArray(names) &&
    names.every(isText) &&
    isText(value.module_id) &&
    (value.format === null || value.format === 'dsl' || value.format === 'mdx') &&
    isText(value.display_path);
  return ok ? (value as unknown as PreparedSelection) : null;
}

export function readClipboardCandidate(value: unknown): ClipboardCandidate | null {
  if (!isObject(value) || !isText(value.id) || !isText(value.file_name) || typeof value.count !== 'number') return null;
  return value as unknown as ClipboardCandidate;
}

export function readDownload(value: unknown): DownloadProgress | null {
  if (!isObject(value) || !isText(value.file_name) || typeof value.completed !== 'number') return null;
  return value as unknown as DownloadProgress;
}

export function readCapabilities(value: unknown): ExportCapabilities | null {
  if (!isObject(value) || typeof value.mdict !== 'boolean' || !isText(value.folder)) return null;
  return {
    mdict: value.mdict,
    dsl_output: value.dsl_output !== false,
    dsl: isText(value.dsl) ? value.dsl : null,
    mdx: isText(value.mdx) ? value.mdx : null,
    folder: value.folder,
  };
}

const PHASES: readonly string[] = ['preparing', 'exporting', 'ready', 'failed', 'cancelled'];

export function readSnapshot(value: unknown): ExportSnapshot | null {
  if (!isObject(value) || !isText(value.id) || !isText(value.phase) || !PHASES.includes(value.phase)) return null;
  const error = isObject(value.error) && isText(value.error.code) ? (value.error as unknown as FailureRecord) : null;
  return {
    id: value.id,
    phase: value.phase as ExportPhase,
    file_name: isText(value.file_name) ? value.file_name : '',
    percent: typeof value.percent === 'number' ? Math.max(0, Math.min(100, value.percent)) : 0,
    result: isText(value.result) ? value.result : null,
    error,
    can_retry: value.can_retry === true,
  };
}
