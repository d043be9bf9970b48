// `callCommand`: the page's one way to send a command, with its request envelope and the check
// of the answer. Failures pass on exactly as the shell delivers them.
import { checkApiReply } from './envelope';
import { invoke } from '../shell';

export async function callCommand<T = unknown>(command: string, data: unknown = null): Promise<T> {
  const answer = await invoke(command, { request: { api_version: 1, data } });
  return checkApiReply(answer).data as T;
}
