// A module panel's frame as the page holds it: a sandboxed frame on an opaque origin, its own
// channel, and the page's end of that channel serving the panel's session gate. Nothing else of
// the page reaches the frame.
import frameRuntime from 'virtual:wordmere-frame-runtime';
import type { UiSessionInfo } from '../api/command-client';
import type { ScopedBridge } from '../api/gate';
import { frameStyles } from './frame-styles';
import { PAGE_STORAGE_KEYS, toWire, type FromFrame, type NestedPanel, type ShortcutNode, type ToFrame, type WireError } from '../api/panel-protocol';

export interface FrameEvents {
  ready(state: unknown): Promise<void>;
  mounted(offers: string[]): void;
  failed(error: WireError): void;
  shortcuts?(nodes: ShortcutNode[]): void;
  show?(page: 'home' | 'dictionaries'): void;
  open?(moduleRef: unknown, state: unknown, readOnly: boolean, port: MessagePort): Promise<NestedPanel>;
  nested?(handle: number, op: string, arg: unknown): Promise<unknown>;
}

// A value with no JSON text: the gate counts it as too large.
const NO_JSON_TEXT = Object.freeze({
  toJSON() {
    throw new TypeError('no JSON text');
  },
});
const parse = (text: string | null): unknown => (text === null ? NO_JSON_TEXT : JSON.parse(text));

const waitingFrames = new Map<Window, () => void>();
let listening = false;
function listenForFrames(): void {
  if (listening) return;
  listening = true;
  // A frame announces itself once, right after its document starts; later window messages of
  // a frame, and messages of anything else, are never looked at.
  window.addEventListener('message', (event) => {
    const source = event.source as Window | null;
    if (!source) return;
    const connect = waitingFrames.get(source);
    const data = event.data as { t?: unknown } | null;
    if (!connect || !data || data.t !== 'wordmere-frame') return;
    waitingFrames.delete(source);
    connect();
  });
}

const liveFrames = new Set<PanelFrame>();
let currentTheme: 'light' | 'dark' = 'light';

export function snapshotStorage(): Record<string, string> {
  const items: Record<string, string> = {};
  try {
    for (let i = 0; i < window.localStorage.length; i++) {
      const key = window.localStorage.key(i);
      if (key !== null) items[key] = window.localStorage.getItem(key) ?? '';
    }
  } catch {
    // No storage: the frames see none either.
  }
  return items;
}

export function setFramesTheme(theme: 'light' | 'dark'): void {
  currentTheme = theme;
  for (const frame of liveFrames) frame.post({ t: 'theme', theme });
}

export function announceFramesLocale(): void {
  const lang = document.documentElement.getAttribute('lang') ?? 'ru';
  const storage = snapshotStorage();
  for (const frame of liveFrames) frame.post({ t: 'locale', lang, storage });
}

// The frames' copy of the page's storage, after the page wrote its own keys (the settings): a
// panel reads them when it imports, long after its frame started.
export function announceFramesStorage(): void {
  const storage = snapshotStorage();
  for (const frame of liveFrames) frame.post({ t: 'storage', storage });
}

function escapeScript(code: string): string {
  return code.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}
function escapeStyle(text: string): string {
  return text.replace(/<\//g, '<\\/');
}
function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');
}

// The frame's document: the page's nonce (the policy the frame inherits admits it), the page's
// sheet as inline style with its pictures as masks of the document's own, and the frame runtime.
export function frameDocument(): string {
  const nonce = document.querySelector('meta[name="wordmere-script-nonce"]')?.getAttribute('content') ?? '';
  const styles = frameStyles();
  const sheets: string[] = [`<style>${escapeStyle(styles.sheet)}</style>`];
  for (const node of Array.from(document.querySelectorAll('style'))) {
    // Panels' own sheets come with their payload; the development server's copies of the
    // page's sheet are in `styles` already.
    if (node.hasAttribute('data-wordmere-module') || node.hasAttribute('data-vite-dev-id')) continue;
    sheets.push(`<style>${escapeStyle(node.textContent ?? '')}</style>`);
  }
  return (
    '<!DOCTYPE html><html lang="ru" class="module-frame"><head><meta charset="UTF-8">' +
    `<meta name="wordmere-script-nonce" content="${escapeAttribute(nonce)}">` +
    sheets.join('') +
    `<script nonce="${escapeAttribute(nonce)}">${escapeScript(frameRuntime)}</script>` +
    `</head><body>${styles.masks}</body></html>`
  );
}

