// What this build was configured with: the CMake settings handed to the page's build as VITE_*
// variables (cmake/BuildSettings.cmake). A control whose setting is missing is not offered,
// since the core could only refuse it.
import type { Locale } from '../i18n/locale';

const env = import.meta.env as Record<string, string | undefined>;

// The catalog's place on its server, fixed for every build; the server is the build's.
export const CATALOG_PATH = '/Wordmere/modules/zuno/catalog.json';

export interface CatalogUrls {
  url: string;
  signature_url: string;
}

// The catalog and its signature on the build's catalog server; null without one.
export function catalogUrls(): CatalogUrls | null {
  const base = (env.VITE_WORDMERE_CATALOG_BASE ?? '').replace(/\/+$/, '');
  if (base === '') return null;
  const url = base + CATALOG_PATH;
  return { url, signature_url: `${url}.sig` };
}

// Whether the build names a core release feed to check.
export function coreFeedConfigured(): boolean {
  return env.VITE_WORDMERE_CORE_FEED === '1';
}

// Whether the build has a donation page for this language (English, or one for all others).
export function donationConfigured(locale: Locale): boolean {
  return (locale === 'en' ? env.VITE_WORDMERE_DONATION_EN : env.VITE_WORDMERE_DONATION_OTHER) === '1';
}
