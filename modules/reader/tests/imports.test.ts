import { createRoot } from 'solid-js';
import { beforeEach, describe, expect, it } from 'vitest';
import { canRetry, DONE_LINGER_MS, ENCODING_KEY, ImportController, importEncoding, JOBS_KEY, MISSING_RESOURCES_CODE, RESOURCE_FOLDER_KEY } from '../src/library/imports';
import type { DictionaryItem } from '../src/types';
import { SourceMemory } from '../src/library/sources';
import { failure, FakeClient, flush } from './support/fake-client';

const prepared = { selection_id: 'sel1', file_names: ['words.dsl'], module_id: 'xq.fenowl.import.dsl', format: 'dsl', display_path: '/home/u/words.dsl' };

function setup() {
  const client = new FakeClient();
  let ready = 0;
  const imports = createRoot(() => new ImportController(client, () => (ready += 1)));
  return { client, imports, ready: () => ready };
}

describe('imports', () => {
  beforeEach(() => window.localStorage.clear());

  it('imports the chosen file with the page settings and follows the job', async () => {
    window.localStorage.setItem(ENCODING_KEY, 'windows-1251');
    window.localStorage.setItem(RESOURCE_FOLDER_KEY, 'true');
    const { client, imports, ready } = setup();
    const choosing = imports.choose();
    expect(client.last('chooseSource').args).toEqual([true, null, { manual: 'windows-1251' }]);
    client.last('chooseSource').resolve(prepared);
    await flush();
    expect(client.last('import').args).toEqual(['sel1', null, { manual: 'windows-1251' }]);
    client.last('import').resolve('job1');
    await choosing;
    expect(imports.jobs()).toMatchObject([{ jobId: 'job1', label: '/home/u/words.dsl', stage: 'queued', finished: false }]);
    imports.handleEvent({ job_id: 'job1', sequence: 3, stage: 'building_package', completed: 5, total: 10, unit: 'entries' });
    expect(imports.jobs()[0]).toMatchObject({ stage: 'building_package', completed: 5, total: 10 });
    imports.handleEvent({ job_id: 'job1', sequence: 9, stage: 'ready', completed: 10, total: 10, unit: 'entries' });
    expect(imports.jobs()[0].finished).toBe(true);
    expect(ready()).toBe(1);
  });

  it('asks for an archive password and a dictionary of the archive, then imports', async () => {
    const { client, imports } = setup();
    const dropping = imports.drop(['/tmp/a.zip']);
    expect(client.last('prepareSource').args).toEqual([{ kind: 'dropped', paths: ['/tmp/a.zip'] }, 'auto']);
    client.last('prepareSource').resolve({ status: 'password', file_name: 'a.zip', attempts_left: 3 });
    await dropping;
    expect(imports.prompt()).toEqual({ kind: 'password', fileName: 'a.zip', attemptsLeft: 3, wrong: false });
    // A wrong password: asked again, and told so.
    const guessing = imports.answerPassword('guess');
    expect(client.last('prepareSource').args[0]).toEqual({ kind: 'password', password: 'guess' });
    client.last('prepareSource').resolve({ status: 'password', file_name: 'a.zip', attempts_left: 2 });
    await guessing;
    expect(imports.prompt()).toEqual({ kind: 'password', fileName: 'a.zip', attemptsLeft: 2, wrong: true });
    const answering = imports.answerPassword('secret');
    expect(client.last('prepareSource').args[0]).toEqual({ kind: 'password', password: 'secret' });
    client.last('prepareSource').resolve({ status: 'archive_dictionaries', items: [{ id: 0, name: 'one.dsl' }, { id: 1, name: 'two.dsl' }] });
    await answering;
    expect(imports.prompt()).toMatchObject({ kind: 'archive' });
    const picking = imports.chooseArchiveItem(1);
    expect(client.last('prepareSource').args[0]).toEqual({ kind: 'archive_choice', id: 1 });
    client.last('prepareSource').resolve(prepared);
    await flush();
    client.last('import').resolve('job2');
    await picking;
    expect(imports.prompt()).toBeNull();
    expect(imports.jobs()[0].jobId).toBe('job2');
  });

  it('applies events that came before the job id, and shows a failed job in the user words', async () => {
    const { client, imports } = setup();
    const choosing = imports.choose();
    client.last('chooseSource').resolve(prepared);
    await flush();
    imports.handleEvent({ job_id: 'job3', sequence: 2, stage: 'failed', completed: 0, unit: 'entries', error: failure('source_invalid', 'Файл не читается') });
    client.last('import').resolve('job3');
    await choosing;
    expect(imports.jobs()[0]).toMatchObject({ stage: 'failed', finished: true, problem: { text: 'Файл не читается', code: 'source_invalid' } });
  });

  it('shows a refused preparation and starts nothing', async () => {
    const { client, imports } = setup();
    const choosing = imports.choose();
    client.last('chooseSource').reject(failure('capability_unavailable', 'Установите совместимый модуль импорта'));
    await choosing;
    expect(imports.problem()).toEqual({ text: 'Установите совместимый модуль импорта', code: 'capability_unavailable' });
    expect(client.of('import')).toHaveLength(0);
    expect(imports.busy()).toBe(false);
  });

  it('offers the clipboard once, and not again after it was dismissed', async () => {
    const { client, imports } = setup();
    const candidate = { id: 'c'.repeat(64), file_name: 'words.dsl', count: 1 };
    client.auto.set('clipboardImportCandidate', () => candidate);
    await imports.checkClipboard();
    expect(imports.offer()).toEqual(candidate);
    imports.dismissOffer();
    await imports.checkClipboard();
    expect(imports.offer()).toBeNull();
  });

  it('imports the clipboard offer by its id', async () => {
    const { client, imports } = setup();
    client.auto.set('clipboardImportCandidate', () => ({ id: 'ab', file_name: 'w.dsl', count: 1 }));
    await imports.checkClipboard();
    const importing = imports.importOffer();
    expect(client.last('prepareSource').args[0]).toEqual({ kind: 'clipboard', candidate_id: 'ab' });
    client.last('prepareSource').resolve(null);
    await importing;
    expect(imports.offer()).toBeNull();
    expect(client.of('import')).toHaveLength(0);
  });

  it('reads the encoding setting as the core takes it', () => {
    expect(importEncoding()).toBe('auto');
    window.localStorage.setItem(ENCODING_KEY, 'utf-16le');
    expect(importEncoding()).toEqual({ manual: 'utf-16le' });
  });
});

