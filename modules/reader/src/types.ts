// The records the Reader exchanges with the core through its module client, and the part of that
// client it uses. The panel has no other way into the core.

export interface EntryRef {
  dictionary_id: string;
  dictionary_version: string;
  entry_id: string;
}

export type SearchMode = 'combined' | 'exact' | 'prefix' | 'full_text';
export type SearchScope = { type: 'all' } | { type: 'favorites' } | { type: 'group'; value: string };
export type MatchKind = 'exact' | 'prefix' | 'morphology' | 'full_text';

export interface SearchRequest {
  api_version: 1;
  request_id: string;
  query: string;
  mode: SearchMode;
  scope: SearchScope;
  limit: number;
  cursor?: string | null;
  group_headwords: boolean;
  search_assist: { morphology: boolean; typo_suggestions: boolean };
}

export interface SearchHit {
  entry: EntryRef;
  headword: string;
  dictionary_title: string;
  match_kind: MatchKind;
  snippet: string;
  group_size?: number;
}

export interface TypoSuggestion {
  query: string;
  distance: number;
}

export interface SearchPage {
  request_id: string;
  hits: SearchHit[];
  next_cursor?: string | null;
  catalog_revision: number;
  readiness?: { selected: number; headwords_ready: number; fulltext_ready: number };
  morphology_pending?: boolean;
  search_assist?: { suggestions: TypoSuggestion[]; typo_status: string; limited: boolean };
}

export interface ArticleLink {
  link_id: string;
  kind: string;
  target: string;
  dictionary?: string | null;
}

export interface ArticleResource {
  resource_id: string;
  key: string;
  mime: string;
  bytes: number;
  uri: string;
}

export interface ArticleView {
  entry: EntryRef;
  lease_id: string;
  parent?: EntryRef | null;
  headword: string;
  dictionary_title: string;
  html: string;
  stylesheet: string;
  links: ArticleLink[];
  resources: ArticleResource[];
}

export interface EntryHeading {
  entry: EntryRef;
  headword: string;
  dictionary_title: string;
}

export type LinkResolution =
  | { status: 'resolved'; entry: EntryRef }
  | { status: 'ambiguous'; candidates: EntryHeading[]; truncated: boolean }
  | { status: 'missing'; target: string }
  | { status: 'external'; url: string };

export interface DictionaryItem {
  dictionary_id: string;
  dictionary_version: string;
  title: string;
  status: string;
  headwords_ready: boolean;
  fulltext_ready: boolean;
  favorite: boolean;
}

export interface DictionaryGroup {
  group_id: string;
  title: string;
  dictionary_ids: string[];
}

export interface DictionaryPage {
  items: DictionaryItem[];
  next_cursor?: string | null;
  groups: DictionaryGroup[];
  catalog_revision: number;
}

export interface GroupPage {
  items: DictionaryGroup[];
  next_cursor?: string | null;
}

export interface DictionaryDetails {
  entries: number | null;
  description: string;
}

export interface AppErrorRecord {
  code: string;
  message: string;
}

export interface JobEvent {
  job_id: string;
  sequence: number;
  stage: string;
  completed: number;
  total?: number | null;
  unit: string;
  dictionary_id?: string;
  error?: AppErrorRecord | null;
}

// What selecting or preparing import sources answers.
export type SourceAnswer =
  | null
  | { status: 'password'; file_name: string; attempts_left: number }
  | { status: 'archive_dictionaries'; items: { id: number; name: string }[] }
  | { selection_id: string; file_names: string[]; module_id: string; format: string | null; display_path: string };

export interface ClipboardCandidate {
  id: string;
  file_name: string;
  count: number;
}

export type SourceInput =
  | { kind: 'dropped'; paths: string[] }
  | { kind: 'clipboard'; candidate_id: string }
  | { kind: 'password'; password: string }
  | { kind: 'archive_choice'; id: number };

export type ExportTarget = 'dsl' | 'mdx';
export type ExportPhase = 'preparing' | 'exporting' | 'ready' | 'failed' | 'cancelled';

// The latest export's state as the core answers it (start and status).
export interface ExportSnapshot {
  id: string;
  phase: ExportPhase;
  file_name: string;
  percent: number;
  result: string | null;
  error: AppErrorRecord | null;
  can_retry: boolean;
}

export interface ExportCapabilities {
  mdict: boolean;
  folder: string;
}

export type EncodingChoice = 'auto' | { manual: string };

export interface Grant {
  session: string;
  moduleRef: { id: string; version: string };
  permissions: string[];
  readOnly: boolean;
  resourceOrigin: string;
  state: unknown;
}

export type Unsubscribe = () => void;

// The module client's methods that the Reader calls (the page hands the whole client).
export interface ReaderClient {
  readonly context: Promise<Grant>;
  ready(moduleId: string, version: string, state?: unknown): Promise<void>;
  search(request: SearchRequest): Promise<unknown>;
  cancelSearch(requestId: string): Promise<unknown>;
  open(entry: EntryRef): Promise<unknown>;
  release(lease: string): Promise<unknown>;
  resolve(origin: EntryRef, linkId: string): Promise<unknown>;
  openExternal(origin: EntryRef, linkId: string): Promise<unknown>;
  dictionaries(after?: string | null): Promise<unknown>;
  groups(after?: string | null): Promise<unknown>;
  dictionaryDetails(id: string, version: string): Promise<unknown>;
  removeDictionary(id: string): Promise<unknown>;
  editDictionary(id: string, title: string, description: string): Promise<unknown>;
  favoriteDictionary(id: string, enabled: boolean): Promise<unknown>;
  saveGroup(group: DictionaryGroup): Promise<unknown>;
  removeGroup(id: string): Promise<unknown>;
  chooseSource(includeResourceFolder: boolean, moduleId: string | null, archiveEncoding: EncodingChoice): Promise<unknown>;
  prepareSource(selection: SourceInput, archiveEncoding: EncodingChoice): Promise<unknown>;
  clipboardImportCandidate(): Promise<unknown>;
  discardSource(id: string | null): Promise<unknown>;
  import(sourceSelectionId: string, targetDictionaryId: string | null, encoding: EncodingChoice): Promise<unknown>;
  // Any other module API method by its name (exports, a job's record).
  call(method: string, data?: unknown): Promise<unknown>;
  onJob(callback: (event: unknown) => void): Promise<Unsubscribe>;
}
