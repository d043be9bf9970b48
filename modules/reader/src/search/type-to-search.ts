// Characters typed on Home while nothing that takes text holds the focus (nothing at all, the
// hit list, the article, a button) start a new search: they go into the search box and replace
// its query. The web engine refuses a script's focus into a sandboxed frame the user has not yet
// touched, so the box cannot take the caret by itself when the window opens or Home is chosen in
// the page's rail; the first typed character moves it there inside the key's own event, and the
// engine then delivers that character to the box (over the selected old query). A question's
// text field (an archive's password) takes typed keys the same way.

// The element that holds the focus, inside shadow roots too.
function focused(doc: Document): Element | null {
  let active = doc.activeElement;
  while (active?.shadowRoot?.activeElement) active = active.shadowRoot.activeElement;
  return active;
}

// What takes typed characters itself, and what a space presses.
const TAKES_TEXT = 'input, textarea, select, [contenteditable]:not([contenteditable="false"])';
const PRESSED_BY_SPACE = 'button, a[href], summary, [role="button"], [role="checkbox"], [role="option"], [role="switch"], [role="tab"]';

// Characters typed where nothing takes text go into `field` (when it gives one), which then keeps
// the caret; with `replace` they replace what it holds. Yields what stops it.
export function typeIntoField(doc: Document, field: () => HTMLInputElement | null, replace: boolean): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    // A character key names its character; named keys (Enter, Tab, arrows, Escape) are longer.
    if ([...event.key].length !== 1) return;
    const active = focused(doc);
    if (active !== null && active !== doc.body) {
      if (active.closest(TAKES_TEXT)) return;
      if (event.key === ' ' && active.closest(PRESSED_BY_SPACE)) return;
    }
    const box = field();
    if (!box || !box.isConnected || box.disabled) return;
    box.focus({ preventScroll: true });
    if (replace) box.select();
  };
  doc.addEventListener('keydown', onKey, true);
  return () => doc.removeEventListener('keydown', onKey, true);
}

export function typeIntoSearch(doc: Document, searchBox: () => HTMLInputElement | null): () => void {
  return typeIntoField(doc, searchBox, true);
}
