// Imports started from the panel: a file dialog, files dropped on the window, or files or a link
// found on the clipboard. The core stages the sources and may ask back (an archive's password,
// which dictionary of an archive); the prepared selection then starts an import job, whose
// progress and outcome arrive as job events. A source that already is a library dictionary asks
// first whether to update that dictionary (a new version of it) or to add a copy; a row's
// "update from a file" imports straight into its dictionary.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, type Problem } from '../errors';
import type { ClipboardCandidate, DictionaryItem, EncodingChoice, JobEvent, ReaderClient, SourceAnswer, SourceInput } from '../types';
import type { SourceMemory } from './sources';

export const ENCODING_KEY = 'wordmere.import-encoding';
export const RESOURCE_FOLDER_KEY = 'wordmere.import-resource-folder';
// Finished jobs stay listed with their outcome; the oldest go beyond this many.
export const JOBS_KEPT = 20;

const SEEN_KEPT = 64;
const FINISHED = new Set(['ready', 'cancelled', 'failed', 'interrupted']);

export type Prompt =
  | { kind: 'password'; fileName: string; attemptsLeft: number }
  | { kind: 'archive'; items: { id: number; name: string }[] }
  | { kind: 'duplicate'; dictionary: { id: string; title: string }; label: string };

type Selection = Extract<SourceAnswer, { selection_id: string }>;

export interface ImportJob {
  jobId: string;
  label: string;
  stage: string;
  completed: number;
  total: number | null;
  problem: Problem | null;
  finished: boolean;
}

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

// The page's import settings, which the panel reads and never writes.
export function importEncoding(): EncodingChoice {
  const value = stored(ENCODING_KEY);
  return value === null || value === '' || value === 'auto' ? 'auto' : { manual: value };
}

export function includeResourceFolder(): boolean {
  return stored(RESOURCE_FOLDER_KEY) === 'true';
}

export class ImportController {
  readonly jobs: Accessor<ImportJob[]>;
  readonly prompt: Accessor<Prompt | null>;
  readonly busy: Accessor<boolean>;
  readonly problem: Accessor<Problem | null>;
  readonly offer: Accessor<ClipboardCandidate | null>;

  private readonly setJobs: Setter<ImportJob[]>;
  private readonly setPrompt: Setter<Prompt | null>;
  private readonly setBusy: Setter<boolean>;
  private readonly setProblem: Setter<Problem | null>;
  private readonly setOffer: Setter<ClipboardCandidate | null>;
  private readonly dismissed = new Set<string>();
  // The newest event of recent jobs: a job's first events may come before its id does.
  private readonly seen = new Map<string, JobEvent>();
  private checking = false;
  // The dictionary the source being prepared becomes a new version of, chosen on its row.
  private updating: string | null = null;
  // A selection waiting for the user to choose between an update and a copy.
  private pending: { selection: Selection; dictionaryId: string } | null = null;

  constructor(
    private readonly client: ReaderClient,
    // Called when a job has made a dictionary ready (the lists and results change).
    private readonly onReady: () => void,
    private readonly sources: SourceMemory | null = null,
  ) {
    [this.jobs, this.setJobs] = createSignal<ImportJob[]>([]);
    [this.prompt, this.setPrompt] = createSignal<Prompt | null>(null);
    [this.busy, this.setBusy] = createSignal(false);
    [this.problem, this.setProblem] = createSignal<Problem | null>(null);
    [this.offer, this.setOffer] = createSignal<ClipboardCandidate | null>(null);
  }

  choose(): Promise<void> {
    return this.chooseFor(null);
  }

  // "Update from a file" on a dictionary's row: the chosen file becomes its new version.
  updateFrom(item: DictionaryItem): Promise<void> {
    return this.chooseFor(item.dictionary_id);
  }

  drop(paths: string[]): Promise<void> {
    const list = paths.filter((p) => typeof p === 'string' && p !== '');
    if (list.length === 0 || this.busy()) return Promise.resolve();
    this.updating = null;
    return this.prepare(() => this.client.prepareSource({ kind: 'dropped', paths: list }, importEncoding()));
  }

  importOffer(): Promise<void> {
    const offer = this.offer();
    if (!offer) return Promise.resolve();
    this.setOffer(null);
    this.dismissed.add(offer.id);
    return this.input({ kind: 'clipboard', candidate_id: offer.id });
  }

  dismissOffer(): void {
    const offer = this.offer();
    if (offer) this.dismissed.add(offer.id);
    this.setOffer(null);
  }

  answerPassword(password: string): Promise<void> {
    return this.input({ kind: 'password', password });
  }

  chooseArchiveItem(id: number): Promise<void> {
    return this.input({ kind: 'archive_choice', id });
  }

  // The answer to "already in the library": a new version of that dictionary, or a copy.
  async answerDuplicate(update: boolean): Promise<void> {
    const pending = this.pending;
    if (!pending || this.busy()) return;
    this.pending = null;
    batch(() => {
      this.setBusy(true);
      this.setProblem(null);
      this.setPrompt(null);
    });
    try {
      await this.start(pending.selection, update ? pending.dictionaryId : null);
    } catch (failure) {
      this.setProblem(describeFailure(failure, 'Не удалось начать импорт'));
    } finally {
      this.setBusy(false);
    }
  }

