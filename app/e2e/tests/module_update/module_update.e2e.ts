/// <reference path="../../../../ui/node_modules/@types/node/index.d.ts" />
// A module updated from the signed catalog, end to end: the page built with a catalog server on a
// loopback HTTPS server of the test's own, the real core in the end-to-end host (trusting that
// server's authority), Chromium driving the page. The catalog names a newer Converter, packed
// by the build's packer from the starter's files with a changed title and signed, as the
// catalog is, with the build's own release key. A user refreshes the catalog, picks the
// update, reviews the plan and applies it; the new title is on screen; a rollback brings the old
// one back. A catalog whose signature fails, a package whose hash differs from the catalog's
// and a download cut in the middle each end with their error on screen and the old version
// still active.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createHash, createPrivateKey, generateKeyPairSync, sign, type KeyObject } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BARE_BUILD, buildPage, type BuiltPage } from '../../../../ui/tests/support/fake-core';
import { LoopbackHost, type OpenedPage } from '../../../../ui/tests/support/loopback-host';

const here = dirname(fileURLToPath(import.meta.url));
const hostPath = process.env.WORDMERE_E2E_HOST ?? '';
const serverPath = process.env.WORDMERE_E2E_CATALOG_SERVER ?? '';
const packer = process.env.WORDMERE_PACK_MODULE ?? '';
const starterDir = process.env.WORDMERE_STARTER_DIR ?? '';
const releaseKey = process.env.WORDMERE_RELEASE_KEY ?? '';

const CATALOG_PATH = '/Wordmere/modules/zuno/catalog.json';
const PACKAGE_PATH = '/packages/converter-1.1.0.wmmod';
const OLD_TITLE = 'Конвертер словарей';
const NEW_TITLE = 'Конвертер словарей, новая версия';

// The catalog's server: one line per path it serves, each acknowledged.
class CatalogServer {
  private readonly lines: string[] = [];
  private waiting: ((line: string) => void) | null = null;

  private constructor(
    private readonly child: ChildProcess,
    readonly url: string,
    readonly caFile: string,
  ) {}

  static async start(): Promise<CatalogServer> {
    const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    const input = createInterface({ input: child.stdout! });
    let server: CatalogServer | undefined;
    const first = await new Promise<string>((done, fail) => {
      input.on('line', (line) => (server ? server.heard(line) : done(line)));
      child.on('exit', (code) => fail(new Error(`the catalog server exited with ${code}`)));
    });
    const found = /url=(\S+) ca=(\S+)/.exec(first);
    if (!found) throw new Error(`the catalog server announced no address: ${first}`);
    server = new CatalogServer(child, found[1], found[2]);
    return server;
  }

  private heard(line: string) {
    if (this.waiting) {
      const waiting = this.waiting;
      this.waiting = null;
      waiting(line);
    } else {
      this.lines.push(line);
    }
  }

  private async tell(line: string): Promise<void> {
    const answer = await new Promise<string>((done) => {
      const early = this.lines.shift();
      if (early !== undefined) done(early);
      else this.waiting = done;
      this.child.stdin!.write(`${line}\n`);
    });
    if (answer !== 'ok') throw new Error(`the catalog server refused "${line}": ${answer}`);
  }

  serve(path: string, file: string) {
    return this.tell(`serve ${path} ${file}`);
  }
  cut(path: string, file: string, bytes: number) {
    return this.tell(`cut ${path} ${file} ${bytes}`);
  }
  stall(path: string, file: string, bytes: number, ms: number) {
    return this.tell(`stall ${path} ${file} ${bytes} ${ms}`);
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((done) => this.child.once('exit', done));
    this.child.stdin!.end();
    await exited;
  }
}

// A detached signature document of `document` under the domain, by `key` named "author".
function detached(key: KeyObject, domain: string, document: Buffer): string {
  const signature = sign(null, Buffer.concat([Buffer.from(domain), Buffer.from([0]), document]), key);
  return JSON.stringify({ key_id: 'author', signature: signature.toString('base64') });
}

