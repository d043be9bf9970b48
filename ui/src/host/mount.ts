// Opening, mounting and disposing module panels. Each panel gets a frame of its own (see
// panel-frame.ts); the page keeps its session gate, its time limit and its handle.
import type { ModuleRef, UiSessionInfo } from '../api/command-client';
import { callCommand } from '../api/call-command';
import { moduleError } from '../api/envelope';
import { createSessionBridge, grantHolds, ScopedBridge, type SessionBridge } from '../api/gate';
import { HANDLE_FUNCTIONS } from '../api/panel-protocol';
import { fromWire } from '../frame/port-client';
import { invoke } from '../shell';
import { PanelFrame } from './panel-frame';
import { renderShortcuts } from './shortcuts';

export const PANEL_TIMEOUT_MS = 10_000;
// How long a disposal waits for the panel's own unmount before the frame goes.
export const UNMOUNT_WAIT_MS = 1_000;

export interface DragRecord {
  type: 'enter' | 'drop' | 'leave';
  position?: { x: number; y: number };
  paths?: string[];
}

export interface PanelNavigation {
  element: HTMLElement;
  showHome(): void;
  showDictionaries(): void;
}

export interface PanelHandle {
  element: HTMLElement;
  dispose(): Promise<void>;
  state(): Promise<unknown>;
  navigate?: (page: string) => Promise<void>;
  refresh?: () => Promise<void>;
  drag?: (event: DragRecord) => Promise<void>;
  homeDrag?: (event: DragRecord) => Promise<void>;
  checkClipboard?: () => Promise<void>;
  setVisible?: (visible: boolean) => Promise<void>;
  grant?: UiSessionInfo;
}

export interface MountOptions {
  // The port of a frame that another panel opened; such a panel has no element in the page.
  port?: MessagePort;
  hidden?: boolean;
  signal?: AbortSignal;
  navigation?: PanelNavigation;
  timeoutMs?: number;
}

export interface Payload {
  javascript: string;
  css: string | null;
}

export function mountPanel(
  host: HTMLElement,
  grant: UiSessionInfo,
  bridge: SessionBridge,
  loadPayload: () => Promise<Payload>,
  options: MountOptions = {},
): Promise<PanelHandle> {
  return new Promise<PanelHandle>((resolveOpen, rejectOpen) => {
    let disposed = false;
    let done = false;
    let settled = false;
    let readyReported = false;
    let mounted = false;
    let finishing = false;
    let readyState: unknown = null;
    let offers: string[] = [];
    let frame: PanelFrame | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const nested = new Map<number, PanelHandle>();
    let nextNested = 1;

    const failOpen = (error: unknown) => {
      if (settled) return;
      settled = true;
      rejectOpen(error);
    };

    const container = document.createElement('div');
    container.className = options.hidden ? 'module-panel module-panel--probe' : 'module-panel';

    let scoped: ScopedBridge;
    const readiness = async (state: unknown) => {
      readyState = state;
      readyReported = true;
      void finish();
    };
    try {
      scoped = new ScopedBridge({ ...bridge, context: grant, ready: readiness });
    } catch (error) {
      failOpen(error);
      return;
    }

    const dispose = async (): Promise<void> => {
      if (disposed) return;
      disposed = true;
      if (timer !== undefined) clearTimeout(timer);
      options.signal?.removeEventListener('abort', onAbort);
      for (const child of nested.values()) void child.dispose();
      nested.clear();
      if (frame && mounted) await frame.unmount(UNMOUNT_WAIT_MS);
      scoped.dispose();
      frame?.close();
      container.remove();
      if (!done) failOpen(moduleError('module_session_closed'));
    };
    const fail = (error: unknown) => {
      failOpen(error);
      void dispose();
    };
    const onAbort = () => void dispose();

    const handle: PanelHandle = {
      element: container,
      dispose,
      state: async () => {
        const value = frame && !disposed ? await frame.invoke('getState').catch(() => undefined) : undefined;
        return value === undefined || value === null ? grant.state : value;
      },
    };

    async function finish(): Promise<void> {
      if (!mounted || !readyReported || disposed || done || finishing) return;
      finishing = true;
      try {
        // A probe's session ends the moment the host accepts its readiness: the calls the panel
        // made while it mounted are answered first, and the calls it makes afterwards are held
        // back until the disposal, rather than sent to a session that is gone. The time limit
        // still runs meanwhile.
        if (options.hidden) {
          await scoped.idle();
          if (disposed) return;
          scoped.hold();
        }
        await bridge.ready(readyState);
      } catch (error) {
        fail(error);
        return;
      }
      if (disposed) return;
      if (timer !== undefined) clearTimeout(timer);
      done = true;
      for (const name of offers) {
        (handle as unknown as Record<string, unknown>)[name] = async (arg?: unknown) => {
          if (!disposed && frame) await frame.invoke(name, arg).catch(() => undefined);
        };
      }
      if (!settled) {
        settled = true;
        resolveOpen(handle);
      }
    }

    timer = setTimeout(() => fail(moduleError('module_ui_probe_timeout')), options.timeoutMs ?? PANEL_TIMEOUT_MS);
    if (options.signal?.aborted) {
      void dispose();
      return;
    }
    options.signal?.addEventListener('abort', onAbort, { once: true });

    const navigation = options.navigation;
    frame = new PanelFrame(grant, scoped, {
      ready: readiness,
      mounted: (names) => {
        if (disposed) return;
        offers = names;
        mounted = true;
        void finish();
      },
      failed: (error) => fail(fromWire(error)),
      shortcuts: navigation
        ? (nodes) => renderShortcuts(navigation.element, nodes, (path) => frame?.post({ t: 'shortcut-click', path }))
        : undefined,
      show: navigation ? (page) => (page === 'home' ? navigation.showHome() : navigation.showDictionaries()) : undefined,
      open: async (reference, state, readOnly, port) => {
        if (disposed) throw moduleError('module_session_closed');
        const child = await openNestedPanel(grant, reference, state, readOnly, port);
        if (disposed) {
          void child.dispose();
          throw moduleError('module_session_closed');
        }
        const id = nextNested++;
        nested.set(id, child);
        const offers = HANDLE_FUNCTIONS.filter((name) => typeof child[name] === 'function');
        return { handle: id, grant: child.grant!, offers };
      },
      nested: async (id, op, arg) => {
        const child = nested.get(id);
        if (!child) return undefined;
        if (op === 'dispose') {
          nested.delete(id);
          await child.dispose();
          return undefined;
        }
        if (op === 'state') return child.state();
        const fn = (HANDLE_FUNCTIONS as readonly string[]).includes(op) ? (child as unknown as Record<string, unknown>)[op] : undefined;
        if (typeof fn === 'function') await (fn as (a: unknown) => Promise<void>)(arg);
        return undefined;
      },
    }, { hidden: options.hidden === true, navigation: navigation !== undefined, port: options.port });
    if (!options.port) {
      container.append(frame.element);
      host.append(container);
    }
    const connected = frame.connect();

    void (async () => {
      let payload: Payload;
      try {
        payload = await loadPayload();
        if (disposed) return;
        await connected;
        if (disposed) return;
      } catch (error) {
        fail(error);
        return;
      }
      frame?.post({ t: 'load', javascript: String(payload.javascript ?? ''), css: payload.css ? String(payload.css) : null });
    })();
  });
}

