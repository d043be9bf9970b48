// The page-side gate of a module panel's session (`ScopedBridge`) and the session's commands
// (`SessionBridge`). Every call of a panel passes the gate here, in the page, before anything
// crosses to the host: the panel itself runs in a frame of its own and reaches this gate only
// through the channel that the page bound to its session.
import type { CallArgs, JobCallback, UiSessionInfo, Unsubscribe } from './command-client';
import { ModuleClient } from './command-client';
import { moduleError, toModuleError } from './envelope';

export const FRAME_LIMIT_BYTES = 1_048_576;
export const MAX_PENDING_CALLS = 32;
export const EVENT_POLL_MS = 100;

export type Permission =
  | 'library.read'
  | 'library.write'
  | 'jobs.read'
  | 'jobs.import'
  | 'source.select'
  | 'article.read'
  | 'export.run';

export const methodPermissions: Readonly<Record<string, Permission>> = Object.freeze({
  host_info: 'library.read',
  list_import_formats: 'library.read',
  list_dictionaries: 'library.read',
  list_groups: 'library.read',
  dictionary_details: 'library.read',
  list_jobs: 'jobs.read',
  get_job: 'jobs.read',
  job_diagnostics: 'jobs.read',
  search_entries: 'library.read',
  cancel_search: 'library.read',
  open_entry: 'article.read',
  release_article: 'article.read',
  resolve_link: 'article.read',
  open_external: 'article.read',
  select_import_sources: 'source.select',
  clipboard_import_candidate: 'source.select',
  prepare_import_source: 'source.select',
  source_download: 'source.select',
  discard_import_source: 'source.select',
  start_import: 'jobs.import',
  cancel_job: 'jobs.import',
  retry_job: 'jobs.import',
  clear_job_artifacts: 'jobs.import',
  export_capabilities: 'export.run',
  export_status: 'export.run',
  choose_export_folder: 'export.run',
  start_export: 'export.run',
  cancel_export: 'export.run',
  retry_export: 'export.run',
  save_group: 'library.write',
  remove_group: 'library.write',
  remove_dictionary: 'library.write',
  edit_dictionary: 'library.write',
  favorite_dictionary: 'library.write',
  rebuild_search: 'library.write',
  cleanup: 'library.write',
});

export const writeMethods: ReadonlySet<string> = new Set([
  'open_external',
  'select_import_sources',
  'clipboard_import_candidate',
  'prepare_import_source',
  'discard_import_source',
  'start_import',
  'cancel_job',
  'retry_job',
  'clear_job_artifacts',
  'choose_export_folder',
  'start_export',
  'cancel_export',
  'retry_export',
  'save_group',
  'remove_group',
  'remove_dictionary',
  'edit_dictionary',
  'favorite_dictionary',
  'rebuild_search',
  'cleanup',
]);

export function grantHolds(permissions: readonly string[], needed: string): boolean {
  if (permissions.includes(needed)) return true;
  return needed === 'source.select' && permissions.includes('jobs.import');
}

const encoder = new TextEncoder();

// A value without a JSON text (cyclic, a BigInt, a function) counts as too large.
export function fitsFrame(value: unknown): boolean {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  if (typeof text !== 'string') return false;
  // UTF-16 length bounds the UTF-8 size from below; only long texts need the exact count.
  if (text.length > FRAME_LIMIT_BYTES) return false;
  return text.length * 3 <= FRAME_LIMIT_BYTES || encoder.encode(text).length <= FRAME_LIMIT_BYTES;
}

export interface SessionBridge {
  readonly context: UiSessionInfo;
  invoke(method: string, args: CallArgs, callId: string): Promise<unknown>;
  close(): Promise<unknown>;
  cancel(callId: string): void;
  ready(state: unknown): Promise<unknown>;
  state(state: unknown): void;
  onJob(callback: JobCallback): Unsubscribe;
}

interface Pending {
  fail(error: unknown): void;
}

export class ScopedBridge {
  private closed = false;
  private counter = 0;
  private readonly pending = new Map<string, Pending>();
  private articleTail: Promise<void> | null = null;
  private readonly stoppers = new Set<Unsubscribe>();
  private idleWaiters: (() => void)[] = [];
  private holding = false;

  constructor(readonly bridge: SessionBridge) {
    if (bridge.context.sdkMajor !== 1) throw moduleError('module_sdk_incompatible');
  }

  get isClosed(): boolean {
    return this.closed;
  }

