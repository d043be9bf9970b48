// Imports started from the panel: a file dialog, files dropped on the window, or files or a link
// found on the clipboard. The core stages the sources and may ask back (an archive's password,
// which dictionary of an archive); the prepared selection then starts an import job, whose
// progress and outcome arrive as job events. A source imported before into a library dictionary
// asks first whether to update that dictionary (a new version of it) or to add a copy; a new
// dictionary that turns out to bear the name of another one of its format asks whether it is
// that one's new edition; a row's "update from a file" imports straight into its dictionary.
// Neither question takes the step that replaces a dictionary's content unless the user picks it.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, type Problem } from '../errors';
import type { ClipboardCandidate, DictionaryItem, EncodingChoice, JobEvent, ReaderClient, SourceAnswer, SourceInput } from '../types';
import { jobShare } from './progress';
import { sourceFormat, type SourceMemory } from './sources';

export const ENCODING_KEY = 'wordmere.import-encoding';
export const RESOURCE_FOLDER_KEY = 'wordmere.import-resource-folder';
// Finished jobs stay listed with their outcome; the oldest go beyond this many.
export const JOBS_KEPT = 20;
// A line of an import that went well leaves by itself this long after it finished; a failed one
// stays until the user closes it.
export const DONE_LINGER_MS = 8_000;

const SEEN_KEPT = 64;
const FINISHED = new Set(['ready', 'cancelled', 'failed', 'interrupted']);
// Finished lines that leave by themselves.
const WENT_WELL = new Set(['ready', 'cancelled']);

export type Prompt =
  // `wrong`: the password given last did not open the archive.
  | { kind: 'password'; fileName: string; attemptsLeft: number; wrong: boolean }
  | { kind: 'archive'; items: { id: number; name: string }[] }
  | { kind: 'duplicate'; dictionary: { id: string; title: string }; label: string };

type Selection = Extract<SourceAnswer, { selection_id: string }>;

export interface ImportJob {
  jobId: string;
  label: string;
  stage: string;
  completed: number;
  total: number | null;
  // How much of the whole job is done, 0 to 1; it never goes down.
  share: number;
  sequence: number;
  problem: Problem | null;
  finished: boolean;
  // The dictionary the job builds, once known, and the format of its source.
  dictionaryId: string | null;
  format: string;
  // The dictionary the job updates; null for a new one.
  target: string | null;
  // The user asked for a copy of this dictionary: neither linked to the source nor asked about.
  copyOf: string | null;
  // A new dictionary named as this one: is it its new edition? Asked on the job's line.
  edition: { id: string; title: string } | null;
  // How many pictures and sounds the articles name that the imported version does not hold.
  missingResources: number;
}

// The diagnostic a DSL import records once for the media references that found no resource;
// the count is the last word of its message.
export const MISSING_RESOURCES_CODE = 'dsl_resources_missing';

interface Diagnostic {
  code?: unknown;
  message?: unknown;
}

function missingCount(list: unknown): number | null {
  if (!Array.isArray(list)) return null;
  for (const d of list as Diagnostic[]) {
    if (!d || d.code !== MISSING_RESOURCES_CODE || typeof d.message !== 'string') continue;
    const count = Number(/(\d+)\s*$/.exec(d.message)?.[1] ?? NaN);
    if (Number.isSafeInteger(count) && count > 0) return count;
  }
  return null;
}

export interface ImportOptions {
  // The old dictionary leaves the library for its new edition (groups, favourite, title).
  replaceDictionary?: (replaced: DictionaryItem, by: string) => Promise<void>;
  // How a finished line waits before it leaves (a timer; tests give their own).
  later?: (run: () => void, ms: number) => () => void;
}

