// What the Converter does, apart from how it looks: find the source the user picked, dropped or
// copied (answering the core's questions about archives on the way), and convert it into the
// export folder while following the export's progress. Every step is a module API call; the
// state is one store that the view only reads.
import { createStore, produce, type SetStoreFunction } from 'solid-js/store';
import { describeFailure, type Problem } from './problems';
import {
  isRunning,
  readCapabilities,
  readClipboardCandidate,
  readDownload,
  readSnapshot,
  readSourceAnswer,
  targetOf,
  type ArchiveListing,
  type ClipboardCandidate,
  type ConverterClient,
  type DownloadProgress,
  type EncodingChoice,
  type ExportCapabilities,
  type ExportSnapshot,
  type PasswordPrompt,
  type PreparedSelection,
  type SourceInput,
} from './records';
import type { Translate } from './texts';

// The export is followed by polling, each poll this long after the previous answer; a download
// of a copied link likewise.
export const EXPORT_POLL_MS = 100;
export const DOWNLOAD_POLL_MS = 250;

export type SourceStep = 'idle' | 'choosing' | 'preparing';

export interface ConverterState {
  capabilities: ExportCapabilities | null;
  capabilityProblem: Problem | null;
  step: SourceStep;
  download: DownloadProgress | null;
  prompt: PasswordPrompt | ArchiveListing | null;
  selection: PreparedSelection | null;
  sourceProblem: Problem | null;
  clipboard: ClipboardCandidate | null;
  folder: string | null;
  folderProblem: Problem | null;
  name: string;
  starting: boolean;
  job: ExportSnapshot | null;
  jobProblem: Problem | null;
  dragging: boolean;
}

export interface ConverterOptions {
  client: ConverterClient;
  t: Translate;
  // The page's import settings, read when a step needs them.
  encoding: () => EncodingChoice;
  includeResourceFolder: () => boolean;
  wait?: (ms: number) => Promise<void>;
}

const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

// The page's setting as the core takes it: "auto", or the chosen label.
export function encodingChoice(stored: string | null): EncodingChoice {
  return stored === null || stored === '' || stored === 'auto' ? 'auto' : { manual: stored };
}

export class Converter {
  readonly state: ConverterState;
  private readonly set: SetStoreFunction<ConverterState>;
  private readonly client: ConverterClient;
  private readonly t: Translate;
  private readonly wait: (ms: number) => Promise<void>;
  private disposed = false;
  private polling: string | null = null;

  constructor(private readonly options: ConverterOptions) {
    this.client = options.client;
    this.t = options.t;
    this.wait = options.wait ?? sleep;
    const [state, set] = createStore<ConverterState>({
      capabilities: null,
      capabilityProblem: null,
      step: 'idle',
      download: null,
      prompt: null,
      selection: null,
      sourceProblem: null,
      clipboard: null,
      folder: null,
      folderProblem: null,
      name: '',
      starting: false,
      job: null,
      jobProblem: null,
      dragging: false,
    });
    this.state = state;
    this.set = set;
  }

  // What the core can convert to and where the result goes; also picks up an export that is
  // still running (the panel may have been re-created while it ran).
  async load(): Promise<void> {
    try {
      const capabilities = readCapabilities(await this.client.call('export_capabilities'));
      if (this.disposed) return;
      if (!capabilities) throw { message: '' };
      this.set({ capabilities, capabilityProblem: null, folder: capabilities.folder });
    } catch (failure) {
      if (!this.disposed) {
        this.set('capabilityProblem', describeFailure(failure, this.t('Не удалось загрузить возможности конвертера')));
      }
    }
    if (this.state.job !== null || this.disposed) return;
    try {
      const job = readSnapshot(await this.client.call('export_status'));
      if (!this.disposed && job && isRunning(job) && this.state.job === null) {
        this.set('job', job);
        void this.follow(job.id);
      }
    } catch {
      // Nothing running that the panel could show.
    }
  }

