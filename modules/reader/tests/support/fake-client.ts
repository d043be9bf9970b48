// A module client whose every call waits until the test answers it, so tests decide the order
// in which answers arrive.
import type { ReaderClient } from '../../src/types';

export interface PendingCall {
  method: string;
  args: unknown[];
  resolve(value: unknown): void;
  reject(error: unknown): void;
  settled: boolean;
}

export class FakeClient implements ReaderClient {
  readonly calls: PendingCall[] = [];
  readonly context = Promise.resolve({
    session: 's',
    moduleRef: { id: 'xq.fenowl.reader', version: '1.0.0' },
    permissions: [],
    readOnly: false,
    resourceOrigin: 'http://127.0.0.1:1',
    state: null,
  });
  jobCallback: ((event: unknown) => void) | null = null;
  unsubscribed = 0;
  // Methods answered at once with this value instead of waiting.
  readonly auto = new Map<string, (...args: unknown[]) => unknown>();

  private record(method: string, args: unknown[]): Promise<unknown> {
    const auto = this.auto.get(method);
    if (auto) {
      this.calls.push({ method, args, resolve() {}, reject() {}, settled: true });
      try {
        return Promise.resolve(auto(...args));
      } catch (error) {
        return Promise.reject(error);
      }
    }
    return new Promise((resolve, reject) => {
      const call: PendingCall = {
        method,
        args,
        settled: false,
        resolve: (v) => {
          call.settled = true;
          resolve(v);
        },
        reject: (e) => {
          call.settled = true;
          reject(e);
        },
      };
      this.calls.push(call);
    });
  }

  of(method: string): PendingCall[] {
    return this.calls.filter((c) => c.method === method);
  }
  last(method: string): PendingCall {
    const list = this.of(method);
    if (list.length === 0) throw new Error(`no call of ${method}`);
    return list[list.length - 1];
  }

  ready(...a: unknown[]) { return this.record('ready', a) as Promise<void>; }
  search(...a: unknown[]) { return this.record('search', a); }
  cancelSearch(...a: unknown[]) { return this.record('cancelSearch', a); }
  open(...a: unknown[]) { return this.record('open', a); }
  release(...a: unknown[]) { return this.record('release', a); }
  resolve(...a: unknown[]) { return this.record('resolve', a); }
  openExternal(...a: unknown[]) { return this.record('openExternal', a); }
  dictionaries(...a: unknown[]) { return this.record('dictionaries', a); }
  groups(...a: unknown[]) { return this.record('groups', a); }
  dictionaryDetails(...a: unknown[]) { return this.record('dictionaryDetails', a); }
  removeDictionary(...a: unknown[]) { return this.record('removeDictionary', a); }
  editDictionary(...a: unknown[]) { return this.record('editDictionary', a); }
  favoriteDictionary(...a: unknown[]) { return this.record('favoriteDictionary', a); }
  saveGroup(...a: unknown[]) { return this.record('saveGroup', a); }
  removeGroup(...a: unknown[]) { return this.record('removeGroup', a); }
  chooseSource(...a: unknown[]) { return this.record('chooseSource', a); }
  prepareSource(...a: unknown[]) { return this.record('prepareSource', a); }
  clipboardImportCandidate(...a: unknown[]) { return this.record('clipboardImportCandidate', a); }
  discardSource(...a: unknown[]) { return this.record('discardSource', a); }
  import(...a: unknown[]) { return this.record('import', a); }
  // Recorded under the module API method's own name, with its data as the one argument.
  call(method: string, data: unknown = null) { return this.record(method, [data]); }
  async onJob(callback: (event: unknown) => void) {
    this.jobCallback = callback;
    return () => {
      this.unsubscribed += 1;
      this.jobCallback = null;
    };
  }
}

export const flush = () => new Promise<void>((done) => setTimeout(done, 0));

export const entry = (id: string) => ({ dictionary_id: 'd1', dictionary_version: 'v1', entry_id: id });

export const hit = (word: string) => ({
  entry: entry(word),
  headword: word,
  dictionary_title: 'Test',
  match_kind: 'exact',
  snippet: '',
});

export const page = (id: string, words: string[], next: string | null = null) => ({
  api_version: 1,
  request_id: id,
  hits: words.map(hit),
  next_cursor: next,
  catalog_revision: 1,
});

export const failure = (code: string, message = 'Сообщение') => ({ code, message, retryable: false });
