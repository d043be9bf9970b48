import { afterEach, describe, expect, it } from 'vitest';
import { historyKeys } from '../src/article/history-keys';

describe('Alt and the arrows step through the articles', () => {
  let stop = () => {};
  afterEach(() => stop());

  const cases: { name: string; key: KeyboardEventInit; home?: boolean; steps: number[]; prevented: boolean }[] = [
    { name: 'Alt+Left goes back', key: { key: 'ArrowLeft', altKey: true }, steps: [-1], prevented: true },
    { name: 'Alt+Right goes forward', key: { key: 'ArrowRight', altKey: true }, steps: [1], prevented: true },
    { name: 'off Home the key stays the page', key: { key: 'ArrowLeft', altKey: true }, home: false, steps: [-1], prevented: false },
    { name: 'a plain arrow is no step', key: { key: 'ArrowLeft' }, steps: [], prevented: false },
    { name: 'with Control it is no step', key: { key: 'ArrowLeft', altKey: true, ctrlKey: true }, steps: [], prevented: false },
    { name: 'with Shift it is no step', key: { key: 'ArrowRight', altKey: true, shiftKey: true }, steps: [], prevented: false },
    { name: 'Alt with another key is no step', key: { key: 'ArrowUp', altKey: true }, steps: [], prevented: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const steps: number[] = [];
      stop = historyKeys(document, (step) => {
        steps.push(step);
        return c.home ?? true;
      });
      const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...c.key });
      document.body.dispatchEvent(event);
      expect(steps).toEqual(c.steps);
      expect(event.defaultPrevented).toBe(c.prevented);
    });
  }
});
