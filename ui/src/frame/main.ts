// The first script of every module panel frame. The frame is sandboxed on an opaque origin; all
// it gets from the page is one message port, handed over once by its opener. Through it the page
// starts the session, sends the panel's script, and drives the mounted panel; the panel sees the
// registration hook, the mount contract, its client and the runtime object, as in the page.
import { ModuleClient, type UiSessionInfo } from '../api/command-client';
import { moduleError } from '../api/envelope';
import { HANDLE_FUNCTIONS, jsonText, toWire, type FrameFont, type FrameStart, type NestedPanel, type ToFrame } from '../api/panel-protocol';
import { PortClient } from './port-client';
import { describeShortcuts, elementAtPath } from './shortcuts';
import { FrameStorage } from './storage';

const REGISTER = '__WORDMERE_REGISTER_UI_MODULE__';
const RUNTIME = '__WORDMERE_MODULE_RUNTIME__';
const LOCALE_EVENT = 'wordmere:locale-changed';

interface Registration {
  sdkMajor: unknown;
  moduleId: unknown;
  version: unknown;
  mount: unknown;
}
type Mounted = Record<string, unknown> & { unmount: () => unknown };

const global = window as unknown as Record<string, unknown>;

function connect(): void {
  let connected = false;
  const onConnect = (event: MessageEvent) => {
    if (connected || event.source !== window.parent) return;
    const data = event.data as { t?: unknown } | null;
    const port = event.ports[0];
    if (!data || data.t !== 'connect' || !port) return;
    connected = true;
    window.removeEventListener('message', onConnect);
    port.onmessage = (e: MessageEvent) => {
      const message = e.data as ToFrame;
      if (message && message.t === 'start') {
        port.onmessage = null;
        start(port, message);
      }
    };
  };
  window.addEventListener('message', onConnect);
  window.parent.postMessage({ t: 'wordmere-frame' }, '*');
}

function start(port: MessagePort, init: FrameStart): void {
  const client = new PortClient(port);
  const grant: UiSessionInfo = init.grant;
  const root = document.documentElement;
  root.setAttribute('lang', init.lang);
  addFonts(init.fonts);

  const storage = new FrameStorage(init.storage, (key, value) => client.send({ t: 'storage', key, value }));
  try {
    Object.defineProperty(window, 'localStorage', { value: storage, configurable: true });
  } catch {
    // The engine keeps its own property; panels then see its refusal.
  }

  const shell = document.createElement('div');
  shell.className = 'core-shell core-shell--frame';
  shell.setAttribute('data-theme', init.theme);
  const element = document.createElement('div');
  element.className = init.hidden ? 'module-panel module-panel--probe' : 'module-panel';
  shell.append(element);

  let shortcuts: HTMLDivElement | null = null;
  let navigation: Record<string, unknown> | undefined;
  if (init.navigation) {
    shortcuts = document.createElement('div');
    shortcuts.className = 'core-shortcuts';
    shortcuts.hidden = true;
    shell.append(shortcuts);
    const list = shortcuts;
    let queued = false;
    new MutationObserver(() => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        client.send({ t: 'shortcuts', nodes: describeShortcuts(list) });
      });
    }).observe(list, { subtree: true, childList: true, attributes: true, characterData: true });
    navigation = {
      element: list,
      showHome: () => client.send({ t: 'show', page: 'home' }),
      showDictionaries: () => client.send({ t: 'show', page: 'dictionaries' }),
    };
  }
  const place = () => document.body.append(shell);
  if (document.body) place();
  else document.addEventListener('DOMContentLoaded', place, { once: true });

  const moduleClient = new ModuleClient(client, Promise.resolve(grant));
  const controller = new AbortController();
  let mounted: Mounted | null = null;
  let mounting = false;
  let unmountRequested = false;

  const unmount = () => {
    if (!mounted) return;
    const panel = mounted;
    mounted = null;
    try {
      panel.unmount();
    } catch (error) {
      console.error(error);
    }
  };

  const fail = (error: unknown) => client.send({ t: 'failed', error: toWire(error) });

  const load = async (javascript: string, css: string | null) => {
    mounting = true;
    try {
      const registration = await loadPanelScript(javascript, controller.signal);
      if (registration.sdkMajor !== 1) throw moduleError('module_sdk_incompatible');
      if (registration.moduleId !== grant.moduleRef.id || registration.version !== grant.moduleRef.version) {
        throw moduleError('module_identity_mismatch');
      }
      if (typeof registration.mount !== 'function') throw moduleError('module_registration_invalid');
      if (css) {
        const style = document.createElement('style');
        style.setAttribute('data-wordmere-module', grant.moduleRef.id);
        style.textContent = css;
        document.head.append(style);
      }
      const result = (await (registration.mount as (context: unknown) => unknown)({
        element,
        navigation,
        client: moduleClient,
        state: grant.state,
        readOnly: grant.readOnly,
        signal: controller.signal,
      })) as Mounted | null | undefined;
      if (!result || typeof result.unmount !== 'function') throw moduleError('module_mount_invalid');
      mounted = result;
      if (unmountRequested) {
        unmount();
        return;
      }
      client.send({ t: 'mounted', offers: HANDLE_FUNCTIONS.filter((name) => typeof result[name] === 'function') });
    } catch (error) {
      fail(error);
    } finally {
      mounting = false;
    }
  };

  const invoke = async (id: number, name: string, arg: unknown) => {
    try {
      if (!mounted) throw moduleError('module_session_closed');
      let value: unknown;
      if (name === 'getState') {
        value = typeof mounted.getState === 'function' ? (mounted.getState as () => unknown)() : undefined;
      } else if ((HANDLE_FUNCTIONS as readonly string[]).includes(name) && typeof mounted[name] === 'function') {
        value = await (mounted[name] as (a?: unknown) => unknown).call(mounted, arg);
      }
      client.send({ t: 'result', id, ok: true, value: value === undefined ? null : jsonText(value) });
    } catch (error) {
      client.send({ t: 'result', id, ok: false, value: null, error: toWire(error) });
    }
  };

  port.onmessage = (e: MessageEvent) => {
    const message = e.data as ToFrame;
    if (!message || typeof message !== 'object' || client.handle(message)) return;
    switch (message.t) {
      case 'load':
        void load(message.javascript, message.css);
        break;
      case 'invoke':
        void invoke(message.id, message.name, message.arg);
        break;
      case 'unmount':
        unmountRequested = true;
        controller.abort();
        if (!mounting) unmount();
        client.send({ t: 'unmounted' });
        break;
      case 'theme':
        shell.setAttribute('data-theme', message.theme);
        break;
      case 'shown':
        // The page's sheet pauses every animation of a frame marked so.
        root.toggleAttribute('data-wordmere-hidden', !message.shown);
        break;
      case 'storage':
        storage.replace(message.storage);
        break;
      case 'locale':
        storage.replace(message.storage);
        root.setAttribute('lang', message.lang);
        window.dispatchEvent(new Event(LOCALE_EVENT));
        break;
      case 'shortcut-click': {
        const target = shortcuts ? elementAtPath(shortcuts, message.path) : null;
        if (target instanceof HTMLElement) target.click();
        break;
      }
    }
  };

  // Further panels open in frames of their own inside this one; the page serves each over the
  // port it is handed, with no more rights than this panel has.
  const open = async (
    host: unknown,
    moduleRef: unknown,
    state: unknown = null,
    readOnly = false,
    options: { signal?: AbortSignal } = {},
  ) => {
    if (!(host instanceof HTMLElement)) throw moduleError('module_mount_invalid');
    const container = document.createElement('div');
    container.className = 'module-panel';
    const frame = document.createElement('iframe');
    frame.className = 'module-frame';
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.srcdoc = init.frameDocument;
    container.append(frame);
    host.append(container);
    try {
      await new Promise<void>((done) => {
        const onHello = (event: MessageEvent) => {
          if (event.source !== frame.contentWindow || (event.data as { t?: unknown })?.t !== 'wordmere-frame') return;
          window.removeEventListener('message', onHello);
          done();
        };
        window.addEventListener('message', onHello);
      });
      const channel = new MessageChannel();
      frame.contentWindow?.postMessage({ t: 'connect' }, '*', [channel.port2]);
      const nested = (await client.request(
        { t: 'open', moduleRef, state: jsonText(state), readOnly: readOnly === true },
        [channel.port1],
      )) as NestedPanel;
      let disposed = false;
      const handle: Record<string, unknown> = {
        element: container,
        grant: nested.grant,
        dispose: async () => {
          if (disposed) return;
          disposed = true;
          await client.request({ t: 'nested', handle: nested.handle, op: 'dispose' }).catch(() => {});
          container.remove();
        },
        state: () => client.request({ t: 'nested', handle: nested.handle, op: 'state' }),
      };
      for (const name of nested.offers) {
        handle[name] = (arg?: unknown) => client.request({ t: 'nested', handle: nested.handle, op: name, arg: jsonValue(arg) });
      }
      options.signal?.addEventListener('abort', () => void (handle.dispose as () => Promise<void>)(), { once: true });
      return handle;
    } catch (error) {
      container.remove();
      throw error;
    }
  };
  Object.defineProperty(window, RUNTIME, { value: Object.freeze({ open }), configurable: false });
}

