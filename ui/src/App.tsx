import { createSignal, onMount, Show } from 'solid-js';
import { invoke, present } from './shell';

interface Failure {
  code?: unknown;
  message?: unknown;
}

function failureText(error: unknown, fallback: string): string {
  const message = (error as Failure | null)?.message;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

// The frame's skeleton: toolbar, rail and workspace. It asks for the Reader module once at start
// and shows what the Core answered.
export function App() {
  const [error, setError] = createSignal('');
  const theme = window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';

  onMount(async () => {
    if (!present()) return;
    try {
      await invoke('module_reader', { request: { api_version: 1, data: null } });
    } catch (failure) {
      setError(failureText(failure, 'Не удалось открыть модуль читалки'));
    }
  });

  return (
    <div class="core-shell" data-theme={theme}>
      <header class="core-toolbar">
        <div class="core-logo" role="img" aria-label="Wordmere">
          Wordmere
        </div>
      </header>
      <nav class="core-rail" aria-label="Разделы Wordmere" />
      <div class="core-workspace">
        <Show when={error() !== ''}>
          <p class="core-error" role="alert">
            {error()}
          </p>
        </Show>
        <main class="core-reader" aria-label="Читалка" />
      </div>
    </div>
  );
}