const words: DictionaryItem = { dictionary_id: 'd1', dictionary_version: 'v1', title: 'Words', status: 'ready', headwords_ready: true, fulltext_ready: true, favorite: false };

describe('importing a dictionary that is already in the library', () => {
  beforeEach(() => window.localStorage.clear());

  // words.dsl was imported into "Words" before.
  function withLibrary() {
    const client = new FakeClient();
    const memory = new SourceMemory(() => [words]);
    memory.remember(prepared, 'd1');
    const imports = createRoot(() => new ImportController(client, () => {}, memory));
    return { client, imports };
  }

  const choices: { name: string; update: boolean; target: string | null }[] = [
    { name: 'updates it as a new version', update: true, target: 'd1' },
    { name: 'adds a copy', update: false, target: null },
  ];
  for (const c of choices) {
    it(`asks first, then ${c.name}`, async () => {
      const { client, imports } = withLibrary();
      const dropping = imports.drop(['/home/u/words.dsl']);
      client.last('prepareSource').resolve(prepared);
      await dropping;
      expect(client.of('import')).toEqual([]);
      expect(imports.prompt()).toEqual({ kind: 'duplicate', dictionary: { id: 'd1', title: 'Words' }, label: '/home/u/words.dsl' });
      const answering = imports.answerDuplicate(c.update);
      expect(imports.busy()).toBe(true);
      expect(client.last('import').args).toEqual(['sel1', c.target, 'auto']);
      client.last('import').resolve('job1');
      await answering;
      expect(imports.prompt()).toBeNull();
      expect(imports.jobs()[0]).toMatchObject({ jobId: 'job1', stage: 'queued' });
    });
  }

  it('keeps the source named as the dictionary a copy was made of, and asks nothing about the copy', async () => {
    const client = new FakeClient();
    const library = [words];
    const memory = new SourceMemory(() => library);
    memory.remember(prepared, 'd1');
    memory.learn('d1', 'dsl');
    const imports = createRoot(() => new ImportController(client, () => {}, memory, { later: () => () => {} }));
    const dropping = imports.drop(['/home/u/words.dsl']);
    client.last('prepareSource').resolve(prepared);
    await dropping;
    const answering = imports.answerDuplicate(false);
    client.last('import').resolve('job1');
    await answering;
    library.push({ ...words, dictionary_id: 'copy' });
    imports.handleEvent({ job_id: 'job1', sequence: 9, stage: 'ready', completed: 3, total: 3, unit: 'entries', dictionary_id: 'copy' });
    await flush();
    expect(imports.jobs()[0]).toMatchObject({ stage: 'ready', edition: null, copyOf: 'd1' });
    expect(memory.match(prepared)?.dictionary_id).toBe('d1');
  });

  it('drops the waiting selection when the question is cancelled', async () => {
    const { client, imports } = withLibrary();
    const choosing = imports.choose();
    client.last('chooseSource').resolve(prepared);
    await choosing;
    imports.cancelPrompt();
    expect(imports.prompt()).toBeNull();
    expect(client.last('discardSource').args).toEqual(['sel1']);
    await imports.answerDuplicate(true);
    expect(client.of('import')).toEqual([]);
  });

  it('imports a file chosen on a row into that dictionary without asking', async () => {
    const { client, imports } = withLibrary();
    const updating = imports.updateFrom(words);
    expect(client.last('chooseSource').args).toEqual([false, null, 'auto']);
    client.last('chooseSource').resolve({ ...prepared, file_names: ['other-name.dsl'], display_path: '/x/other-name.dsl' });
    await flush();
    expect(client.last('import').args).toEqual(['sel1', 'd1', 'auto']);
    client.last('import').resolve('job1');
    await updating;
    // The next import is a plain one again: a new file is not taken for the row's dictionary.
    const next = imports.choose();
    client.last('chooseSource').resolve({ ...prepared, selection_id: 'sel2', file_names: ['fresh.dsl'], display_path: '/fresh.dsl' });
    await flush();
    expect(client.last('import').args).toEqual(['sel2', null, 'auto']);
    client.last('import').resolve('job2');
    await next;
    // The file chosen for the row now names that dictionary.
    const again = imports.drop(['/x/other-name.dsl']);
    client.last('prepareSource').resolve({ ...prepared, selection_id: 'sel3', file_names: ['other-name.dsl'], display_path: '/x/other-name.dsl' });
    await again;
    expect(imports.prompt()).toMatchObject({ kind: 'duplicate', dictionary: { id: 'd1' } });
  });

  it('links a new source to the dictionary its job makes', async () => {
    const { client, imports } = withLibrary();
    const choosing = imports.choose();
    client.last('chooseSource').resolve({ ...prepared, file_names: ['fresh.dsl'], display_path: '/y/fresh.dsl' });
    await flush();
    client.last('import').resolve('job1');
    await choosing;
    await flush();
    expect(client.last('get_job').args).toEqual(['job1']);
    client.last('get_job').resolve({ job_id: 'job1', dictionary_id: 'd1' });
    await flush();
    const again = imports.drop(['/y/fresh.dsl']);
    client.last('prepareSource').resolve({ ...prepared, selection_id: 'sel2', file_names: ['fresh.dsl'], display_path: '/y/fresh.dsl' });
    await again;
    expect(imports.prompt()).toMatchObject({ kind: 'duplicate', dictionary: { id: 'd1', title: 'Words' } });
    // Another file of that name, in another folder, is another dictionary.
    const other = imports.drop(['/z/fresh.dsl']);
    client.last('prepareSource').resolve({ ...prepared, selection_id: 'sel3', file_names: ['fresh.dsl'], display_path: '/z/fresh.dsl' });
    await flush();
    expect(client.last('import').args).toEqual(['sel3', null, 'auto']);
    client.last('import').resolve('job2');
    await other;
  });

  it('refuses an update from a file of another format, in words, and imports nothing', async () => {
    const client = new FakeClient();
    const memory = new SourceMemory(() => [words]);
    memory.learn('d1', 'mdx', 'words.mdx', '/a/words.mdx');
    const imports = createRoot(() => new ImportController(client, () => {}, memory));
    const updating = imports.updateFrom(words);
    client.last('chooseSource').resolve(prepared);
    await updating;
    expect(client.of('import')).toEqual([]);
    expect(client.last('discardSource').args).toEqual(['sel1']);
    expect(imports.problem()?.text).toBe('Этот словарь обновляется только из файла MDX');
    // A file of its own format updates it.
    const again = imports.updateFrom(words);
    client.last('chooseSource').resolve({ ...prepared, selection_id: 'sel2', format: 'mdx', file_names: ['words.mdx'] });
    await flush();
    expect(client.last('import').args).toEqual(['sel2', 'd1', 'auto']);
    client.last('import').resolve('job1');
    await again;
    expect(imports.problem()).toBeNull();
  });
});

