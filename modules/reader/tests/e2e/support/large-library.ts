// A generated library for the opt-in large cases: DSL dictionaries of made-up headwords, every
// index its own word of five syllables from sixteen, so prefixes spread evenly over the library.
// Each card also defines its word in text as people write it: words drawn by how often they are
// used (a Zipf draw, the commonest first), real English words at the head of the vocabulary and
// made-up ones after them, and now and then one of the commonest as a second headword. So a
// common word has its few hundred headword hits and its hundreds of thousands of articles, as
// in a real library, and the journeys type such words too.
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

// The commonest words of the text, most used first; those of HEADWORDS are now and then a card's
// second headword, the others are only ever in the text.
export const COMMON_WORDS = [
  'the', 'of', 'run', 'and', 'leave', 'to', 'because', 'water', 'in', 'child',
  'through', 'house', 'a', 'life', 'night', 'about', 'hand', 'light', 'time', 'after',
];
const HEADWORDS = ['run', 'leave', 'water', 'child', 'house', 'life', 'night', 'hand', 'light', 'time'];
const VOCABULARY = 20_000;

// A generator of numbers in [0, 1) from a seed, the same on every run.
function numbers(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let z = state;
    z = Math.imul(z ^ (z >>> 15), z | 1);
    z ^= z + Math.imul(z ^ (z >>> 7), z | 61);
    return ((z ^ (z >>> 14)) >>> 0) / 4294967296;
  };
}

// The vocabulary of the text and the running sums of its Zipf weights.
const vocabulary: string[] = [...COMMON_WORDS];
// Made-up words of four syllables and an x, which no headword has.
for (let i = 0; vocabulary.length < VOCABULARY; i++) {
  vocabulary.push(`${SYLLABLES[i % 16]}${SYLLABLES[(i >> 4) % 16]}${SYLLABLES[(i >> 8) % 16]}${SYLLABLES[(i >> 12) % 16]}x`);
}
const cumulative: number[] = [];
{
  let sum = 0;
  for (let rank = 1; rank <= VOCABULARY; rank++) cumulative.push((sum += 1 / rank));
  for (let i = 0; i < cumulative.length; i++) cumulative[i] /= sum;
}
function zipfWord(next: () => number): string {
  const u = next();
  let low = 0;
  let high = cumulative.length - 1;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (cumulative[middle] < u) low = middle + 1;
    else high = middle;
  }
  return vocabulary[low];
}

// The card of headword `i`: its word, at times a second headword, its translation and its
// definition of six to twenty-five words.
function card(i: number): string {
  const next = numbers(i + 1);
  let heads = generatedWord(i);
  if (next() < 1 / 4000) heads += `\n${HEADWORDS[Math.floor(next() * HEADWORDS.length)]}`;
  const words: string[] = [];
  for (let n = 6 + Math.floor(next() * 20); n > 0; n--) words.push(zipfWord(next));
  return `${heads}\n\t[m1][trn]слово номер ${i}[/trn][/m]\n\t[m1]${words.join(' ')}[/m]\n`;
}

// Writes the headwords [first, end) as one dictionary named `title`.
export function writeLargeDsl(path: string, title: string, first: number, end: number) {
  const fd = openSync(path, 'w');
  writeSync(fd, `\uFEFF#NAME "${title}"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n`);
  for (let start = first; start < end; start += 10_000) {
    const cards: string[] = [];
    for (let i = start; i < Math.min(end, start + 10_000); i++) cards.push(card(i));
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

// Words people type that most of the library's articles hold: some are headwords too, some
// only in the text.
export const commonTyped = ['leave', 'child', 'because', 'through'];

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
