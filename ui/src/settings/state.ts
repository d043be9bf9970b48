// The settings pages' state and operations: language, theme, working folder, import defaults,
// temporary files, and the Core status that feeds the Core page.
import { createSignal } from 'solid-js';
import { callCommand } from '../api/call-command';
import { failureMessage } from '../api/envelope';
import { coreFeedConfigured } from '../core/build-settings';
import { setLocale, type LocaleTexts, type Locale } from '../i18n/locale';
import { storedThemeChoice, THEME_KEY, type ThemeChoice } from '../theme';

export type SettingsPage = 'general' | 'misc' | 'modules' | 'core';

export interface NativePath {
  encoding: string;
  value: string;
}
export interface WorkingFolderInfo {
  path: NativePath;
  display: string;
}
export interface CoreBuildInfo {
  version: string;
  build_id: string;
  configured: boolean;
  online: boolean;
}
interface CleanupReport {
  removed_versions: number;
  removed_staging: number;
}

// Sent on the window after the settings wrote the page's import keys: the page hands the new
// values to its panels' frames, which keep a copy of the page's storage.
export const STORAGE_EVENT = 'wordmere:storage-changed';
const announceStorage = () => window.dispatchEvent(new Event(STORAGE_EVENT));

export const ENCODING_KEY = 'wordmere.import-encoding';
export const RESOURCE_FOLDER_KEY = 'wordmere.import-resource-folder';

function read(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function createSettings(texts: LocaleTexts) {
  const { t } = texts;
  const [pendingLocale, setPendingLocale] = createSignal<Locale>(texts.locale());
  const [appliedTheme, setAppliedTheme] = createSignal<ThemeChoice>(storedThemeChoice());
  const [pendingTheme, setPendingTheme] = createSignal<ThemeChoice>(appliedTheme());
  const [appliedEncoding, setAppliedEncoding] = createSignal(read(ENCODING_KEY) ?? 'auto');
  const [pendingEncoding, setPendingEncoding] = createSignal(appliedEncoding());
  const [resourceFolder, setResourceFolderFlag] = createSignal(read(RESOURCE_FOLDER_KEY) === 'true');
  const [current, setCurrent] = createSignal<WorkingFolderInfo | null>(null);
  const [chosen, setChosen] = createSignal<WorkingFolderInfo | null>(null);
  const [applying, setApplying] = createSignal(false);
  const [choosing, setChoosing] = createSignal(false);
  const [message, setMessage] = createSignal('');

  const [size, setSize] = createSignal<number | null>(null);
  const [measuring, setMeasuring] = createSignal(false);
  const [clearing, setClearing] = createSignal(false);
  const [result, setResult] = createSignal('');

  const [coreStatus, setCoreStatus] = createSignal<CoreBuildInfo | null>(null);
  const [coreUpdateVersion, setCoreUpdateVersion] = createSignal<string | null | undefined>(undefined);
  const [checkError, setCheckError] = createSignal('');

  const folderChanged = () => {
    const c = chosen();
    return c !== null && c.path.value !== current()?.path.value;
  };
  const dirty = () =>
    folderChanged() ||
    pendingLocale() !== texts.locale() ||
    pendingTheme() !== appliedTheme() ||
    pendingEncoding() !== appliedEncoding();

  async function loadFolder() {
    try {
      const info = await callCommand<WorkingFolderInfo>('working_folder');
      setCurrent(info);
      setChosen(info);
    } catch (failure) {
      setMessage(failureMessage(failure, t('Не удалось загрузить рабочую папку')));
    }
  }

  async function chooseFolder() {
    setChoosing(true);
    setMessage('');
    try {
      const info = await callCommand<WorkingFolderInfo | null>('choose_working_folder');
      if (info) setChosen(info);
    } catch (failure) {
      setMessage(failureMessage(failure, t('Не удалось выбрать рабочую папку')));
    } finally {
      setChoosing(false);
    }
  }

  function setResourceFolder(value: boolean) {
    setResourceFolderFlag(value);
    try {
      window.localStorage.setItem(RESOURCE_FOLDER_KEY, value ? 'true' : 'false');
    } catch {
      // Storage refused: the flag holds for this page only.
    }
    announceStorage();
  }

  async function apply() {
    if (applying() || choosing() || !dirty()) return;
    setMessage('');
    setApplying(true);
    let moved = false;
    try {
      window.localStorage.setItem(THEME_KEY, pendingTheme());
      setAppliedTheme(pendingTheme());
      window.localStorage.setItem(ENCODING_KEY, pendingEncoding());
      setAppliedEncoding(pendingEncoding());
      announceStorage();
      if (pendingLocale() !== texts.locale()) setLocale(pendingLocale());
      const target = chosen();
      if (folderChanged() && target) {
        moved = await callCommand<boolean>('move_working_folder', target.path);
        if (moved) await callCommand('restart_core');
      }
      setChosen(current());
    } catch (failure) {
      setMessage(
        moved
          ? t('Рабочая папка сохранена. Закройте и снова откройте Wordmere.')
          : failureMessage(failure, t('Не удалось применить настройки')),
      );
    } finally {
      setApplying(false);
    }
  }

  async function measure() {
    if (measuring()) return;
    setMeasuring(true);
    try {
      setSize(Number(await callCommand<number>('cleanup_size')));
    } catch {
      setSize(null);
    } finally {
      setMeasuring(false);
    }
  }

  async function clearTemporary() {
    setClearing(true);
    setResult('');
    try {
      const report = await callCommand<CleanupReport>('cleanup');
      setResult(t('Удалено версий: {versions}, временных папок: {folders}.', {
        versions: report.removed_versions,
        folders: report.removed_staging,
      }));
    } catch (failure) {
      setResult(failureMessage(failure, t('Не удалось удалить временные файлы')));
    }
    await measure();
    setClearing(false);
  }

  async function loadCoreStatus(check: boolean) {
    try {
      const status = await callCommand<CoreBuildInfo>('core_update_status');
      setCoreStatus(status);
      if (check && status && status.configured && status.online && coreFeedConfigured()) {
        setCoreUpdateVersion((await callCommand<string | null>('check_core_update')) ?? null);
      }
    } catch (failure) {
      setCheckError(failureMessage(failure, t('Не удалось проверить обновление Основы')));
    }
  }

  // What opening a page loads; the frame's own part is the frame's.
  function opened(page: SettingsPage) {
    if (page === 'core' && coreStatus() !== null) void loadCoreStatus(false);
    if (page === 'general' && current() === null) void loadFolder();
    if (page === 'misc' && !clearing()) void measure();
  }

  return {
    pendingLocale, setPendingLocale, appliedTheme, pendingTheme, setPendingTheme,
    pendingEncoding, setPendingEncoding, resourceFolder, setResourceFolder,
    current, chosen, applying, choosing, message, folderChanged, dirty,
    chooseFolder, apply, size, measuring, clearing, result, measure, clearTemporary,
    coreStatus, coreUpdateVersion, setCoreUpdateVersion, checkError, loadCoreStatus, opened,
  };
}

export type Settings = ReturnType<typeof createSettings>;
