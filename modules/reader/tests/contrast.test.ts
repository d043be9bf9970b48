import { describe, expect, it } from 'vitest';
import { contrast, MIN_CONTRAST, over, parseColor, readable, type Rgb } from '../src/article/contrast';

// The dark theme's article background (--wm-article) and a light box a dictionary may draw.
const DARK: Rgb = [0x36, 0x36, 0x36];
const WHITE: Rgb = [255, 255, 255];

describe('readable colours', () => {
  it('reads the colours the engine computes', () => {
    const cases: [string, ReturnType<typeof parseColor>][] = [
      ['rgb(0, 0, 255)', [0, 0, 255, 1]],
      ['rgba(10, 20, 30, 0.5)', [10, 20, 30, 0.5]],
      ['rgb(10 20 30 / 50%)', [10, 20, 30, 0.5]],
      ['color(srgb 1 0.5 0)', [255, 127.5, 0, 1]],
      ['oklch(0.5 0.1 200)', null],
      ['transparent', null],
    ];
    for (const [text, colour] of cases) expect(parseColor(text), text).toEqual(colour);
    expect(over([255, 0, 0, 0.5], [0, 0, 255])).toEqual([127.5, 0, 127.5]);
  });

  it('lifts what a dictionary names to the floor on the dark background, keeping its hue', () => {
    const cases: { name: string; colour: Rgb; strongest: 0 | 1 | 2 }[] = [
      { name: '[c blue]', colour: [0, 0, 255], strongest: 2 },
      { name: '[c green]', colour: [0, 128, 0], strongest: 1 },
      { name: 'a missing resource', colour: [165, 50, 50], strongest: 0 },
      { name: '[c red]', colour: [255, 0, 0], strongest: 0 },
      { name: '[c darkred]', colour: [139, 0, 0], strongest: 0 },
    ];
    for (const c of cases) {
      expect(contrast(c.colour, DARK), c.name).toBeLessThan(MIN_CONTRAST);
      const shown = readable(c.colour, DARK);
      expect(contrast(shown, DARK), c.name).toBeGreaterThanOrEqual(MIN_CONTRAST);
      // Just enough: a step less would not do.
      const less = shown.map((v, i) => Math.max(c.colour[i], v - 2)) as Rgb;
      expect(contrast(less, DARK), c.name).toBeLessThan(MIN_CONTRAST);
      expect(Math.max(...shown), c.name).toBe(shown[c.strongest]);
    }
  });

  it('leaves what reads already, and darkens on a light box of the dictionary', () => {
    expect(readable([255, 255, 255], DARK)).toEqual([255, 255, 255]);
    expect(readable([255, 255, 0], DARK)).toEqual([255, 255, 0]);
    const onWhite = readable([255, 255, 0], WHITE);
    expect(contrast(onWhite, WHITE)).toBeGreaterThanOrEqual(MIN_CONTRAST);
    expect(onWhite[2]).toBe(0);
  });
});
