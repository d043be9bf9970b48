// Alt+Left and Alt+Right: Back and Forward through the articles, as a desktop reader (or a
// browser) has them, wherever the focus is in the Reader. `go` steps when it can and says
// whether the key was the Reader's (it is, on Home, even with nowhere to go: the web engine's
// own history of the frame is never what the user means).
export function historyKeys(doc: Document, go: (step: -1 | 1) => boolean): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.defaultPrevented || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const step = event.key === 'ArrowLeft' ? -1 : event.key === 'ArrowRight' ? 1 : 0;
    if (step !== 0 && go(step)) event.preventDefault();
  };
  doc.addEventListener('keydown', onKey);
  return () => doc.removeEventListener('keydown', onKey);
}
