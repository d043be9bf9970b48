// Draws a panel's rail buttons in the page from the plain description its frame sends. The
// description comes from the panel, so it is checked again here: a few tags, a few attributes,
// text as text.
import { SHORTCUT_ATTRIBUTES, SHORTCUT_LIMIT, type ShortcutNode } from '../api/panel-protocol';

const TAGS = new Set(['button', 'span', 'div']);

export function renderShortcuts(
  target: HTMLElement,
  nodes: unknown,
  click: (path: number[]) => void,
): void {
  let budget = SHORTCUT_LIMIT;
  const build = (list: unknown, parent: HTMLElement, path: number[]) => {
    if (!Array.isArray(list)) return;
    let index = 0;
    for (const raw of list) {
      const node = raw as Partial<ShortcutNode> | null;
      if (!node || typeof node !== 'object' || typeof node.tag !== 'string' || !TAGS.has(node.tag)) continue;
      if (budget <= 0) return;
      budget -= 1;
      const here = [...path, index++];
      const element = document.createElement(node.tag);
      const attrs = node.attrs && typeof node.attrs === 'object' ? node.attrs : {};
      for (const name of SHORTCUT_ATTRIBUTES) {
        const value = (attrs as Record<string, unknown>)[name];
        if (typeof value === 'string') element.setAttribute(name, value.slice(0, 256));
      }
      if (node.tag === 'button') {
        if (!element.hasAttribute('type')) element.setAttribute('type', 'button');
        element.addEventListener('click', () => click(here));
      }
      if (Array.isArray(node.children) && node.children.length > 0) build(node.children, element, here);
      else if (typeof node.text === 'string') element.textContent = node.text.slice(0, 256);
      parent.append(element);
    }
  };
  const fragment = document.createElement('div');
  build(nodes, fragment, []);
  target.replaceChildren(...Array.from(fragment.childNodes));
}
