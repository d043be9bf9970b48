// The settings tabs and the General and Miscellaneous pages.
import { Show, type JSX } from 'solid-js';
import { CheckLabel } from '../components/CheckLabel';
import { PathField } from '../components/PathField';
import { Select } from '../components/Select';
import type { Locale, LocaleTexts } from '../i18n/locale';
import type { ThemeChoice } from '../theme';
import { formatSize } from './format';
import type { Settings, SettingsPage } from './state';

export function SettingsTabs(props: {
  texts: LocaleTexts;
  page: SettingsPage | null;
  locked: boolean;
  coreUpdate: boolean;
  open: (page: SettingsPage) => void;
}) {
  const { t } = props.texts;
  return (
    <nav class="core-settings-tabs" aria-label={t('Разделы настроек')}>
      <button type="button" data-action="main-settings" aria-pressed={props.page === 'general'} disabled={props.locked} onClick={() => props.open('general')}>
        {t('Основные')}
      </button>
      <button type="button" aria-pressed={props.page === 'misc'} disabled={props.locked} onClick={() => props.open('misc')}>
        {t('Разное')}
      </button>
      <p class="core-settings-caption">{t('Модули')}</p>
      <button
        type="button"
        data-action="core-settings"
        aria-pressed={props.page === 'core'}
        disabled={props.locked}
        aria-description={props.coreUpdate ? t('Доступно обновление') : undefined}
        onClick={() => props.open('core')}
      >
        <span>{t('Основа')}</span>
        <Show when={props.coreUpdate}>
          <span class="reader-icon" data-icon="update" aria-hidden="true" />
        </Show>
      </button>
    </nav>
  );
}

export function GeneralPage(props: { texts: LocaleTexts; settings: Settings }): JSX.Element {
  const { t } = props.texts;
  const s = props.settings;
  return (
    <form
      class="core-general"
      onSubmit={(event) => {
        event.preventDefault();
        void s.apply();
      }}
    >
      <div class="core-general-top">
        <Select
          label={t('Язык')}
          value={s.pendingLocale()}
          options={[
            { value: 'ru', label: 'Русский язык' },
            { value: 'en', label: 'English' },
          ]}
          onChange={(v) => s.setPendingLocale(v as Locale)}
        />
        <Select
          label={t('Тема')}
          value={s.pendingTheme()}
          options={[
            { value: 'system', label: t('Системная тема') },
            { value: 'light', label: t('Светлая') },
            { value: 'dark', label: t('Тёмная') },
          ]}
          onChange={(v) => s.setPendingTheme(v as ThemeChoice)}
        />
      </div>
      <div class="core-folder-field">
        <label class="core-field-caption" for="working-folder">
          {t('Рабочая папка')}
        </label>
        <PathField
          id="working-folder"
          value={s.chosen()?.display ?? ''}
          chooseLabel={t('Выбрать рабочую папку')}
          disabled={s.current() === null || s.choosing() || s.applying()}
          onChoose={() => void s.chooseFolder()}
        />
        <CheckLabel checked={s.resourceFolder()} onChange={(v) => s.setResourceFolder(v)}>
          {t('Запрашивать папку ресурсов при выборе словаря')}
        </CheckLabel>
      </div>
      <div class="core-folder-field">
        <label class="core-field-caption" id="import-encoding-label" for="import-encoding">
          {t('Кодировка импортируемых словарей')}
        </label>
        <Select
          id="import-encoding"
          labelledBy="import-encoding-label"
          value={s.pendingEncoding()}
          options={[
            { value: 'auto', label: t('Определять автоматически') },
            { value: 'utf-8', label: 'UTF-8' },
            { value: 'utf-16le', label: 'UTF-16 LE' },
            { value: 'windows-1251', label: 'Windows-1251' },
            { value: 'windows-1252', label: 'Windows-1252' },
          ]}
          onChange={(v) => s.setPendingEncoding(v)}
        />
      </div>
      <Show when={s.folderChanged()}>
        <p class="core-settings-message">{t('Wordmere скопирует библиотеку в выбранную папку и перезапустится.')}</p>
      </Show>
      <Show when={s.message() !== ''}>
        <p class="core-settings-message" role="alert">
          {s.message()}
        </p>
      </Show>
      <button
        type="submit"
        data-action="apply-settings"
        class="wm-button wm-button--accent core-primary"
        disabled={s.applying() || s.choosing() || !s.dirty()}
      >
        {s.applying() ? t('Применяется…') : t('Применить')}
      </button>
    </form>
  );
}

export function MiscPage(props: { texts: LocaleTexts; settings: Settings; locked: boolean }): JSX.Element {
  const { t, locale } = props.texts;
  const s = props.settings;
  const sizeText = () => {
    if (s.measuring()) return '…';
    const size = s.size();
    return size === null ? t('недоступен') : formatSize(size, locale(), t);
  };
  return (
    <section class="core-library-maintenance" aria-labelledby="temporary-files-label">
      <p class="core-field-caption" id="temporary-files-label">
        {t('Временные файлы')}
      </p>
      <div class="core-cleanup-row">
        <p class="core-settings-message" role="status">
          {t('Размер: {size}', { size: sizeText() })}
        </p>
        <button
          type="button"
          class="wm-button core-module-action core-module-remove"
          disabled={s.clearing() || s.measuring() || props.locked}
          onClick={() => void s.clearTemporary()}
        >
          <span class="core-module-icon" data-icon="delete" aria-hidden="true" /> {t('Удалить')}
        </button>
      </div>
      <Show when={s.result() !== ''}>
        <p class="core-settings-message" role="status">
          {s.result()}
        </p>
      </Show>
    </section>
  );
}
