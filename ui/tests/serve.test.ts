import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import {
  CONTENT_SECURITY_POLICY,
  loadPageTable,
  mediaTypeFor,
  resolvePageFile,
  servePageFile,
} from './support/serve';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '../../app/shell/tests/fixtures');
const cases = JSON.parse(readFileSync(join(fixtures, 'serve-cases.json'), 'utf8'));
const table = loadPageTable(join(fixtures, 'page'));

describe('the serve rules, as the shell applies them', () => {
  it('uses the shell policy', () => {
    expect(CONTENT_SECURITY_POLICY).toBe(cases.policy);
    expect(CONTENT_SECURITY_POLICY.length).toBe(262);
  });

  it.each(cases.cases as { path: string; key: string }[])('serves $path from $key', ({ path, key }) => {
    expect(resolvePageFile(table, path)).toBe(key);
  });

  it('gives media types by extension', () => {
    for (const [key, type] of Object.entries(cases.media_types)) expect(mediaTypeFor(key)).toBe(type);
  });

  it('writes the nonce into the document and extends the policy', () => {
    const served = servePageFile(table, '/', () => cases.document.nonce)!;
    expect(served.policy).toBe(cases.document.policy);
    expect(served.body.toString()).toContain(`content="${cases.document.nonce}"`);
  });

  it('draws a fresh nonce for every document', () => {
    const a = servePageFile(table, '/')!;
    const b = servePageFile(table, '/settings')!;
    expect(a.nonces).toHaveLength(1);
    expect(a.nonces[0]).not.toBe(b.nonces[0]);
    expect(a.nonces[0]).toMatch(/^[0-9]+$/);
  });

  it('serves other files unchanged and without a policy', () => {
    const served = servePageFile(table, '/assets/app-F1xture.js')!;
    expect(served.policy).toBeUndefined();
    expect(served.body.equals(readFileSync(join(fixtures, 'page/assets/app-F1xture.js')))).toBe(true);
  });
});