export class PanelFrame {
  readonly element: HTMLIFrameElement;
  private port: MessagePort | null = null;
  private closed = false;
  private nextInvoke = 1;
  private readonly invokes = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readonly jobs = new Map<number, () => void>();
  private unmounted: (() => void) | null = null;
  private shown: boolean | null = null;
  private layout: ResizeObserver | null = null;

  constructor(
    private readonly grant: UiSessionInfo,
    private readonly scoped: ScopedBridge,
    private readonly events: FrameEvents,
    private readonly options: { hidden: boolean; navigation: boolean; port?: MessagePort },
  ) {
    this.element = document.createElement('iframe');
    this.element.className = 'module-frame';
    this.element.setAttribute('sandbox', 'allow-scripts');
    this.element.setAttribute('title', grant.moduleRef.id);
    if (options.hidden) this.element.setAttribute('tabindex', '-1');
  }

  // Call once the frame element is in the document; a frame that another panel opened comes
  // with its port already.
  connect(): Promise<void> {
    listenForFrames();
    return new Promise((resolve) => {
      const start = (port: MessagePort) => {
        this.port = port;
        this.port.onmessage = (event) => this.receive(event.data as FromFrame, event.ports[0]);
        liveFrames.add(this);
        this.post({
          t: 'start',
          grant: this.grant,
          storage: snapshotStorage(),
          theme: currentTheme,
          lang: document.documentElement.getAttribute('lang') ?? 'ru',
          hidden: this.options.hidden,
          navigation: this.options.navigation,
          frameDocument: frameDocument(),
          fonts: frameStyles().fonts,
        });
        // A frame another panel opened lives in that panel's frame, out of the page's sight.
        if (!this.options.port) this.watchLayout();
        resolve();
      };
      if (this.options.port) {
        start(this.options.port);
        return;
      }
      const attach = () => {
        const target = this.element.contentWindow;
        if (this.closed || !target) return;
        const channel = new MessageChannel();
        target.postMessage({ t: 'connect' }, '*', [channel.port2]);
        start(channel.port1);
      };
      this.element.srcdoc = frameDocument();
      const window = this.element.contentWindow;
      if (window) waitingFrames.set(window, attach);
    });
  }

  post(message: ToFrame): void {
    if (this.closed || !this.port) return;
    try {
      this.port.postMessage(message);
    } catch {
      // A value that cannot cross is dropped with its message.
    }
  }

  invoke(name: string, arg?: unknown): Promise<unknown> {
    if (this.closed || !this.port) return Promise.resolve(undefined);
    const id = this.nextInvoke++;
    return new Promise((resolve, reject) => {
      this.invokes.set(id, { resolve, reject });
      this.post({ t: 'invoke', id, name, arg });
    });
  }

