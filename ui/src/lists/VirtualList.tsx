// A fixed-row-height list that draws only the rows near its visible part (overscan 10), keeps
// the rows on screen steady when pages come or go at its front, and moves the keyboard focus
// row by row or page by page, also into rows not loaded yet.
import { createComputed, createEffect, createMemo, createSignal, For, on, onCleanup, onMount, type JSX } from 'solid-js';

export const OVERSCAN = 10;

export interface VirtualListProps<T> {
  items: T[];
  start: number;
  rowHeight: number;
  label: string;
  itemKey: (item: T) => string;
  hasNext: boolean;
  generation: number;
  class?: string;
  style?: JSX.CSSProperties;
  onRange?: (first: number, last: number) => void;
  children: (item: T, index: () => number) => JSX.Element;
}

export function drawnPositions(scrollTop: number, height: number, rowHeight: number, count: number): [number, number] {
  const f = Math.floor(scrollTop / rowHeight) + 1;
  const c = Math.ceil(height / rowHeight);
  return [Math.max(0, f - OVERSCAN), Math.min(count, f + c + OVERSCAN)];
}

export function VirtualList<T>(props: VirtualListProps<T>) {
  let container!: HTMLDivElement;
  const [scrollTop, setScrollTop] = createSignal(0);
  const [height, setHeight] = createSignal(0);
  let remembered: number | null = null;
  let focusRequest = 0;

  const range = createMemo(() => drawnPositions(scrollTop(), height(), props.rowHeight, props.items.length));
  const drawn = createMemo(() => {
    const [from, to] = range();
    return props.items.slice(from, to);
  });
  const positions = createMemo(() => {
    const map = new Map<string, number>();
    props.items.forEach((item, i) => map.set(props.itemKey(item), i));
    return map;
  });

  const report = () => {
    const [from, to] = range();
    if (to <= from) return;
    props.onRange?.(props.start + from, props.start + to - 1);
  };

  const forget = () => {
    remembered = null;
    focusRequest += 1;
  };

  function moveTo(row: number) {
    let k = row;
    if (!props.hasNext) k = Math.min(k, props.start + props.items.length - 1);
    k = Math.max(0, k);
    remembered = k;
    const request = ++focusRequest;
    container.focus({ preventScroll: true });
    if (k < props.start || k >= props.start + props.items.length) {
      props.onRange?.(k, k);
      return;
    }
    container.scrollTop = (k - props.start) * props.rowHeight;
    setScrollTop(container.scrollTop);
    setTimeout(() => {
      if (request !== focusRequest || remembered !== k) return;
      const target = container.querySelector(`[data-row-index="${k}"]`)?.querySelector<HTMLElement>('button, input');
      target?.focus({ preventScroll: true });
    }, 0);
  }

  const onScroll = () => {
    setScrollTop(container.scrollTop);
    if (remembered !== null) props.onRange?.(remembered, remembered);
    else report();
  };

  const onKeyDown = (event: KeyboardEvent) => {
    const keys: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: 1, PageUp: -1 };
    const direction = keys[event.key];
    if (direction === undefined) return;
    const source = event.target as HTMLElement | null;
    if (source && (source.tagName === 'SELECT' || source.tagName === 'TEXTAREA' || (source.tagName === 'INPUT' && (source as HTMLInputElement).type !== 'checkbox'))) return;
    const rowElement = source?.closest?.('[data-row-index]');
    const startRow =
      remembered ?? (rowElement ? Number(rowElement.getAttribute('data-row-index')) : props.start + range()[0]);
    const step = event.key.startsWith('Page') ? Math.max(1, Math.floor(container.clientHeight / props.rowHeight)) : 1;
    event.preventDefault();
    moveTo(Math.max(0, startRow + direction * step));
  };

  const onFocusIn = (event: FocusEvent) => {
    if (remembered === null) return;
    const row = (event.target as HTMLElement | null)?.closest?.('[data-row-index]');
    if (row) remembered = Number(row.getAttribute('data-row-index'));
  };
  const onFocusOut = (event: FocusEvent) => {
    const next = event.relatedTarget as Node | null;
    if (next && !container.contains(next)) forget();
  };

  // Keep the focus in the list while its rows are redrawn under it.
  createComputed(
    on([() => props.items, () => props.start], () => {
      if (remembered !== null && container?.contains(document.activeElement)) container.focus({ preventScroll: true });
    }),
  );
  createEffect(
    on(
      () => props.generation,
      () => {
        remembered = null;
        if (container) {
          container.scrollTop = 0;
          setScrollTop(0);
        }
      },
      { defer: true },
    ),
  );
  let lastStart = props.start;
  let lastGeneration = props.generation;
  createEffect(
    on([() => props.items, () => props.start], () => {
      if (props.generation === lastGeneration && props.start !== lastStart) {
        container.scrollTop += (lastStart - props.start) * props.rowHeight;
        setScrollTop(container.scrollTop);
      }
      lastStart = props.start;
      lastGeneration = props.generation;
      // One more tick after the change has reached the screen.
      setTimeout(() => {
        if (remembered !== null) moveTo(remembered);
        else report();
      }, 0);
    }),
  );

  onMount(() => {
    setHeight(container.clientHeight);
    const observer = new ResizeObserver(() => setHeight(container.clientHeight));
    observer.observe(container);
    onCleanup(() => observer.disconnect());
  });

  return (
    <div
      ref={container}
      class={props.class ? `wordmere-virtual-list ${props.class}` : 'wordmere-virtual-list'}
      role="list"
      aria-label={props.label}
      tabIndex={0}
      style={{ ...props.style, '--virtual-row-height': `${props.rowHeight}px` }}
      onScroll={onScroll}
      onKeyDown={onKeyDown}
      onPointerDown={forget}
      onWheel={forget}
      onTouchStart={forget}
      onFocusIn={onFocusIn}
      onFocusOut={onFocusOut}
    >
      <div
        style={{
          'margin-top': `${range()[0] * props.rowHeight}px`,
          height: `${props.items.length * props.rowHeight - range()[0] * props.rowHeight}px`,
        }}
      >
        <For each={drawn()}>
          {(item) => {
            const index = () => props.start + (positions().get(props.itemKey(item)) ?? 0);
            return (
              <div class="wordmere-virtual-row" role="listitem" aria-posinset={index() + 1} data-row-index={index()}>
                {props.children(item, index)}
              </div>
            );
          }}
        </For>
      </div>
    </div>
  );
}
