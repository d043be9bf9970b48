import { createRoot } from 'solid-js';
import { describe, expect, it } from 'vitest';
import { Converter, encodingChoice } from '../src/conversion';
import type { EncodingChoice } from '../src/records';
import { translate } from '../src/texts';
import { capabilities, deferred, FakeClient, flush, selection, sequence, snapshot } from './fake-client';

interface Setup {
  encoding?: EncodingChoice;
  resourceFolder?: boolean;
  wait?: (ms: number) => Promise<void>;
}

function converterWith(client: FakeClient, setup: Setup = {}): Converter {
  return createRoot(
    () =>
      new Converter({
        client,
        t: (key, params) => translate('ru', key, params),
        encoding: () => setup.encoding ?? 'auto',
        includeResourceFolder: () => setup.resourceFolder ?? false,
        // Polls follow at once: the scripted answers say when the export ends.
        wait: setup.wait ?? (() => Promise.resolve()),
      }),
  );
}

describe('the source step', () => {
  const cases: {
    name: string;
    answer: unknown;
    selection?: unknown;
    prompt?: string;
    problem?: { text: string; code: string | null };
  }[] = [
    { name: 'a prepared DSL source', answer: selection(), selection: 'sel-1' },
    { name: 'a prepared MDX set', answer: selection({ format: 'mdx', file_names: ['w.mdx', 'w.mdd'] }), selection: 'sel-1' },
    { name: 'a password question', answer: { status: 'password', file_name: 'w.zip', attempts_left: 3 }, prompt: 'password' },
    {
      name: 'an archive listing',
      answer: { status: 'archive_dictionaries', items: [{ id: 0, name: 'a.dsl' }, { id: 1, name: 'b.dsl' }] },
      prompt: 'archive_dictionaries',
    },
    { name: 'a cancelled dialog', answer: null },
    {
      name: 'a source of no known format',
      answer: selection({ format: null }),
      problem: { text: 'Это не словарь DSL или MDX', code: null },
    },
    { name: 'an answer of another shape', answer: { selection_id: 7 }, problem: { text: 'Не удалось подготовить источник', code: null } },
    {
      name: 'the core refusing the files',
      answer: FakeClient.failure('importer_selection_required', 'Выберите один словарь поддерживаемого формата и связанные файлы'),
      problem: { text: 'Выберите один словарь поддерживаемого формата и связанные файлы', code: 'importer_selection_required' },
    },
    {
      name: 'a page-side refusal that carries only its code',
      answer: FakeClient.failure('module_busy'),
      problem: { text: 'Не удалось подготовить источник', code: 'module_busy' },
    },
  ];

  for (const c of cases) {
    it(`takes ${c.name}`, async () => {
      const client = new FakeClient({ select_import_sources: sequence(c.answer) });
      const converter = converterWith(client);
      await converter.choose();
      expect(converter.state.selection?.selection_id ?? null).toBe(c.selection ?? null);
      expect(converter.state.prompt?.status ?? null).toBe(c.prompt ?? null);
      expect(converter.state.sourceProblem).toEqual(c.problem ?? null);
      expect(converter.state.step).toBe('idle');
    });
  }

  it('asks the dialog with the page settings and no module filter', async () => {
    const client = new FakeClient({ select_import_sources: sequence(null) });
    await converterWith(client, { encoding: { manual: 'windows-1251' }, resourceFolder: true }).choose();
    expect(client.dataOf('select_import_sources')).toEqual([
      { include_resource_folder: true, module_id: null, archive_encoding: { manual: 'windows-1251' } },
    ]);
  });

  it('discards the source of no known format in the core', async () => {
    const client = new FakeClient({ select_import_sources: sequence(selection({ selection_id: 'odd', format: null })) });
    await converterWith(client).choose();
    expect(client.dataOf('discard_import_source')).toEqual(['odd']);
  });

  it('answers the password and the archive question until a source is prepared', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(
        { status: 'password', file_name: 'w.zip', attempts_left: 3 },
        { status: 'archive_dictionaries', items: [{ id: 0, name: 'a.dsl' }, { id: 1, name: 'b.dsl' }] },
        selection({ selection_id: 'sel-b', display_path: '/d/w.zip › b.dsl', file_names: ['b.dsl'] }),
      ),
    });
    const converter = converterWith(client);
    await converter.drop(['/d/w.zip']);
    expect(converter.state.prompt?.status).toBe('password');
    await converter.answerPassword('секрет');
    expect(converter.state.prompt?.status).toBe('archive_dictionaries');
    await converter.chooseFromArchive(1);
    expect(converter.state.prompt).toBeNull();
    expect(converter.state.selection?.display_path).toBe('/d/w.zip › b.dsl');
    expect(client.dataOf('prepare_import_source')).toEqual([
      { kind: 'dropped', paths: ['/d/w.zip'], archive_encoding: 'auto' },
      { kind: 'password', password: 'секрет', archive_encoding: 'auto' },
      { kind: 'archive_choice', id: 1, archive_encoding: 'auto' },
    ]);
  });

  it('keeps the question after a wrong password, so the user may try again', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(
        { status: 'password', file_name: 'w.zip', attempts_left: 3 },
        { status: 'password', file_name: 'w.zip', attempts_left: 2 },
      ),
    });
    const converter = converterWith(client);
    await converter.drop(['/d/w.zip']);
    await converter.answerPassword('wrong');
    expect(converter.state.prompt).toEqual({ status: 'password', file_name: 'w.zip', attempts_left: 2 });
  });

  it('drops a question with the source waiting for it', async () => {
    const client = new FakeClient({ prepare_import_source: sequence({ status: 'password', file_name: 'w.zip', attempts_left: 3 }) });
    const converter = converterWith(client);
    await converter.drop(['/d/w.zip']);
    await converter.cancelPrompt();
    expect(converter.state.prompt).toBeNull();
    expect(client.dataOf('discard_import_source')).toEqual([null]);
  });

  it('replaces the previous source and releases it in the core', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection({ selection_id: 'one' }), selection({ selection_id: 'two' })),
    });
    const converter = converterWith(client);
    await converter.drop(['/d/one.dsl']);
    await converter.drop(['/d/two.dsl']);
    expect(converter.state.selection?.selection_id).toBe('two');
    expect(client.dataOf('discard_import_source')).toEqual(['one']);
  });

  it('runs one source step at a time', async () => {
    const answer = deferred();
    const client = new FakeClient({ prepare_import_source: () => answer.promise, select_import_sources: sequence(null) });
    const converter = converterWith(client);
    const first = converter.drop(['/d/a.dsl']);
    await converter.drop(['/d/b.dsl']);
    await converter.choose();
    await converter.checkClipboard();
    expect(client.methods().filter((m) => m !== 'export_status')).toEqual(['prepare_import_source']);
    answer.resolve(selection());
    await first;
    expect(converter.state.selection?.selection_id).toBe('sel-1');
  });

  it('ignores a drop without files', async () => {
    const client = new FakeClient();
    await converterWith(client).drop([]);
    expect(client.sent).toEqual([]);
  });
});

