// Sizes in decimal units, formatted for the page's language.
import type { Locale } from '../i18n/locale';

export function formatSize(bytes: number, locale: Locale, t: (key: string) => string): string {
  const mega = bytes >= 1_000_000;
  const value = mega ? bytes / 1_000_000 : bytes / 1_000;
  const text = new Intl.NumberFormat(locale, { maximumFractionDigits: mega ? 2 : 3 }).format(value);
  return `${text} ${t(mega ? 'МБ' : 'КБ')}`;
}
