import { afterEach, describe, expect, it } from 'vitest';
import { typeIntoSearch } from '../src/search/type-to-search';

describe('typed characters go to the search box', () => {
  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.replaceChildren();
  });

  // The box holding an old query, other controls, an article's shadow tree, and the listener;
  // `home` says whether the box is the one to type in.
  const setUp = (home = true) => {
    const box = document.createElement('input');
    box.type = 'search';
    box.value = 'old query';
    const button = document.createElement('button');
    const field = document.createElement('textarea');
    const select = document.createElement('select');
    const article = document.createElement('div');
    const link = document.createElement('a');
    link.href = '#';
    link.textContent = 'a link';
    article.attachShadow({ mode: 'open' }).append(link);
    document.body.append(box, button, field, select, article);
    stop = typeIntoSearch(document, () => (home ? box : null));
    return { box, others: { button, field, select, link } as Record<string, HTMLElement> };
  };
  const press = (init: KeyboardEventInit) => document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

  const cases: { name: string; key: KeyboardEventInit; home?: boolean; focus?: string; takes: boolean }[] = [
    { name: 'a letter with nothing focused', key: { key: 'k' }, takes: true },
    { name: 'a Cyrillic letter', key: { key: 'к' }, takes: true },
    { name: 'a capital with shift', key: { key: 'K', shiftKey: true }, takes: true },
    { name: 'a letter while a button has the focus', key: { key: 'k' }, focus: 'button', takes: true },
    { name: "a letter while a link of the article's has the focus", key: { key: 'k' }, focus: 'link', takes: true },
    { name: 'a shortcut with control', key: { key: 'k', ctrlKey: true }, takes: false },
    { name: 'a shortcut with alt', key: { key: 'k', altKey: true }, takes: false },
    { name: 'a named key', key: { key: 'Enter' }, takes: false },
    { name: 'a space that presses the focused button', key: { key: ' ' }, focus: 'button', takes: false },
    { name: 'a letter while another text field has the focus', key: { key: 'k' }, focus: 'field', takes: false },
    { name: 'a letter while a list to choose from has the focus', key: { key: 'k' }, focus: 'select', takes: false },
    { name: 'a key on another page than Home', key: { key: 'k' }, home: false, takes: false },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const { box, others } = setUp(c.home ?? true);
      if (c.focus) others[c.focus].focus();
      press(c.key);
      expect(document.activeElement === box).toBe(c.takes);
      // The key starts a new search: the old query is selected, so what is typed replaces it.
      if (c.takes) expect([box.selectionStart, box.selectionEnd]).toEqual([0, box.value.length]);
    });
  }

  it('stops listening once disposed', () => {
    const { box } = setUp();
    stop();
    press({ key: 'k' });
    expect(document.activeElement).not.toBe(box);
  });
});
