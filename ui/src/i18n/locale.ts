// The page's language: the stored choice, the switch that every component follows at once, and
// the lookup `t`, whose key is the Russian text itself.
import { createSignal, getOwner, onCleanup, type Accessor } from 'solid-js';
import { englishTexts } from './texts';

export type Locale = 'ru' | 'en';
export type TextParams = Record<string, unknown>;

export const LOCALE_KEY = 'wordmere.locale';
export const LOCALE_EVENT = 'wordmere:locale-changed';

function readItem(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storedLocale(): Locale {
  return readItem(LOCALE_KEY) === 'en' ? 'en' : 'ru';
}

export function setLocale(code: Locale): void {
  window.localStorage.setItem(LOCALE_KEY, code);
  document.documentElement.setAttribute('lang', code);
  window.dispatchEvent(new Event(LOCALE_EVENT));
}

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

// One left-to-right pass: replaced text is never searched again, and a missing, null or undefined
// member leaves its placeholder as it stands.
export function fillPlaceholders(text: string, params: TextParams): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(params, name)) return whole;
    const value = params[name];
    return value === null || value === undefined ? whole : String(value);
  });
}

export function translate(locale: Locale, key: string, params?: TextParams): string {
  const text = locale === 'en' ? (englishTexts[key] ?? key) : key;
  return params === undefined ? text : fillPlaceholders(text, params);
}

export interface LocaleTexts {
  locale: Accessor<Locale>;
  t: (key: string, params?: TextParams) => string;
}

// Each call holds its own language, read now and again at every change event; it stops
// listening when its owner is disposed.
export function useLocaleTexts(): LocaleTexts {
  const [locale, setCurrent] = createSignal<Locale>(storedLocale());
  const follow = () => setCurrent(storedLocale());
  window.addEventListener(LOCALE_EVENT, follow);
  if (getOwner()) onCleanup(() => window.removeEventListener(LOCALE_EVENT, follow));
  return { locale, t: (key, params) => translate(locale(), key, params) };
}