describe('an import line', () => {
  beforeEach(() => window.localStorage.clear());

  // A timer the test runs by hand.
  function lines(sources: SourceMemory | null = null, replaceDictionary?: (old: DictionaryItem, by: string) => Promise<void>) {
    const client = new FakeClient();
    const waiting: { run: () => void; ms: number; cancelled: boolean }[] = [];
    const later = (run: () => void, ms: number) => {
      const t = { run, ms, cancelled: false };
      waiting.push(t);
      return () => (t.cancelled = true);
    };
    const imports = createRoot(() => new ImportController(client, () => {}, sources, { later, replaceDictionary }));
    // The job's record: the dictionary it makes, no diagnostics.
    client.auto.set('get_job', () => ({ job_id: 'job1', dictionary_id: 'new', diagnostics: [], diagnostic_count: 0 }));
    const start = async (jobId: string, answer = prepared) => {
      const choosing = imports.choose();
      client.last('chooseSource').resolve(answer);
      await flush();
      client.last('import').resolve(jobId);
      await choosing;
      await flush();
    };
    const elapse = () => {
      for (const t of waiting.splice(0)) if (!t.cancelled) t.run();
    };
    return { client, imports, start, waiting, elapse };
  }

  it('fills one bar that never runs back, through every stage the core reports', async () => {
    const { imports, start } = lines();
    await start('job1');
    const n = 200_000;
    const bytes = 9_000_000;
    // The stages in the order the runner goes through them, each counted from 0 on its own.
    const events: [string, number, number | null][] = [
      ['preparing', 0, null],
      ['building_package', 0, bytes],
      ['building_package', bytes / 2, bytes],
      ['building_package', bytes, bytes],
      ['building_package', 150_000, null],
      ['package_verified', n, n],
      ['package_published', n, n],
      ['indexing_headwords', 0, n],
      ['indexing_headwords', n / 2, n],
      ['indexing_headwords', n, n],
      ['headwords_verified', n, n],
      ['activating', n, n],
      ['active_fts_pending', 0, n],
      ['indexing_fts', 0, n],
      ['indexing_fts', n / 4, n],
      ['indexing_fts', n, n],
    ];
    const shares: number[] = [imports.jobs()[0].share];
    events.forEach(([stage, completed, total], i) => {
      imports.handleEvent({ job_id: 'job1', sequence: i + 2, stage, completed, total, unit: 'entries' });
      shares.push(imports.jobs()[0].share);
    });
    // A late event of an earlier stage changes nothing.
    imports.handleEvent({ job_id: 'job1', sequence: 5, stage: 'building_package', completed: 1, total: 2, unit: 'bytes' });
    expect(imports.jobs()[0].stage).toBe('indexing_fts');
    for (let i = 1; i < shares.length; i++) expect(shares[i], `${events[i - 1][0]} ${events[i - 1][1]}`).toBeGreaterThanOrEqual(shares[i - 1]);
    expect(shares[0]).toBe(0);
    expect(shares[shares.length - 1]).toBe(1);
    // Each stage moves the bar forward, not only the last.
    expect(new Set(shares).size).toBeGreaterThan(10);
  });

  const outcomes: { stage: string; error?: ReturnType<typeof failure>; leaves: boolean }[] = [
    { stage: 'ready', leaves: true },
    // A cancelled line waits with its Retry.
    { stage: 'cancelled', leaves: false },
    { stage: 'failed', error: failure('source_invalid', 'Файл не читается'), leaves: false },
    { stage: 'interrupted', leaves: false },
  ];
  for (const o of outcomes) {
    it(`${o.leaves ? 'leaves by itself' : 'stays'} when the import ends ${o.stage}`, async () => {
      const { imports, start, waiting, elapse } = lines();
      await start('job1');
      await start('job2', { ...prepared, selection_id: 'sel2' });
      imports.handleEvent({ job_id: 'job1', sequence: 2, stage: o.stage, completed: 0, total: null, unit: 'entries', error: o.error ?? null });
      await flush();
      expect(waiting.map((w) => w.ms)).toEqual(o.leaves ? [DONE_LINGER_MS] : []);
      elapse();
      expect(imports.jobs().map((j) => j.jobId)).toEqual(o.leaves ? ['job2'] : ['job2', 'job1']);
    });
  }

  it('closed by hand, stops its timer', async () => {
    const { imports, start, waiting } = lines();
    await start('job1');
    imports.handleEvent({ job_id: 'job1', sequence: 2, stage: 'ready', completed: 1, total: 1, unit: 'entries' });
    await flush();
    imports.forget('job1');
    expect(imports.jobs()).toEqual([]);
    expect(waiting.map((w) => w.cancelled)).toEqual([true]);
  });

  it('asks whether a new dictionary named as an older one is its new edition', async () => {
    const library = [{ ...words, dictionary_id: 'g1', title: 'Garden' }];
    const memory = new SourceMemory(() => library);
    memory.learn('g1', 'dsl');
    const replaced: [string, string][] = [];
    const { client, imports, start, waiting } = lines(memory, async (old, by) => {
      replaced.push([old.dictionary_id, by]);
    });
    await start('job1', { ...prepared, file_names: ['garden-2024.dsl'] });
    expect(client.last('import').args[1]).toBeNull();
    library.push({ ...words, dictionary_id: 'new', title: 'Garden' });
    imports.handleEvent({ job_id: 'job1', sequence: 8, stage: 'active_fts_pending', completed: 0, total: 3, unit: 'entries', dictionary_id: 'new' });
    await flush();
    expect(imports.jobs()[0].edition).toEqual({ id: 'g1', title: 'Garden' });
    imports.handleEvent({ job_id: 'job1', sequence: 9, stage: 'ready', completed: 3, total: 3, unit: 'entries', dictionary_id: 'new' });
    await flush();
    // A line with a question waits for its answer.
    expect(waiting).toEqual([]);
    await imports.answerEdition('job1', true);
    expect(replaced).toEqual([['g1', 'new']]);
    expect(imports.jobs()[0].edition).toBeNull();
    expect(waiting).toHaveLength(1);
  });

  it('keeps both dictionaries when the user says so', async () => {
    const library = [{ ...words, dictionary_id: 'g1', title: 'Garden' }];
    const memory = new SourceMemory(() => library);
    const replaced: string[] = [];
    const { client, imports, start } = lines(memory, async (old) => {
      replaced.push(old.dictionary_id);
    });
    await start('job1', { ...prepared, file_names: ['garden-2024.dsl'] });
    library.push({ ...words, dictionary_id: 'new', title: 'garden' });
    imports.handleEvent({ job_id: 'job1', sequence: 9, stage: 'ready', completed: 3, total: 3, unit: 'entries' });
    await flush();
    expect(imports.jobs()[0].edition).toEqual({ id: 'g1', title: 'Garden' });
    await imports.answerEdition('job1', false);
    expect(replaced).toEqual([]);
    expect(library).toHaveLength(2);
  });
});