// The page's fonts, from the bytes the page sent: no font address loads in this frame.
function addFonts(fonts: FrameFont[] | undefined): void {
  for (const font of fonts ?? []) {
    try {
      const face = new FontFace(font.family, font.data, {
        style: font.style,
        weight: font.weight,
        ...(font.unicodeRange ? { unicodeRange: font.unicodeRange } : {}),
      });
      document.fonts.add(face);
      face.load().catch(() => {});
    } catch {
      // A face the engine cannot read leaves the text in the fallback font.
    }
  }
}

function jsonValue(value: unknown): unknown {
  const text = jsonText(value);
  return text === null ? null : JSON.parse(text);
}

// Runs the panel's one script from a blob address and yields what it registered.
function loadPanelScript(javascript: string, signal: AbortSignal): Promise<Registration> {
  return new Promise((resolve, reject) => {
    if (signal.aborted) {
      reject(moduleError('module_session_closed'));
      return;
    }
    let kept: Registration | null = null;
    let registered = false;
    const previous = global[REGISTER];
    global[REGISTER] = (registration: Registration) => {
      if (registered) throw moduleError('module_registration_invalid');
      registered = true;
      kept = registration;
    };
    const url = URL.createObjectURL(new Blob([javascript], { type: 'text/javascript' }));
    const script = document.createElement('script');
    script.charset = 'utf-8';
    const cleanUp = () => {
      global[REGISTER] = previous;
      signal.removeEventListener('abort', onAbort);
      script.remove();
      URL.revokeObjectURL(url);
    };
    const onAbort = () => {
      cleanUp();
      reject(moduleError('module_session_closed'));
    };
    signal.addEventListener('abort', onAbort, { once: true });
    script.addEventListener('load', () => {
      cleanUp();
      if (kept) resolve(kept);
      else reject(moduleError('module_registration_missing'));
    });
    script.addEventListener('error', () => {
      cleanUp();
      reject(moduleError('module_script_failed'));
    });
    script.src = url;
    document.head.append(script);
  });
}

connect();
