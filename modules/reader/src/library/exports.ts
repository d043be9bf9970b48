// Exports of library dictionaries from their rows: as DSL always, as MDX/MDD while an exporter
// module is active. The core runs one export at a time into the folder chosen for the panel
// (the user's documents folder until one is chosen) and names the result after the
// dictionary's title; the panel starts it, follows its progress by polling, and shows where the
// result went or what failed.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, type Problem } from '../errors';
import type { DictionaryItem, ExportCapabilities, ExportPhase, ExportSnapshot, ExportTarget, ReaderClient } from '../types';

// Each poll this long after the previous answer.
export const EXPORT_POLL_MS = 150;

const PHASES: readonly string[] = ['preparing', 'exporting', 'ready', 'failed', 'cancelled'];

export interface ExportView {
  id: string;
  dictionaryId: string;
  target: ExportTarget;
  phase: ExportPhase;
  percent: number;
  result: string | null;
  problem: Problem | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Answers come from outside the panel; their shapes are checked before use.
export function readSnapshot(value: unknown): ExportSnapshot | null {
  if (!isObject(value) || typeof value.id !== 'string' || typeof value.phase !== 'string' || !PHASES.includes(value.phase)) return null;
  const error = isObject(value.error) && typeof value.error.code === 'string' ? (value.error as unknown as ExportSnapshot['error']) : null;
  return {
    id: value.id,
    phase: value.phase as ExportPhase,
    file_name: typeof value.file_name === 'string' ? value.file_name : '',
    percent: typeof value.percent === 'number' ? Math.max(0, Math.min(100, value.percent)) : 0,
    result: typeof value.result === 'string' ? value.result : null,
    error,
    can_retry: value.can_retry === true,
  };
}

export function readCapabilities(value: unknown): ExportCapabilities | null {
  if (!isObject(value) || typeof value.folder !== 'string') return null;
  return { mdict: value.mdict === true, folder: value.folder };
}

// A failed file operation comes with the core's general words for it; where its code says
// which, the user reads what went wrong with the export folder instead.
const FOLDER_FAILURES: Record<string, string> = {
  permission_denied: 'Нет прав на запись в папку экспорта',
  disk_full: 'В папке экспорта не хватает места',
  file_not_found: 'Папка экспорта недоступна',
};

export function exportProblem(failure: unknown): Problem {
  const problem = describeFailure(failure, 'Экспорт не удался');
  const specific = problem.code ? FOLDER_FAILURES[problem.code] : undefined;
  return specific ? { ...problem, text: specific } : problem;
}

export const isRunning = (phase: ExportPhase): boolean => phase === 'preparing' || phase === 'exporting';

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

export class ExportController {
  readonly capabilities: Accessor<ExportCapabilities | null>;
  readonly current: Accessor<ExportView | null>;
  readonly problem: Accessor<Problem | null>;
  readonly starting: Accessor<boolean>;

  private readonly setCapabilities: Setter<ExportCapabilities | null>;
  private readonly setCurrent: Setter<ExportView | null>;
  private readonly setProblem: Setter<Problem | null>;
  private readonly setStarting: Setter<boolean>;
  private polling: string | null = null;
  private disposed = false;

  constructor(
    private readonly client: ReaderClient,
    private readonly wait: (ms: number) => Promise<void> = sleep,
  ) {
    [this.capabilities, this.setCapabilities] = createSignal<ExportCapabilities | null>(null);
    [this.current, this.setCurrent] = createSignal<ExportView | null>(null);
    [this.problem, this.setProblem] = createSignal<Problem | null>(null);
    [this.starting, this.setStarting] = createSignal(false);
  }

  // Whether MDX/MDD can be written now and the folder results go to; asked again each time the
  // Dictionaries page is shown, since modules may have been switched meanwhile.
  async load(): Promise<void> {
    try {
      const read = readCapabilities(await this.client.call('export_capabilities'));
      if (!this.disposed && read) this.setCapabilities(read);
    } catch {
      // Without an answer the rows offer DSL only, into the core's default folder.
      if (!this.disposed) this.setCapabilities(null);
    }
  }

  canExport(target: ExportTarget): boolean {
    const running = this.current();
    if (this.starting() || (running && isRunning(running.phase))) return false;
    return target === 'dsl' || this.capabilities()?.mdict === true;
  }

  async chooseFolder(): Promise<void> {
    this.setProblem(null);
    try {
      const chosen = await this.client.call('choose_export_folder');
      if (this.disposed || typeof chosen !== 'string') return;
      const known = this.capabilities();
      this.setCapabilities({ mdict: known?.mdict ?? false, folder: chosen });
    } catch (failure) {
      if (!this.disposed) this.setProblem(describeFailure(failure, 'Не удалось выбрать папку'));
    }
  }

  async start(item: DictionaryItem, target: ExportTarget): Promise<void> {
    if (!this.canExport(target)) return;
    batch(() => {
      this.setStarting(true);
      this.setProblem(null);
    });
    try {
      const snapshot = readSnapshot(
        await this.client.call('start_export', {
          source: 'library',
          dictionary_id: item.dictionary_id,
          dictionary_version: item.dictionary_version,
          target,
        }),
      );
      if (this.disposed) return;
      if (!snapshot) throw { message: '' };
      this.apply(snapshot, item.dictionary_id, target);
      if (isRunning(snapshot.phase)) void this.follow(snapshot.id);
    } catch (failure) {
      if (!this.disposed) {
        this.setCurrent({ id: '', dictionaryId: item.dictionary_id, target, phase: 'failed', percent: 0, result: null, problem: exportProblem(failure) });
      }
    } finally {
      if (!this.disposed) this.setStarting(false);
    }
  }

  async cancel(): Promise<void> {
    const running = this.current();
    if (!running || !isRunning(running.phase)) return;
    try {
      await this.client.call('cancel_export', running.id);
    } catch (failure) {
      if (!this.disposed) this.setProblem(describeFailure(failure, 'Не удалось отменить экспорт'));
    }
  }

  dismiss(): void {
    const shown = this.current();
    if (shown && !isRunning(shown.phase)) this.setCurrent(null);
  }

  dispose(): void {
    this.disposed = true;
    this.polling = null;
  }

  private apply(snapshot: ExportSnapshot, dictionaryId: string, target: ExportTarget): void {
    let problem: Problem | null = null;
    if (snapshot.error) problem = exportProblem(snapshot.error);
    else if (snapshot.phase === 'failed') problem = { text: 'Экспорт не удался', code: null };
    this.setCurrent({ id: snapshot.id, dictionaryId, target, phase: snapshot.phase, percent: snapshot.percent, result: snapshot.result, problem });
  }

  // One poll in flight, the next after the previous answer, until the export has ended.
  private async follow(id: string): Promise<void> {
    if (this.polling === id) return;
    this.polling = id;
    while (this.polling === id && !this.disposed) {
      await this.wait(EXPORT_POLL_MS);
      if (this.polling !== id || this.disposed) return;
      const shown = this.current();
      if (!shown || shown.id !== id) break;
      try {
        const snapshot = readSnapshot(await this.client.call('export_status'));
        if (this.polling !== id || this.disposed) return;
        if (!snapshot || snapshot.id !== id) break;
        this.apply(snapshot, shown.dictionaryId, shown.target);
        if (!isRunning(snapshot.phase)) break;
      } catch (failure) {
        if (!this.disposed) this.setProblem(describeFailure(failure, 'Не удалось узнать состояние экспорта'));
        break;
      }
    }
    if (this.polling === id) this.polling = null;
  }
}