describe('the clipboard', () => {
  it('offers a copied dictionary and prepares exactly that candidate', async () => {
    const client = new FakeClient({
      clipboard_import_candidate: sequence({ id: 'c'.repeat(64), file_name: 'words.dsl', count: 1 }),
      prepare_import_source: sequence(selection()),
    });
    const converter = converterWith(client);
    await converter.checkClipboard();
    expect(converter.state.clipboard?.file_name).toBe('words.dsl');
    await converter.takeClipboard();
    expect(converter.state.clipboard).toBeNull();
    expect(client.dataOf('prepare_import_source')).toEqual([
      { kind: 'clipboard', candidate_id: 'c'.repeat(64), archive_encoding: 'auto' },
    ]);
    expect(converter.state.selection?.selection_id).toBe('sel-1');
  });

  it('offers nothing when the clipboard holds nothing usable or cannot be read', async () => {
    const client = new FakeClient({
      clipboard_import_candidate: sequence({ id: 'x', file_name: 'a.dsl', count: 1 }, FakeClient.failure('io_error')),
    });
    const converter = converterWith(client);
    await converter.checkClipboard();
    await converter.checkClipboard();
    expect(converter.state.clipboard).toBeNull();
  });

  it('shows the download of a copied link while the core fetches it', async () => {
    const answer = deferred();
    let polls = 0;
    const client = new FakeClient({
      clipboard_import_candidate: sequence({ id: 'l', file_name: 'big.dsl', count: 1 }),
      prepare_import_source: () => answer.promise,
      source_download: () => {
        polls += 1;
        return { file_name: 'big.dsl', completed: 2048 * polls, total: 8192 };
      },
    });
    const converter = converterWith(client, { wait: () => flush() });
    await converter.checkClipboard();
    const taken = converter.takeClipboard();
    await flush();
    await flush();
    expect(converter.state.download?.file_name).toBe('big.dsl');
    answer.resolve(selection());
    await taken;
    expect(converter.state.download).toBeNull();
    const after = polls;
    await flush();
    await flush();
    expect(polls).toBe(after);
  });
});

