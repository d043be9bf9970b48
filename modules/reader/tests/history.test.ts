import { describe, expect, it } from 'vitest';
import { History, HISTORY_LIMIT } from '../src/article/history';

describe('article history', () => {
  it('goes back and forward, and a new article drops what lay ahead', () => {
    const h = new History<string>();
    h.push('a');
    h.push('b');
    h.push('c');
    expect(h.peek(-1)).toBe('b');
    h.go(-1);
    h.go(-1);
    expect(h.current).toBe('a');
    expect(h.canBack).toBe(false);
    expect(h.canForward).toBe(true);
    h.push('d');
    expect(h.canForward).toBe(false);
    expect(h.peek(-1)).toBe('a');
    expect(h.size).toBe(2);
  });

  it('does not repeat the current article and keeps at most its limit', () => {
    const h = new History<number>();
    h.push(1);
    h.push(1);
    expect(h.size).toBe(1);
    for (let i = 2; i <= HISTORY_LIMIT + 5; i++) h.push(i);
    expect(h.size).toBe(HISTORY_LIMIT);
    expect(h.current).toBe(HISTORY_LIMIT + 5);
    let oldest = h.current;
    while (h.canBack) {
      h.go(-1);
      oldest = h.current;
    }
    expect(oldest).toBe(6);
  });
});