describe('a DSL import without its pictures and sounds', () => {
  beforeEach(() => window.localStorage.clear());

  const missing = (n: number) => ({ code: MISSING_RESOURCES_CODE, message: `Ссылок на ресурсы, которых нет в словаре: ${n}`, source_name: 'words.dsl', source_line: null });
  const cases: { name: string; format: string; record: unknown; page?: unknown; count: number }[] = [
    { name: 'says how many, from the first diagnostics', format: 'dsl', record: { diagnostics: [{ code: 'dsl_body_empty', message: 'x' }, missing(12)], diagnostic_count: 2 }, count: 12 },
    {
      name: 'finds the count after many other diagnostics',
      format: 'dsl',
      record: { diagnostics: Array(200).fill({ code: 'dsl_body_empty', message: 'x' }), diagnostic_count: 431 },
      page: { items: [missing(3)], next_offset: null },
      count: 3,
    },
    { name: 'says nothing when every resource was found', format: 'dsl', record: { diagnostics: [], diagnostic_count: 0 }, count: 0 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const client = new FakeClient();
      const waiting: number[] = [];
      const imports = createRoot(() => new ImportController(client, () => {}, null, { later: (_run, ms) => (waiting.push(ms), () => {}) }));
      client.auto.set('get_job', () => c.record);
      client.auto.set('job_diagnostics', () => c.page ?? null);
      const updating = imports.updateFrom(words);
      client.last('chooseSource').resolve(prepared);
      await flush();
      client.last('import').resolve('job1');
      await updating;
      imports.handleEvent({ job_id: 'job1', sequence: 9, stage: 'ready', completed: 3, total: 3, unit: 'entries' });
      await flush();
      await flush();
      expect(imports.jobs()[0].missingResources).toBe(c.count);
      expect(client.of('job_diagnostics').map((k) => k.args[0])).toEqual(c.page ? [{ id: 'job1', offset: 430 }] : []);
      // A line that warns stays until the user has read it.
      expect(waiting).toEqual(c.count > 0 ? [] : [DONE_LINGER_MS]);
    });
  }
});

