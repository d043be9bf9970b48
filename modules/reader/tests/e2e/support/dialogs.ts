// The test build's dialog host as a journey sees it: the window appends every dialog it shows to
// shown.jsonl in a folder named by WORDMERE_TEST_DIALOGS, and takes its answer from answer.json
// there (written whole, through a rename).
import { existsSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { until } from './window';

export interface ShownDialog {
  kind: 'files' | 'file' | 'folder';
  title: string;
  filters: { label: string; extensions: string[] }[];
  start_folder: string | null;
}

// Every dialog the window has shown so far, oldest first.
export function shownDialogs(folder: string): ShownDialog[] {
  const file = join(folder, 'shown.jsonl');
  if (!existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => JSON.parse(l) as ShownDialog);
}

// Waits until the window has shown `count` dialogs (at most 30 s); yields all it has shown.
export const awaitDialogs = (folder: string, count: number) =>
  until(async () => shownDialogs(folder), (d) => d.length >= count, 30_000, 100);

// Answers the open dialog with `paths`, or cancels it with null.
export function answerDialog(folder: string, paths: string[] | null) {
  writeFileSync(join(folder, 'answer.part'), JSON.stringify({ paths }));
  renameSync(join(folder, 'answer.part'), join(folder, 'answer.json'));
}
