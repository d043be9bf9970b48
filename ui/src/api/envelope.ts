// The answer envelope of every command and the error record of the module API. Shared by the
// page and by the module panel frames.

export interface ApiResponse {
  api_version: 1;
  data: unknown;
  t_service_ms: number;
}

export interface ModuleErrorFields {
  code: string;
  message?: string;
  retryable?: boolean;
  details?: unknown;
  job_id?: string | null;
}

export class ModuleError extends Error {
  readonly code: string;
  readonly retryable: boolean;
  readonly details: unknown;
  readonly job_id: string | null;

  constructor(fields: ModuleErrorFields) {
    super(fields.message ?? fields.code);
    this.name = 'ModuleError';
    this.code = fields.code;
    this.retryable = fields.retryable ?? false;
    this.details = fields.details ?? null;
    this.job_id = fields.job_id ?? null;
  }
}

// The page's own refusals carry their code as their message.
export function moduleError(code: string): ModuleError {
  return new ModuleError({ code });
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function checkApiReply(answer: unknown): ApiResponse {
  if (!isObject(answer) || !('api_version' in answer) || answer.api_version !== 1) {
    throw new Error('unsupported_api_version');
  }
  if (!('data' in answer) || !('t_service_ms' in answer) || typeof answer.t_service_ms !== 'number') {
    throw new Error('invalid_api_reply');
  }
  return answer as unknown as ApiResponse;
}

// A failure's `message` when it has a non-empty one, else the component's own text.
export function failureMessage(failure: unknown, fallback: string): string {
  const message = isObject(failure) || failure instanceof Error ? (failure as { message?: unknown }).message : undefined;
  return typeof message === 'string' && message !== '' ? message : fallback;
}

export function failureCode(failure: unknown): string | undefined {
  const code = isObject(failure) || failure instanceof Error ? (failure as { code?: unknown }).code : undefined;
  return typeof code === 'string' ? code : undefined;
}

// A failure that came from the host as a module API error: the host's fields kept, a failure
// without a code (a plain text of the shell) becomes "module_call_failed".
export function toModuleError(failure: unknown): ModuleError {
  if (failure instanceof ModuleError) return failure;
  if (isObject(failure) && typeof failure.code === 'string') {
    return new ModuleError({
      code: failure.code,
      message: typeof failure.message === 'string' ? failure.message : undefined,
      retryable: typeof failure.retryable === 'boolean' ? failure.retryable : undefined,
      details: failure.details,
      job_id: typeof failure.job_id === 'string' ? failure.job_id : null,
    });
  }
  // A plain text has neither member, so both take their defaults.
  const message =
    (failure instanceof Error || isObject(failure)) && typeof (failure as { message?: unknown }).message === 'string'
      ? (failure as { message: string }).message
      : undefined;
  return new ModuleError({ code: 'module_call_failed', message });
}