describe('stopping and retrying an import', () => {
  beforeEach(() => window.localStorage.clear());

  async function running(jobId = 'job1') {
    const client = new FakeClient();
    const imports = createRoot(() => new ImportController(client, () => {}, null, { later: () => () => {} }));
    client.auto.set('get_job', () => ({ job_id: jobId, dictionary_id: 'new', diagnostics: [], diagnostic_count: 0 }));
    const choosing = imports.choose();
    client.last('chooseSource').resolve(prepared);
    await flush();
    client.last('import').resolve(jobId);
    await choosing;
    imports.handleEvent({ job_id: jobId, sequence: 3, stage: 'building_package', completed: 5, total: 10, unit: 'bytes' });
    return { client, imports };
  }

  it('cancels a running line, then runs it again from the start', async () => {
    const { client, imports } = await running();
    const cancelling = imports.cancel('job1');
    expect(imports.jobs()[0].cancelling).toBe(true);
    expect(client.last('cancel_job').args).toEqual(['job1']);
    client.last('cancel_job').resolve({ job_id: 'job1', stage: 'building_package', cancel_requested: true });
    await cancelling;
    imports.handleEvent({ job_id: 'job1', sequence: 5, stage: 'cancelled', completed: 5, total: 10, unit: 'bytes', error: failure('cancelled', 'Операция отменена') });
    expect(imports.jobs()[0]).toMatchObject({ stage: 'cancelled', finished: true, cancelling: false, problem: null });
    const retrying = imports.retry('job1');
    expect(client.last('retry_job').args).toEqual(['job1']);
    client.last('retry_job').resolve('job1');
    await retrying;
    expect(imports.jobs()[0]).toMatchObject({ stage: 'queued', finished: false, share: 0, retrying: false });
    imports.handleEvent({ job_id: 'job1', sequence: 7, stage: 'preparing', completed: 0, total: null, unit: 'bytes' });
    expect(imports.jobs()[0].stage).toBe('preparing');
  });

  it('shows why a retry was refused on the line', async () => {
    const { client, imports } = await running();
    imports.handleEvent({ job_id: 'job1', sequence: 5, stage: 'failed', completed: 0, total: null, unit: 'bytes', error: failure('worker_exited', 'Модуль импорта завершился') });
    const retrying = imports.retry('job1');
    client.last('retry_job').reject(failure('source_changed', 'Исходные файлы изменились; выберите их повторно'));
    await retrying;
    expect(imports.jobs()[0]).toMatchObject({ stage: 'failed', finished: true, retrying: false, problem: { text: 'Исходные файлы изменились; выберите их повторно', code: 'source_changed' } });
  });

  it('offers no new try of a file refused as no dictionary', async () => {
    const { client, imports } = await running();
    imports.handleEvent({ job_id: 'job1', sequence: 5, stage: 'failed', completed: 0, total: null, unit: 'bytes', error: failure('invalid_source', 'Файл foto.dsl не является словарём DSL') });
    expect(canRetry(imports.jobs()[0])).toBe(false);
    await imports.retry('job1');
    expect(client.of('retry_job')).toEqual([]);
  });

  it('gives up the leftovers of a line that ended without its dictionary when it is closed', async () => {
    const { client, imports } = await running();
    imports.handleEvent({ job_id: 'job1', sequence: 5, stage: 'failed', completed: 0, total: null, unit: 'bytes' });
    imports.forget('job1');
    expect(client.last('clear_job_artifacts').args).toEqual(['job1']);
  });

  // The window closed during the import: the next panel says so, with Retry; what ran on goes
  // on; what ended well or was never the panel's says nothing.
  it('says after a restart what the closed window stopped', async () => {
    for (const id of ['job1', 'job2', 'job3']) await running(id);
    const client = new FakeClient();
    const imports = createRoot(() => new ImportController(client, () => {}, null, { later: () => () => {} }));
    const restoring = imports.restore();
    expect(client.last('list_jobs').args).toEqual([{ after: null, limit: 100 }]);
    client.last('list_jobs').resolve({
      items: [
        { job_id: 'job1', kind: 'import', stage: 'cancelled', sequence: 9, completed: 5, total: 10, cancel_requested: false, error: failure('cancelled', 'Операция отменена') },
        { job_id: 'job2', kind: 'import', stage: 'indexing_headwords', sequence: 12, completed: 1, total: 4, cancel_requested: false },
      ],
      next_cursor: 'job2',
    });
    await flush();
    client.last('list_jobs').resolve({
      items: [
        { job_id: 'job3', kind: 'import', stage: 'ready', sequence: 20, completed: 4, total: 4 },
        { job_id: 'other', kind: 'import', stage: 'interrupted', sequence: 2, completed: 0 },
      ],
      next_cursor: null,
    });
    await restoring;
    expect(client.last('list_jobs').args).toEqual([{ after: 'job2', limit: 100 }]);
    expect(imports.jobs().map((j) => [j.jobId, j.stage, j.finished, j.label])).toEqual([
      ['job1', 'cancelled', true, '/home/u/words.dsl'],
      ['job2', 'indexing_headwords', false, '/home/u/words.dsl'],
    ]);
    expect(imports.jobs()[0]).toMatchObject({ stoppedByClose: true, problem: { text: 'Импорт остановлен: окно было закрыто во время импорта' } });
    // What ended well, or is gone, leaves the memory: a later start says nothing of it.
    expect(Object.keys(JSON.parse(window.localStorage.getItem(JOBS_KEY) ?? '{}')).sort()).toEqual(['job1', 'job2']);
  });
});
