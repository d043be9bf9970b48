// The articles the user has read, for Back and Forward. Opening a new article drops what lay
// ahead of the current one, as a browser does; the oldest go once the list is full.
export const HISTORY_LIMIT = 200;

export class History<T> {
  private items: T[] = [];
  private index = -1;

  constructor(private readonly same: (a: T, b: T) => boolean = Object.is) {}

  get current(): T | null {
    return this.index >= 0 ? this.items[this.index] : null;
  }
  get canBack(): boolean {
    return this.index > 0;
  }
  get canForward(): boolean {
    return this.index >= 0 && this.index < this.items.length - 1;
  }
  get size(): number {
    return this.items.length;
  }

  push(item: T): void {
    if (this.current !== null && this.same(this.current, item)) return;
    this.items.splice(this.index + 1);
    this.items.push(item);
    if (this.items.length > HISTORY_LIMIT) this.items.splice(0, this.items.length - HISTORY_LIMIT);
    this.index = this.items.length - 1;
  }

  // The item one step back or forward, without moving; `go` moves once the step succeeded.
  peek(step: -1 | 1): T | null {
    const at = this.index + step;
    return at >= 0 && at < this.items.length ? this.items[at] : null;
  }

  // Drops every item `gone` names; the current position moves to the nearest item before it
  // that stays (or none).
  removeWhere(gone: (item: T) => boolean): void {
    let index = -1;
    const kept: T[] = [];
    this.items.forEach((item, at) => {
      if (gone(item)) return;
      kept.push(item);
      if (at <= this.index) index = kept.length - 1;
    });
    this.items = kept;
    this.index = index;
  }

  go(step: -1 | 1): void {
    const at = this.index + step;
    if (at >= 0 && at < this.items.length) this.index = at;
  }
}
