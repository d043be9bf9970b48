// The result list's keys, as a pure step: where the selection moves and what the key asks for.
// Arrows move one row, Page keys one screen, Home and End to the ends; Enter opens the selected
// hit; Escape first closes an open article, then clears the query.
export type KeyAction = 'none' | 'open' | 'close-article' | 'clear' | 'more';

export interface KeyState {
  selected: number;
  count: number;
  pageRows: number;
  articleOpen: boolean;
  query: string;
  hasMore: boolean;
}

export interface KeyResult {
  selected: number;
  action: KeyAction;
  handled: boolean;
}

// How close to the end a move may come before the next page is asked for.
const MORE_MARGIN = 5;

export function resultKey(key: string, state: KeyState): KeyResult {
  const last = state.count - 1;
  const move = (to: number): KeyResult => {
    const selected = state.count === 0 ? -1 : Math.max(0, Math.min(last, to));
    const action = state.hasMore && selected >= last - MORE_MARGIN ? 'more' : 'none';
    return { selected, action, handled: true };
  };
  switch (key) {
    case 'ArrowDown':
      return move(state.selected < 0 ? 0 : state.selected + 1);
    case 'ArrowUp':
      return move(state.selected <= 0 ? 0 : state.selected - 1);
    case 'PageDown':
      return move(Math.max(state.selected, 0) + Math.max(1, state.pageRows));
    case 'PageUp':
      return move(Math.max(state.selected, 0) - Math.max(1, state.pageRows));
    case 'Home':
      return state.count === 0 ? unhandled(state) : move(0);
    case 'End':
      return state.count === 0 ? unhandled(state) : move(last);
    case 'Enter':
      if (state.selected < 0 || state.selected > last) return unhandled(state);
      return { selected: state.selected, action: 'open', handled: true };
    case 'Escape':
      if (state.articleOpen) return { selected: state.selected, action: 'close-article', handled: true };
      if (state.query !== '') return { selected: -1, action: 'clear', handled: true };
      return unhandled(state);
    default:
      return unhandled(state);
  }
}

function unhandled(state: KeyState): KeyResult {
  return { selected: state.selected, action: 'none', handled: false };
}
