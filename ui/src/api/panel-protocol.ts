// The messages between the page and a module panel's frame. The frame gets one port of a
// message channel from its opener and nothing else; every value crosses as data. Calls carry
// their argument as JSON text (null when it has none), so the page checks exactly what the host
// would receive.

import type { UiSessionInfo } from './command-client';

export interface WireError {
  module: boolean;
  code?: string;
  message: string;
  retryable?: boolean;
  details?: unknown;
  job_id?: string | null;
}

export interface ShortcutNode {
  tag: 'button' | 'span' | 'div';
  attrs: Record<string, string>;
  text?: string;
  children: ShortcutNode[];
}

// A font of the page's sheet, as bytes the frame registers with its own document.
export interface FrameFont {
  family: string;
  style: string;
  weight: string;
  unicodeRange?: string;
  data: ArrayBuffer;
}

export interface FrameStart {
  t: 'start';
  grant: UiSessionInfo;
  storage: Record<string, string>;
  theme: 'light' | 'dark';
  lang: string;
  hidden: boolean;
  navigation: boolean;
  frameDocument: string;
  fonts: FrameFont[];
}

// Page to frame.
export type ToFrame =
  | FrameStart
  | { t: 'load'; javascript: string; css: string | null }
  | { t: 'reply'; id: number; ok: true; value?: unknown }
  | { t: 'reply'; id: number; ok: false; error: WireError }
  | { t: 'event'; sub: number; event: unknown }
  | { t: 'invoke'; id: number; name: string; arg?: unknown }
  | { t: 'unmount' }
  | { t: 'theme'; theme: 'light' | 'dark' }
  // Whether the frame is laid out in the page: a frame in a hidden page draws nothing.
  | { t: 'shown'; shown: boolean }
  | { t: 'locale'; lang: string; storage: Record<string, string> }
  | { t: 'storage'; storage: Record<string, string> }
  | { t: 'shortcut-click'; path: number[] };

// Frame to page.
export type FromFrame =
  | { t: 'call'; id: number; method: string; args: string | null }
  | { t: 'ready'; id: number; state: string | null }
  | { t: 'save'; id: number; state: string | null }
  | { t: 'job'; id: number; sub: number }
  | { t: 'unjob'; sub: number }
  | { t: 'dispose' }
  | { t: 'mounted'; offers: string[] }
  | { t: 'failed'; error: WireError }
  | { t: 'result'; id: number; ok: boolean; value: string | null; error?: WireError }
  | { t: 'unmounted' }
  | { t: 'storage'; key: string; value: string | null }
  | { t: 'shortcuts'; nodes: ShortcutNode[] }
  | { t: 'show'; page: 'home' | 'dictionaries' }
  // A panel opens another panel through the runtime object; the message carries the new frame's port.
  | { t: 'open'; id: number; moduleRef: unknown; state: string | null; readOnly: boolean }
  | { t: 'nested'; id: number; handle: number; op: string; arg?: unknown };

export interface NestedPanel {
  handle: number;
  grant: UiSessionInfo;
  offers: string[];
}

export const HANDLE_FUNCTIONS = ['navigate', 'refresh', 'drag', 'homeDrag', 'checkClipboard', 'setVisible'] as const;
export type HandleFunction = (typeof HANDLE_FUNCTIONS)[number];

// The page's own keys in the shared storage: panels read them, only the page writes them.
export const PAGE_STORAGE_KEYS: readonly string[] = [
  'wordmere.locale',
  'wordmere.theme',
  'wordmere.import-encoding',
  'wordmere.import-resource-folder',
];

// What a shortcut element may carry into the page's rail.
export const SHORTCUT_ATTRIBUTES: readonly string[] = [
  'class',
  'type',
  'title',
  'role',
  'disabled',
  'hidden',
  'data-icon',
  'data-shortcut',
  'data-update-available',
  'aria-label',
  'aria-pressed',
  'aria-current',
  'aria-hidden',
  'aria-description',
];
export const SHORTCUT_LIMIT = 64;

export function toWire(error: unknown): WireError {
  if (error && typeof error === 'object' && (error as { name?: unknown }).name === 'ModuleError') {
    const e = error as { code: string; message: string; retryable: boolean; details: unknown; job_id: string | null };
    return { module: true, code: e.code, message: e.message, retryable: e.retryable, details: e.details, job_id: e.job_id };
  }
  if (error instanceof Error) return { module: false, message: error.message };
  if (error && typeof error === 'object') {
    const e = error as Record<string, unknown>;
    return {
      module: false,
      code: typeof e.code === 'string' ? e.code : undefined,
      message: typeof e.message === 'string' ? e.message : String(e.code ?? ''),
    };
  }
  return { module: false, message: String(error) };
}

export function jsonText(value: unknown): string | null {
  try {
    const text = JSON.stringify(value);
    return typeof text === 'string' ? text : null;
  } catch {
    return null;
  }
}
