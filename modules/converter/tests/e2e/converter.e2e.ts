/// <reference path="../../../../ui/node_modules/@types/node/index.d.ts" />
// The Converter against the real core in the loopback host: a fresh profile installs the starter
// modules, a small DSL dictionary with its resources is dropped on the converter page and
// converted to MDX/MDD by the MDict exporter module, and that result is dropped again and
// converted back to DSL by the core.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import type { Browser, Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { contextOptions, launch, PageShell } from '../../../../ui/tests/support/browser';

const hostPath = process.env.WORDMERE_E2E_HOST ?? '';
const starterDir = process.env.WORDMERE_STARTER_DIR ?? '';

const DSL =
  '\uFEFF#NAME "Converter test"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\n' +
  'cat\n\t[m1][trn]кошка[/trn][/m]\n\t[m1][s]picture.png[/s][/m]\n' +
  'dog\n\t[m1][trn]собака[/trn][/m]\n';
// A 1×1 PNG, the dictionary's one resource.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==',
  'base64',
);

async function converterFrame(page: Page): Promise<Frame> {
  for (let i = 0; i < 600; i++) {
    for (const frame of page.frames()) {
      if (frame === page.mainFrame()) continue;
      const found = await frame
        .evaluate(() => document.querySelector('.module-panel:not(.module-panel--probe) .converter') !== null)
        .catch(() => false);
      if (found) return frame;
    }
    await new Promise((done) => setTimeout(done, 100));
  }
  throw new Error('the Converter panel did not show');
}

describe('the Converter against the real core', () => {
  let host: ChildProcess;
  let url: string;
  let token: string;
  let scratch: string;
  let browser: Browser;
  let source: string;

  beforeAll(async () => {
    for (const name of ['converter.wmmod', 'export-mdict.wmmod', 'dsl.wmmod', 'mdx.wmmod']) {
      if (!existsSync(join(starterDir, name))) throw new Error(`the build made no ${name}`);
    }
    scratch = mkdtempSync(join(tmpdir(), 'wordmere-converter-e2e-'));
    // The host reads its starter packages beside its own executable.
    const bin = join(scratch, 'bin');
    mkdirSync(bin);
    const exe = join(bin, 'wordmere-e2e-host');
    copyFileSync(hostPath, exe);
    chmodSync(exe, 0o755);
    cpSync(starterDir, join(bin, 'starter'), { recursive: true });

    source = join(scratch, 'source');
    mkdirSync(source);
    writeFileSync(join(source, 'words.dsl'), DSL);
    writeFileSync(join(source, 'picture.png'), PNG);
    execFileSync('zip', ['-q', '-j', join(source, 'words.dsl.files.zip'), join(source, 'picture.png')]);

    host = spawn(exe, [], {
      env: {
        ...process.env,
        HOME: join(scratch, 'home'),
        XDG_DATA_HOME: join(scratch, 'data'),
        XDG_CACHE_HOME: join(scratch, 'cache'),
        XDG_CONFIG_HOME: join(scratch, 'config'),
        ASAN_OPTIONS: 'detect_leaks=0',
      },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    const line = await new Promise<string>((done, fail) => {
      const lines = createInterface({ input: host.stdout! });
      lines.on('line', (l) => {
        if (l.startsWith('wordmere-e2e-host ')) done(l);
      });
      host.on('exit', (code) => fail(new Error(`host exited with ${code}`)));
    });
    const found = /url=(\S+) token=([0-9a-f]+)/.exec(line)!;
    url = found[1];
    token = found[2];
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    if (host && host.exitCode === null) {
      const exited = new Promise((done) => host.once('exit', done));
      host.kill('SIGTERM');
      await exited;
    }
    if (scratch) rmSync(scratch, { recursive: true, force: true });
  });

  const forward = async (cmd: string, args: unknown, origin: string) => {
    const res = await fetch(`${url}__bridge/invoke`, {
      method: 'POST',
      headers: { 'X-Wordmere-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, origin }),
    });
    return res.text();
  };

  // A native drop: the host records the paths as the window's toolkit does, then the page hears
  // of the drag and the drop.
  async function drop(page: Page, shell: PageShell, paths: string[]) {
    const res = await fetch(`${url}__bridge/drop`, {
      method: 'POST',
      headers: { 'X-Wordmere-Token': token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ paths }),
    });
    expect(res.status).toBe(200);
    await shell.dispatch(page, 'window:drag-drop', { type: 'enter', paths, position: { x: 600, y: 300 } });
    await shell.dispatch(page, 'window:drag-drop', { type: 'drop', paths, position: { x: 600, y: 300 } });
  }

  // Drops the files on the converter page, waits for what the panel found and converts it.
  async function convert(page: Page, shell: PageShell, frame: Frame, paths: string[], format: string, name: string) {
    await drop(page, shell, paths);
    await expect.poll(() => frame.textContent('.converter-format').catch(() => null), { timeout: 60000 }).toBe(format);
    await frame.fill('.converter-name', name);
    // The outcome of an earlier conversion stays shown until this one replaces it.
    const earlier = await frame.textContent('.converter-job').catch(() => null);
    await frame.click('.converter-convert');
    const outcome = async () => {
      const text = (await frame.textContent('.converter-job').catch(() => '')) ?? '';
      return text === earlier ? '' : text;
    };
    await expect.poll(outcome, { timeout: 120000 }).toMatch(/Готово: |\(\w+\)/);
    const done = (await frame.textContent('.converter-done').catch(() => null)) ?? '';
    expect(done, (await frame.textContent('.converter-job')) ?? undefined).toMatch(/^Готово: /);
    return done.slice('Готово: '.length);
  }

  it('converts a dropped DSL dictionary to MDX/MDD and that result back to DSL', { timeout: 300000 }, async () => {
    const context = await browser.newContext(contextOptions);
    const shell = new PageShell(forward);
    const page = await context.newPage();
    await shell.attach(page);
    await page.goto(url);

    // The starter installation activates the converter; its rail button appears then.
    const button = page.locator('button[data-icon="converter"]');
    await button.waitFor({ state: 'visible', timeout: 180000 });
    await button.click();
    const frame = await converterFrame(page);

    const mdict = await convert(page, shell, frame, [join(source, 'words.dsl'), join(source, 'words.dsl.files.zip')], 'DSL → MDX/MDD', 'Words');
    expect(existsSync(join(mdict, 'dictionary.mdx'))).toBe(true);
    expect(existsSync(join(mdict, 'dictionary.mdd'))).toBe(true);

    const back = await convert(page, shell, frame, [join(mdict, 'dictionary.mdx'), join(mdict, 'dictionary.mdd')], 'MDX/MDD → DSL', 'Words again');
    const dsl = readFileSync(join(back, 'dictionary.dsl'));
    // The DSL exporter writes UTF-16LE; the entries came through both conversions.
    const text = dsl.toString(dsl[0] === 0xff && dsl[1] === 0xfe ? 'utf16le' : 'utf8');
    expect(text).toContain('кошка');
    expect(text).toContain('собака');
    await context.close();
  });
});
