// The module API as a panel sees it: a command client over a transport, and the panel's
// ModuleClient with its named methods. The same code runs in the page's tests and in every
// module panel frame, where the transport is the frame's channel to the page.
import { checkApiReply, ModuleError } from './envelope';

export interface ModuleRef {
  id: string;
  version: string;
  target: string;
  archive_sha256: string;
}

export interface UiSessionInfo {
  session: string;
  assetBase: string;
  sdkMajor: number;
  moduleRef: ModuleRef;
  permissions: string[];
  readOnly: boolean;
  resourceOrigin: string;
  state: unknown;
}

export interface CallArgs {
  request: unknown;
}

export type Transport = (method: string, args: CallArgs) => Promise<unknown>;
export type Unsubscribe = () => void;
export type JobCallback = (event: unknown) => void;
export type Listener = (callback: JobCallback) => Promise<Unsubscribe>;

export interface SearchTiming {
  t_search: number;
  t_ipc: number;
}

export const SEARCH_TIMINGS_KEPT = 200;

const envelope = (data: unknown): CallArgs => ({ request: { api_version: 1, data } });

export class CommandClient {
  private readonly timings = new Map<string, SearchTiming>();

  constructor(
    private readonly transport: Transport,
    private readonly listener: Listener,
  ) {}

  async call(method: string, data: unknown = null): Promise<unknown> {
    return checkApiReply(await this.transport(method, envelope(data))).data;
  }

  async import(sourceSelectionId: unknown, targetDictionaryId: unknown, encoding: unknown): Promise<unknown> {
    const request = {
      api_version: 1,
      source_selection_id: sourceSelectionId,
      target_dictionary_id: targetDictionaryId,
      encoding,
    };
    return checkApiReply(await this.transport('start_import', { request })).data;
  }

  async search(request: { request_id?: unknown }): Promise<unknown> {
    const started = performance.now();
    const answer = checkApiReply(await this.transport('search_entries', { request }));
    const timing = { t_search: answer.t_service_ms, t_ipc: performance.now() - started };
    const id = String(request.request_id);
    this.timings.set(id, timing);
    if (this.timings.size > SEARCH_TIMINGS_KEPT) {
      const oldest = this.timings.keys().next().value;
      if (oldest !== undefined) this.timings.delete(oldest);
    }
    return answer.data;
  }

  searchTiming(requestId: string): SearchTiming | undefined {
    return this.timings.get(requestId);
  }

  onJob(callback: JobCallback): Promise<Unsubscribe> {
    return this.listener(callback);
  }

  info() { return this.call('host_info'); }
  formats(after: unknown = null) { return this.call('list_import_formats', { after }); }
  dictionaries(after: unknown = null) { return this.call('list_dictionaries', { after, limit: 100 }); }
  groups(after: unknown = null) { return this.call('list_groups', { after, limit: 100 }); }
  dictionaryDetails(id: unknown, version: unknown) { return this.call('dictionary_details', { id, version }); }
  jobs(after: unknown = null) { return this.call('list_jobs', { after, limit: 100 }); }
  job(jobId: unknown) { return this.call('get_job', jobId); }
  jobDiagnostics(id: unknown, offset: unknown) { return this.call('job_diagnostics', { id, offset }); }
  cancelSearch(requestId: unknown) { return this.call('cancel_search', requestId); }
  open(entry: unknown) { return this.call('open_entry', entry); }
  release(lease: unknown) { return this.call('release_article', lease); }
  resolve(origin: unknown, linkId: unknown) { return this.call('resolve_link', { origin, link_id: linkId }); }
  openExternal(origin: unknown, linkId: unknown) { return this.call('open_external', { origin, link_id: linkId }); }
  chooseSource(includeResourceFolder: unknown, moduleId: unknown, archiveEncoding: unknown) {
    return this.call('select_import_sources', {
      include_resource_folder: includeResourceFolder,
      module_id: moduleId,
      archive_encoding: archiveEncoding,
    });
  }
  clipboardImportCandidate() { return this.call('clipboard_import_candidate'); }
  prepareSource(selection: unknown, archiveEncoding: unknown) {
    const members = typeof selection === 'object' && selection !== null ? selection : {};
    return this.call('prepare_import_source', { ...members, archive_encoding: archiveEncoding });
  }
  sourceDownload() { return this.call('source_download'); }
  discardSource(id: unknown) { return this.call('discard_import_source', id); }
  cancelJob(jobId: unknown) { return this.call('cancel_job', jobId); }
  retryJob(jobId: unknown) { return this.call('retry_job', jobId); }
  clearJob(jobId: unknown) { return this.call('clear_job_artifacts', jobId); }
  saveGroup(group: unknown) { return this.call('save_group', group); }
  removeGroup(id: unknown) { return this.call('remove_group', id); }
  removeDictionary(id: unknown) { return this.call('remove_dictionary', id); }
  editDictionary(id: unknown, title: unknown, description: unknown) {
    return this.call('edit_dictionary', { id, title, description });
  }
  favoriteDictionary(id: unknown, enabled: unknown) { return this.call('favorite_dictionary', { id, enabled }); }
  rebuild() { return this.call('rebuild_search'); }
  cleanup() { return this.call('cleanup'); }
}

// What a ModuleClient needs of its session's gate.
export interface Scoped {
  call(method: string, args: CallArgs): Promise<unknown>;
  onJob(callback: JobCallback): Promise<Unsubscribe>;
  ready(state: unknown): Promise<void>;
  saveState(state: unknown): Promise<void>;
  dispose(): void;
}

export class ModuleClient extends CommandClient {
  readonly context: Promise<UiSessionInfo>;

  constructor(
    readonly scoped: Scoped,
    context: Promise<UiSessionInfo>,
  ) {
    super(
      (method, args) => scoped.call(method, args),
      (callback) => scoped.onJob(callback),
    );
    this.context = context;
    this.context.catch(() => {});
  }

  async ready(moduleId: string, version: string, state: unknown = null): Promise<void> {
    const grant = await this.context;
    if (moduleId !== grant.moduleRef.id || version !== grant.moduleRef.version) {
      throw new ModuleError({ code: 'module_identity_mismatch' });
    }
    await this.scoped.ready(state);
  }

  saveState(state: unknown): Promise<void> {
    return this.scoped.saveState(state);
  }

  dispose(): void {
    this.scoped.dispose();
  }
}
