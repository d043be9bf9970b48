import { afterEach, describe, expect, it } from 'vitest';
import { typeIntoSearch } from '../src/search/type-to-search';

describe('typed characters go to the search box', () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  // The box, another control, and the listener; `home` says whether the box is the one to type in.
  const setUp = (home = true) => {
    const box = document.createElement('input');
    box.type = 'search';
    const other = document.createElement('button');
    document.body.append(box, other);
    stop = typeIntoSearch(document, () => (home ? box : null));
    return { box, other };
  };
  const press = (init: KeyboardEventInit) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

  const cases: { name: string; key: KeyboardEventInit; home?: boolean; focusOther?: boolean; takes: boolean }[] = [
    { name: 'a letter with nothing focused', key: { key: 'k' }, takes: true },
    { name: 'a Cyrillic letter', key: { key: 'к' }, takes: true },
    { name: 'a capital with shift', key: { key: 'K', shiftKey: true }, takes: true },
    { name: 'a shortcut with control', key: { key: 'k', ctrlKey: true }, takes: false },
    { name: 'a shortcut with alt', key: { key: 'k', altKey: true }, takes: false },
    { name: 'a named key', key: { key: 'Enter' }, takes: false },
    { name: 'a key while another control has the focus', key: { key: 'k' }, focusOther: true, takes: false },
    { name: 'a key on another page than Home', key: { key: 'k' }, home: false, takes: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { box, other } = setUp(c.home ?? true);
      if (c.focusOther) other.focus();
      press(c.key);
      expect(document.activeElement === box).toBe(c.takes);
    });
  }

  it('stops listening once disposed', () => {
    const { box } = setUp();
    stop();
    press({ key: 'k' });
    expect(document.activeElement).not.toBe(box);
  });
});
