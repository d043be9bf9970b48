// The Reader's rail buttons: the panel fills an element of its own frame, and the page draws a
// copy of it in its rail. Only a few tags and attributes cross, as plain data.
import { SHORTCUT_ATTRIBUTES, SHORTCUT_LIMIT, type ShortcutNode } from '../api/panel-protocol';

const TAGS = new Set(['button', 'span', 'div']);

export function describeShortcuts(root: Element): ShortcutNode[] {
  let budget = SHORTCUT_LIMIT;
  const walk = (element: Element): ShortcutNode[] => {
    const nodes: ShortcutNode[] = [];
    for (const child of Array.from(element.children)) {
      const tag = child.tagName.toLowerCase();
      if (!TAGS.has(tag) || budget <= 0) continue;
      budget -= 1;
      const attrs: Record<string, string> = {};
      for (const name of SHORTCUT_ATTRIBUTES) {
        const value = child.getAttribute(name);
        if (value !== null) attrs[name] = value.slice(0, 256);
      }
      const node: ShortcutNode = { tag: tag as ShortcutNode['tag'], attrs, children: walk(child) };
      if (child.children.length === 0) node.text = (child.textContent ?? '').slice(0, 256);
      nodes.push(node);
    }
    return nodes;
  };
  return walk(root);
}

export function elementAtPath(root: Element, path: readonly number[]): Element | null {
  let current: Element | null = root;
  for (const index of path) {
    if (!current) return null;
    const children: Element[] = Array.from(current.children).filter((c) => TAGS.has(c.tagName.toLowerCase()));
    current = children[index] ?? null;
  }
  return current;
}
