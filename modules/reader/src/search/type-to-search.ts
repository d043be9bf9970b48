// Characters typed on Home while nothing in the Reader's frame holds the focus go into the search
// box. The web engine refuses a script's focus into a sandboxed frame the user has not yet
// touched, so the box cannot take the caret by itself when the window opens or Home is chosen in
// the page's rail; the first typed character moves it there inside the key's own event, and the
// engine then delivers that character to the box.
export function typeIntoSearch(doc: Document, searchBox: () => HTMLInputElement | null): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || event.isComposing || event.ctrlKey || event.altKey || event.metaKey) return;
    // A character key names its character; named keys (Enter, Tab, arrows, Escape) are longer.
    if ([...event.key].length !== 1) return;
    const active = doc.activeElement;
    if (active !== null && active !== doc.body) return;
    const box = searchBox();
    if (box && box.isConnected && !box.disabled) box.focus({ preventScroll: true });
  };
  doc.addEventListener('keydown', onKey, true);
  return () => doc.removeEventListener('keydown', onKey, true);
}
