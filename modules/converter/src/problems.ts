// Failures as the user reads them: the core's message (already in the user's words), or the
// panel's own text when the failure brings none. The stable code stays with the failure and goes
// to the window's log for support, never into the text a user reads.

export interface Problem {
  text: string;
  code: string | null;
}

export function describeFailure(failure: unknown, fallback: string): Problem {
  const record = failure && typeof failure === 'object' ? (failure as { code?: unknown; message?: unknown }) : {};
  const code = typeof record.code === 'string' ? record.code : null;
  // The page's own refusals carry their code as their message: the fallback reads better.
  const message = typeof record.message === 'string' && record.message !== '' && record.message !== code ? record.message : fallback;
  return { text: message, code };
}

export const problemText = (problem: Problem): string => {
  if (problem.code) console.info(`converter: ${problem.code}: ${problem.text}`);
  return problem.text;
};
