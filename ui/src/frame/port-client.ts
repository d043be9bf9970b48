// The frame's end of its channel: requests with numbered replies, and the panel's session gate
// seen through the page.
import type { CallArgs, JobCallback, Scoped, Unsubscribe } from '../api/command-client';
import { ModuleError } from '../api/envelope';
import { jsonText, type FromFrame, type ToFrame, type WireError } from '../api/panel-protocol';

export function fromWire(error: WireError): Error {
  if (!error.module) {
    const plain = new Error(error.message) as Error & { code?: string };
    if (error.code !== undefined) plain.code = error.code;
    return plain;
  }
  return new ModuleError({
    code: error.code ?? 'module_call_failed',
    message: error.message,
    retryable: error.retryable,
    details: error.details,
    job_id: error.job_id ?? null,
  });
}

type Request =
  | { t: 'call'; method: string; args: string | null }
  | { t: 'ready' | 'save'; state: string | null }
  | { t: 'job'; sub: number }
  | { t: 'open'; moduleRef: unknown; state: string | null; readOnly: boolean }
  | { t: 'nested'; handle: number; op: string; arg?: unknown };

export class PortClient implements Scoped {
  private next = 1;
  private readonly waiting = new Map<number, { resolve(v: unknown): void; reject(e: unknown): void }>();
  private readonly jobs = new Map<number, JobCallback>();
  private nextSub = 1;

  constructor(private readonly port: MessagePort) {}

  send(message: FromFrame): void {
    this.port.postMessage(message);
  }

  // Handles a reply or an event; anything else is the caller's.
  handle(message: ToFrame): boolean {
    if (message.t === 'reply') {
      const waiter = this.waiting.get(message.id);
      if (!waiter) return true;
      this.waiting.delete(message.id);
      if (message.ok) waiter.resolve(message.value);
      else waiter.reject(fromWire(message.error));
      return true;
    }
    if (message.t === 'event') {
      const callback = this.jobs.get(message.sub);
      if (!callback) return true;
      try {
        callback(message.event);
      } catch {
        // A throwing callback ends its subscription.
        this.jobs.delete(message.sub);
        this.send({ t: 'unjob', sub: message.sub });
      }
      return true;
    }
    return false;
  }

  request(body: Request, transfer: Transferable[] = []): Promise<unknown> {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.port.postMessage({ ...body, id } as FromFrame, transfer);
    });
  }

  call(method: string, args: CallArgs): Promise<unknown> {
    return this.request({ t: 'call', method: String(method), args: jsonText(args) });
  }

  async onJob(callback: JobCallback): Promise<Unsubscribe> {
    const sub = this.nextSub++;
    this.jobs.set(sub, callback);
    try {
      await this.request({ t: 'job', sub });
    } catch (error) {
      this.jobs.delete(sub);
      throw error;
    }
    return () => {
      if (this.jobs.delete(sub)) this.send({ t: 'unjob', sub });
    };
  }

  async ready(state: unknown): Promise<void> {
    await this.request({ t: 'ready', state: jsonText(state) });
  }

  async saveState(state: unknown): Promise<void> {
    await this.request({ t: 'save', state: jsonText(state) });
  }

  dispose(): void {
    this.jobs.clear();
    this.send({ t: 'dispose' });
  }
}
