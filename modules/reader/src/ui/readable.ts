// The open article's texts made readable where they are drawn (see ../article/contrast.ts): each
// element that holds text of its own is read for its colour and for what lies behind it (its own
// and its ancestors' backgrounds over the pane's), and given a readable colour of its own where
// its colour falls short. What it changed is undone on request (the theme turned light).
import { contrast, cssColour, MIN_CONTRAST, over, parseColor, readable, type Rgb } from '../article/contrast';

function holdsText(element: Element): boolean {
  for (let node = element.firstChild; node; node = node.nextSibling) {
    if (node.nodeType === 3 && (node.nodeValue ?? '').trim() !== '') return true;
  }
  return false;
}

// What an element is drawn on: its background over those of its ancestors, down to an opaque one.
export function backgroundOf(element: Element): Rgb {
  const view = element.ownerDocument.defaultView!;
  const layers: [number, number, number, number][] = [];
  for (let at: Element | null = element; at; at = at.parentElement ?? ((at.getRootNode() as ShadowRoot).host ?? null)) {
    const colour = parseColor(view.getComputedStyle(at).backgroundColor);
    if (!colour || colour[3] === 0) continue;
    layers.push(colour);
    if (colour[3] >= 1) break;
  }
  let under: Rgb = layers.length > 0 && layers[layers.length - 1][3] >= 1 ? [0, 0, 0] : [255, 255, 255];
  for (let i = layers.length - 1; i >= 0; i--) under = over(layers[i], under);
  return under;
}

// Makes every text under `article` readable on `behind` and its own backgrounds; what it yields
// puts the changed colours back.
export function keepReadable(article: HTMLElement, behind: Rgb): () => void {
  const view = article.ownerDocument.defaultView!;
  const planned: { element: HTMLElement | SVGElement; colour: Rgb }[] = [];
  // Read everything first, write afterwards: one style resolution for the whole article. A
  // stack instead of recursion: an article may nest very deep.
  const stack: [Element, Rgb][] = [[article, behind]];
  while (stack.length > 0) {
    const [element, under] = stack.pop()!;
    const style = view.getComputedStyle(element);
    const own = parseColor(style.backgroundColor);
    const here = own && own[3] > 0 ? over(own, under) : under;
    if ((element instanceof HTMLElement || element instanceof SVGElement) && holdsText(element)) {
      const colour = parseColor(style.color);
      if (colour) {
        const shown = over(colour, here);
        if (contrast(shown, here) < MIN_CONTRAST) planned.push({ element, colour: readable(shown, here) });
      }
    }
    for (let i = element.children.length - 1; i >= 0; i--) stack.push([element.children[i], here]);
  }
  const undo: (() => void)[] = [];
  for (const { element, colour } of planned) {
    const value = element.style.getPropertyValue('color');
    const priority = element.style.getPropertyPriority('color');
    element.style.setProperty('color', cssColour(colour), 'important');
    undo.push(() => {
      if (value === '') element.style.removeProperty('color');
      else element.style.setProperty('color', value, priority);
    });
  }
  return () => {
    for (const step of undo.reverse()) step();
  };
}