const timer = (run: () => void, ms: number) => {
  const id = setTimeout(run, ms);
  return () => clearTimeout(id);
};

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
  // The timers of finished lines that will leave.
  private readonly leaving = new Map<string, () => void>();
  // Jobs whose new dictionary has been looked at for a namesake.
  private readonly learned = new Set<string>();
  private disposed = false;

  constructor(
    private readonly client: ReaderClient,
    // Called when a job has made a dictionary ready (the lists and results change); the
    // lists are read again when what it yields has settled.
    private readonly onReady: () => unknown,
    private readonly sources: SourceMemory | null = null,
    private readonly options: ImportOptions = {},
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
    const asked = this.prompt();
    const file = asked?.kind === 'password' ? asked.fileName : null;
    return this.prepare(() => this.client.prepareSource({ kind: 'password', password }, importEncoding()), file);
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
      await this.start(pending.selection, update ? pending.dictionaryId : null, update ? null : pending.dictionaryId);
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
    const early = this.seen.get(event.job_id);
    // Events may arrive twice (the job's early events are replayed once its id is known) or out
    // of order; only a newer one changes the line.
    if (early && typeof early.sequence === 'number' && typeof event.sequence === 'number' && event.sequence < early.sequence) return;
    const jobs = this.jobs();
    const at = jobs.findIndex((j) => j.jobId === event.job_id);
    const job = at < 0 ? null : jobs[at];
    if (job && typeof event.sequence === 'number' && event.sequence <= job.sequence) return;
    const finished = FINISHED.has(event.stage);
    this.seen.delete(event.job_id);
    this.seen.set(event.job_id, event);
    if (this.seen.size > SEEN_KEPT) this.seen.delete(this.seen.keys().next().value as string);
    const made = event.stage === 'ready' || event.stage === 'active_fts_pending';
    if (!job) {
      if (made) void this.onReady();
      return;
    }
    const next: ImportJob = {
      ...job,
      stage: event.stage,
      completed: event.completed,
      total: event.total ?? null,
      sequence: typeof event.sequence === 'number' ? event.sequence : job.sequence,
      share: jobShare(job.share, event.stage, event.completed, event.total),
      finished,
      dictionaryId: job.dictionaryId ?? (typeof event.dictionary_id === 'string' && event.dictionary_id !== '' ? event.dictionary_id : null),
      problem: event.error ? describeFailure(event.error, 'Импорт не удался') : event.stage === 'failed' ? { text: 'Импорт не удался', code: null } : job.problem,
    };
    this.replaceJob(next);
    if (made) void this.made(next);
    else if (finished) this.settle(next.jobId);
  }

  forget(jobId: string): void {
    this.leaving.get(jobId)?.();
    this.leaving.delete(jobId);
    this.setJobs(this.jobs().filter((j) => j.jobId !== jobId));
  }

  // The answer to "is this the new edition of …": keep both, or the older one leaves the
  // library for the new one.
  async answerEdition(jobId: string, replace: boolean): Promise<void> {
    const job = this.jobs().find((j) => j.jobId === jobId);
    if (!job || !job.edition || job.dictionaryId === null) return;
    const older = job.edition;
    this.replaceJob({ ...job, edition: null });
    if (replace && this.options.replaceDictionary) {
      try {
        const item = this.sources?.installed().find((d) => d.dictionary_id === older.id) ?? null;
        if (item) {
          await this.options.replaceDictionary(item, job.dictionaryId);
          this.sources?.replace(older.id, job.dictionaryId);
        }
      } catch (failure) {
        const current = this.jobs().find((j) => j.jobId === jobId);
        if (current) this.replaceJob({ ...current, problem: describeFailure(failure, 'Не удалось заменить словарь') });
        return;
      }
    }
    this.settle(jobId);
  }

  dispose(): void {
    this.disposed = true;
    for (const cancel of this.leaving.values()) cancel();
    this.leaving.clear();
  }

  private replaceJob(next: ImportJob): void {
    this.setJobs(this.jobs().map((j) => (j.jobId === next.jobId ? next : j)));
  }

  // A finished line that went well and asks nothing leaves after a while.
  private settle(jobId: string): void {
    const job = this.jobs().find((j) => j.jobId === jobId);
    if (!job || !job.finished || !WENT_WELL.has(job.stage) || job.edition || job.problem || job.missingResources > 0 || this.leaving.has(jobId) || this.disposed) return;
    const later = this.options.later ?? timer;
    this.leaving.set(
      jobId,
      later(() => {
        this.leaving.delete(jobId);
        this.setJobs(this.jobs().filter((j) => j.jobId !== jobId));
      }, DONE_LINGER_MS),
    );
  }

  // The job's dictionary is in the library: the lists are read again, and a new dictionary is
  // looked at under the name its importer read.
  private async made(job: ImportJob): Promise<void> {
    await this.onReady();
    if (this.disposed) return;
    const current = this.jobs().find((j) => j.jobId === job.jobId);
    if (current && job.target === null && this.sources && !this.learned.has(job.jobId)) {
      const id = current.dictionaryId ?? (await this.jobDictionary(job.jobId));
      if (id !== null && !this.learned.has(job.jobId) && this.sources.installed().some((d) => d.dictionary_id === id)) {
        this.learned.add(job.jobId);
        const learned = this.sources.learn(id, current.format);
        const namesake = current.copyOf === null ? learned : null;
        const now = this.jobs().find((j) => j.jobId === job.jobId);
        if (now && namesake) this.replaceJob({ ...now, dictionaryId: id, edition: { id: namesake.dictionary_id, title: namesake.title } });
        else if (now) this.replaceJob({ ...now, dictionaryId: id });
      }
    }
    const latest = this.jobs().find((j) => j.jobId === job.jobId);
    if (latest?.stage === 'ready' && latest.format === 'dsl') await this.countMissing(latest.jobId);
    const settled = this.jobs().find((j) => j.jobId === job.jobId);
    if (settled?.finished) this.settle(settled.jobId);
  }

  // A DSL import whose articles name pictures and sounds it was not given says how many, on
  // its line: the user may pick the resource archive too. The count is among the job's first
  // diagnostics or, after many others, its last one.
  private async countMissing(jobId: string): Promise<void> {
    let count: number | null = null;
    try {
      const record = (await this.client.call('get_job', jobId)) as { diagnostics?: unknown; diagnostic_count?: unknown } | null;
      count = missingCount(record?.diagnostics);
      const total = typeof record?.diagnostic_count === 'number' ? record.diagnostic_count : 0;
      const shown = Array.isArray(record?.diagnostics) ? record.diagnostics.length : 0;
      if (count === null && total > shown) {
        const page = (await this.client.call('job_diagnostics', { id: jobId, offset: total - 1 })) as { items?: unknown } | null;
        count = missingCount(page?.items);
      }
    } catch {
      return;
    }
    const line = this.jobs().find((j) => j.jobId === jobId);
    if (line && count !== null) this.replaceJob({ ...line, missingResources: count });
  }

  private async jobDictionary(jobId: string): Promise<string | null> {
    try {
      const record = (await this.client.call('get_job', jobId)) as { dictionary_id?: unknown } | null;
      return record && typeof record.dictionary_id === 'string' && record.dictionary_id !== '' ? record.dictionary_id : null;
    } catch {
      return null;
    }
  }

  private chooseFor(target: string | null): Promise<void> {
    if (this.busy()) return Promise.resolve();
    this.updating = target;
    return this.prepare(() => this.client.chooseSource(includeResourceFolder(), null, importEncoding()));
  }

  private input(input: SourceInput): Promise<void> {
    return this.prepare(() => this.client.prepareSource(input, importEncoding()));
  }

  // `triedPasswordOf`: the archive whose password this step gives; asked again for it, the
  // password was wrong.
  private async prepare(step: () => Promise<unknown>, triedPasswordOf: string | null = null): Promise<void> {
    if (this.busy()) return;
    batch(() => {
      this.setBusy(true);
      this.setProblem(null);
      this.setPrompt(null);
    });
    try {
      const answer = (await step()) as SourceAnswer;
      await this.handleAnswer(answer, triedPasswordOf);
    } catch (failure) {
      this.updating = null;
      this.setProblem(describeFailure(failure, 'Не удалось подготовить импорт'));
    } finally {
      this.setBusy(false);
    }
  }

  private async handleAnswer(answer: SourceAnswer, triedPasswordOf: string | null): Promise<void> {
    if (answer === null || typeof answer !== 'object') {
      this.updating = null;
      return;
    }
    if ('status' in answer) {
      if (answer.status === 'password') {
        const wrong = triedPasswordOf !== null && triedPasswordOf === answer.file_name;
        this.setPrompt({ kind: 'password', fileName: answer.file_name, attemptsLeft: answer.attempts_left, wrong });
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

  private async start(answer: Selection, target: string | null, copyOf: string | null = null): Promise<void> {
    const jobId = (await this.client.import(answer.selection_id, target, importEncoding())) as string;
    // A copy leaves the source named as the dictionary it copies.
    if (copyOf === null) void this.link(answer, jobId, target);
    const job: ImportJob = {
      jobId,
      label: sourceLabel(answer),
      stage: 'queued',
      completed: 0,
      total: null,
      share: 0,
      sequence: 0,
      problem: null,
      finished: false,
      dictionaryId: target,
      format: sourceFormat(answer),
      target,
      copyOf,
      edition: null,
      missingResources: 0,
    };
    const jobs = [job, ...this.jobs().filter((j) => j.jobId !== jobId)];
    for (const gone of jobs.slice(JOBS_KEPT)) this.forget(gone.jobId);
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
      if (job && typeof job.dictionary_id === 'string' && job.dictionary_id !== '') {
        const id = job.dictionary_id;
        this.sources.remember(answer, id);
        const line = this.jobs().find((j) => j.jobId === jobId);
        if (line && line.dictionaryId === null) this.replaceJob({ ...line, dictionaryId: id });
      }
    } catch {
      // Unlinked: imported again, it makes a new dictionary, looked at by its name.
    }
  }
}

function sourceLabel(answer: Selection): string {
  return answer.display_path || answer.file_names.join(', ');
}