  // The format the chosen source becomes, or null when the core cannot write it.
  target(): 'dsl' | 'mdx' | null {
    const format = this.state.selection?.format;
    if (!format) return null;
    const target = targetOf(format);
    if (target === 'mdx' && !this.state.capabilities?.mdict) return null;
    if (target === 'dsl' && this.state.capabilities?.dsl_output === false) return null;
    return target;
  }

  canConvert(): boolean {
    return this.state.selection !== null && this.target() !== null && !this.state.starting && !isRunning(this.state.job);
  }

  // The native file dialog; a cancelled dialog changes nothing.
  choose(): Promise<void> {
    return this.sourceStep('choosing', () =>
      this.client.chooseSource(this.options.includeResourceFolder(), null, this.options.encoding()),
    );
  }

  drop(paths: string[]): Promise<void> {
    if (paths.length === 0) return Promise.resolve();
    return this.prepare({ kind: 'dropped', paths: [...paths] });
  }

  answerPassword(password: string): Promise<void> {
    return this.prepare({ kind: 'password', password });
  }

  chooseFromArchive(id: number): Promise<void> {
    return this.prepare({ kind: 'archive_choice', id });
  }

  // The core's question is dropped with the source that waits for its answer.
  async cancelPrompt(): Promise<void> {
    if (this.state.prompt === null || this.state.step !== 'idle') return;
    this.set({ prompt: null, sourceProblem: null });
    try {
      await this.client.discardSource(null);
    } catch {
      // The core drops it with the next source anyway.
    }
  }

  // The window gained focus or the panel was shown: offer what the clipboard holds.
  async checkClipboard(): Promise<void> {
    if (this.state.step !== 'idle' || this.disposed) return;
    try {
      const candidate = readClipboardCandidate(await this.client.clipboardImportCandidate());
      if (!this.disposed) this.set('clipboard', candidate);
    } catch {
      // A clipboard that cannot be read offers nothing.
      if (!this.disposed) this.set('clipboard', null);
    }
  }

  takeClipboard(): Promise<void> {
    const candidate = this.state.clipboard;
    if (!candidate) return Promise.resolve();
    this.set('clipboard', null);
    return this.prepare({ kind: 'clipboard', candidate_id: candidate.id }, true);
  }

  async removeSelection(): Promise<void> {
    const selection = this.state.selection;
    if (!selection || this.state.starting) return;
    this.set('selection', null);
    await this.discard(selection.selection_id);
  }

  setName(name: string): void {
    this.set('name', name);
  }

  setDragging(dragging: boolean): void {
    if (this.state.dragging !== dragging) this.set('dragging', dragging);
  }

  async chooseFolder(): Promise<void> {
    this.set('folderProblem', null);
    try {
      const chosen = await this.client.call('choose_export_folder');
      if (this.disposed) return;
      if (typeof chosen === 'string') this.set('folder', chosen);
    } catch (failure) {
      if (!this.disposed) this.set('folderProblem', describeFailure(failure, this.t('Не удалось выбрать папку')));
    }
  }

  // Starts the conversion of the chosen source; the core claims the selection, so the panel
  // forgets it once the export has started.
  async convert(): Promise<void> {
    const selection = this.state.selection;
    if (!selection || !selection.format || !this.canConvert()) return;
    const request: Record<string, unknown> = {
      source: selection.format,
      selection_id: selection.selection_id,
      encoding: this.options.encoding(),
    };
    const name = this.state.name.trim();
    if (name !== '') request.name = name;
    await this.startExport(() => this.client.call('start_export', request), true);
  }

  async retry(): Promise<void> {
    const job = this.state.job;
    if (!job || !job.can_retry || isRunning(job)) return;
    const name = this.state.name.trim();
    await this.startExport(() => this.client.call('retry_export', name === '' ? null : name), false);
  }

