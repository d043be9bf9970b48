// A module client for the panel's tests: it records every call as the core would receive it
// (method name and data) and answers from a script of handlers, one per method.
import type { ConverterClient, EncodingChoice, SourceInput } from '../src/records';

export interface Sent {
  method: string;
  data: unknown;
}

export type Handler = (data: unknown, sent: Sent[]) => unknown;

export class FakeClient implements ConverterClient {
  readonly sent: Sent[] = [];
  readonly readiness: unknown[][] = [];
  handlers: Record<string, Handler> = {};

  constructor(handlers: Record<string, Handler> = {}) {
    this.handlers = {
      export_capabilities: () => capabilities(),
      export_status: () => null,
      discard_import_source: () => null,
      ...handlers,
    };
  }

  // A failure as the host sends it: an object with the core's code and message.
  static failure(code: string, message = '') {
    return Object.assign(new Error(message || code), { name: 'ModuleError', code, message: message || code });
  }

  methods(): string[] {
    return this.sent.map((s) => s.method);
  }

  dataOf(method: string): unknown[] {
    return this.sent.filter((s) => s.method === method).map((s) => s.data);
  }

  async call(method: string, data: unknown = null): Promise<unknown> {
    this.sent.push({ method, data });
    const handler = this.handlers[method];
    if (!handler) throw FakeClient.failure('module_permission_denied');
    return await handler(data, this.sent);
  }

  chooseSource(includeResourceFolder: boolean, moduleId: string | null, archiveEncoding: EncodingChoice) {
    return this.call('select_import_sources', {
      include_resource_folder: includeResourceFolder,
      module_id: moduleId,
      archive_encoding: archiveEncoding,
    });
  }
  prepareSource(selection: SourceInput, archiveEncoding: EncodingChoice) {
    return this.call('prepare_import_source', { ...selection, archive_encoding: archiveEncoding });
  }
  clipboardImportCandidate() {
    return this.call('clipboard_import_candidate');
  }
  sourceDownload() {
    return this.call('source_download');
  }
  discardSource(id: string | null) {
    return this.call('discard_import_source', id);
  }
  async ready(moduleId: string, version: string, state: unknown = null) {
    this.readiness.push([moduleId, version, state]);
  }
}

export function capabilities(over: Record<string, unknown> = {}) {
  return { mdict: true, dsl_output: true, dsl: 'xq.fenowl.import.dsl', mdx: 'xq.fenowl.import.mdx', folder: '/home/u/Exports', ...over };
}

export function selection(over: Record<string, unknown> = {}) {
  return {
    selection_id: 'sel-1',
    file_names: ['words.dsl', 'words.ann'],
    module_id: 'xq.fenowl.import.dsl',
    format: 'dsl',
    display_path: '/home/u/words.dsl',
    ...over,
  };
}

export function snapshot(over: Record<string, unknown> = {}) {
  return {
    id: 'exp-1',
    phase: 'exporting',
    file_name: 'words.mdx',
    percent: 25,
    result: null,
    error: null,
    can_retry: false,
    ...over,
  };
}

// Answers in turn, the last one repeated.
export function sequence(...answers: unknown[]): Handler {
  let i = 0;
  return () => {
    const answer = answers[Math.min(i, answers.length - 1)];
    i += 1;
    if (answer instanceof Error) throw answer;
    return answer;
  };
}

// A promise the test settles when it wants the core's answer to arrive.
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise<void>((done) => setTimeout(done, 0));
