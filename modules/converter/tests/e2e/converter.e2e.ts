/// <reference path="../../../../ui/node_modules/@types/node/index.d.ts" />
// The Converter against the real core in the loopback host: a fresh profile installs the starter
// modules, a small DSL dictionary with its resources is dropped on the converter page and
// converted to MDX/MDD by the MDict exporter module, and that result is dropped again and
// converted back to DSL by the core. Results go to the user's documents folder, named after the
// dictionary.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Frame, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { PageShell } from '../../../../ui/tests/support/browser';
import { LoopbackHost, panelFrame } from '../../../../ui/tests/support/loopback-host';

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

describe('the Converter against the real core', () => {
  let host: LoopbackHost;
  let source: string;
  let documents: string;

  beforeAll(async () => {
    host = await LoopbackHost.start({
      hostPath,
      starters: { dir: starterDir, names: ['converter.wmmod', 'export-mdict.wmmod', 'dsl.wmmod', 'mdx.wmmod'] },
      prefix: 'wordmere-converter-e2e-',
    });
    source = join(host.scratch, 'source');
    mkdirSync(source);
    writeFileSync(join(source, 'words.dsl'), DSL);
    writeFileSync(join(source, 'picture.png'), PNG);
    execFileSync('zip', ['-q', '-j', join(source, 'words.dsl.files.zip'), join(source, 'picture.png')]);
    // The desktop's documents folder of the test's home, as the desktop names it.
    documents = join(host.scratch, 'home', 'Papers');
    mkdirSync(documents, { recursive: true });
    mkdirSync(join(host.scratch, 'config'), { recursive: true });
    writeFileSync(join(host.scratch, 'config', 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
  });

  afterAll(async () => {
    await host?.stop();
  });

  // Drops the files on the converter page, waits for what the panel found and converts it.
  async function convert(page: Page, shell: PageShell, frame: Frame, paths: string[], format: string, name: string) {
    // The page hears of the drag, then of the drop.
    await host.drop(page, shell, paths, ['enter', 'drop']);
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
    const { context, shell, page } = await host.open();

    // The starter installation activates the converter; its rail button appears then.
    const button = page.locator('button[data-icon="converter"]');
    await button.waitFor({ state: 'visible', timeout: 180000 });
    await button.click();
    const frame = await panelFrame(page, '.converter', 60_000);

    const mdict = await convert(page, shell, frame, [join(source, 'words.dsl'), join(source, 'words.dsl.files.zip')], 'DSL → MDX/MDD', 'Words');
    expect(mdict).toBe(join(documents, 'Words'));
    expect(readdirSync(mdict).sort()).toEqual(['Words.mdd', 'Words.mdx']);

    const back = await convert(page, shell, frame, [join(mdict, 'Words.mdx'), join(mdict, 'Words.mdd')], 'MDX/MDD → DSL', 'Words again');
    expect(back).toBe(join(documents, 'Words again'));
    const dsl = readFileSync(join(back, 'Words again.dsl'));
    // The DSL exporter writes UTF-16LE; the entries came through both conversions.
    const text = dsl.toString(dsl[0] === 0xff && dsl[1] === 0xfe ? 'utf16le' : 'utf8');
    expect(text).toContain('кошка');
    expect(text).toContain('собака');
    await context.close();
  });
});
