// The page's one door to the shell. The bridge object is taken from the document-start script
// while this module is evaluated, before any module panel can run, and is never put back on the
// global object.
type Unlisten = () => Promise<void>;
interface Bridge {
  invoke(cmd: string, args: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

const bridge: Bridge | null = (() => {
  const shell = (window as unknown as { __wordmereShell?: { take?: () => Bridge | null } })
    .__wordmereShell;
  return shell && typeof shell.take === 'function' ? shell.take() : null;
})();

const missing = 'Wordmere shell is not available';

// The shell's presence flag, exactly true only inside the application's own window.
export function present(): boolean {
  return (window as unknown as { __WORDMERE_SHELL__?: unknown }).__WORDMERE_SHELL__ === true &&
    bridge !== null;
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!bridge) return Promise.reject(missing);
  return bridge.invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!bridge) return Promise.reject(missing);
  return bridge.listen(event, handler as (payload: unknown) => void);
}

export function unlisten(stop: Unlisten): Promise<void> {
  return stop();
}

// Events the shell sends to the page.
export const FOCUS_EVENT = 'window:focus';
export const DRAG_DROP_EVENT = 'window:drag-drop';