describe('the conversion', () => {
  async function prepared(client: FakeClient, setup: Setup = {}) {
    const converter = converterWith(client, setup);
    await converter.load();
    await converter.drop(['/d/words.dsl']);
    return converter;
  }

  it('converts a DSL source to MDX/MDD and follows the export to its result', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot({ phase: 'preparing', percent: 0 })),
      export_status: sequence(
        null,
        snapshot({ percent: 25 }),
        snapshot({ percent: 81 }),
        snapshot({ phase: 'ready', percent: 100, result: '/home/u/Exports/Words' }),
      ),
    });
    const converter = await prepared(client, { encoding: { manual: 'utf-16le' } });
    converter.setName('  Words  ');
    expect(converter.target()).toBe('mdx');
    await converter.convert();
    expect(client.dataOf('start_export')).toEqual([
      { source: 'dsl', selection_id: 'sel-1', encoding: { manual: 'utf-16le' }, name: 'Words' },
    ]);
    // The core claimed the selection.
    expect(converter.state.selection).toBeNull();
    await expect.poll(() => converter.state.job?.phase).toBe('ready');
    expect(converter.state.job?.percent).toBe(100);
    expect(converter.state.job?.result).toBe('/home/u/Exports/Words');
  });

  it('converts an MDX set to DSL without a name, which the core then takes from the title', async () => {
    const client = new FakeClient({
      export_capabilities: () => capabilities({ mdict: false }),
      prepare_import_source: sequence(selection({ format: 'mdx', module_id: 'xq.fenowl.import.mdx' })),
      start_export: sequence(snapshot({ phase: 'ready', percent: 100, file_name: 'Словарь.dsl', result: '/x/Словарь' })),
    });
    const converter = await prepared(client);
    expect(converter.target()).toBe('dsl');
    await converter.convert();
    expect(client.dataOf('start_export')).toEqual([{ source: 'mdx', selection_id: 'sel-1', encoding: 'auto' }]);
    expect(converter.state.job?.phase).toBe('ready');
  });

  it('does not offer MDX/MDD output without an MDict exporter', async () => {
    const client = new FakeClient({
      export_capabilities: () => capabilities({ mdict: false }),
      prepare_import_source: sequence(selection()),
    });
    const converter = await prepared(client);
    expect(converter.target()).toBeNull();
    expect(converter.canConvert()).toBe(false);
    await converter.convert();
    expect(client.dataOf('start_export')).toEqual([]);
  });

  it('keeps the source when the core refuses to start', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(FakeClient.failure('export_busy', 'Экспорт уже выполняется')),
    });
    const converter = await prepared(client);
    await converter.convert();
    expect(converter.state.jobProblem).toEqual({ text: 'Экспорт уже выполняется', code: 'export_busy' });
    expect(converter.state.selection?.selection_id).toBe('sel-1');
    expect(converter.state.starting).toBe(false);
  });

  it('shows a failure and retries it with the same name', async () => {
    const failed = snapshot({
      phase: 'failed',
      percent: 81,
      error: { code: 'export_result_invalid', message: 'Результат экспорта не прошёл проверку' },
      can_retry: true,
    });
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot()),
      export_status: sequence(null, failed, snapshot({ id: 'exp-2', phase: 'ready', percent: 100, result: '/r' })),
      retry_export: sequence(snapshot({ id: 'exp-2', percent: 0 })),
    });
    const converter = await prepared(client);
    await converter.convert();
    await expect.poll(() => converter.state.job?.phase).toBe('failed');
    expect(converter.state.job?.error?.code).toBe('export_result_invalid');
    await converter.retry();
    expect(client.dataOf('retry_export')).toEqual([null]);
    await expect.poll(() => converter.state.job?.phase).toBe('ready');
    expect(converter.state.job?.id).toBe('exp-2');
  });

  it('stops a running export by its id', async () => {
    const gate = deferred<void>();
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot({ id: 'exp-9' })),
      export_status: sequence(snapshot({ id: 'exp-9', phase: 'cancelled', error: { code: 'cancelled', message: 'Отменено' } })),
      cancel_export: () => null,
    });
    const converter = await prepared(client, { wait: () => gate.promise });
    await converter.convert();
    await converter.cancel();
    expect(client.dataOf('cancel_export')).toEqual(['exp-9']);
    gate.resolve();
    await expect.poll(() => converter.state.job?.phase).toBe('cancelled');
    expect(converter.canConvert()).toBe(false);
  });

  it('picks up an export that still runs when the panel starts', async () => {
    const client = new FakeClient({
      export_status: sequence(snapshot({ id: 'old' }), snapshot({ id: 'old', phase: 'ready', percent: 100, result: '/r' })),
    });
    const converter = converterWith(client);
    await converter.load();
    expect(converter.state.folder).toBe('/home/u/Exports');
    await expect.poll(() => converter.state.job?.phase).toBe('ready');
  });

  it('leaves a finished export of earlier out of the new panel', async () => {
    const client = new FakeClient({ export_status: sequence(snapshot({ phase: 'ready', percent: 100 })) });
    const converter = converterWith(client);
    await converter.load();
    expect(converter.state.job).toBeNull();
  });

  it('stops following once an answer to its poll fails', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot()),
      export_status: sequence(null, FakeClient.failure('module_session_closed', 'UI-сессия закрыта')),
    });
    const converter = await prepared(client);
    await converter.convert();
    await expect.poll(() => converter.state.jobProblem?.code).toBe('module_session_closed');
    const polls = client.dataOf('export_status').length;
    await flush();
    expect(client.dataOf('export_status').length).toBe(polls);
  });

  it('changes nothing once disposed: no further polls, late answers dropped', async () => {
    const gate = deferred<void>();
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot()),
      export_status: sequence(snapshot({ phase: 'ready', percent: 100 })),
    });
    const converter = await prepared(client, { wait: () => gate.promise });
    await converter.convert();
    const polls = client.dataOf('export_status').length;
    converter.dispose();
    gate.resolve();
    await flush();
    expect(client.dataOf('export_status').length).toBe(polls);
    expect(converter.state.job?.phase).toBe('exporting');
  });

  it('takes the chosen folder and keeps the old one when the dialog is cancelled', async () => {
    const client = new FakeClient({ choose_export_folder: sequence('/mnt/out', null, FakeClient.failure('export_folder_required')) });
    const converter = converterWith(client);
    await converter.load();
    await converter.chooseFolder();
    expect(converter.state.folder).toBe('/mnt/out');
    await converter.chooseFolder();
    expect(converter.state.folder).toBe('/mnt/out');
    await converter.chooseFolder();
    expect(converter.state.folderProblem).toEqual({ text: 'Не удалось выбрать папку', code: 'export_folder_required' });
  });
});

describe('the import encoding setting', () => {
  it('maps the stored choice to what the core reads', () => {
    expect(encodingChoice(null)).toBe('auto');
    expect(encodingChoice('auto')).toBe('auto');
    expect(encodingChoice('windows-1251')).toEqual({ manual: 'windows-1251' });
  });
});
