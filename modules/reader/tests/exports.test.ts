import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { ExportController, exportProblem, readSnapshot } from '../src/library/exports';
import { failure, FakeClient, flush } from './support/fake-client';

const words = { dictionary_id: 'd1', dictionary_version: 'v3', title: 'Words', status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false };
const snapshot = (phase: string, percent: number, extra: object = {}) => ({ id: 'e1', phase, file_name: 'dictionary.dsl', percent, result: null, error: null, can_retry: false, ...extra });

function setup() {
  const client = new FakeClient();
  // Polls wait for the test, not for a clock.
  const waits: (() => void)[] = [];
  const exports = createRoot(() => new ExportController(client, () => new Promise<void>((done) => waits.push(done))));
  const tick = async () => {
    await flush();
    waits.shift()?.();
    await flush();
  };
  return { client, exports, tick };
}

describe('exports from a dictionary row', () => {
  it('offers MDX/MDD only while an exporter module is active, and shows the folder', async () => {
    const { client, exports } = setup();
    expect(exports.canExport('dsl')).toBe(true);
    expect(exports.canExport('mdx')).toBe(false);
    const loading = exports.load();
    client.last('export_capabilities').resolve({ mdict: true, dsl_output: true, dsl: null, mdx: null, folder: '/home/u/Documents' });
    await loading;
    expect(exports.capabilities()).toEqual({ mdict: true, folder: '/home/u/Documents' });
    expect(exports.canExport('mdx')).toBe(true);
    const choosing = exports.chooseFolder();
    client.last('choose_export_folder').resolve('/media/usb');
    await choosing;
    expect(exports.capabilities()?.folder).toBe('/media/usb');
  });

  it('starts the export of the installed version, follows it and shows where the result went', async () => {
    const { client, exports, tick } = setup();
    const starting = exports.start(words, 'dsl');
    expect(client.last('start_export').args[0]).toEqual({ source: 'library', dictionary_id: 'd1', dictionary_version: 'v3', target: 'dsl' });
    client.last('start_export').resolve(snapshot('exporting', 0));
    await starting;
    expect(exports.current()).toMatchObject({ dictionaryId: 'd1', target: 'dsl', phase: 'exporting', percent: 0 });
    // One export at a time: nothing else starts while it runs.
    expect(exports.canExport('dsl')).toBe(false);
    await tick();
    client.last('export_status').resolve(snapshot('exporting', 40));
    await flush();
    expect(exports.current()?.percent).toBe(40);
    await tick();
    client.last('export_status').resolve(snapshot('ready', 100, { result: '/home/u/Documents/Words' }));
    await flush();
    expect(exports.current()).toMatchObject({ phase: 'ready', percent: 100, result: '/home/u/Documents/Words', problem: null });
    await tick();
    expect(client.of('export_status')).toHaveLength(2);
    expect(exports.canExport('dsl')).toBe(true);
    exports.dismiss();
    expect(exports.current()).toBeNull();
  });

  it('says what failed, in words, for a refused start and for a failed run', async () => {
    const { client, exports, tick } = setup();
    const refused = exports.start(words, 'dsl');
    client.last('start_export').reject(failure('dictionary_version_changed', 'Словарь изменился. Выберите его повторно.'));
    await refused;
    expect(exports.current()).toMatchObject({ phase: 'failed', problem: { text: 'Словарь изменился. Выберите его повторно.', code: 'dictionary_version_changed' } });
    const started = exports.start(words, 'dsl');
    client.last('start_export').resolve(snapshot('exporting', 0));
    await started;
    await tick();
    client.last('export_status').resolve(snapshot('failed', 30, { error: failure('export_archive_failed', 'Не удалось записать ресурсы DSL: диск полон') }));
    await flush();
    expect(exports.current()).toMatchObject({ phase: 'failed', percent: 30, problem: { text: 'Не удалось записать ресурсы DSL: диск полон' } });
  });

  it('names what went wrong with the folder where the code says it, else keeps the core words', () => {
    const general = 'Не удалось прочитать или записать локальные данные';
    const cases = [
      { code: 'permission_denied', text: 'Нет прав на запись в папку экспорта' },
      { code: 'disk_full', text: 'В папке экспорта не хватает места' },
      { code: 'file_not_found', text: 'Папка экспорта недоступна' },
      { code: 'io_error', text: general },
    ];
    for (const c of cases) expect(exportProblem(failure(c.code, general)), c.code).toEqual({ text: c.text, code: c.code });
    expect(exportProblem(failure('export_archive_failed', 'Не удалось записать ресурсы DSL: x')).text).toBe('Не удалось записать ресурсы DSL: x');
  });

  it('cancels the running export by its id', async () => {
    const { client, exports } = setup();
    const started = exports.start(words, 'dsl');
    client.last('start_export').resolve(snapshot('exporting', 10));
    await started;
    const cancelling = exports.cancel();
    expect(client.last('cancel_export').args).toEqual(['e1']);
    client.last('cancel_export').resolve(null);
    await cancelling;
  });

  it('reads only snapshots of a known shape', () => {
    expect(readSnapshot({ id: 'e1', phase: 'done' })).toBeNull();
    expect(readSnapshot(null)).toBeNull();
    expect(readSnapshot({ id: 'e1', phase: 'ready', percent: 140 })).toMatchObject({ percent: 100, result: null, error: null });
  });
});
