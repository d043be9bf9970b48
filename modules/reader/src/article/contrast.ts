// Readable colours in a dark theme. Dictionaries choose their colours for a light page ("[c
// blue]", an MDX stylesheet's dark red); on the dark article background many of them can hardly
// be read. In a dark theme every text of the article whose colour stands at less than the usual
// contrast floor (4.5:1, as WCAG asks of body text) against what lies behind it is lightened (or,
// on a light box of the dictionary's own, darkened) just enough to reach it, keeping its hue as
// far as that allows. The light theme shows the dictionary's colours as they are.

export const MIN_CONTRAST = 4.5;

export type Rgb = [number, number, number];
export type Rgba = [number, number, number, number];

// A computed colour ("rgb(…)", "rgba(…)", "color(srgb …)"); null for what is not one of these.
export function parseColor(text: string): Rgba | null {
  const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(text.trim());
  if (rgb) {
    const alpha = rgb[4] === undefined ? 1 : Number(rgb[4]) / (rgb[5] ? 100 : 1);
    return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3]), alpha];
  }
  const srgb = /^color\(\s*srgb\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)(?:\s*\/\s*([\d.]+)(%?))?\s*\)$/.exec(text.trim());
  if (srgb) {
    const alpha = srgb[4] === undefined ? 1 : Number(srgb[4]) / (srgb[5] ? 100 : 1);
    return [Number(srgb[1]) * 255, Number(srgb[2]) * 255, Number(srgb[3]) * 255, alpha];
  }
  return null;
}

// `top` laid over an opaque `under`.
export function over(top: Rgba, under: Rgb): Rgb {
  const a = Math.max(0, Math.min(1, top[3]));
  return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)) as Rgb;
}

function channel(value: number): number {
  const c = Math.max(0, Math.min(255, value)) / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

export function luminance(colour: Rgb): number {
  return 0.2126 * channel(colour[0]) + 0.7152 * channel(colour[1]) + 0.0722 * channel(colour[2]);
}

export function contrast(a: Rgb, b: Rgb): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const mix = (from: Rgb, to: Rgb, t: number): Rgb => [0, 1, 2].map((i) => Math.round(from[i] + (to[i] - from[i]) * t)) as Rgb;

// `text` as it stands when it reads against `background`; otherwise the nearest colour towards
// white or black (whichever the background lets go further) that does.
export function readable(text: Rgb, background: Rgb, floor = MIN_CONTRAST): Rgb {
  const own = mix(text, text, 0);
  if (contrast(own, background) >= floor) return own;
  const white: Rgb = [255, 255, 255];
  const black: Rgb = [0, 0, 0];
  // One of the two always reads at 4.58:1 at least (the square root of 21).
  const end = contrast(white, background) >= contrast(black, background) ? white : black;
  // The contrast grows with the share of the end colour: the least share (of whole channels, as
  // the colour is written) that reaches the floor.
  let low = 0;
  let high = 1;
  for (let i = 0; i < 20; i++) {
    const middle = (low + high) / 2;
    if (contrast(mix(text, end, middle), background) >= floor) high = middle;
    else low = middle;
  }
  return mix(text, end, high);
}

export const cssColour = (c: Rgb) => `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