export async function mountGrantedPanel(
  host: HTMLElement,
  grant: UiSessionInfo,
  hidden = false,
  signal?: AbortSignal,
  options: { navigation?: PanelNavigation } = {},
): Promise<PanelHandle> {
  const bridge = createSessionBridge(grant, { callCommand, invoke });
  const handle = await mountPanel(
    host,
    grant,
    bridge,
    () => callCommand<Payload>('module_ui_payload', grant.session),
    { hidden, signal, navigation: options.navigation },
  );
  handle.grant = grant;
  return handle;
}

export async function openModulePanel(
  host: HTMLElement,
  moduleRef: ModuleRef,
  state: unknown = null,
  readOnly = false,
  options: { navigation?: PanelNavigation; signal?: AbortSignal } = {},
): Promise<PanelHandle> {
  const grant = await callCommand<UiSessionInfo>('module_open_ui', { module_ref: moduleRef, read_only: readOnly, state });
  return mountGrantedPanel(host, grant, false, options.signal, { navigation: options.navigation });
}

// A panel opened by a panel: its session comes from the host as usual, but the page lets it do
// no more than its opener may, since the opener controls the frame it runs in.
async function openNestedPanel(
  opener: UiSessionInfo,
  moduleRef: unknown,
  state: unknown,
  readOnly: boolean,
  port: MessagePort,
): Promise<PanelHandle> {
  const granted = await callCommand<UiSessionInfo>('module_open_ui', {
    module_ref: moduleRef,
    read_only: readOnly || opener.readOnly,
    state,
  });
  const grant: UiSessionInfo = {
    ...granted,
    permissions: granted.permissions.filter((permission) => grantHolds(opener.permissions, permission)),
    readOnly: granted.readOnly || opener.readOnly,
  };
  const bridge = createSessionBridge(granted, { callCommand, invoke });
  const handle = await mountPanel(
    document.body,
    grant,
    { ...bridge, context: grant },
    () => callCommand<Payload>('module_ui_payload', granted.session),
    { port },
  );
  handle.grant = grant;
  return handle;
}
