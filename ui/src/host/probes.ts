// The invisible probe host: mounts, hidden, each read-only session that the host service asks to
// try out, and disposes it as soon as it is ready. The outcome reaches the service through the
// session's own commands (module_ready, module_close).
import type { UiSessionInfo } from '../api/command-client';
import { callCommand } from '../api/call-command';
import { present } from '../shell';
import { mountGrantedPanel, openModulePanel } from './mount';

export const PROBE_POLL_MS = 100;

export function startProbeHost(): void {
  if (!present()) return;
  Object.defineProperty(window, '__WORDMERE_MODULE_RUNTIME__', {
    value: Object.freeze({ open: openModulePanel }),
    configurable: false,
  });
  const container = document.createElement('div');
  container.className = 'module-probes';
  container.setAttribute('aria-hidden', 'true');
  document.body.append(container);

  const probes = new Map<string, AbortController>();
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const poll = async () => {
    timer = undefined;
    try {
      const grants = await callCommand<UiSessionInfo[]>('module_probe_requests');
      for (const grant of Array.isArray(grants) ? grants : []) {
        if (stopped || probes.has(grant.session)) continue;
        const controller = new AbortController();
        probes.set(grant.session, controller);
        mountGrantedPanel(container, grant, true, controller.signal)
          .then((handle) => handle.dispose())
          .catch(() => {})
          .finally(() => {
            if (probes.get(grant.session) === controller) probes.delete(grant.session);
          });
      }
    } catch {
      // The next poll tries again.
    }
    if (!stopped) timer = setTimeout(() => void poll(), PROBE_POLL_MS);
  };
  void poll();

  window.addEventListener(
    'pagehide',
    () => {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      for (const controller of probes.values()) controller.abort();
      probes.clear();
      container.remove();
    },
    { once: true },
  );
}
