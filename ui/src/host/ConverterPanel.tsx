// Hosts the Converter module's panel on the frame's converter page.
import { createEffect, createSignal, on, onCleanup, onMount, Show } from 'solid-js';
import type { ModuleRef } from '../api/command-client';
import { failureMessage } from '../api/envelope';
import { useLocaleTexts } from '../i18n/locale';
import type { DragRecord } from '../shell-events';
import { openModulePanel, type PanelHandle } from './mount';

export interface ConverterControls {
  drag(event: DragRecord): void;
  checkClipboard(): void;
}

export function ConverterPanel(props: { reference: ModuleRef; visible: boolean; ref?: (controls: ConverterControls) => void }) {
  const { t } = useLocaleTexts();
  const [error, setError] = createSignal('');
  let host: HTMLDivElement | undefined;
  let handle: PanelHandle | null = null;
  let gone = false;

  const applyVisibility = () => {
    if (!handle) return;
    void handle.setVisible?.(props.visible);
    if (props.visible) {
      void handle.refresh?.();
      controls.checkClipboard();
    } else {
      void handle.drag?.({ type: 'leave' });
    }
  };
  const controls: ConverterControls = {
    drag: (event) => {
      if (props.visible) void handle?.drag?.(event);
    },
    checkClipboard: () => {
      if (props.visible) void handle?.checkClipboard?.();
    },
  };
  props.ref?.(controls);

  onMount(() => {
    if (!host) return;
    openModulePanel(host, props.reference).then(
      (opened) => {
        if (gone) {
          void opened.dispose();
          return;
        }
        handle = opened;
        applyVisibility();
      },
      (failure) => {
        if (!gone) setError(failureMessage(failure, t('Не удалось открыть Конвертер')));
      },
    );
  });
  createEffect(on(() => props.visible, () => applyVisibility(), { defer: true }));
  onCleanup(() => {
    gone = true;
    void handle?.dispose();
    handle = null;
  });

  return (
    <main class="core-converter" aria-label={t('Конвертер')} hidden={!props.visible}>
      <Show when={error() !== ''}>
        <p class="core-error" role="alert">
          {error()}
        </p>
      </Show>
      <div ref={host} />
    </main>
  );
}
