// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRoot } from 'solid-js';
import { englishTexts } from '../../src/i18n/texts';
import { LOCALE_EVENT, setLocale, storedLocale, translate, useLocaleTexts } from '../../src/i18n/locale';

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe('the text table', () => {
  const keys = Object.keys(englishTexts);

  // The frame's texts, and the module details' "Вернуть версию {version}".
  it('holds 115 distinct keys, each with an English text', () => {
    expect(keys).toHaveLength(115);
    expect(new Set(keys).size).toBe(115);
    for (const key of keys) expect(englishTexts[key], key).not.toBe('');
  });

  it('gives key and English the same placeholders', () => {
    for (const key of keys) expect(placeholders(englishTexts[key]), key).toEqual(placeholders(key));
  });

  it('keeps the fragment shapes in English', () => {
    for (const key of keys) {
      if (key.startsWith('. ')) expect(englishTexts[key], key).toMatch(/^\. /);
      if (key.endsWith(':')) expect(englishTexts[key], key).toMatch(/:$/);
      if (key.startsWith('байт.')) expect(englishTexts[key], key).toMatch(/^bytes\./);
    }
    expect(keys.filter((k) => k.startsWith('. ') || k.endsWith(':') || k.startsWith('байт.')).length).toBe(9);
  });
});

describe('t', () => {
  it.each([
    ['Russian gives the key', 'ru', 'Размер: {size}', { size: '1,54 МБ' }, 'Размер: 1,54 МБ'],
    ['English gives the table', 'en', 'Размер: {size}', { size: '1.54 MB' }, 'Size: 1.54 MB'],
    ['no params keep placeholders', 'en', 'Обновить до {version}', undefined, 'Update to {version}'],
    ['a missing member stays', 'ru', 'Обновить до {version}', {}, 'Обновить до {version}'],
    ['null and undefined stay', 'ru', 'Обновить до {version}', { version: null }, 'Обновить до {version}'],
    ['a value with braces is not searched again', 'ru', 'Обновить до {version}', { version: '{version}' }, 'Обновить до {version}'],
    ['a repeated placeholder fills twice', 'en', '{completed} {unit} из {total} {unit}', { completed: 2.5, unit: 'MB', total: 10 }, '2.5 MB of 10 MB'],
    ['numbers are not grouped', 'ru', 'Проверен подписанный каталог {revision}.', { revision: 1234567 }, 'Проверен подписанный каталог 1234567.'],
  ] as const)('%s', (_name, locale, key, params, expected) => {
    expect(translate(locale, key, params as Record<string, unknown> | undefined)).toBe(expected);
  });
});

describe('the stored language', () => {
  afterEach(() => localStorage.clear());

  it.each([
    ['en', 'en'],
    ['EN', 'ru'],
    ['en-US', 'ru'],
    ['', 'ru'],
    ['de', 'ru'],
  ])('reads %j as %s', (stored, expected) => {
    localStorage.setItem('wordmere.locale', stored);
    expect(storedLocale()).toBe(expected);
  });

  it('reads nothing stored as Russian', () => {
    expect(storedLocale()).toBe('ru');
  });

  it('setLocale stores, writes lang and announces the change to every holder at once', () => {
    const heard = vi.fn();
    window.addEventListener(LOCALE_EVENT, heard);
    createRoot((dispose) => {
      const { locale, t } = useLocaleTexts();
      expect(t('Настройки')).toBe('Настройки');
      setLocale('en');
      expect(localStorage.getItem('wordmere.locale')).toBe('en');
      expect(document.documentElement.getAttribute('lang')).toBe('en');
      expect(heard).toHaveBeenCalledTimes(1);
      expect(locale()).toBe('en');
      expect(t('Настройки')).toBe('Settings');
      dispose();
    });
    window.removeEventListener(LOCALE_EVENT, heard);
  });
});
