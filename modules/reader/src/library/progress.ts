// One bar for a whole import job. The core counts each stage on its own (bytes read while the
// package is built, then entries while each index is written, each from 0), so the stages'
// figures cannot be shown as they come: the bar would run back at every new stage. Each stage
// owns a fixed stretch of the bar instead, its figures fill that stretch, and the bar never moves
// back within one job (an unknown figure or a late event keeps it where it stood).

// Where each stage's stretch begins and ends, as shares of the whole bar. Building the package
// is most of the work; the two indexes follow it.
export const STAGE_SPAN: Readonly<Record<string, readonly [number, number]>> = {
  queued: [0, 0],
  preparing: [0, 0.05],
  building_package: [0.05, 0.55],
  package_verified: [0.55, 0.56],
  package_published: [0.56, 0.57],
  indexing_headwords: [0.57, 0.75],
  headwords_verified: [0.75, 0.76],
  activating: [0.76, 0.78],
  active_fts_pending: [0.78, 0.78],
  indexing_fts: [0.78, 1],
  ready: [1, 1],
};

// The share of the bar a job has reached with this event, never less than `before`. A stage
// without a stretch (a job that ended other than ready) keeps the bar where it was.
export function jobShare(before: number, stage: string, completed: number, total: number | null | undefined): number {
  const span = STAGE_SPAN[stage];
  if (!span) return before;
  const [start, end] = span;
  let within = 0;
  if (typeof total === 'number' && total > 0 && Number.isFinite(completed)) within = Math.min(1, Math.max(0, completed / total));
  return Math.max(before, start + (end - start) * within);
}
