// The panel as the page runs it: its script registers through the page's hook, and the mounted
// panel shows what the core answers and drives the conversion through its client.
import manifestText from '../module.json.in?raw';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { capabilities, FakeClient, flush, selection, sequence, snapshot } from './fake-client';

interface Registration {
  sdkMajor: number;
  moduleId: string;
  version: string;
  mount: (context: unknown) => Promise<{ unmount(): void; drag?(e: unknown): void; checkClipboard?(): void; refresh?(): void }>;
}

const manifest = JSON.parse(manifestText);
const registrations: Registration[] = [];

beforeAll(async () => {
  (window as unknown as Record<string, unknown>).__WORDMERE_REGISTER_UI_MODULE__ = (r: Registration) => {
    registrations.push(r);
  };
  await import('../src/main');
  delete (window as unknown as Record<string, unknown>).__WORDMERE_REGISTER_UI_MODULE__;
});

afterEach(() => {
  document.body.innerHTML = '';
  window.localStorage.clear();
});

async function mounted(client: FakeClient) {
  const element = document.createElement('div');
  element.className = 'module-panel';
  document.body.append(element);
  const panel = await registrations[0].mount({ element, client, state: null, readOnly: false, signal: new AbortController().signal });
  await flush();
  return { element, panel };
}

const text = (root: Element, selector: string) => root.querySelector(selector)?.textContent ?? null;
const button = (root: Element, label: string) =>
  [...root.querySelectorAll('button')].find((b) => b.textContent === label) as HTMLButtonElement | undefined;

describe('the converter panel', () => {
  it('registers once under the identity of its manifest', () => {
    expect(registrations).toHaveLength(1);
    expect(registrations[0]).toMatchObject({ sdkMajor: 1, moduleId: manifest.module_id, version: manifest.version });
    expect(manifest.provides).toEqual(['panel.converter']);
  });

  it('reports ready with no view state and shows the export folder', async () => {
    const client = new FakeClient();
    const { element } = await mounted(client);
    expect(client.readiness).toEqual([[manifest.module_id, manifest.version, null]]);
    expect(text(element, '.converter-folder')).toBe('/home/u/Exports');
  });

  it('turns a drop into a source, shows what was found and converts it', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection()),
      start_export: sequence(snapshot({ percent: 30 })),
      export_status: sequence(null, snapshot({ phase: 'ready', percent: 100, result: '/home/u/Exports/words' })),
    });
    const { element, panel } = await mounted(client);
    panel.drag?.({ type: 'enter', position: { x: 1, y: 1 } });
    await flush();
    expect(element.querySelector('.converter-drop--over')).toBeTruthy();
    panel.drag?.({ type: 'drop', paths: ['/home/u/words.dsl', '/home/u/words.ann'], position: { x: 1, y: 1 } });
    await expect.poll(() => text(element, '.converter-files')).toBe('words.dsl, words.ann');
    expect(element.querySelector('.converter-drop--over')).toBeNull();
    expect(text(element, '.converter-format')).toBe('DSL → MDX/MDD');
    expect(client.dataOf('prepare_import_source')).toEqual([
      { kind: 'dropped', paths: ['/home/u/words.dsl', '/home/u/words.ann'], archive_encoding: 'auto' },
    ]);

    const convert = element.querySelector<HTMLButtonElement>('.converter-convert')!;
    expect(convert.textContent).toBe('Конвертировать в MDX/MDD');
    expect(convert.disabled).toBe(false);
    convert.click();
    await expect.poll(() => text(element, '.converter-done')).toBe('Готово: /home/u/Exports/words');
    expect(element.querySelector<HTMLProgressElement>('.converter-job progress')?.value).toBe(100);
  });

  it('asks for the archive password and sends what the user typed', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence({ status: 'password', file_name: 'w.zip', attempts_left: 3 }, selection()),
    });
    const { element, panel } = await mounted(client);
    panel.drag?.({ type: 'drop', paths: ['/d/w.zip'] });
    await expect.poll(() => element.querySelector('input[type=password]') !== null).toBe(true);
    expect(text(element, '.converter-prompt p')).toBe('Архив защищён паролем: w.zip');
    const input = element.querySelector<HTMLInputElement>('input[type=password]')!;
    input.value = 'pw';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    element.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    await expect.poll(() => text(element, '.converter-files')).toBe('words.dsl, words.ann');
    expect(client.dataOf('prepare_import_source')[1]).toEqual({ kind: 'password', password: 'pw', archive_encoding: 'auto' });
  });

  it('says why an MDX/MDD result is not possible without the exporter module', async () => {
    const client = new FakeClient({
      export_capabilities: () => capabilities({ mdict: false }),
      select_import_sources: sequence(selection()),
    });
    const { element } = await mounted(client);
    button(element, 'Выбрать файлы')!.click();
    await expect.poll(() => text(element, '.converter-files') !== null).toBe(true);
    expect(element.querySelector<HTMLButtonElement>('.converter-convert')!.disabled).toBe(true);
    expect(text(element, '.converter-output .converter-note')).toBe('Для вывода в MDX/MDD установите модуль экспорта MDX/MDD');
  });

  it('shows a failed conversion with the core message, its code left to the log', async () => {
    const client = new FakeClient({
      prepare_import_source: sequence(selection({ format: 'mdx' })),
      start_export: sequence(
        snapshot({ phase: 'failed', percent: 40, error: { code: 'invalid_data', message: 'Некорректные данные пакета или API' } }),
      ),
    });
    const { element, panel } = await mounted(client);
    panel.drag?.({ type: 'drop', paths: ['/d/w.mdx'] });
    await expect.poll(() => text(element, '.converter-format')).toBe('MDX/MDD → DSL');
    element.querySelector<HTMLButtonElement>('.converter-convert')!.click();
    await expect.poll(() => text(element, '.converter-job [role=alert]')).toBe('Некорректные данные пакета или API');
  });

  it('offers the clipboard when the page asks it to look', async () => {
    const client = new FakeClient({ clipboard_import_candidate: sequence({ id: 'c1', file_name: 'copied.dsl', count: 1 }) });
    const { element, panel } = await mounted(client);
    panel.checkClipboard?.();
    await expect.poll(() => text(element, '.converter-clipboard span')).toBe('В буфере обмена: copied.dsl');
  });

  it('speaks English when the page does, and follows a change of language', async () => {
    window.localStorage.setItem('wordmere.locale', 'en');
    const { element } = await mounted(new FakeClient());
    expect(text(element, '.converter-title')).toBe('Dictionary converter');
    window.localStorage.setItem('wordmere.locale', 'ru');
    window.dispatchEvent(new Event('wordmere:locale-changed'));
    await flush();
    expect(text(element, '.converter-title')).toBe('Конвертер словарей');
  });

  it('leaves nothing in its container once unmounted', async () => {
    const { element, panel } = await mounted(new FakeClient());
    panel.unmount();
    expect(element.childElementCount).toBe(0);
  });
});
