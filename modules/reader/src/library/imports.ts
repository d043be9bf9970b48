// Imports started from the panel: a file dialog, files dropped on the window, or files or a link
// found on the clipboard. The core stages the sources and may ask back (an archive's password,
// which dictionary of an archive); the prepared selection then starts an import job, whose
// progress and outcome arrive as job events. A source imported before into a library dictionary
// asks first whether to update that dictionary (a new version of it) or to add a copy; a new
// dictionary that turns out to bear the name of another one of its format asks whether it is
// that one's new edition; a row's "update from a file" imports straight into its dictionary.
// Neither question takes the step that replaces a dictionary's content unless the user picks it.
// A running import can be stopped from its line, and one that failed or was stopped can be tried
// again. The panel keeps what its lines show of each job it started, so that after the window
// was closed during an import the next start says what was stopped and offers to go on.
import { batch, createSignal, type Accessor, type Setter } from 'solid-js';
import { describeFailure, failureCode, type Problem } from '../errors';
import type { ClipboardCandidate, DictionaryItem, EncodingChoice, JobEvent, ReaderClient, SourceAnswer, SourceInput } from '../types';
import { jobShare } from './progress';
import { sourceFileName, sourceFormat, type SourceMemory } from './sources';

export const ENCODING_KEY = 'wordmere.import-encoding';
export const RESOURCE_FOLDER_KEY = 'wordmere.import-resource-folder';
// The panel's own record of the jobs it started and still shows (see `JobMemo`).
export const JOBS_KEY = 'wordmere.reader.import-jobs';
// Finished jobs stay listed with their outcome; the oldest go beyond this many.
export const JOBS_KEPT = 20;
// A line of an import that went well leaves by itself this long after it finished; a failed one
// stays until the user closes it.
export const DONE_LINGER_MS = 8_000;

const SEEN_KEPT = 64;
const FINISHED = new Set(['ready', 'cancelled', 'failed', 'interrupted']);
// Finished lines that leave by themselves; the others wait with their Retry.
const WENT_WELL = new Set(['ready']);
// The job stages an import can be tried again from.
export const RETRYABLE = new Set(['cancelled', 'failed', 'interrupted']);
// Failures that name the file itself as no dictionary to import: another try reads the same
// file and fails alike, so none is offered.
const REFUSED_FILE = new Set(['invalid_source', 'empty_dictionary', 'importer_selection_required']);

// Whether the line offers Retry.
export function canRetry(job: ImportJob): boolean {
  if (!job.finished || !RETRYABLE.has(job.stage)) return false;
  return !(job.stage === 'failed' && job.problem?.code && REFUSED_FILE.has(job.problem.code));
}
// Pages of the job list read when the panel starts (100 jobs a page).
const JOB_PAGES = 50;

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
  // The name of the dictionary's file, and whether the import took a resource archive or folder.
  fileName: string;
  resourcesTaken: boolean;
  // A stop or a new attempt asked for and not answered yet.
  cancelling: boolean;
  retrying: boolean;
  // The job was stopped because the window closed during it (seen at the next start).
  stoppedByClose: boolean;
}

// What the panel keeps of a job it started while the job's line is shown: what the line says,
// which survives a restart of the window.
interface JobMemo {
  label: string;
  format: string;
  target: string | null;
  copyOf: string | null;
  fileName: string;
  resourcesTaken: boolean;
}

function readMemos(): Record<string, JobMemo> {
  try {
    const parsed = JSON.parse(window.localStorage.getItem(JOBS_KEY) ?? 'null') as unknown;
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
    const out: Record<string, JobMemo> = {};
    for (const [id, raw] of Object.entries(parsed as Record<string, unknown>)) {
      const m = raw as Partial<JobMemo> | null;
      if (!m || typeof m.label !== 'string') continue;
      out[id] = {
        label: m.label,
        format: typeof m.format === 'string' ? m.format : '',
        target: typeof m.target === 'string' ? m.target : null,
        copyOf: typeof m.copyOf === 'string' ? m.copyOf : null,
        fileName: typeof m.fileName === 'string' ? m.fileName : '',
        resourcesTaken: m.resourcesTaken === true,
      };
    }
    return out;
  } catch {
    return {};
  }
}

