// Failures as the user reads them: the core's own message, already in the user's words. The
// stable code stays with the failure (the job's record keeps it) and goes to the window's log for
// support, never into the text a user reads.
export interface Problem {
  text: string;
  code: string | null;
}

export function failureCode(failure: unknown): string | null {
  if (failure && typeof failure === 'object' && typeof (failure as { code?: unknown }).code === 'string') {
    return (failure as { code: string }).code;
  }
  return null;
}

export function describeFailure(failure: unknown, fallback: string): Problem {
  const code = failureCode(failure);
  const raw = failure && typeof failure === 'object' ? (failure as { message?: unknown }).message : undefined;
  // The page's own refusals carry their code as their message; those read better as the fallback.
  const message = typeof raw === 'string' && raw !== '' && raw !== code ? raw : fallback;
  if (code) console.info(`reader: ${code}: ${message}`);
  return { text: message, code };
}

export function problemText(problem: Problem): string {
  return problem.text;
}

// A search that a newer keystroke superseded ends like this; it is no failure to show.
export function isCancellation(failure: unknown): boolean {
  const code = failureCode(failure);
  return code === 'cancelled' || code === 'module_session_closed';
}