  cancelPrompt(): void {
    const pending = this.pending;
    this.pending = null;
    this.updating = null;
    this.setPrompt(null);
    this.client.discardSource(pending ? pending.selection.selection_id : null).catch(() => {});
  }

  // The window gained focus or the panel was shown: is there something to import on the
  // clipboard? An offer the user dismissed is not made again.
  async checkClipboard(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    try {
      const candidate = (await this.client.clipboardImportCandidate()) as ClipboardCandidate | null;
      this.setOffer(candidate && !this.dismissed.has(candidate.id) ? candidate : null);
    } catch {
      // A clipboard that cannot be read offers nothing.
      this.setOffer(null);
    } finally {
      this.checking = false;
    }
  }

  handleEvent(raw: unknown): void {
    const event = raw as JobEvent;
    if (!event || typeof event.job_id !== 'string') return;
    const jobs = this.jobs();
    const at = jobs.findIndex((j) => j.jobId === event.job_id);
    const finished = FINISHED.has(event.stage);
    if (event.stage === 'ready' || event.stage === 'active_fts_pending') this.onReady();
    this.seen.delete(event.job_id);
    this.seen.set(event.job_id, event);
    if (this.seen.size > SEEN_KEPT) this.seen.delete(this.seen.keys().next().value as string);
    if (at < 0) return;
    const job = jobs[at];
    const next: ImportJob = {
      ...job,
      stage: event.stage,
      completed: event.completed,
      total: event.total ?? null,
      finished,
      problem: event.error ? describeFailure(event.error, 'Импорт не удался') : event.stage === 'failed' ? { text: 'Импорт не удался', code: null } : job.problem,
    };
    const copy = [...jobs];
    copy[at] = next;
    this.setJobs(copy);
  }

  forget(jobId: string): void {
    this.setJobs(this.jobs().filter((j) => j.jobId !== jobId));
  }

  private chooseFor(target: string | null): Promise<void> {
    if (this.busy()) return Promise.resolve();
    this.updating = target;
    return this.prepare(() => this.client.chooseSource(includeResourceFolder(), null, importEncoding()));
  }

  private input(input: SourceInput): Promise<void> {
    return this.prepare(() => this.client.prepareSource(input, importEncoding()));
  }

  private async prepare(step: () => Promise<unknown>): Promise<void> {
    if (this.busy()) return;
    batch(() => {
      this.setBusy(true);
      this.setProblem(null);
      this.setPrompt(null);
    });
    try {
      const answer = (await step()) as SourceAnswer;
      await this.handleAnswer(answer);
    } catch (failure) {
      this.updating = null;
      this.setProblem(describeFailure(failure, 'Не удалось подготовить импорт'));
    } finally {
      this.setBusy(false);
    }
  }

  private async handleAnswer(answer: SourceAnswer): Promise<void> {
    if (answer === null || typeof answer !== 'object') {
      this.updating = null;
      return;
    }
    if ('status' in answer) {
      if (answer.status === 'password') {
        this.setPrompt({ kind: 'password', fileName: answer.file_name, attemptsLeft: answer.attempts_left });
      } else if (answer.status === 'archive_dictionaries') {
        this.setPrompt({ kind: 'archive', items: answer.items });
      }
      return;
    }
    const target = this.updating;
    this.updating = null;
    if (target === null) {
      const known = this.sources?.match(answer) ?? null;
      if (known) {
        this.pending = { selection: answer, dictionaryId: known.dictionary_id };
        this.setPrompt({ kind: 'duplicate', dictionary: { id: known.dictionary_id, title: known.title }, label: sourceLabel(answer) });
        return;
      }
    }
    await this.start(answer, target);
  }

  private async start(answer: Selection, target: string | null): Promise<void> {
    const jobId = (await this.client.import(answer.selection_id, target, importEncoding())) as string;
    void this.link(answer, jobId, target);
    const job: ImportJob = {
      jobId,
      label: sourceLabel(answer),
      stage: 'queued',
      completed: 0,
      total: null,
      problem: null,
      finished: false,
    };
    const jobs = [job, ...this.jobs().filter((j) => j.jobId !== jobId)];
    this.setJobs(jobs.slice(0, JOBS_KEPT));
    const early = this.seen.get(jobId);
    if (early) this.handleEvent(early);
  }

  // The source is remembered as the dictionary its job imports into, which the job's record
  // names from its start.
  private async link(answer: Selection, jobId: string, target: string | null): Promise<void> {
    if (!this.sources) return;
    if (target !== null) {
      this.sources.remember(answer, target);
      return;
    }
    try {
      const job = (await this.client.call('get_job', jobId)) as { dictionary_id?: unknown } | null;
      if (job && typeof job.dictionary_id === 'string') this.sources.remember(answer, job.dictionary_id);
    } catch {
      // Unlinked, the source is still matched by its name.
    }
  }
}

function sourceLabel(answer: Selection): string {
  return answer.display_path || answer.file_names.join(', ');
}
