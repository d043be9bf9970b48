// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { renderShortcuts } from '../../src/host/shortcuts';

describe("a panel's rail buttons drawn in the page", () => {
  it('keeps the allowed tags and attributes and forwards clicks by position', () => {
    const target = document.createElement('div');
    const click = vi.fn();
    renderShortcuts(
      target,
      [
        { tag: 'button', attrs: { class: 'core-nav-button', 'data-icon': 'search', 'aria-label': 'Поиск', onclick: 'alert(1)', style: 'x' }, children: [] },
        { tag: 'script', attrs: {}, text: 'alert(1)', children: [] },
        { tag: 'div', attrs: {}, children: [{ tag: 'button', attrs: { 'data-shortcut': '' }, text: 'A', children: [] }] },
        { tag: 'img', attrs: { src: 'http://127.0.0.1:1/x' }, children: [] },
        'junk',
      ],
      click,
    );
    expect(target.innerHTML).toBe(
      '<button class="core-nav-button" data-icon="search" aria-label="Поиск" type="button"></button>' +
        '<div><button data-shortcut="" type="button">A</button></div>',
    );
    (target.querySelectorAll('button')[1] as HTMLButtonElement).click();
    expect(click).toHaveBeenCalledWith([1, 0]);
  });

  it('draws text as text and stops at its limit', () => {
    const target = document.createElement('div');
    const many = Array.from({ length: 100 }, () => ({ tag: 'span', attrs: {}, text: '<b>x</b>', children: [] }));
    renderShortcuts(target, many, () => {});
    expect(target.children).toHaveLength(64);
    expect(target.querySelector('b')).toBeNull();
    expect(target.firstElementChild?.textContent).toBe('<b>x</b>');
  });
});
