import { afterEach, describe, expect, it, vi } from 'vitest';
import { describeFailure, problemText } from '../src/errors';

describe('failures as the user reads them', () => {
  afterEach(() => vi.restoreAllMocks());

  const cases: { name: string; failure: unknown; text: string; code: string | null }[] = [
    {
      name: 'a core failure shows its message alone',
      failure: { code: 'importer_selection_required', message: 'Выберите один словарь поддерживаемого формата и связанные файлы' },
      text: 'Выберите один словарь поддерживаемого формата и связанные файлы',
      code: 'importer_selection_required',
    },
    { name: 'a refusal that carries its code as its message reads as the fallback', failure: { code: 'module_not_ready', message: 'module_not_ready' }, text: 'Не удалось', code: 'module_not_ready' },
    { name: 'a plain text failure', failure: 'boom', text: 'Не удалось', code: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const info = vi.spyOn(console, 'info').mockImplementation(() => {});
      const problem = describeFailure(c.failure, 'Не удалось');
      expect(problem).toEqual({ text: c.text, code: c.code });
      expect(problemText(problem)).toBe(c.text);
      expect(problemText(problem)).not.toMatch(/\(\w+\)$/);
      // The code goes to the log, for support.
      if (c.code) expect(info.mock.calls.flat().join(' ')).toContain(c.code);
      else expect(info).not.toHaveBeenCalled();
    });
  }
});
