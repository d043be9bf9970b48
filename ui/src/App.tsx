import { createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { callCommand } from './api/call-command';
import { failureMessage } from './api/envelope';
import { useLocaleTexts } from './i18n/locale';
import { logoMarkup } from './logo';
import { present } from './shell';
import { DARK_QUERY, resolveTheme, storedThemeChoice, systemPrefersDark } from './theme';
import { setFramesTheme } from './host/panel-frame';

const PAGES = [
  { id: 'home', label: 'Главная' },
  { id: 'dictionaries', label: 'Словари' },
  { id: 'groups', label: 'Группы' },
] as const;

// The frame: toolbar, rail and workspace.
export function App() {
  const { t } = useLocaleTexts();
  const [error, setError] = createSignal('');
  const [systemDark, setSystemDark] = createSignal(systemPrefersDark());
  const theme = () => resolveTheme(storedThemeChoice(), systemDark());

  onMount(() => {
    const query = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
    const follow = () => setSystemDark(query?.matches ?? false);
    query?.addEventListener('change', follow);
    onCleanup(() => query?.removeEventListener('change', follow));
  });
  onMount(async () => {
    if (!present()) return;
    try {
      await callCommand('module_reader');
    } catch (failure) {
      setError(failureMessage(failure, t('Не удалось открыть модуль читалки')));
    }
  });

  return (
    <div class="core-shell" data-theme={(setFramesTheme(theme()), theme())}>
      <header class="core-toolbar">
        <div class="core-logo" role="img" aria-label="Wordmere" innerHTML={logoMarkup} />
        <button
          type="button"
          class="core-nav-button"
          data-icon="donation"
          aria-label={t('Пожертвовать')}
          title={t('Пожертвовать')}
        />
      </header>
      <nav class="core-rail" aria-label={t('Разделы Wordmere')}>
        <div class="core-rail-pages">
          <div class="core-rail-sections">
            <div class="core-rail-indicator" aria-hidden="true" style={{ '--section-index': '0' }} />
            <For each={PAGES}>
              {(page) => (
                <button
                  type="button"
                  class="core-nav-button"
                  data-icon={page.id}
                  aria-label={t(page.label)}
                  title={t(page.label)}
                  aria-pressed={page.id === 'home'}
                />
              )}
            </For>
          </div>
          <div class="core-shortcuts-slot" />
        </div>
        <button
          type="button"
          class="core-nav-button"
          data-icon="settings"
          aria-label={t('Настройки')}
          title={t('Настройки')}
          aria-pressed={false}
        />
      </nav>
      <div class="core-workspace">
        <Show when={error() !== ''}>
          <p class="core-error" role="alert">
            {error()}
          </p>
        </Show>
        <main class="core-reader" aria-label={t('Читалка')} />
      </div>
    </div>
  );
}
