// The hit list: only the rows in view are in the document, so a long answer scrolls as fast as a
// short one. Rows have one fixed height; reaching the end asks for the next page. The row
// elements stay from answer to answer and from scroll to scroll, each slot taking the hit now at
// its place: a keystroke's answer changes their text, not the document's structure, so the
// engine lays out new text instead of styling and building new rows.
import { createEffect, createSignal, Index, on, onCleanup, onMount, Show } from 'solid-js';
import type { SearchHit } from '../types';
import { t } from '../texts';

export const ROW_HEIGHT = 48;
const OVERSCAN = 6;

const KIND_TEXT: Record<string, string> = {
  exact: 'точно',
  prefix: 'начало',
  morphology: 'форма слова',
  full_text: 'в тексте',
};

export function ResultList(props: {
  hits: SearchHit[];
  selected: number;
  hasMore: boolean;
  initialScroll: number;
  onSelect(index: number): void;
  onOpen(index: number): void;
  onMore(): void;
  onScroll(offset: number): void;
  // The dictionary's title as the library names it (the user's own after a rename).
  titleOf?: (hit: SearchHit) => string;
  ref?: (element: HTMLDivElement) => void;
}) {
  let box!: HTMLDivElement;
  const [top, setTop] = createSignal(0);
  const [height, setHeight] = createSignal(600);

  const first = () => Math.max(0, Math.floor(top() / ROW_HEIGHT) - OVERSCAN);
  const last = () => Math.min(props.hits.length, Math.ceil((top() + height()) / ROW_HEIGHT) + OVERSCAN);
  const rows = () => props.hits.slice(first(), last());

  const measure = () => setHeight(box.clientHeight || 600);
  // A restored offset applies to the first answer, once there are rows to scroll over.
  let pendingScroll = props.initialScroll;
  onMount(() => {
    measure();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
    observer?.observe(box);
    onCleanup(() => observer?.disconnect());
  });

  const onScroll = () => {
    setTop(box.scrollTop);
    props.onScroll(box.scrollTop);
    if (props.hasMore && box.scrollTop + box.clientHeight >= props.hits.length * ROW_HEIGHT - ROW_HEIGHT * 4) props.onMore();
  };

  // A new answer starts at its top; a moved selection stays in view.
  createEffect(on(() => props.hits[0], () => {
    if (!box) return;
    box.scrollTop = pendingScroll;
    pendingScroll = 0;
    setTop(box.scrollTop);
  }, { defer: true }));
  createEffect(on(() => props.selected, (index) => {
    if (!box || index < 0) return;
    const rowTop = index * ROW_HEIGHT;
    if (rowTop < box.scrollTop) box.scrollTop = rowTop;
    else if (rowTop + ROW_HEIGHT > box.scrollTop + box.clientHeight) box.scrollTop = rowTop + ROW_HEIGHT - box.clientHeight;
  }, { defer: true }));

  return (
    <div
      class="reader-results"
      ref={(el) => {
        box = el;
        props.ref?.(el);
      }}
      role="listbox"
      aria-label={t('Результаты')}
      tabindex="-1"
      onScroll={onScroll}
    >
      <div class="reader-results-space" style={{ height: `${props.hits.length * ROW_HEIGHT}px` }}>
        <Index each={rows()}>
          {(hit, slot) => {
            const index = () => first() + slot;
            return (
              <div
                class="reader-hit"
                classList={{ 'reader-hit--selected': index() === props.selected }}
                role="option"
                aria-selected={index() === props.selected}
                data-index={index()}
                style={{ transform: `translateY(${index() * ROW_HEIGHT}px)`, height: `${ROW_HEIGHT}px` }}
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => {
                  props.onSelect(index());
                  props.onOpen(index());
                }}
              >
                <span class="reader-hit-head">
                  <span class="reader-hit-word">{hit().headword}</span>
                  <Show when={hit().match_kind !== 'exact'}>
                    <span class="reader-hit-kind" data-kind={hit().match_kind}>{t(KIND_TEXT[hit().match_kind] ?? hit().match_kind)}</span>
                  </Show>
                </span>
                <span class="reader-hit-meta">
                  {props.titleOf ? props.titleOf(hit()) : hit().dictionary_title}
                  <Show when={hit().snippet}>{(s) => <span class="reader-hit-snippet"> — {s()}</span>}</Show>
                </span>
              </div>
            );
          }}
        </Index>
      </div>
    </div>
  );
}