  call(method: string, args: CallArgs): Promise<unknown> {
    const grant = this.bridge.context;
    if (this.closed) return Promise.reject(moduleError('module_session_closed'));
    const needed = Object.prototype.hasOwnProperty.call(methodPermissions, method)
      ? methodPermissions[method]
      : undefined;
    if (needed === undefined || !grantHolds(grant.permissions, needed)) {
      return Promise.reject(moduleError('module_permission_denied'));
    }
    if (grant.readOnly && writeMethods.has(method)) return Promise.reject(moduleError('module_probe_readonly'));
    if (!fitsFrame(args)) return Promise.reject(moduleError('module_frame_too_large'));
    if (this.pending.size >= MAX_PENDING_CALLS) return Promise.reject(moduleError('module_busy'));

    this.counter += 1;
    const id = String(this.counter);
    return new Promise((resolve, reject) => {
      let settled = false;
      const finish = (outcome: () => void) => {
        if (settled) return;
        settled = true;
        this.pending.delete(id);
        outcome();
        if (this.pending.size === 0) this.wakeIdle();
      };
      this.pending.set(id, { fail: (error) => finish(() => reject(error)) });

      // Resolves once the call has settled, whichever way.
      const send = (): Promise<void> => {
        if (this.closed) {
          finish(() => reject(moduleError('module_session_closed')));
          return Promise.resolve();
        }
        // Held back until the close, which fails it like every pending call.
        if (this.holding) return Promise.resolve();
        let sent: Promise<unknown>;
        try {
          sent = this.bridge.invoke(method, args, id);
        } catch (error) {
          finish(() => reject(error));
          return Promise.resolve();
        }
        return sent.then(
          (answer) => {
            if (!this.closed) finish(() => resolve(answer));
          },
          (failure) => {
            if (!this.closed) finish(() => reject(toModuleError(failure)));
          },
        );
      };

      if (method !== 'open_entry') {
        void send();
        return;
      }
      // The first opening goes out at once; each later one waits for the one before it.
      const previous = this.articleTail;
      const run = previous === null ? send() : previous.then(send);
      const tail = run.then(() => {
        if (this.articleTail === tail) this.articleTail = null;
      });
      this.articleTail = tail;
    });
  }

  async onJob(callback: JobCallback): Promise<Unsubscribe> {
    if (this.closed) throw moduleError('module_session_closed');
    if (!grantHolds(this.bridge.context.permissions, 'jobs.read')) throw moduleError('module_permission_denied');
    const stop = this.bridge.onJob(callback);
    if (this.closed) {
      stop();
      throw moduleError('module_session_closed');
    }
    this.stoppers.add(stop);
    return () => {
      if (this.stoppers.delete(stop)) stop();
    };
  }

  // Resolves once no call of the session is in flight (at once when none is), or when the
  // session closes.
  idle(): Promise<void> {
    if (this.closed || this.pending.size === 0) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  // The session is about to end (a probe's ends once the host accepts its readiness): from now on
  // calls are not sent, each failing with "module_session_closed" at the close, and the job-event
  // loops stop polling.
  hold(): void {
    this.holding = true;
    for (const stop of [...this.stoppers]) stop();
    this.stoppers.clear();
  }

  private wakeIdle(): void {
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const wake of waiters) wake();
  }

  async ready(state: unknown): Promise<void> {
    if (this.closed) throw moduleError('module_session_closed');
    await this.bridge.ready(state);
  }

  async saveState(state: unknown): Promise<void> {
    if (this.closed) throw moduleError('module_session_closed');
    if (!fitsFrame(state)) throw moduleError('module_frame_too_large');
    this.bridge.state(state);
  }

  dispose(): void {
    if (this.closed) return;
    this.closed = true;
    for (const [id, call] of [...this.pending]) {
      this.bridge.cancel(id);
      call.fail(moduleError('module_session_closed'));
    }
    this.pending.clear();
    this.wakeIdle();
    for (const stop of [...this.stoppers]) stop();
    this.stoppers.clear();
    this.bridge.close().catch(() => {});
  }
}

export function createModuleClient(bridge: SessionBridge | null | undefined): ModuleClient {
  if (!bridge) throw moduleError('module_context_missing');
  const scoped = new ScopedBridge(bridge);
  return new ModuleClient(scoped, Promise.resolve(bridge.context));
}

// One subscription's loop: the first poll at once, each next one 100 ms after the previous
// answer. A failed poll or a throwing callback ends it silently.
export function pollJobEvents(fetchEvents: () => Promise<unknown>, callback: JobCallback): Unsubscribe {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const poll = async () => {
    timer = undefined;
    let events: unknown;
    try {
      events = await fetchEvents();
    } catch {
      return;
    }
    try {
      if (Array.isArray(events)) for (const event of events) callback(event);
    } catch {
      return;
    }
    if (!stopped) timer = setTimeout(() => void poll(), EVENT_POLL_MS);
  };
  void poll();
  return () => {
    stopped = true;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
}

export interface SessionCommands {
  callCommand(command: string, data?: unknown): Promise<unknown>;
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
}

export function createSessionBridge(grant: UiSessionInfo, commands: SessionCommands): SessionBridge {
  const session = grant.session;
  return {
    context: grant,
    invoke: (method, args, callId) =>
      commands.invoke('module_call', {
        request: { api_version: 1, data: { session, call_id: callId, method, args } },
      }),
    close: () => commands.callCommand('module_close', session),
    cancel: (callId) => {
      commands.callCommand('module_cancel_call', { session, call_id: callId }).catch(() => {});
    },
    ready: (state) =>
      commands.callCommand('module_ready', {
        session,
        module_id: grant.moduleRef.id,
        version: grant.moduleRef.version,
        state,
      }),
    state: (state) => {
      commands.callCommand('module_save_state', { session, state }).catch(() => {});
    },
    onJob: (callback) => pollJobEvents(() => commands.callCommand('module_events', session), callback),
  };
}
