import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UiSessionInfo } from '../../src/api/command-client';
import { checkApiReply, ModuleError } from '../../src/api/envelope';
import {
  createModuleClient,
  fitsFrame,
  methodPermissions,
  pollJobEvents,
  ScopedBridge,
  writeMethods,
  type SessionBridge,
} from '../../src/api/gate';

const ALL = ['library.read', 'library.write', 'jobs.read', 'jobs.import', 'source.select', 'article.read', 'export.run'];

function grant(overrides: Partial<UiSessionInfo> = {}): UiSessionInfo {
  return {
    session: 's1',
    assetBase: 'http://127.0.0.1:1/s1/',
    sdkMajor: 1,
    moduleRef: { id: 'xq.fenowl.reader', version: '1.0.0', target: 't', archive_sha256: 'a'.repeat(64) },
    permissions: ALL,
    readOnly: false,
    resourceOrigin: 'http://127.0.0.1:2',
    state: null,
    ...overrides,
  };
}

interface Sent {
  method: string;
  callId: string;
  answer: { resolve(v: unknown): void; reject(e: unknown): void };
}

// A session bridge that records what crosses and lets the test answer each call.
function fakeBridge(context: UiSessionInfo) {
  const sent: Sent[] = [];
  const log: string[] = [];
  const bridge: SessionBridge = {
    context,
    invoke: (method, _args, callId) =>
      new Promise((resolve, reject) => {
        log.push(`call ${callId} ${method}`);
        sent.push({ method, callId, answer: { resolve, reject } });
      }),
    close: async () => {
      log.push('close');
    },
    cancel: (callId) => log.push(`cancel ${callId}`),
    ready: async () => {
      log.push('ready');
    },
    state: () => log.push('state'),
    onJob: () => () => log.push('stop'),
  };
  return { bridge, sent, log };
}

const reply = (data: unknown = null) => ({ api_version: 1, data, t_service_ms: 1.5 });
const args = (data: unknown = null) => ({ request: { api_version: 1, data } });
const codeOf = async (p: Promise<unknown>) => {
  try {
    await p;
    return 'resolved';
  } catch (e) {
    return e instanceof ModuleError ? e.code : `plain:${(e as Error).message}`;
  }
};
const flush = () => new Promise((done) => setTimeout(done, 0));

describe('the method table', () => {
  it('has 36 methods, 20 of them write methods, under seven permissions', () => {
    expect(Object.keys(methodPermissions)).toHaveLength(36);
    expect(writeMethods.size).toBe(20);
    for (const m of writeMethods) expect(methodPermissions[m], m).toBeDefined();
    expect(new Set(Object.values(methodPermissions)).size).toBe(7);
  });
});

