// The Converter panel's script: registers the panel with the page and mounts it into the
// container the page gives it.
import { render } from 'solid-js/web';
import { Converter, encodingChoice } from './conversion';
import { Panel } from './Panel';
import type { ConverterClient } from './records';
import { useTexts } from './texts';
import './converter.css';

declare const __CONVERTER_MODULE_ID__: string;
declare const __CONVERTER_VERSION__: string;

export const MODULE_ID = __CONVERTER_MODULE_ID__;
export const VERSION = __CONVERTER_VERSION__;

const ENCODING_KEY = 'wordmere.import-encoding';
const RESOURCE_FOLDER_KEY = 'wordmere.import-resource-folder';

interface PanelClient extends ConverterClient {
  ready(moduleId: string, version: string, state?: unknown): Promise<void>;
}

export interface MountContext {
  element: HTMLElement;
  client: PanelClient;
  state: unknown;
  readOnly: boolean;
  signal: AbortSignal;
}

export type DragEvent = { type: 'enter'; position?: unknown } | { type: 'drop'; paths: string[]; position?: unknown } | { type: 'leave' };

function stored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export async function mount(context: MountContext) {
  let converter!: Converter;
  const dispose = render(() => {
    const t = useTexts();
    converter = new Converter({
      client: context.client,
      t,
      encoding: () => encodingChoice(stored(ENCODING_KEY)),
      includeResourceFolder: () => stored(RESOURCE_FOLDER_KEY) === 'true',
    });
    return <Panel converter={converter} t={t} />;
  }, context.element);
  void converter.load();
  // The converter keeps no view state: what it shows is rebuilt from the core on every start.
  await context.client.ready(MODULE_ID, VERSION, null);
  return {
    unmount() {
      converter.dispose();
      dispose();
    },
    refresh() {
      void converter.load();
    },
    drag(event: DragEvent) {
      if (event.type === 'enter') {
        converter.setDragging(true);
      } else {
        converter.setDragging(false);
        if (event.type === 'drop' && Array.isArray(event.paths)) {
          void converter.drop(event.paths.filter((p): p is string => typeof p === 'string'));
        }
      }
    },
    checkClipboard() {
      void converter.checkClipboard();
    },
    setVisible(visible: boolean) {
      if (!visible) converter.setDragging(false);
    },
  };
}

const register = (window as unknown as Record<string, unknown>).__WORDMERE_REGISTER_UI_MODULE__;
if (typeof register === 'function') {
  register({ sdkMajor: 1, moduleId: MODULE_ID, version: VERSION, mount });
}
