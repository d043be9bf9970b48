// The shell's serve rules for the page's own files, copied for the browser tests: the fallback
// chain, the fresh nonce per document and the extended policy. The copy runs the same case table
// as the shell's own tests (app/shell/tests/fixtures/serve-cases.json).
import { createHash, randomBytes } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self' blob:; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' http://127.0.0.1:*; media-src http://127.0.0.1:*; " +
  "connect-src ipc: http://ipc.localhost; frame-src 'self' about:; object-src 'none'; " +
  "base-uri 'none'; form-action 'none'";
export const SCRIPT_NONCE_PLACEHOLDER = '__WORDMERE_SCRIPT_NONCE__';
export const STYLE_NONCE_PLACEHOLDER = '__WORDMERE_STYLE_NONCE__';

export interface PageTable {
  files: Map<string, Buffer>;
  scriptHashes: string[];
}

export interface Served {
  key: string;
  body: Buffer;
  mediaType: string;
  policy?: string;
  nonces: string[];
}

export function loadPageTable(folder: string): PageTable {
  const files = new Map<string, Buffer>();
  const walk = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.set(relative(folder, full).split(sep).join('/'), readFileSync(full));
    }
  };
  walk(folder);
  const keys = [...files.keys()].sort();
  const scriptHashes = keys
    .filter((k) => k.endsWith('.js') || k.endsWith('.mjs'))
    .map((k) => `'sha256-${createHash('sha256').update(files.get(k)!).digest('base64')}'`);
  return { files, scriptHashes };
}

function hexValue(c: number): number {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x61 + 10;
  if (c >= 0x41 && c <= 0x46) return c - 0x41 + 10;
  return -1;
}

function percentDecode(text: string): string {
  const bytes = Buffer.from(text, 'utf8');
  const out: number[] = [];
  for (let i = 0; i < bytes.length; i++) {
    if (bytes[i] === 0x25 && i + 2 < bytes.length) {
      const hi = hexValue(bytes[i + 1]);
      const lo = hexValue(bytes[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out.push(bytes[i]);
  }
  return Buffer.from(out).toString('latin1');
}

export function normaliseRequestPath(path: string): string {
  if (path.endsWith('/')) path = path.slice(0, -1);
  const decoded = percentDecode(path);
  if (decoded === '') return 'index.html';
  return decoded.startsWith('/') ? decoded.slice(1) : decoded;
}

// Keys are compared as bytes, like the shell does.
function find(table: PageTable, key: string): string | null {
  for (const k of table.files.keys()) {
    if (Buffer.from(k, 'utf8').toString('latin1') === key) return k;
  }
  return null;
}

export function resolvePageFile(table: PageTable, path: string): string | null {
  const key = normaliseRequestPath(path);
  return (
    find(table, key) ?? find(table, `${key}.html`) ?? find(table, `${key}/index.html`) ??
    find(table, 'index.html')
  );
}

const MEDIA_TYPES: [string, string][] = [
  ['.html', 'text/html; charset=utf-8'],
  ['.js', 'text/javascript; charset=utf-8'],
  ['.mjs', 'text/javascript; charset=utf-8'],
  ['.css', 'text/css; charset=utf-8'],
  ['.svg', 'image/svg+xml'],
  ['.woff2', 'font/woff2'],
  ['.woff', 'font/woff'],
  ['.txt', 'text/plain; charset=utf-8'],
  ['.json', 'application/json'],
  ['.png', 'image/png'],
  ['.ico', 'image/x-icon'],
];

export function mediaTypeFor(key: string): string {
  for (const [extension, type] of MEDIA_TYPES) if (key.endsWith(extension)) return type;
  return 'application/octet-stream';
}

export function extendPolicy(policy: string, directive: string, nonces: string[], hashes: string[]): string {
  const extra = [...nonces.map((n) => `'nonce-${n}'`), ...hashes];
  let found = false;
  const directives = policy
    .split(';')
    .map((d) => d.split(/[ \t]+/).filter((t) => t !== ''))
    .filter((tokens) => tokens.length > 0)
    .map((tokens) => {
      if (tokens[0] !== directive) return tokens.join(' ');
      found = true;
      const self = tokens.slice(1).includes("'self'") ? [] : ["'self'"];
      return [...tokens, ...self, ...extra].join(' ');
    });
  if (!found) directives.push([directive, "'self'", ...extra].join(' '));
  return directives.join('; ');
}

export function randomNonce(): string {
  return randomBytes(8).readBigUInt64LE().toString();
}

export function servePageFile(
  table: PageTable,
  path: string,
  nonce: () => string = randomNonce,
  policy: string = CONTENT_SECURITY_POLICY,
): Served | null {
  const key = resolvePageFile(table, path);
  if (key === null) return null;
  const body = table.files.get(key)!;
  const served: Served = { key, body, mediaType: mediaTypeFor(key), nonces: [] };
  if (!key.endsWith('.html')) return served;
  let text = body.toString('utf8');
  text = text.split(SCRIPT_NONCE_PLACEHOLDER).reduce((acc, part, i) => {
    if (i === 0) return part;
    const n = nonce();
    served.nonces.push(n);
    return acc + n + part;
  }, '');
  let result = policy;
  if (served.nonces.length > 0 || table.scriptHashes.length > 0) {
    result = extendPolicy(result, 'script-src', served.nonces, table.scriptHashes);
  }
  served.body = Buffer.from(text, 'utf8');
  served.policy = result;
  return served;
}