describe('the gate', () => {
  it('lets jobs.import stand for source.select and refuses everything else', async () => {
    const { bridge } = fakeBridge(grant({ permissions: ['jobs.import'] }));
    const scoped = new ScopedBridge(bridge);
    const allowed = Object.keys(methodPermissions).filter((m) => ['jobs.import', 'source.select'].includes(methodPermissions[m]));
    expect(allowed.sort()).toEqual(
      ['cancel_job', 'clear_job_artifacts', 'clipboard_import_candidate', 'discard_import_source', 'prepare_import_source', 'retry_job', 'select_import_sources', 'source_download', 'start_import'].sort(),
    );
    for (const method of Object.keys(methodPermissions)) {
      const outcome = await Promise.race([codeOf(scoped.call(method, args())), flush().then(() => 'sent')]);
      expect(outcome, method).toBe(allowed.includes(method) ? 'sent' : 'module_permission_denied');
    }
  });

  it('refuses the write methods to a read-only session, but not the reading ones', async () => {
    const { bridge, sent } = fakeBridge(grant({ readOnly: true }));
    const scoped = new ScopedBridge(bridge);
    for (const method of Object.keys(methodPermissions)) {
      const call = scoped.call(method, args());
      if (writeMethods.has(method)) expect(await codeOf(call), method).toBe('module_probe_readonly');
      else call.catch(() => {});
    }
    await flush();
    expect(sent.map((s) => s.method).sort()).toEqual(Object.keys(methodPermissions).filter((m) => !writeMethods.has(m)).sort());
  });

  it('checks a method outside the table before the read-only and size checks', async () => {
    const { bridge } = fakeBridge(grant({ readOnly: true }));
    const huge = { request: 'x'.repeat(2_000_000) };
    expect(await codeOf(new ScopedBridge(bridge).call('restart_core', huge))).toBe('module_permission_denied');
  });

  it('measures the frame in UTF-8 bytes of the whole argument', () => {
    const envelope = (text: string) => ({ request: { api_version: 1, data: text } });
    const overhead = JSON.stringify(envelope('')).length;
    expect(fitsFrame(envelope('a'.repeat(1_048_576 - overhead)))).toBe(true);
    expect(fitsFrame(envelope('a'.repeat(1_048_577 - overhead)))).toBe(false);
    // Cyrillic letters take two bytes each.
    const half = (1_048_576 - overhead) / 2;
    expect(fitsFrame(envelope('я'.repeat(Math.floor(half))))).toBe(true);
    expect(fitsFrame(envelope('я'.repeat(Math.floor(half) + 1)))).toBe(false);
  });

  it.each([
    ['a cyclic value', () => {
      const a: Record<string, unknown> = {};
      a.self = a;
      return a;
    }],
    ['a BigInt', () => ({ n: 1n })],
    ['a function', () => () => 1],
  ])('counts %s as too large', async (_name, make) => {
    expect(fitsFrame(make())).toBe(false);
    const { bridge } = fakeBridge(grant());
    expect(await codeOf(new ScopedBridge(bridge).call('host_info', make() as never))).toBe('module_frame_too_large');
  });

  it('refuses the 33rd pending call without using an id', async () => {
    const { bridge, sent } = fakeBridge(grant());
    const scoped = new ScopedBridge(bridge);
    for (let i = 0; i < 32; i++) scoped.call('host_info', args()).catch(() => {});
    expect(await codeOf(scoped.call('host_info', args()))).toBe('module_busy');
    await flush();
    sent[0].answer.resolve(reply());
    await flush();
    scoped.call('host_info', args()).catch(() => {});
    await flush();
    expect(sent.map((s) => s.callId)).toEqual([...Array.from({ length: 32 }, (_, i) => String(i + 1)), '33']);
  });

  it('sends article openings one after another while other calls pass them', async () => {
    const { bridge, sent, log } = fakeBridge(grant());
    const scoped = new ScopedBridge(bridge);
    const first = scoped.call('open_entry', args({ entry_id: 1 }));
    const second = scoped.call('open_entry', args({ entry_id: 2 }));
    scoped.call('list_groups', args()).catch(() => {});
    const third = scoped.call('open_entry', args({ entry_id: 3 }));
    await flush();
    expect(log).toEqual(['call 1 open_entry', 'call 3 list_groups']);
    sent[0].answer.reject({ code: 'entry_not_found', message: 'Статья не найдена' });
    expect(await codeOf(first)).toBe('entry_not_found');
    await flush();
    expect(log.at(-1)).toBe('call 2 open_entry');
    sent[2].answer.resolve(reply('article'));
    expect(await second).toEqual(reply('article'));
    await flush();
    expect(log.at(-1)).toBe('call 4 open_entry');
    sent[3].answer.resolve(reply());
    await third;
  });

  it('turns host failures into module errors with their fields, and plain texts into module_call_failed', async () => {
    const { bridge, sent } = fakeBridge(grant());
    const scoped = new ScopedBridge(bridge);
    const a = scoped.call('get_job', args('j1'));
    const b = scoped.call('get_job', args('j2'));
    await flush();
    sent[0].answer.reject({ code: 'job_not_found', message: 'Задача не найдена', retryable: true, job_id: 'j1', details: { x: 1 } });
    sent[1].answer.reject('command module_call is not permitted to this window');
    const errorA = await a.catch((e) => e);
    expect(errorA).toBeInstanceOf(ModuleError);
    expect(errorA).toMatchObject({ name: 'ModuleError', code: 'job_not_found', message: 'Задача не найдена', retryable: true, job_id: 'j1', details: { x: 1 } });
    expect(await b.catch((e) => e)).toMatchObject({ code: 'module_call_failed', message: 'module_call_failed', retryable: false, details: null, job_id: null });
  });

  it('closes by cancelling in id order, then stopping the loops, then closing, and drops late answers', async () => {
    const { bridge, sent, log } = fakeBridge(grant());
    const scoped = new ScopedBridge(bridge);
    const calls = [
      scoped.call('host_info', args()),
      scoped.call('open_entry', args(1)),
      scoped.call('open_entry', args(2)),
      scoped.call('list_groups', args()),
      scoped.call('get_job', args('j')),
    ];
    await scoped.onJob(() => {});
    await flush();
    log.length = 0;
    scoped.dispose();
    expect(log).toEqual(['cancel 1', 'cancel 2', 'cancel 3', 'cancel 4', 'cancel 5', 'stop', 'close']);
    for (const c of calls) expect(await codeOf(c)).toBe('module_session_closed');
    sent[0].answer.resolve(reply());
    await flush();
    expect(await codeOf(scoped.call('host_info', args()))).toBe('module_session_closed');
    expect(await codeOf(scoped.onJob(() => {}))).toBe('module_session_closed');
    expect(await codeOf(scoped.saveState({}))).toBe('module_session_closed');
    scoped.dispose();
    expect(log.filter((l) => l === 'close')).toHaveLength(1);
  });

  it('tells when no call is in flight, and once held stops its event loops and keeps later calls back until the close', async () => {
    const { bridge, sent, log } = fakeBridge(grant({ readOnly: true }));
    const scoped = new ScopedBridge(bridge);
    let idle = false;
    await scoped.idle();
    const first = scoped.call('list_dictionaries', args());
    const second = scoped.call('list_groups', args());
    void scoped.idle().then(() => (idle = true));
    await flush();
    sent[0].answer.resolve(reply());
    await flush();
    expect(idle).toBe(false);
    sent[1].answer.resolve(reply());
    await flush();
    expect(idle).toBe(true);
    expect(await codeOf(first)).toBe('resolved');
    expect(await codeOf(second)).toBe('resolved');

    await scoped.onJob(() => {});
    log.length = 0;
    scoped.hold();
    expect(log).toEqual(['stop']);
    const held = scoped.call('host_info', args());
    await flush();
    expect(sent).toHaveLength(2);
    expect(await Promise.race([codeOf(held), flush().then(() => 'waiting')])).toBe('waiting');
    log.length = 0;
    scoped.dispose();
    expect(await codeOf(held)).toBe('module_session_closed');
    expect(log).toEqual(['cancel 3', 'close']);
    expect(sent).toHaveLength(2);
  });

  it('needs jobs.read for job events, also in read-only sessions', async () => {
    const { bridge } = fakeBridge(grant({ permissions: ['library.read'], readOnly: true }));
    expect(await codeOf(new ScopedBridge(bridge).onJob(() => {}))).toBe('module_permission_denied');
    const readOnly = fakeBridge(grant({ permissions: ['jobs.read'], readOnly: true }));
    expect(typeof (await new ScopedBridge(readOnly.bridge).onJob(() => {}))).toBe('function');
  });

  it('refuses a grant of another interface version and a missing bridge', () => {
    expect(() => new ScopedBridge(fakeBridge(grant({ sdkMajor: 2 })).bridge)).toThrow(expect.objectContaining({ code: 'module_sdk_incompatible' }));
    expect(() => createModuleClient(null)).toThrow(expect.objectContaining({ code: 'module_context_missing' }));
  });
});