  async cancel(): Promise<void> {
    const job = this.state.job;
    if (!job || !isRunning(job)) return;
    try {
      await this.client.call('cancel_export', job.id);
    } catch (failure) {
      if (!this.disposed) this.set('jobProblem', describeFailure(failure, this.t('Не удалось узнать состояние конвертации')));
    }
  }

  // The panel is going away: no more polls, late answers change nothing. What the session
  // holds in the core is released when the session closes.
  dispose(): void {
    this.disposed = true;
    this.polling = null;
  }

  private prepare(input: SourceInput, downloads = false): Promise<void> {
    return this.sourceStep('preparing', () => this.client.prepareSource(input, this.options.encoding()), downloads);
  }

  // One source step at a time, as the core allows; its answer replaces the question asked
  // before, and a new prepared source replaces the previous one.
  private async sourceStep(step: SourceStep, run: () => Promise<unknown>, downloads = false): Promise<void> {
    if (this.state.step !== 'idle' || this.disposed) return;
    this.set({ step, sourceProblem: null, download: null });
    let finished = false;
    if (downloads) void this.followDownload(() => finished);
    try {
      const answer = await run();
      if (this.disposed) return;
      if (answer === null) return;
      const read = readSourceAnswer(answer);
      if (!read) throw { message: '' };
      if ('status' in read) {
        this.set('prompt', read);
        return;
      }
      if (read.format === null) {
        this.set('prompt', null);
        await this.discard(read.selection_id);
        this.set('sourceProblem', { text: this.t('Это не словарь DSL или MDX'), code: null });
        return;
      }
      const previous = this.state.selection;
      this.set({ prompt: null, selection: read });
      if (previous && previous.selection_id !== read.selection_id) await this.discard(previous.selection_id);
    } catch (failure) {
      if (!this.disposed) this.set('sourceProblem', describeFailure(failure, this.t('Не удалось подготовить источник')));
    } finally {
      finished = true;
      if (!this.disposed) this.set({ step: 'idle', download: null });
    }
  }

  private async followDownload(finished: () => boolean): Promise<void> {
    while (!finished() && !this.disposed) {
      await this.wait(DOWNLOAD_POLL_MS);
      if (finished() || this.disposed) return;
      try {
        const progress = readDownload(await this.client.sourceDownload());
        if (!finished() && !this.disposed) this.set('download', progress);
      } catch {
        return;
      }
    }
  }

  private async discard(selectionId: string): Promise<void> {
    try {
      await this.client.discardSource(selectionId);
    } catch {
      // Released with the session at the latest.
    }
  }

  private async startExport(run: () => Promise<unknown>, claimsSelection: boolean): Promise<void> {
    this.set({ starting: true, jobProblem: null });
    try {
      const job = readSnapshot(await run());
      if (this.disposed) return;
      if (!job) throw { message: '' };
      this.set(
        produce((s) => {
          s.job = job;
          if (claimsSelection) s.selection = null;
        }),
      );
      if (isRunning(job)) void this.follow(job.id);
    } catch (failure) {
      if (!this.disposed) this.set('jobProblem', describeFailure(failure, this.t('Не удалось запустить конвертацию')));
    } finally {
      if (!this.disposed) this.set('starting', false);
    }
  }

  // One poll in flight, the next after the previous answer, until the export has ended.
  private async follow(id: string): Promise<void> {
    if (this.polling === id) return;
    this.polling = id;
    while (this.polling === id && !this.disposed) {
      await this.wait(EXPORT_POLL_MS);
      if (this.polling !== id || this.disposed) return;
      try {
        const job = readSnapshot(await this.client.call('export_status'));
        if (this.polling !== id || this.disposed) return;
        if (!job || job.id !== id) break;
        this.set('job', job);
        if (!isRunning(job)) break;
      } catch (failure) {
        if (!this.disposed) {
          this.set('jobProblem', describeFailure(failure, this.t('Не удалось узнать состояние конвертации')));
        }
        break;
      }
    }
    if (this.polling === id) this.polling = null;
  }
}
