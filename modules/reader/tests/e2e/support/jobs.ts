// The Reader's import lines as a journey follows them. A finished line of an import that went
// well leaves the page after a while, so a journey does not read the lines as they stand at one
// moment: a recorder in the panel's document notes every line it sees as it changes (the stages
// it passed, the bar's value at each change, whether it was laid out in view), and the journey
// reads that record.
import { expect } from 'vitest';
import { until, type Window } from './window';

export interface RecordedJob {
  id: string;
  label: string;
  stages: string[];
  // The bar's value (0 to 1) each time it changed.
  shares: number[];
  // The line was laid out inside the viewport at some time.
  shown: boolean;
  // The line is in the document now.
  present: boolean;
}

const FINAL = ['ready', 'cancelled', 'failed', 'interrupted'];

// Installs the recorder once per document (`this`) and yields a copy of what it noted.
export const RECORDED = `function () {
  const view = this.defaultView;
  if (!view.__readerJobs) {
    const jobs = [];
    const byId = new Map();
    const note = () => {
      const present = new Set();
      for (const line of this.querySelectorAll('.reader-job[data-job]')) {
        const id = line.getAttribute('data-job');
        present.add(id);
        let job = byId.get(id);
        if (!job) {
          job = { id, label: '', stages: [], shares: [], shown: false, present: true };
          byId.set(id, job);
          jobs.push(job);
        }
        const label = line.querySelector('.reader-job-label');
        if (label) job.label = label.textContent;
        const stage = line.getAttribute('data-stage');
        if (job.stages[job.stages.length - 1] !== stage) job.stages.push(stage);
        const bar = line.querySelector('progress');
        if (bar && bar.hasAttribute('value')) {
          const share = bar.value / bar.max;
          if (job.shares[job.shares.length - 1] !== share) job.shares.push(share);
        }
        const box = line.getBoundingClientRect();
        if (box.width > 0 && box.height > 0 && box.top >= 0 && box.bottom <= view.innerHeight) job.shown = true;
      }
      for (const job of jobs) job.present = present.has(job.id);
    };
    new view.MutationObserver(note).observe(this, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-stage', 'value'] });
    view.__readerJobs = jobs;
    note();
  }
  return JSON.parse(JSON.stringify(view.__readerJobs));
}`;

export class JobRecord {
  constructor(
    private readonly window: Window,
    private readonly panel: string,
  ) {}

  // Every line noted so far, oldest first; installs the recorder on the first call.
  async all(): Promise<RecordedJob[]> {
    return ((await this.window.inPanel(this.panel, RECORDED)) as RecordedJob[] | null) ?? [];
  }

  async count(): Promise<number> {
    return (await this.all()).length;
  }

  // Waits until `expected` more lines than `before` were noted and each of them has finished;
  // yields them. Every line's bar went only forward, and every line was seen.
  async finished(before: number, expected = 1, limitMs = 120_000): Promise<RecordedJob[]> {
    const done = (jobs: RecordedJob[]) => jobs.length >= before + expected && jobs.slice(before).every((j) => FINAL.includes(j.stages[j.stages.length - 1]));
    const jobs = (await until(() => this.all(), done, limitMs, 200)).slice(before);
    expect(jobs.length, this.window.log.slice(-4000)).toBe(expected);
    for (const job of jobs) {
      expect(job.shown, `${job.label} was seen`).toBe(true);
      for (let i = 1; i < job.shares.length; i++) expect(job.shares[i], `${job.label}: ${job.shares.join(' ')}`).toBeGreaterThanOrEqual(job.shares[i - 1]);
    }
    return jobs;
  }

  // Waits for the newest line whose label holds `label` to end ready.
  async readyLabelled(label: string, limitMs = 120_000): Promise<RecordedJob> {
    const newest = (jobs: RecordedJob[]) => [...jobs].reverse().find((j) => j.label.includes(label));
    const jobs = await until(() => this.all(), (all) => FINAL.includes(newest(all)?.stages.at(-1) ?? ''), limitMs, 200);
    const job = newest(jobs);
    expect(job?.stages.at(-1), `${label}: ${job?.stages.join(' → ')}\n${this.window.log.slice(-4000)}`).toBe('ready');
    const before = jobs.indexOf(job!);
    return (await this.finished(before, 1, limitMs))[0];
  }

  // Waits for the one new line after `before` to end ready.
  async ready(before: number, limitMs = 120_000): Promise<RecordedJob> {
    const [job] = await this.finished(before, 1, limitMs);
    expect(job.stages[job.stages.length - 1], `${job.label}: ${job.stages.join(' → ')}\n${this.window.log.slice(-4000)}`).toBe('ready');
    return job;
  }
}
