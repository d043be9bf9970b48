// The page's frame: toolbar, rail and workspace; the start of the page, the Reader panel's
// loading and replacing, the views, focus and drag-and-drop routing, and the settings view.
import { AlertDialog } from '@kobalte/core/alert-dialog';
import { createEffect, createMemo, createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import type { ModuleRef } from './api/command-client';
import { callCommand } from './api/call-command';
import { failureMessage } from './api/envelope';
import { donationConfigured } from './core/build-settings';
import { CoreUpdatePanel } from './core/CoreUpdatePanel';
import { ConverterPanel, type ConverterControls } from './host/ConverterPanel';
import { openModulePanel, type PanelHandle, type PanelNavigation } from './host/mount';
import { announceFramesLocale, announceFramesStorage, setFramesTheme } from './host/panel-frame';
import { LOCALE_EVENT, useLocaleTexts } from './i18n/locale';
import { logoMarkup } from './logo';
import { ModuleManager } from './modules/ModuleManager';
import { GeneralPage, MiscPage, SettingsTabs } from './settings/SettingsPages';
import { createSettings, STORAGE_EVENT, type SettingsPage } from './settings/state';
import { DRAG_DROP_EVENT, FOCUS_EVENT, listen, present } from './shell';
import { toLogical, type DragRecord, type ShellDragEvent } from './shell-events';
import { DARK_QUERY, resolveTheme, systemPrefersDark } from './theme';

type Page = 'home' | 'dictionaries' | 'groups';
type Target = Page | 'converter';

const PAGES: { id: Page; label: string }[] = [
  { id: 'home', label: 'Главная' },
  { id: 'dictionaries', label: 'Словари' },
  { id: 'groups', label: 'Группы' },
];
const INDEX: Record<Target, number> = { home: 0, dictionaries: 1, groups: 2, converter: 3 };
const REDUCED_MOTION = '(prefers-reduced-motion: reduce)';
// How long a slide waits for the Reader's frame to switch its own page before it takes the new
// picture anyway.
const SLIDE_PANEL_WAIT_MS = 150;

interface ReaderPanel {
  handle: PanelHandle;
  host: HTMLElement;
  shortcuts: HTMLElement;
}

interface ViewTransitionLike {
  ready: Promise<void>;
  finished: Promise<void>;
  skipTransition(): void;
}

function matches(query: string): boolean {
  try {
    return typeof window.matchMedia === 'function' && window.matchMedia(query).matches;
  } catch {
    return false;
  }
}

export function App() {
  const texts = useLocaleTexts();
  const { t, locale } = texts;
  const settings = createSettings(texts);

  const [page, setPage] = createSignal<Page>('home');
  const [converterView, setConverterView] = createSignal(false);
  const [settingsPage, setSettingsPage] = createSignal<SettingsPage | null>(null);
  const [converterRef, setConverterRef] = createSignal<ModuleRef | null>(null);
  const [converterOpened, setConverterOpened] = createSignal(false);
  const [activations, setActivations] = createSignal(0);
  const [readerMounted, setReaderMounted] = createSignal(false);
  const [readerNavigable, setReaderNavigable] = createSignal(false);
  const [readerLoading, setReaderLoading] = createSignal(false);
  const [locked, setLocked] = createSignal(false);
  const [error, setError] = createSignal('');
  const [moduleUpdates, setModuleUpdates] = createSignal(false);
  const [systemDark, setSystemDark] = createSignal(systemPrefersDark());
  const [dialog, setDialog] = createSignal<string | null>(null);
  const overlay = (window as unknown as { __WORDMERE_MAC_TITLE_BAR__?: unknown }).__WORDMERE_MAC_TITLE_BAR__ === true;

  let alive = true;
  let reader: ReaderPanel | null = null;
  let readerTail: Promise<unknown> = Promise.resolve();
  let slide: ViewTransitionLike | null = null;
  let workspace: HTMLDivElement | undefined;
  let readerHost: HTMLElement | undefined;
  let shortcutSlot: HTMLDivElement | undefined;
  let converter: ConverterControls | null = null;
  let cancelButton: HTMLButtonElement | undefined;

  const settingsShown = () => settingsPage() !== null;
  const theme = createMemo(() => resolveTheme(settings.appliedTheme(), systemDark()));
  createEffect(() => setFramesTheme(theme()));
  const updateAvailable = () => moduleUpdates() || typeof settings.coreUpdateVersion() === 'string';
  // A new converter archive or a completed activation makes a new converter panel.
  const converterKey = createMemo(
    () => {
      const reference = converterRef();
      return reference ? { reference, key: `${reference.archive_sha256}:${activations()}` } : null;
    },
    null,
    { equals: (a, b) => a?.key === b?.key },
  );
  const activeIndex = () => (converterView() ? INDEX.converter : INDEX[page()]);

  // --- views -------------------------------------------------------------------------------

  function skipPageSlide() {
    if (!slide) return;
    const running = slide;
    slide = null;
    running.skipTransition();
    workspace?.removeAttribute('data-page-slide');
  }

  function openSettings(next: SettingsPage) {
    skipPageSlide();
    setConverterView(false);
    setSettingsPage(next);
    settings.opened(next);
  }

  // The Reader's frame takes the focus when the Reader shows Home, so what a user types next
  // reaches the Reader and its search box (a user who opens the window or goes Home types at
  // once). The Reader cannot take it itself: the web engine refuses a script's focus into a
  // sandboxed frame the user has not touched, and a rail click is a gesture of the page.
  function focusReaderFrame() {
    reader?.handle.element.querySelector('iframe')?.focus({ preventScroll: true });
  }

  function showPage(target: Target, withSlide: boolean) {
    skipPageSlide();
    // Yields the Reader's own page switch, when there is one.
    const apply = (): Promise<void> | undefined => {
      setSettingsPage(null);
      setConverterView(target === 'converter');
      if (target === 'converter') {
        setConverterOpened(true);
        return undefined;
      }
      setPage(target);
      if (target === 'home') focusReaderFrame();
      const navigated = reader?.handle.navigate?.(target);
      navigated?.catch(() => {});
      return navigated;
    };
    const distance = INDEX[target] - activeIndex();
    const start = (document as unknown as { startViewTransition?: (update: () => Promise<void>) => ViewTransitionLike })
      .startViewTransition;
    if (!withSlide || distance === 0 || settingsShown() || !workspace || matches(REDUCED_MOTION) || typeof start !== 'function') {
      apply();
      return;
    }
    workspace.setAttribute('data-page-slide', distance > 0 ? 'forward' : 'backward');
    let transition: ViewTransitionLike | null = null;
    // The browser draws nothing while this update runs, so it must not wait for a frame: that
    // comes only once the browser gives up on the transition, seconds later, and the window
    // (the Reader's frame with it) stays frozen till then. The Reader's frame switching its
    // page is waited for, briefly, so the new picture shows it.
    transition = start.call(document, async () => {
      if (slide !== transition) return;
      const navigated = apply();
      if (navigated) {
        let timer: ReturnType<typeof setTimeout> | undefined;
        const bound = new Promise<void>((done) => (timer = setTimeout(done, SLIDE_PANEL_WAIT_MS)));
        await Promise.race([navigated.catch(() => {}), bound]);
        clearTimeout(timer);
      }
    });
    slide = transition;
    transition.ready.catch(() => {});
    const end = () => {
      if (slide === transition) {
        slide = null;
        workspace?.removeAttribute('data-page-slide');
      }
    };
    transition.finished.then(end, end);
  }

  async function navigateTo(target: Page, withSlide = false) {
    if (!reader) {
      if (!(await loadReader(true))) return;
    }
    if (reader) showPage(target, withSlide);
    else openSettings('modules');
  }

  // --- the Reader panel --------------------------------------------------------------------

  function disposeReader(panel: ReaderPanel): Promise<void> {
    const done = panel.handle.dispose();
    panel.host.remove();
    panel.shortcuts.remove();
    return done;
  }

  function loadReader(showDialog: boolean): Promise<boolean> {
    const run = readerTail.then(() => runLoadReader(showDialog));
    readerTail = run.catch(() => {});
    return run;
  }

  async function runLoadReader(showDialog: boolean): Promise<boolean> {
    if (!alive) return false;
    setReaderLoading(true);
    setError('');
    try {
      const reference = await callCommand<ModuleRef | null>('module_reader');
      if (!alive) return false;
      if (reference === null) {
        const old = reader;
        if (old) {
          reader = null;
          await disposeReader(old);
          await callCommand('module_close', old.handle.grant?.session).catch(() => {});
        }
        setReaderMounted(false);
        setReaderNavigable(false);
        return true;
      }
      if (reader && JSON.stringify(reader.handle.grant?.moduleRef) === JSON.stringify(reference)) return true;

      const host = document.createElement('div');
      host.className = 'core-reader-candidate';
      readerHost?.append(host);
      const shortcuts = document.createElement('div');
      shortcuts.className = 'core-shortcuts';
      shortcuts.hidden = true;
      shortcutSlot?.append(shortcuts);
      const navigation: PanelNavigation = {
        element: shortcuts,
        showHome: () => void navigateTo('home'),
        showDictionaries: () => void navigateTo('dictionaries'),
      };
      let handle: PanelHandle;
      try {
        const initial = reader ? await reader.handle.state() : null;
        handle = await openModulePanel(host, reference, initial ?? null, false, { navigation });
      } catch (failure) {
        host.remove();
        shortcuts.remove();
        throw failure;
      }
      const panel: ReaderPanel = { handle, host, shortcuts };
      if (!alive) {
        void disposeReader(panel);
        return false;
      }
      const previous = reader;
      reader = panel;
      host.classList.remove('core-reader-candidate');
      shortcuts.hidden = false;
      // A Reader opened while the page holds no focus of its own (the window's start) gets it.
      const idle = document.activeElement === null || document.activeElement === document.body;
      if (idle && page() === 'home' && !settingsShown() && !converterView()) focusReaderFrame();
      if (handle.navigate) void handle.navigate(page());
      setReaderNavigable(handle.navigate !== undefined);
      if (previous) void disposeReader(previous);
      setReaderMounted(true);
      requestClipboardCheck();
      return true;
    } catch (failure) {
      if (!alive) return false;
      const message = failureMessage(failure, t('Не удалось открыть модуль читалки'));
      if (showDialog) setDialog(message);
      else setError(message);
      return false;
    } finally {
      setReaderLoading(false);
    }
  }

  async function refreshConverter() {
    let reference: ModuleRef | null = null;
    try {
      reference = await callCommand<ModuleRef | null>('module_converter');
    } catch {
      reference = null;
    }
    setConverterRef(reference ?? null);
    if (!reference) setConverterView(false);
  }

  async function afterModuleActivation(operationId: string) {
    if (await loadReader(false)) {
      await refreshConverter();
      setActivations((n) => n + 1);
      return;
    }
    try {
      await callCommand('rollback_module_activation', operationId);
    } catch (failure) {
      throw new Error(failureMessage(failure, t('Новая панель не открылась; восстановлен предыдущий набор модулей')));
    }
    await loadReader(false);
    throw new Error(t('Новая панель не открылась; восстановлен предыдущий набор модулей'));
  }

  async function saveReaderState() {
    const panel = reader;
    if (!panel?.handle.grant) return;
    await callCommand('module_save_state', { session: panel.handle.grant.session, state: await panel.handle.state() });
  }

  function requestClipboardCheck() {
    if (locked() || settingsShown()) return;
    if (converterView()) converter?.checkClipboard();
    else void reader?.handle.checkClipboard?.();
  }

  function routeDragEvent(event: ShellDragEvent) {
    if (settingsShown() || locked()) return;
    type Receiver = ((record: DragRecord) => unknown) | undefined;
    let target: Receiver;
    let takesOver = false;
    if (converterView()) {
      target = converter ? (record) => converter?.drag(record) : undefined;
      takesOver = true;
    } else if (page() === 'dictionaries') {
      target = reader?.handle.drag;
    } else if (page() === 'home') {
      target = reader?.handle.homeDrag;
      takesOver = true;
    }
    if (!target) return;
    if (event.type === 'leave') {
      target({ type: 'leave' });
      return;
    }
    const position = toLogical(event.position ?? { x: 0, y: 0 }, window.devicePixelRatio, navigator.platform);
    if (event.type === 'drop') {
      // What a drop asks next (a password, which dictionary, a copy or an update) is answered
      // from the keyboard at once: the Reader's frame takes the keys. The drop is no gesture in
      // the frame, so the frame cannot take them itself.
      if (!converterView()) focusReaderFrame();
      target({ type: 'drop', paths: event.paths ?? [], position });
    }
    else if (event.type === 'enter') target({ type: 'enter', position });
    else if (event.type === 'over' && takesOver) target({ type: 'enter', position });
  }

  async function openDonation() {
    try {
      await callCommand('open_donation', locale());
    } catch (failure) {
      setError(failureMessage(failure, t('Не удалось открыть ссылку')));
    }
  }

  // --- start and end -----------------------------------------------------------------------

  const stops: Array<() => void> = [];
  onMount(() => {
    document.documentElement.setAttribute('lang', locale());
    const onFocus = () => requestClipboardCheck();
    window.addEventListener('focus', onFocus);
    stops.push(() => window.removeEventListener('focus', onFocus));
    window.addEventListener(LOCALE_EVENT, announceFramesLocale);
    stops.push(() => window.removeEventListener(LOCALE_EVENT, announceFramesLocale));
    window.addEventListener(STORAGE_EVENT, announceFramesStorage);
    stops.push(() => window.removeEventListener(STORAGE_EVENT, announceFramesStorage));
    if (typeof window.matchMedia === 'function') {
      const query = window.matchMedia(DARK_QUERY);
      const follow = () => setSystemDark(query.matches);
      query.addEventListener('change', follow);
      stops.push(() => query.removeEventListener('change', follow));
    }
    void settings.loadCoreStatus(true);
    if (present()) {
      const subscribe = <T,>(event: string, handler: (payload: T) => void) => {
        listen<T>(event, handler).then(
          (stop) => {
            if (alive) stops.push(() => void stop().catch(() => {}));
            else void stop().catch(() => {});
          },
          () => {},
        );
      };
      subscribe<{ focused?: boolean }>(FOCUS_EVENT, (payload) => {
        if (payload?.focused) requestClipboardCheck();
      });
      subscribe<ShellDragEvent>(DRAG_DROP_EVENT, routeDragEvent);
    }
    void (async () => {
      if (await loadReader(true)) {
        if (!reader && !settingsShown() && !converterView()) openSettings('modules');
        await callCommand('confirm_core_health').catch(() => {});
      }
      await refreshConverter();
    })();
  });
  onCleanup(() => {
    for (const stop of stops) stop();
    skipPageSlide();
    alive = false;
    if (reader) void disposeReader(reader);
    reader = null;
  });

  // --- the tree ----------------------------------------------------------------------------

  const settingsTitle = () => (updateAvailable() ? `${t('Настройки')} · ${t('Доступно обновление')}` : t('Настройки'));
  const pageDisabled = (id: Page) =>
    readerLoading() || locked() || ((id === 'dictionaries' || id === 'groups') && !readerNavigable());

  return (
    <div class="core-shell" data-theme={theme()}>
      <AlertDialog open={dialog() !== null} onOpenChange={(open) => !open && setDialog(null)}>
        <AlertDialog.Portal mount={document.querySelector('.core-shell') ?? undefined}>
          <AlertDialog.Overlay class="wm-dialog-mask" />
          <div class="core-dialog-positioner">
            <AlertDialog.Content
              class="wm-dialog"
              data-group="reader-startup"
              onOpenAutoFocus={(event: Event) => {
                event.preventDefault();
                cancelButton?.focus();
              }}
            >
              <AlertDialog.CloseButton class="wm-dialog-close" aria-label={t('Закрыть')}>
                <span>×</span>
              </AlertDialog.CloseButton>
              <AlertDialog.Title class="wm-dialog-heading">{t('Ошибка')}</AlertDialog.Title>
              <AlertDialog.Description>{dialog()}</AlertDialog.Description>
              <div class="wm-dialog-actions">
                <button
                  type="button"
                  class="wm-button"
                  ref={(el) => (cancelButton = el)}
                  onClick={() => setDialog(null)}
                >
                  {t('Отмена')}
                </button>
                <button
                  type="button"
                  class="wm-button wm-button--accent"
                  onClick={() => {
                    setDialog(null);
                    openSettings('modules');
                  }}
                >
                  {t('Открыть настройки модулей')}
                </button>
              </div>
            </AlertDialog.Content>
          </div>
        </AlertDialog.Portal>
      </AlertDialog>
      <header class={overlay ? 'core-toolbar core-toolbar--overlay' : 'core-toolbar'}>
        <div class="core-logo" role="img" aria-label="Wordmere" innerHTML={logoMarkup} />
        <Show when={overlay}>
          <div class="core-toolbar-drag" data-wordmere-drag-region="" aria-hidden="true" />
        </Show>
        <Show when={donationConfigured(locale())}>
          <button
            type="button"
            class="core-nav-button"
            data-icon="donation"
            aria-label={t('Пожертвовать')}
            title={t('Пожертвовать')}
            onClick={() => void openDonation()}
          />
        </Show>
      </header>
      <nav class="core-rail" aria-label={t('Разделы Wordmere')}>
        <div class="core-rail-pages">
          <div class="core-rail-sections">
            <div
              classList={{ 'core-rail-indicator': true, 'core-rail-indicator--hidden': settingsShown() }}
              aria-hidden="true"
              style={{ '--section-index': String(activeIndex()) }}
            />
            <For each={PAGES}>
              {(item) => (
                <button
                  type="button"
                  class="core-nav-button"
                  data-icon={item.id}
                  aria-label={t(item.label)}
                  title={t(item.label)}
                  aria-pressed={!settingsShown() && !converterView() && page() === item.id}
                  disabled={pageDisabled(item.id)}
                  onClick={() => void navigateTo(item.id, true)}
                />
              )}
            </For>
            <Show when={converterRef()}>
              <button
                type="button"
                class="core-nav-button"
                data-icon="converter"
                aria-label={t('Конвертер')}
                title={t('Конвертер')}
                aria-pressed={converterView()}
                disabled={locked()}
                onClick={() => showPage('converter', true)}
              />
            </Show>
          </div>
          <div class="core-shortcuts-slot" ref={shortcutSlot} />
        </div>
        <button
          type="button"
          class="core-nav-button"
          data-icon="settings"
          aria-label={t('Настройки')}
          title={settingsTitle()}
          aria-pressed={settingsShown()}
          aria-description={updateAvailable() ? t('Доступно обновление') : undefined}
          data-update-available={updateAvailable() ? 'true' : undefined}
          disabled={locked()}
          onClick={() => openSettings(readerMounted() ? 'general' : 'misc')}
        />
      </nav>
      <div classList={{ 'core-workspace': true, 'core-workspace--settings': settingsShown() }} ref={workspace}>
        <section class="core-settings" aria-label={t('Настройки')} hidden={!settingsShown()}>
          <h1>{t('Настройки')}</h1>
          <section class="core-manager" aria-label={t('Модули')}>
            <ModuleManager
              activate={afterModuleActivation}
              showDetails={settingsPage() === 'modules'}
              locked={locked()}
              onSelect={() => openSettings('modules')}
              onUpdates={setModuleUpdates}
              navigation={
                <SettingsTabs
                  texts={texts}
                  page={settingsPage()}
                  locked={locked()}
                  coreUpdate={typeof settings.coreUpdateVersion() === 'string'}
                  open={openSettings}
                />
              }
              content={
                <>
                  <Show when={settingsPage() === 'general'}>
                    <GeneralPage texts={texts} settings={settings} />
                  </Show>
                  <Show when={settingsPage() === 'misc'}>
                    <MiscPage texts={texts} settings={settings} locked={locked()} />
                  </Show>
                  <Show when={settingsPage() === 'core'}>
                    <CoreUpdatePanel
                      status={settings.coreStatus()}
                      updateVersion={settings.coreUpdateVersion()}
                      checkError={settings.checkError()}
                      saveState={saveReaderState}
                      onLocked={setLocked}
                      onUpdateVersion={settings.setCoreUpdateVersion}
                    />
                  </Show>
                </>
              }
            />
          </section>
        </section>
        <Show when={error() !== ''}>
          <p class="core-error" role="alert">
            {error()}
          </p>
        </Show>
        <Show when={readerLoading() && !readerMounted() && !settingsShown() && !converterView()}>
          <div class="core-reader-loading">
            <progress aria-label={t('Загрузка читалки')} />
          </div>
        </Show>
        <main class="core-reader" aria-label={t('Читалка')} hidden={settingsShown() || converterView()} ref={readerHost} />
        <Show when={converterOpened() ? converterKey() : null} keyed>
          {(key) => (
            <ConverterPanel
              reference={key.reference}
              visible={converterView() && !settingsShown()}
              ref={(controls) => (converter = controls)}
            />
          )}
        </Show>
      </div>
    </div>
  );
}
