import { describe, expect, it } from 'vitest';
import { resultKey, type KeyState } from '../src/search/keyboard';

const base: KeyState = { selected: 0, count: 20, pageRows: 5, articleOpen: false, query: 'a', hasMore: false };

describe('result keys', () => {
  const cases: { name: string; key: string; state?: Partial<KeyState>; selected: number; action: string; handled?: boolean }[] = [
    { name: 'down moves one row', key: 'ArrowDown', selected: 1, action: 'none' },
    { name: 'down from nothing selects the first', key: 'ArrowDown', state: { selected: -1 }, selected: 0, action: 'none' },
    { name: 'down stops at the last', key: 'ArrowDown', state: { selected: 19 }, selected: 19, action: 'none' },
    { name: 'up stops at the first', key: 'ArrowUp', selected: 0, action: 'none' },
    { name: 'page down moves a screen', key: 'PageDown', state: { selected: 2 }, selected: 7, action: 'none' },
    { name: 'page up moves a screen back', key: 'PageUp', state: { selected: 12 }, selected: 7, action: 'none' },
    { name: 'end goes to the last', key: 'End', selected: 19, action: 'none' },
    { name: 'near the end asks for more', key: 'ArrowDown', state: { selected: 14, hasMore: true }, selected: 15, action: 'more' },
    { name: 'enter opens the selected', key: 'Enter', state: { selected: 3 }, selected: 3, action: 'open' },
    { name: 'enter with nothing selected does nothing', key: 'Enter', state: { selected: -1 }, selected: -1, action: 'none', handled: false },
    { name: 'escape closes an open article first', key: 'Escape', state: { articleOpen: true }, selected: 0, action: 'close-article' },
    { name: 'escape then clears the query', key: 'Escape', selected: -1, action: 'clear' },
    { name: 'escape with nothing to do is left alone', key: 'Escape', state: { query: '' }, selected: 0, action: 'none', handled: false },
    { name: 'an empty list selects nothing', key: 'ArrowDown', state: { count: 0, selected: -1 }, selected: -1, action: 'none' },
    { name: 'other keys are left to the box', key: 'a', selected: 0, action: 'none', handled: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const result = resultKey(c.key, { ...base, ...c.state });
      expect(result).toEqual({ selected: c.selected, action: c.action, handled: c.handled ?? true });
    });
  }
});