  // Asks the panel to unmount and waits for it, at most `limitMs`.
  unmount(limitMs: number): Promise<void> {
    if (this.closed || !this.port) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(done, limitMs);
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.unmounted = done;
      this.post({ t: 'unmount' });
    });
  }

  // Tells the frame whenever it starts or stops being laid out: a frame whose page is hidden
  // (an ancestor with display: none) keeps its "visible" state inside, so only the page knows.
  // Its size drops to nothing when that happens, which a resize observer reports.
  private watchLayout(): void {
    const update = () => {
      const shown = this.element.isConnected && this.element.getClientRects().length > 0;
      if (shown === this.shown) return;
      this.shown = shown;
      this.post({ t: 'shown', shown });
    };
    if (typeof ResizeObserver === 'function') {
      this.layout = new ResizeObserver(update);
      this.layout.observe(this.element);
    }
    update();
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.layout?.disconnect();
    this.layout = null;
    liveFrames.delete(this);
    const window = this.element.contentWindow;
    if (window) waitingFrames.delete(window);
    for (const stop of this.jobs.values()) stop();
    this.jobs.clear();
    for (const waiter of this.invokes.values()) waiter.resolve(undefined);
    this.invokes.clear();
    this.unmounted?.();
    this.port?.close();
    this.port = null;
    this.element.remove();
  }

  private reply(id: number, outcome: Promise<unknown>): void {
    outcome.then(
      (value) => this.post({ t: 'reply', id, ok: true, value }),
      (error) => this.post({ t: 'reply', id, ok: false, error: toWire(error) }),
    );
  }

  private receive(message: FromFrame, port?: MessagePort): void {
    if (this.closed || !message || typeof message !== 'object') return;
    switch (message.t) {
      case 'call': {
        let args: unknown;
        try {
          args = parse(message.args);
        } catch {
          args = NO_JSON_TEXT;
        }
        this.reply(message.id, this.scoped.call(String(message.method), args as { request: unknown }));
        break;
      }
      case 'ready':
        this.reply(message.id, this.scoped.ready(message.state === null ? null : safeParse(message.state)));
        break;
      case 'save':
        this.reply(message.id, this.scoped.saveState(safeParse(message.state)));
        break;
      case 'job': {
        const sub = Number(message.sub);
        this.reply(
          message.id,
          this.scoped.onJob((event) => this.post({ t: 'event', sub, event })).then((stop) => {
            if (this.closed) stop();
            else this.jobs.set(sub, stop);
          }),
        );
        break;
      }
      case 'unjob': {
        const stop = this.jobs.get(Number(message.sub));
        this.jobs.delete(Number(message.sub));
        stop?.();
        break;
      }
      case 'dispose':
        this.scoped.dispose();
        break;
      case 'mounted':
        this.events.mounted(Array.isArray(message.offers) ? message.offers.map(String) : []);
        break;
      case 'failed':
        this.events.failed(message.error);
        break;
      case 'result': {
        const waiter = this.invokes.get(message.id);
        if (!waiter) break;
        this.invokes.delete(message.id);
        if (message.ok) waiter.resolve(message.value === null ? undefined : safeParse(message.value));
        else waiter.reject(message.error);
        break;
      }
      case 'unmounted':
        this.unmounted?.();
        this.unmounted = null;
        break;
      case 'storage':
        writeStorage(String(message.key), message.value === null ? null : String(message.value));
        break;
      case 'shortcuts':
        this.events.shortcuts?.(message.nodes);
        break;
      case 'show':
        if (message.page === 'home' || message.page === 'dictionaries') this.events.show?.(message.page);
        break;
      case 'open':
        if (!port || !this.events.open) {
          this.post({ t: 'reply', id: message.id, ok: false, error: toWire(new Error('module_mount_invalid')) });
          break;
        }
        this.reply(message.id, this.events.open(message.moduleRef, message.state === null ? null : safeParse(message.state), message.readOnly === true, port));
        break;
      case 'nested':
        this.reply(message.id, this.events.nested ? this.events.nested(Number(message.handle), String(message.op), message.arg) : Promise.resolve(undefined));
        break;
    }
  }
}

function safeParse(text: string | null): unknown {
  if (text === null) return NO_JSON_TEXT;
  try {
    return JSON.parse(text);
  } catch {
    return NO_JSON_TEXT;
  }
}

function writeStorage(key: string, value: string | null): void {
  if (PAGE_STORAGE_KEYS.includes(key)) return;
  try {
    if (value === null) window.localStorage.removeItem(key);
    else window.localStorage.setItem(key, value);
  } catch {
    // A full or missing storage keeps what it had.
  }
}
