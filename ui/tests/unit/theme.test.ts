import { describe, expect, it } from 'vitest';
import { readThemeChoice, resolveTheme } from '../../src/theme';

describe('the theme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ] as const)('reads %j as %s', (stored, choice) => {
    expect(readThemeChoice(stored)).toBe(choice);
  });

  it.each([
    ['system', true, 'dark'],
    ['system', false, 'light'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ] as const)('resolves %s with the system dark=%s to %s', (choice, systemDark, resolved) => {
    expect(resolveTheme(choice, systemDark)).toBe(resolved);
  });
});