function writeMemos(memos: Record<string, JobMemo>): void {
  const ids = Object.keys(memos);
  for (const old of ids.slice(0, Math.max(0, ids.length - JOBS_KEPT))) delete memos[old];
  try {
    window.localStorage.setItem(JOBS_KEY, JSON.stringify(memos));
  } catch {
    // Without storage a restart says nothing of the jobs it stopped.
  }
}

function memoOf(job: ImportJob): JobMemo {
  return { label: job.label, format: job.format, target: job.target, copyOf: job.copyOf, fileName: job.fileName, resourcesTaken: job.resourcesTaken };
}

interface ListedJob {
  job_id?: unknown;
  kind?: unknown;
  stage?: unknown;
  sequence?: unknown;
  completed?: unknown;
  total?: unknown;
  dictionary_id?: unknown;
  cancel_requested?: unknown;
  error?: unknown;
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
  // The old dictionary leaves the library for its new edition (groups, favourite, title and
  // the description the user wrote).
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
      // A cancelled job says so in its stage: its cancellation is no failure to show.
      problem:
        event.stage === 'cancelled' && (!event.error || failureCode(event.error) === 'cancelled')
          ? job.stoppedByClose
            ? job.problem
            : null
          : event.error
            ? describeFailure(event.error, 'Импорт не удался')
            : event.stage === 'failed'
              ? { text: 'Импорт не удался', code: null }
              : job.problem,
      cancelling: finished ? false : job.cancelling,
      stoppedByClose: finished ? job.stoppedByClose : false,
    };
    this.replaceJob(next);
    if (made) void this.made(next);
    else if (finished) this.settle(next.jobId);
  }

  // The line goes. A job that ended without its dictionary leaves files behind for a new
  // attempt; closing its line gives up that attempt, and the files go with it.
  forget(jobId: string): void {
    const job = this.jobs().find((j) => j.jobId === jobId);
    this.leaving.get(jobId)?.();
    this.leaving.delete(jobId);
    this.setJobs(this.jobs().filter((j) => j.jobId !== jobId));
    this.dropMemo(jobId);
    if (job && job.finished && RETRYABLE.has(job.stage)) this.client.call('clear_job_artifacts', jobId).catch(() => {});
  }

  // «Отмена» on a running line: the core stops the job at its next check, and its line then
  // says it was cancelled.
  async cancel(jobId: string): Promise<void> {
    const job = this.jobs().find((j) => j.jobId === jobId);
    if (!job || job.finished || job.cancelling) return;
    this.replaceJob({ ...job, cancelling: true });
    try {
      await this.client.call('cancel_job', jobId);
    } catch (failure) {
      const now = this.jobs().find((j) => j.jobId === jobId);
      if (now) this.replaceJob({ ...now, cancelling: false, problem: describeFailure(failure, 'Не удалось отменить импорт') });
    }
  }

  // Retry on a line that failed, was cancelled or was interrupted: the same job runs again from
  // its sources, and its line follows it from the start.
  async retry(jobId: string): Promise<void> {
    const job = this.jobs().find((j) => j.jobId === jobId);
    if (!job || !canRetry(job) || job.retrying) return;
    this.leaving.get(jobId)?.();
    this.leaving.delete(jobId);
    this.replaceJob({ ...job, retrying: true });
    try {
      await this.client.call('retry_job', jobId);
    } catch (failure) {
      const now = this.jobs().find((j) => j.jobId === jobId);
      if (now) this.replaceJob({ ...now, retrying: false, problem: describeFailure(failure, 'Не удалось повторить импорт') });
      return;
    }
    const now = this.jobs().find((j) => j.jobId === jobId);
    if (!now) return;
    // Events of the new attempt may have come while the answer was on its way.
    const started = now.finished ? { stage: 'queued', finished: false } : {};
    this.replaceJob({ ...now, ...started, share: 0, problem: null, missingResources: 0, retrying: false, cancelling: false, stoppedByClose: false });
  }

  // The panel starts: the jobs it started before the window was last closed are shown again, a
  // running one with its progress, one that was stopped with what stopped it and a Retry.
  async restore(): Promise<void> {
    const memos = readMemos();
    if (Object.keys(memos).length === 0) return;
    const listed = new Map<string, ListedJob>();
    try {
      let after: string | null = null;
      for (let page = 0; page < JOB_PAGES; page++) {
        const answer = (await this.client.call('list_jobs', { after, limit: 100 })) as { items?: unknown; next_cursor?: unknown } | null;
        const items = Array.isArray(answer?.items) ? (answer!.items as ListedJob[]) : [];
        for (const item of items) if (item && typeof item.job_id === 'string') listed.set(item.job_id, item);
        after = typeof answer?.next_cursor === 'string' ? answer.next_cursor : null;
        if (after === null) break;
      }
    } catch {
      return;
    }
    if (this.disposed) return;
    const shown: ImportJob[] = [];
    for (const [id, memo] of Object.entries(memos)) {
      const found = listed.get(id);
      if (this.jobs().some((j) => j.jobId === id)) continue;
      const stage = typeof found?.stage === 'string' ? found.stage : '';
      if (!found || found.kind !== 'import' || stage === '' || stage === 'ready') {
        delete memos[id];
        continue;
      }
      const finished = FINISHED.has(stage);
      // The window's closing cancels what runs; only the user's own «Отмена» asks for it.
      const stoppedByClose = stage === 'cancelled' && found.cancel_requested !== true;
      const completed = typeof found.completed === 'number' ? found.completed : 0;
      const total = typeof found.total === 'number' ? found.total : null;
      shown.push({
        jobId: id,
        label: memo.label,
        stage,
        completed,
        total,
        share: jobShare(0, stage, completed, total),
        sequence: typeof found.sequence === 'number' ? found.sequence : 0,
        problem: stoppedByClose
          ? { text: 'Импорт остановлен: окно было закрыто во время импорта', code: 'cancelled' }
          : found.error && failureCode(found.error) !== 'cancelled'
            ? describeFailure(found.error, 'Импорт не удался')
            : null,
        finished,
        dictionaryId: typeof found.dictionary_id === 'string' && found.dictionary_id !== '' ? found.dictionary_id : null,
        format: memo.format,
        target: memo.target,
        copyOf: memo.copyOf,
        edition: null,
        missingResources: 0,
        fileName: memo.fileName,
        resourcesTaken: memo.resourcesTaken,
        cancelling: false,
        retrying: false,
        stoppedByClose,
      });
    }
    writeMemos(memos);
    if (shown.length === 0) return;
    this.setJobs([...this.jobs(), ...shown].slice(0, JOBS_KEPT));
    for (const job of shown) {
      const early = this.seen.get(job.jobId);
      if (early) this.handleEvent(early);
    }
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

  private keepMemo(job: ImportJob): void {
    const memos = readMemos();
    delete memos[job.jobId];
    memos[job.jobId] = memoOf(job);
    writeMemos(memos);
  }

  private dropMemo(jobId: string): void {
    const memos = readMemos();
    if (!(jobId in memos)) return;
    delete memos[jobId];
    writeMemos(memos);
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
        this.dropMemo(jobId);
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
        const learned = this.sources.learn(id, current.format, current.fileName, current.label);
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
        this.setPrompt({ kind: 'duplicate', dictionary: { id: known.dictionary_id, title: this.sources!.titled(known) }, label: sourceLabel(answer) });
        return;
      }
    } else {
      // A dictionary takes a new version only from a file of its own format.
      const wanted = this.sources?.infoOf(target)?.format ?? '';
      const given = sourceFormat(answer);
      if (wanted !== '' && given !== '' && wanted !== given) {
        this.client.discardSource(answer.selection_id).catch(() => {});
        this.setProblem({ text: `Этот словарь обновляется только из файла ${wanted.toUpperCase()}`, code: null });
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
      fileName: sourceFileName(answer),
      // Beside the dictionary: its annotation, and the archives or folders of its resources.
      resourcesTaken: answer.file_names.slice(1).some((name) => !/\.ann$/i.test(name)),
      cancelling: false,
      retrying: false,
      stoppedByClose: false,
    };
    this.keepMemo(job);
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
