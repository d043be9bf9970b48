// A generated library for the opt-in large cases: DSL dictionaries of made-up headwords, every
// index its own word of five syllables from sixteen, so prefixes spread evenly over the library.
import { closeSync, openSync, writeSync } from 'node:fs';

// How many headwords the large case imports (WORDMERE_E2E_HEADWORDS; 0 leaves it out), in
// dictionaries of at most WORDMERE_E2E_DICTIONARY_HEADWORDS each: one DSL of a million cards is
// more than one import job takes.
export const largeHeadwords = Number(process.env.WORDMERE_E2E_HEADWORDS ?? '0');
export const largeDictionary = Number(process.env.WORDMERE_E2E_DICTIONARY_HEADWORDS ?? '50000');

const SYLLABLES = ['ka', 'lo', 'mi', 'ne', 'ru', 'sa', 'to', 'vi', 'be', 'do', 'fu', 'ga', 'hi', 'jo', 'pe', 'za'];

export function generatedWord(i: number): string {
  let word = '';
  for (let place = 0; place < 5; place++, i = Math.floor(i / 16)) word = SYLLABLES[i % 16] + word;
  return word;
}

// Writes the headwords [first, end) as one dictionary named `title`.
export function writeLargeDsl(path: string, title: string, first: number, end: number) {
  const fd = openSync(path, 'w');
  writeSync(fd, `\uFEFF#NAME "${title}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n`);
  for (let start = first; start < end; start += 10_000) {
    const cards: string[] = [];
    for (let i = start; i < Math.min(end, start + 10_000); i++) {
      cards.push(`${generatedWord(i)}\n\t[m1][trn]слово номер ${i}[/trn][/m]\n`);
    }
    writeSync(fd, cards.join(''));
  }
  closeSync(fd);
}

// Headwords spread over a library of `headwords`, with a misspelling and a miss among them:
// `count` words of ten letters.
export function typedWords(headwords: number, count = 24): string[] {
  const words: string[] = [];
  for (let n = 0; n < count; n++) {
    let word = generatedWord(Math.floor(((n + 0.5) * headwords) / count));
    if (n === 5) word = word.slice(0, 4) + 'x' + word.slice(5);
    if (n === 11) word = 'qu' + word.slice(2);
    words.push(word);
  }
  return words;
}

// The same words as the queries of typing them letter by letter.
export function typedQueries(headwords: number, count = 24): string[] {
  return typedWords(headwords, count).flatMap((word) => Array.from(word, (_, i) => word.slice(0, i + 1)));
}

// The figures of a run as p50 / p95 / max.
export function summary(timings: number[], what: string): string {
  if (timings.length === 0) return `${what}: none measured`;
  const sorted = [...timings].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * q) - 1)];
  return `${what}: p50 ${at(0.5).toFixed(1)} ms, p95 ${at(0.95).toFixed(1)} ms, max ${sorted[sorted.length - 1].toFixed(1)} ms over ${sorted.length}`;
}