describe('the module client', () => {
  it('checks the identity on ready and sends nothing when it differs', async () => {
    const { bridge, log } = fakeBridge(grant());
    const client = createModuleClient(bridge);
    expect(await codeOf(client.ready('xq.fenowl.reader', '1.0.1'))).toBe('module_identity_mismatch');
    expect(log).toEqual([]);
    await client.ready('xq.fenowl.reader', '1.0.0', { page: 1 });
    expect(log).toEqual(['ready']);
  });

  it('keeps the timings of the last 200 searches', async () => {
    const { bridge, sent } = fakeBridge(grant());
    const client = createModuleClient(bridge);
    for (let i = 1; i <= 201; i++) {
      const search = client.search({ request_id: `r${i}` });
      await flush();
      sent.at(-1)!.answer.resolve(reply({ hits: [] }));
      await search;
    }
    expect(client.searchTiming('r1')).toBeUndefined();
    expect(client.searchTiming('r2')).toMatchObject({ t_search: 1.5 });
    expect(client.searchTiming('r201')?.t_ipc).toBeGreaterThanOrEqual(0);
  });

  it('sends the named methods with their data', async () => {
    const { bridge } = fakeBridge(grant());
    const seen: unknown[] = [];
    bridge.invoke = async (method, a) => {
      seen.push([method, a]);
      return reply();
    };
    const client = createModuleClient(bridge);
    await client.dictionaries('k');
    await client.prepareSource({ id: 'x', archive_encoding: 'old' }, 'cp866');
    await client.import('sel', null, 'auto');
    expect(seen).toEqual([
      ['list_dictionaries', { request: { api_version: 1, data: { after: 'k', limit: 100 } } }],
      ['prepare_import_source', { request: { api_version: 1, data: { id: 'x', archive_encoding: 'cp866' } } }],
      ['start_import', { request: { api_version: 1, source_selection_id: 'sel', target_dictionary_id: null, encoding: 'auto' } }],
    ]);
  });
});

