// The page's stylesheet in the form a module panel's frame can hold. A frame is sandboxed on an
// opaque origin, and WebKit matches the policy the frame inherits ('self') against that opaque
// origin, so nothing of the page's own origin loads inside: no linked sheet, no font, no
// picture. The policy still admits inline style, so the frame gets the sheet as text; the
// sheet's pictures (all single-colour masks) become masks defined in the frame's own document,
// and its fonts reach the frame as bytes that the frame registers itself. No frame fetches
// anything from the page's origin, in any engine.
import type { FrameFont } from '../api/panel-protocol';
import pageSheet from '../styles.css?inline';
import cyrillic400 from '@fontsource/fira-sans/files/fira-sans-cyrillic-400-normal.woff2?inline';
import cyrillic400Url from '@fontsource/fira-sans/files/fira-sans-cyrillic-400-normal.woff2?url';
import cyrillic700 from '@fontsource/fira-sans/files/fira-sans-cyrillic-700-normal.woff2?inline';
import cyrillic700Url from '@fontsource/fira-sans/files/fira-sans-cyrillic-700-normal.woff2?url';
import latin400 from '@fontsource/fira-sans/files/fira-sans-latin-400-normal.woff2?inline';
import latin400Url from '@fontsource/fira-sans/files/fira-sans-latin-400-normal.woff2?url';
import latin700 from '@fontsource/fira-sans/files/fira-sans-latin-700-normal.woff2?inline';
import latin700Url from '@fontsource/fira-sans/files/fira-sans-latin-700-normal.woff2?url';

const svgUrls = import.meta.glob<string>('../assets/**/*.svg', { eager: true, query: '?url', import: 'default' });
const svgTexts = import.meta.glob<string>('../assets/**/*.svg', { eager: true, query: '?raw', import: 'default' });

// The font files the sheet names, by address, as data: addresses of their bytes.
const FONT_DATA: [string, string][] = [
  [latin400Url, latin400],
  [latin700Url, latin700],
  [cyrillic400Url, cyrillic400],
  [cyrillic700Url, cyrillic700],
];

export interface FrameStyles {
  // The sheet's text, fonts left out and pictures pointing into `masks`.
  sheet: string;
  // The mask definitions the sheet refers to, for the frame's body.
  masks: string;
  fonts: FrameFont[];
}

const URL_TOKEN = /url\(\s*(['"]?)([^'")]*)\1\s*\)/g;
const FONT_FACE = /@font-face\s*\{([^}]*)\}/g;

function absolute(address: string, base: string): string {
  try {
    return new URL(address, base).href;
  } catch {
    return address;
  }
}

function bytesOf(dataUrl: string): ArrayBuffer {
  const text = atob(dataUrl.slice(dataUrl.indexOf(',') + 1));
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes.buffer;
}

function descriptor(block: string, name: string): string | undefined {
  const found = new RegExp(`(?:^|[;{\\s])${name}\\s*:\\s*([^;]+)`).exec(block);
  return found ? found[1].trim() : undefined;
}

// One picture as a mask that scales to the masked box and keeps the picture's proportions, as
// `mask-size: contain` does for the picture itself.
function maskOf(id: string, svgText: string): string {
  const svg = new DOMParser().parseFromString(svgText, 'image/svg+xml').documentElement;
  svg.setAttribute('width', '1');
  svg.setAttribute('height', '1');
  const body = new XMLSerializer().serializeToString(svg);
  return `<mask id="${id}" maskContentUnits="objectBoundingBox" style="mask-type:alpha">${body}</mask>`;
}

export function buildFrameStyles(sheet: string, base: string): FrameStyles {
  const fontData = new Map(FONT_DATA.map(([url, data]) => [absolute(url, base), data]));
  const pictures = new Map<string, string>();
  for (const [file, url] of Object.entries(svgUrls)) {
    const text = svgTexts[file];
    if (text !== undefined) pictures.set(absolute(url, base), text);
  }

  const fonts: FrameFont[] = [];
  let text = sheet.replace(FONT_FACE, (_rule, block: string) => {
    const family = descriptor(block, 'font-family')?.replace(/^['"]|['"]$/g, '');
    const sources = descriptor(block, 'src') ?? '';
    for (const [, , address] of sources.matchAll(URL_TOKEN)) {
      const data = fontData.get(absolute(address, base));
      if (!family || data === undefined) continue;
      fonts.push({
        family,
        style: descriptor(block, 'font-style') ?? 'normal',
        weight: descriptor(block, 'font-weight') ?? 'normal',
        unicodeRange: descriptor(block, 'unicode-range'),
        data: bytesOf(data),
      });
      break;
    }
    return '';
  });

  const masks = new Map<string, string>();
  const own = new URL(base);
  text = text.replace(URL_TOKEN, (token, _quote, address: string) => {
    if (address.startsWith('#')) return token;
    const href = absolute(address, base);
    const picture = pictures.get(href);
    if (picture !== undefined) {
      let id = masks.get(href);
      if (id === undefined) {
        id = `wm-frame-mask-${masks.size}`;
        masks.set(href, id);
      }
      return `url(#${id})`;
    }
    // Anything else of the page's origin would only be refused inside the frame.
    // (The shell's scheme has no origin of its own in URL terms: compare scheme and host.)
    let ownOrigin = false;
    try {
      const target = new URL(href);
      ownOrigin = target.protocol === own.protocol && target.host === own.host;
    } catch {
      ownOrigin = false;
    }
    return ownOrigin ? 'none' : token;
  });

  const definitions = Array.from(masks, ([href, id]) => maskOf(id, pictures.get(href)!)).join('');
  return {
    sheet: text,
    masks: definitions
      ? `<svg class="core-frame-masks" aria-hidden="true" width="0" height="0" style="position:absolute">${definitions}</svg>`
      : '',
    fonts,
  };
}

let built: FrameStyles | null = null;

// The page's own sheet for frames, built once per page.
export function frameStyles(): FrameStyles {
  built ??= buildFrameStyles(pageSheet, document.baseURI);
  return built;
}
