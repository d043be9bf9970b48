// The frame's local storage. A sandboxed frame has none of its own; it sees the page's items,
// kept up to date by the page, and its writes go to the page, which keeps its own keys to itself.
import { PAGE_STORAGE_KEYS } from '../api/panel-protocol';

export class FrameStorage {
  private items = new Map<string, string>();

  constructor(
    initial: Record<string, string>,
    private readonly write: (key: string, value: string | null) => void,
  ) {
    this.replace(initial);
  }

  replace(items: Record<string, string>): void {
    this.items = new Map(Object.entries(items));
  }

  get length(): number {
    return this.items.size;
  }
  key(index: number): string | null {
    return [...this.items.keys()][index] ?? null;
  }
  getItem(key: string): string | null {
    return this.items.get(String(key)) ?? null;
  }
  setItem(key: string, value: string): void {
    const k = String(key);
    if (PAGE_STORAGE_KEYS.includes(k)) return;
    this.items.set(k, String(value));
    this.write(k, String(value));
  }
  removeItem(key: string): void {
    const k = String(key);
    if (PAGE_STORAGE_KEYS.includes(k) || !this.items.has(k)) return;
    this.items.delete(k);
    this.write(k, null);
  }
  clear(): void {
    for (const k of [...this.items.keys()]) this.removeItem(k);
  }
}