// The starter Converter's files with its title changed, packed as version 1.1.0 and signed.
function packNewConverter(work: string): string {
  const unpacked = join(work, 'unpacked');
  execFileSync('unzip', ['-q', join(starterDir, 'converter.wmmod'), '-d', unpacked]);
  const started = JSON.parse(readFileSync(join(unpacked, 'module.json'), 'utf8'));
  const script = readFileSync(join(unpacked, 'payload/converter.js'), 'utf8');
  // The title is its own text (the English table's key and the Russian text shown).
  const retitled = script.replace(new RegExp(`${OLD_TITLE}(?=["'\`])`, 'g'), NEW_TITLE);
  if (retitled === script) throw new Error('the Converter script holds no title to change');
  // The panel registers under its manifest's version, compiled in as a text of its own.
  const changed = retitled.replace(/(["'`])1\.0\.0\1/g, (_text, quote: string) => `${quote}1.1.0${quote}`);
  if (changed === retitled) throw new Error('the Converter script holds no version to change');
  writeFileSync(join(work, 'converter.js'), changed);
  const template = JSON.parse(readFileSync(join(here, '../../../../modules/converter/module.json.in'), 'utf8'));
  writeFileSync(join(work, 'module.json.in'), JSON.stringify({ ...template, version: '1.1.0' }));
  const out = join(work, 'converter-1.1.0.wmmod');
  execFileSync(packer, [
    'pack',
    '--manifest', join(work, 'module.json.in'),
    '--out', out,
    '--git-sha', started.provenance.git_sha,
    '--key', releaseKey,
    '--key-id', 'author',
    '--file', `${join(work, 'converter.js')}=payload/converter.js`,
    '--file', `${join(unpacked, 'payload/converter.css')}=payload/converter.css`,
  ]);
  return out;
}

// The catalog naming the package at `url`, at `revision`.
function catalogOf(pkg: string, url: string, revision: number): Buffer {
  const bytes = readFileSync(pkg);
  const manifest = JSON.parse(execFileSync('unzip', ['-p', pkg, 'module.json']).toString('utf8'));
  const entry = {
    module_ref: {
      id: manifest.module_id,
      version: manifest.version,
      target: manifest.target,
      archive_sha256: createHash('sha256').update(bytes).digest('hex'),
    },
    manifest,
    archive_bytes: bytes.length,
    url,
  };
  return Buffer.from(JSON.stringify({ entries: [entry], revision }));
}

// What the mounted Converter panel shows as its title, where a user sees it (laid out, non-zero
// size, inside the window); null while none is.
async function converterTitle(page: Page): Promise<string | null> {
  for (const frame of page.frames()) {
    const seen = await frame
      .evaluate(() => {
        const title = document.querySelector('.module-panel:not(.module-panel--probe) .converter-title');
        if (!title) return null;
        const box = title.getBoundingClientRect();
        return box.width > 0 && box.height > 0 && box.top >= 0 && box.bottom <= innerHeight ? title.textContent : null;
      })
      .catch(() => null);
    if (!seen) continue;
    const element = await frame.frameElement().catch(() => null);
    const box = element ? await element.boundingBox() : null;
    if (box && box.width > 0 && box.height > 0) return seen;
  }
  return null;
}

describe.skipIf(!existsSync(hostPath) || !existsSync(serverPath) || releaseKey === '')('a module update from the signed catalog', () => {
  let work: string;
  let server: CatalogServer;
  let built: BuiltPage;
  let host: LoopbackHost;
  let opened: OpenedPage;
  let key: KeyObject;
  let good: string;

  beforeAll(async () => {
    work = mkdtempSync(join(tmpdir(), 'wordmere-module-update-'));
    server = await CatalogServer.start();
    key = createPrivateKey(readFileSync(releaseKey));
    good = packNewConverter(work);
    // The page as a build published with this catalog server and nothing else.
    built = await buildPage({ ...BARE_BUILD, VITE_WORDMERE_CATALOG_BASE: server.url });
    host = await LoopbackHost.start({
      hostPath,
      args: ['--page', built.dist, '--extra-ca-file', server.caFile],
      starters: { dir: starterDir, names: ['converter.wmmod'] },
      prefix: 'wordmere-module-update-e2e-',
    });
    opened = await host.open();
  });

  afterAll(async () => {
    await opened?.context.close();
    await host?.stop();
    await server?.stop();
    built?.remove();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  const page = () => opened.page;
  const alert = () => page().textContent('.core-module-dialog [role="alert"]').catch(() => null);
  const status = () => page().textContent('.core-module-dialog [role="status"]').catch(() => null);

  // The active Converter as the core holds it.
  async function activeConverter(): Promise<string | undefined> {
    const envelope = JSON.parse(await host.forward('list_modules', { request: { api_version: 1, data: { include: 'managed', module_id: 'xq.fenowl.converter' } } }, new URL(host.url).origin));
    const items = (envelope?.value?.data?.items ?? envelope?.data?.items ?? []) as { active: boolean; module_ref: { version: string } }[];
    return items.find((item) => item.active)?.module_ref.version;
  }

  async function showConverter() {
    await page().click('button[data-icon="converter"]');
  }
  async function openCatalog() {
    await page().click('button[data-icon="settings"]');
    await page().click('button[data-action="install-module"]');
    await page().waitForSelector('.core-module-dialog');
  }
  async function closeCatalog() {
    await page().click('.core-module-dialog .wm-dialog-close');
    await page().waitForSelector('.core-module-dialog', { state: 'detached' });
  }
  async function refresh() {
    await page().click('.core-catalog-refresh');
  }
  // Picks the Converter release of the catalog list and applies its reviewed plan.
  async function installFromCatalog() {
    const release = page().locator('.core-module-dialog .core-module-list button', { hasText: '1.1.0' });
    await release.waitFor({ state: 'visible' });
    await release.click();
    const review = page().locator('.core-install-review');
    await review.waitFor({ state: 'visible' });
    expect(await review.textContent()).toContain('xq.fenowl.converter: 1.0.0 → 1.1.0');
    await page().click('[data-action="apply-module-plan"]');
  }

  it('starts with the starter Converter and its own title', { timeout: 240_000 }, async () => {
    const button = page().locator('button[data-icon="converter"]');
    await button.waitFor({ state: 'visible', timeout: 180_000 });
    await showConverter();
    await expect.poll(() => converterTitle(page()), { timeout: 60_000 }).toBe(OLD_TITLE);
    expect(await activeConverter()).toBe('1.0.0');
  });

  it('refuses a catalog whose signature fails, and keeps the old version', async () => {
    const catalog = join(work, 'catalog.json');
    writeFileSync(catalog, catalogOf(good, server.url + PACKAGE_PATH, 1));
    const stranger = generateKeyPairSync('ed25519').privateKey;
    writeFileSync(join(work, 'catalog.json.sig'), detached(stranger, 'WORDMERE-CATALOG/v1', readFileSync(catalog)));
    await server.serve(CATALOG_PATH, catalog);
    await server.serve(`${CATALOG_PATH}.sig`, join(work, 'catalog.json.sig'));
    await openCatalog();
    await refresh();
    await expect.poll(alert).toBe('Подпись модуля не подтверждена');
    expect(await page().locator('.core-module-dialog .core-module-list button').count()).toBe(0);
    expect(await activeConverter()).toBe('1.0.0');
  });

  // The catalog, rightly signed this time, names the good package; the server sends another.
  const failures = [
    {
      name: 'a package whose hash differs from the catalog',
      serve: async () => {
        const tampered = Buffer.from(readFileSync(good));
        tampered[Math.floor(tampered.length / 2)] ^= 0xff;
        writeFileSync(join(work, 'tampered.wmmod'), tampered);
        await server.serve(PACKAGE_PATH, join(work, 'tampered.wmmod'));
      },
      message: 'Хеш скачанного пакета не соответствует каталогу',
    },
    {
      name: 'a download cut in the middle',
      serve: () => server.cut(PACKAGE_PATH, good, Math.floor(readFileSync(good).length / 2)),
      message: 'Загрузка пакета прервана',
    },
  ];

  it.each(failures)('ends $name with its error on screen and the old version active', async ({ serve, message }) => {
    const catalog = join(work, 'catalog.json');
    writeFileSync(join(work, 'catalog.json.sig'), detached(key, 'WORDMERE-CATALOG/v1', readFileSync(catalog)));
    await server.serve(`${CATALOG_PATH}.sig`, join(work, 'catalog.json.sig'));
    await serve();
    await refresh();
    await expect.poll(async () => (await status()) ?? (await alert())).toBe('Проверен подписанный каталог 1.');
    await installFromCatalog();
    await expect.poll(alert, { timeout: 60_000 }).toBe(message);
    expect(await page().textContent('.core-module-dialog section[aria-label="Операция модулей"]')).toContain('Ошибка');
    expect(await activeConverter()).toBe('1.0.0');
  });

  it('installs the update with its progress shown, then shows the new title', { timeout: 120_000 }, async () => {
    // The server pauses halfway through the package, long enough for the page to show the
    // download under way (the core's read time-out is far longer).
    const size = readFileSync(good).length;
    const half = Math.floor(size / 2);
    await server.stall(PACKAGE_PATH, good, half, 10_000);
    await installFromCatalog();
    const operation = page().locator('.core-module-dialog section[aria-label="Операция модулей"]');
    // The phase and the bytes counted so far, as the section reads.
    const progress = async () => {
      const text = (await operation.textContent().catch(() => null)) ?? '';
      const bytes = /(\d+) \/ (\d+) байт/.exec(text);
      return { downloading: text.startsWith('Загрузка'), done: Number(bytes?.[1] ?? 0), total: Number(bytes?.[2] ?? 0) };
    };
    await expect.poll(async () => { const p = await progress(); return p.downloading && p.done > 0; }, { timeout: 30_000 }).toBe(true);
    const during = await progress();
    expect(during.total).toBe(size);
    expect(during.done).toBeLessThanOrEqual(half);
    expect(await operation.isVisible()).toBe(true);
    // Cancelling is offered while it runs.
    expect(await operation.locator('button').isVisible()).toBe(true);
    expect(await activeConverter()).toBe('1.0.0');
    await expect.poll(async () => (await status()) ?? (await alert()), { timeout: 60_000 }).toBe('Операция завершена.');
    // The operation's phases end at ready with every byte of the package counted.
    expect(await operation.textContent()).toContain('Готово');
    expect(await operation.textContent()).toContain(`${size} / ${size} байт`);
    expect(await activeConverter()).toBe('1.1.0');
    await closeCatalog();
    await showConverter();
    await expect.poll(() => converterTitle(page()), { timeout: 60_000 }).toBe(NEW_TITLE);
  });

  it('rolls back to the stored version, and the old title returns', { timeout: 120_000 }, async () => {
    await page().click('button[data-icon="settings"]');
    await page().locator('.core-module-picker .core-module-list button', { hasText: 'Конвертер' }).first().click();
    const back = page().locator('.core-module-rollback');
    await back.waitFor({ state: 'visible' });
    expect(await back.textContent()).toBe('Вернуть версию 1.0.0');
    await back.click();
    await expect.poll(() => page().textContent('.core-module-content [role="status"]').catch(() => null), { timeout: 60_000 }).toBe('Операция завершена.');
    expect(await page().textContent('.core-module-details .core-module-version')).toContain('1.0.0');
    expect(await activeConverter()).toBe('1.0.0');
    await showConverter();
    await expect.poll(() => converterTitle(page()), { timeout: 60_000 }).toBe(OLD_TITLE);
  });
});