describe('checkApiReply', () => {
  it.each([
    [undefined, 'unsupported_api_version'],
    ['text', 'unsupported_api_version'],
    [{ data: 1, t_service_ms: 0 }, 'unsupported_api_version'],
    [{ api_version: 2, data: 1, t_service_ms: 0 }, 'unsupported_api_version'],
    [{ api_version: '1', data: 1, t_service_ms: 0 }, 'unsupported_api_version'],
    [{ api_version: 1, t_service_ms: 0 }, 'invalid_api_reply'],
    [{ api_version: 1, data: null }, 'invalid_api_reply'],
    [{ api_version: 1, data: null, t_service_ms: '0' }, 'invalid_api_reply'],
  ])('refuses %j with %s', (answer, code) => {
    expect(() => checkApiReply(answer)).toThrow(code);
    try {
      checkApiReply(answer);
    } catch (e) {
      expect(e).not.toBeInstanceOf(ModuleError);
    }
  });

  it('passes a well-formed answer with null data', () => {
    expect(checkApiReply({ api_version: 1, data: null, t_service_ms: 0 }).data).toBeNull();
  });
});

describe('the job-event loop', () => {
  afterEach(() => vi.useRealTimers());

  it('polls at once, then 100 ms after each answer, and stops after a failure or a throwing callback', async () => {
    vi.useFakeTimers();
    let polls = 0;
    const answers: Array<() => Promise<unknown>> = [
      async () => [{ n: 1 }, { n: 2 }],
      async () => [],
      async () => [{ n: 3 }, { n: 4 }],
      async () => [{ n: 5 }],
    ];
    const seen: number[] = [];
    pollJobEvents(
      () => answers[polls++](),
      (event) => {
        const n = (event as { n: number }).n;
        if (n === 3) throw new Error('panel fault');
        seen.push(n);
      },
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(polls).toBe(1);
    expect(seen).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(99);
    expect(polls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toBe(2);
    await vi.advanceTimersByTimeAsync(100);
    expect(polls).toBe(3);
    await vi.advanceTimersByTimeAsync(1000);
    expect(polls).toBe(3);
    expect(seen).toEqual([1, 2]);
  });

  it('lets a poll in flight deliver after the stop, and polls no more', async () => {
    vi.useFakeTimers();
    let release!: (v: unknown) => void;
    let polls = 0;
    const seen: unknown[] = [];
    const stop = pollJobEvents(
      () => {
        polls++;
        return new Promise((r) => (release = r));
      },
      (e) => seen.push(e),
    );
    stop();
    release(['late']);
    await vi.advanceTimersByTimeAsync(500);
    expect(seen).toEqual(['late']);
    expect(polls).toBe(1);
  });
});
