// The panel's texts: each written in Russian where it is used, that text being the key of its
// English form. The language follows the page's choice, which the page announces with an event.
import { createSignal, onCleanup } from 'solid-js';

const LOCALE_KEY = 'wordmere.locale';
const LOCALE_EVENT = 'wordmere:locale-changed';

export const ENGLISH: Readonly<Record<string, string>> = {
  'Конвертер словарей': 'Dictionary converter',
  'Перетащите сюда словарь DSL или MDX с его файлами': 'Drop a DSL or MDX dictionary here with its files',
  'Выбрать файлы': 'Choose files',
  'В буфере обмена: {name}': 'On the clipboard: {name}',
  'Взять из буфера обмена': 'Use the clipboard',
  'Загрузка {name}: {done}': 'Downloading {name}: {done}',
  'Подготовка источника…': 'Preparing the source…',
  'Архив защищён паролем: {name}': 'The archive is protected by a password: {name}',
  'Осталось попыток: {count}': 'Attempts left: {count}',
  'Пароль': 'Password',
  'Открыть': 'Open',
  'Отмена': 'Cancel',
  'В архиве несколько словарей. Выберите один:': 'The archive holds several dictionaries. Choose one:',
  'Найдено': 'Found',
  'Файлы': 'Files',
  'Формат': 'Format',
  'Убрать': 'Remove',
  'Папка результата': 'Output folder',
  'Изменить': 'Change',
  'Имя результата': 'Result name',
  'по названию словаря': 'from the dictionary title',
  'Конвертировать в {format}': 'Convert to {format}',
  'Для вывода в MDX/MDD установите модуль экспорта MDX/MDD': 'Install the MDX/MDD export module to write MDX/MDD',
  'Подготовка словаря…': 'Preparing the dictionary…',
  'Конвертация…': 'Converting…',
  'Готово: {path}': 'Done: {path}',
  'Конвертация не удалась': 'The conversion failed',
  'Конвертация отменена': 'The conversion was cancelled',
  'Остановить': 'Stop',
  'Повторить': 'Retry',
  'Не удалось подготовить источник': 'Could not prepare the source',
  'Не удалось запустить конвертацию': 'Could not start the conversion',
  'Не удалось выбрать папку': 'Could not choose the folder',
  'Не удалось узнать состояние конвертации': 'Could not read the state of the conversion',
  'Не удалось загрузить возможности конвертера': 'Could not load what the converter can do',
  'Это не словарь DSL или MDX': 'This is not a DSL or MDX dictionary',
  'байт': 'bytes',
  'КБ': 'KB',
  'МБ': 'MB',
};

export type Translate = (key: string, params?: Record<string, string | number>) => string;

export function storedLocale(): 'ru' | 'en' {
  try {
    return window.localStorage.getItem(LOCALE_KEY) === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

export function translate(locale: 'ru' | 'en', key: string, params?: Record<string, string | number>): string {
  const text = locale === 'en' ? (ENGLISH[key] ?? key) : key;
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

// A lookup that follows the page's language; call inside a component or root.
export function useTexts(): Translate {
  const [locale, setLocale] = createSignal(storedLocale());
  const changed = () => setLocale(storedLocale());
  window.addEventListener(LOCALE_EVENT, changed);
  onCleanup(() => window.removeEventListener(LOCALE_EVENT, changed));
  return (key, params) => translate(locale(), key, params);
}
