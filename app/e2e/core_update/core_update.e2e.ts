// The Core's own update through the page, in the real window. A test build of the executable
// (the same program, trusting an updater key made for its build folder and reading its feed's
// address from the test) is installed in a temporary folder; a loopback HTTPS feed offers a
// newer release, signed as a release is: the descriptor by the build's release key, the
// installer with minisign by the updater key. The user installs it from the Core page of the
// settings with real clicks; the window restarts into the new build from the install folder and
// the old build is kept beside it. A tampered installer, an installer signed by another key and
// a revoked release each leave the old build running, their error on screen, and the library
// still taking writes.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { createHash, createPrivateKey, sign } from 'node:crypto';
import { cpSync, existsSync, linkSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { centre, consoleErrors, pause, seen, until, Window, type Box } from '../../../modules/reader/tests/e2e/support/window';
import { XInput } from '../../../modules/reader/tests/e2e/support/x11';

const env = (name: string) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this through ctest`);
  return value;
};
const EXE = env('WORDMERE_UPDATE_TEST_EXE');
const FEED_SERVER = env('WORDMERE_CORE_FEED_SERVER');
const STARTER = env('WORDMERE_STARTER_DIR');
const UPDATER_KEY = env('WORDMERE_UPDATER_SECRET_KEY');
const MINISIGN = env('WORDMERE_MINISIGN');
const TRUST = env('WORDMERE_LOCAL_TRUST');
const RUNNING = env('WORDMERE_CORE_VERSION');
const NEXT = RUNNING.replace(/\.(\d+)$/, (_, patch: string) => `.${Number(patch) + 1}`);

const APP_ID = 'xq.fenowl.wordmere.zuno';
const FEED = '/Wordmere/core/zuno/';
const TARGET = 'x86_64-unknown-linux-gnu';
const PERMISSIONS = [
  'article.read', 'export.run', 'export.write', 'import.emit', 'jobs.import', 'jobs.read',
  'library.read', 'library.write', 'package.read', 'source.read', 'source.select',
];
const DSL = '\uFEFF#NAME "Update words"\n#INDEX_LANGUAGE "English"\n#CONTENTS_LANGUAGE "Russian"\n\ncat\n\t[m1][trn]кошка[/trn][/m]\n';

const TEXT = {
  mismatch: 'Размер или SHA-256 Core не совпадает с descriptor',
  signature: 'Подпись установочного файла Core не подтверждена',
  revoked: 'Этот пакет модуля отозван',
};

type Layout = 'folder' | 'single_file';

const sha256 = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex');
const inode = (path: string) => statSync(path).ino;

// The loopback feed: the project's HTTPS test server, told line by line what to serve.
class Feed {
  private lines: string[] = [];
  private waiting: ((line: string) => void) | null = null;
  port = 0;
  caFile = '';

  private constructor(private readonly server: ChildProcess) {
    createInterface({ input: server.stdout! }).on('line', (line) => {
      if (this.waiting) {
        const done = this.waiting;
        this.waiting = null;
        done(line);
      } else {
        this.lines.push(line);
      }
    });
  }

  private next(): Promise<string> {
    const line = this.lines.shift();
    if (line !== undefined) return Promise.resolve(line);
    return new Promise((done) => (this.waiting = done));
  }

  static async start(): Promise<Feed> {
    const feed = new Feed(spawn(FEED_SERVER, [], { stdio: ['pipe', 'pipe', 'inherit'] }));
    const [port, ca] = (await feed.next()).split(' ');
    feed.port = Number(port);
    feed.caFile = ca;
    return feed;
  }

  url(target: string) {
    return `https://127.0.0.1:${this.port}${target}`;
  }

  async send(line: string) {
    this.server.stdin!.write(`${line}\n`);
    expect(await this.next()).toBe('ok');
  }

  // Every target asked for so far, in order.
  async requests(): Promise<string[]> {
    this.server.stdin!.write('requests\n');
    const asked = (await this.next()).split(' ').filter((t) => t !== '');
    expect(await this.next()).toBe('ok');
    return asked;
  }

  stop() {
    this.server.stdin!.end();
  }
}

// One install of the test build: where it lives, and the installer of the newer release.
class Install {
  readonly exe: string;
  readonly previous: string;
  readonly oldHash: string;

  constructor(
    readonly root: string,
    readonly layout: Layout,
    stripped: string,
  ) {
    const folder = layout === 'folder' ? join(root, 'opt', 'wordmere') : join(root, 'bin');
    mkdirSync(folder, { recursive: true });
    this.exe = join(folder, 'wordmere-zuno');
    // Links, not copies: an install replaces files and folders, never writes into one.
    linkSync(stripped, this.exe);
    cpSync(STARTER, join(folder, 'starter'), { recursive: true });
    if (layout === 'folder') writeFileSync(join(folder, 'build.txt'), 'old');
    this.previous = layout === 'folder' ? `${folder}.previous` : `${this.exe}.previous`;
    this.oldHash = sha256(this.exe);
  }

  get artifactName() {
    return this.layout === 'folder' ? 'linux-x86_64.zip' : 'linux-x86_64';
  }

  // The folder layout's installer is the install folder as a ZIP, marked as the new build; the
  // single-file one is the executable itself (with a marker after its image, which it ignores).
  makeInstaller(stripped: string): string {
    const file = join(this.root, `Wordmere-Zuno-${NEXT}-${this.artifactName}`);
    if (this.layout === 'folder') {
      const stage = join(this.root, 'stage');
      mkdirSync(stage);
      linkSync(stripped, join(stage, 'wordmere-zuno'));
      cpSync(STARTER, join(stage, 'starter'), { recursive: true });
      writeFileSync(join(stage, 'build.txt'), 'new');
      execFileSync('zip', ['-q', '-r', '-1', file, '.'], { cwd: stage });
      rmSync(stage, { recursive: true, force: true });
    } else {
      writeFileSync(file, Buffer.concat([readFileSync(stripped), Buffer.from('\nnew build\n')]));
    }
    return file;
  }
}

// Writes and serves a release of NEXT for `install`: its latest-version file, its signed
// descriptor, the updater's answer and the installer. `served` is what the installer's address
// gives (the installer itself unless tampered with); `updaterKey` signs the installer.
async function publish(
  feed: Feed,
  install: Install,
  installer: string,
  options: { served?: string; updaterKey?: string; thenLatest?: string } = {},
) {
  const dir = mkdtempSync(join(install.root, 'feed-'));
  const bytes = statSync(installer).size;
  const signatureFile = join(dir, 'installer.minisig');
  execFileSync(MINISIGN, ['-S', '-s', options.updaterKey ?? UPDATER_KEY, '-m', installer, '-x', signatureFile, '-t', 'release']);
  const signature = readFileSync(signatureFile).toString('base64');
  const file = `Wordmere-Zuno-${NEXT}-${install.artifactName}`;
  const download = feed.url(`/dl/${file}`);
  const descriptor = JSON.stringify({
    descriptor_version: 1,
    kind: 'core',
    version: NEXT,
    target: TARGET,
    build_id: `zuno/${NEXT}/${'e'.repeat(40)}`,
    validation: false,
    artifact: { file, sha256: sha256(installer), bytes },
    capabilities: {
      core_version: NEXT, target: TARGET, host_apis: ['1.0.0'], ui_sdks: ['1.0.0'],
      worker_protocols: [1], import_contracts: [1], export_contracts: [1], permissions: PERMISSIONS,
    },
    schemas: { min: 1, max: 2 },
    updater: { version: NEXT, url: download, metadata_url: feed.url('/updater.json'), signature },
    provenance: { git_sha: 'e'.repeat(40), lockfiles: {}, toolchains: {}, sdk: '1.0.0' },
  });
  // The descriptor is signed as the release process signs it: the build's release key over the
  // domain, a zero byte and the document.
  const author = createPrivateKey(readFileSync(join(TRUST, 'author.pem')));
  const signed = sign(null, Buffer.concat([Buffer.from('WORDMERE-CORE/v1\0'), Buffer.from(descriptor)]), author);
  const files: Record<string, string> = {
    'latest.json': JSON.stringify({ version: NEXT }),
    'descriptor.json': descriptor,
    'descriptor.sig': JSON.stringify({ key_id: 'author', signature: signed.toString('base64') }),
    'updater.json': JSON.stringify({ version: NEXT, url: download, signature }),
  };
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  const path = `${FEED}${NEXT}/Wordmere-Zuno-${NEXT}-${install.artifactName}.json`;
  await feed.send(`route ${FEED}latest.json ${join(dir, 'latest.json')}`);
  await feed.send(`route ${path} ${join(dir, 'descriptor.json')}`);
  await feed.send(`route ${path}.sig ${join(dir, 'descriptor.sig')}`);
  await feed.send(`route /updater.json ${join(dir, 'updater.json')}`);
  await feed.send(`route /dl/${file} ${options.served ?? installer}`);
  if (options.thenLatest) {
    // Once the installer is fetched the channel's newest is what the new build runs.
    writeFileSync(join(dir, 'latest-after.json'), JSON.stringify({ version: options.thenLatest }));
    await feed.send(`after /dl/${file} ${FEED}latest.json ${join(dir, 'latest-after.json')}`);
  }
}

// A trust document of the build's root that revokes `artifact`, stored where the module manager
// keeps accepted documents, as if an earlier catalog had brought it.
function revoke(scratch: string, artifact: string) {
  const first = JSON.parse(readFileSync(join(TRUST, 'trust.json'), 'utf8'));
  const document = JSON.stringify({ ...first, revision: 2, revoked_artifacts: [artifact] });
  const root = createPrivateKey(readFileSync(join(TRUST, 'root.pem')));
  const signature = sign(null, Buffer.concat([Buffer.from('WORDMERE-TRUST/v1\0'), Buffer.from(document)]), root);
  const registry = join(scratch, 'data', APP_ID, 'modules', 'registry.sqlite');
  execFileSync('sqlite3', [
    registry,
    `INSERT INTO module_trust_documents(revision,bytes,signature) VALUES(2,X'${Buffer.from(document).toString('hex')}',X'${signature.toString('hex')}')`,
  ]);
}

// True while some process holds the profile's lock.
function lockHeld(scratch: string): boolean {
  try {
    execFileSync('flock', ['-n', '-E', '3', join(scratch, 'data', APP_ID, 'profile', 'host.lock'), 'true']);
    return false;
  } catch (failure) {
    if ((failure as { status?: number }).status === 3) return true;
    throw failure;
  }
}

const CORE_PANEL = `function () {
  const panel = this.querySelector('.core-update-panel');
  if (!panel) return null;
  const version = panel.querySelector('.core-module-version');
  const message = panel.querySelector('.core-settings-message');
  const button = panel.querySelector('.core-module-controls button');
  return {
    version: version ? version.textContent : null,
    message: message ? message.textContent : null,
    role: message ? message.getAttribute('role') : null,
    button: button ? button.textContent.trim() : null,
    busy: panel.getAttribute('aria-busy') === 'true',
  };
}`;
type CorePanel = { version: string | null; message: string | null; role: string | null; button: string | null; busy: boolean };

describe('the Core updates itself from its release feed', () => {
  let scratchRoot: string;
  let stripped: string;
  let feed: Feed;
  let x: XInput;
  let window: Window | null = null;

  const click = async (box: Box | null, what: string) => {
    expect(seen(box), `${what}: ${JSON.stringify(box)}\n${window?.log ?? ''}`).toBe(true);
    const at = centre(box!);
    await x.click(at.x, at.y);
  };
  const clickInPage = async (selector: string) => click(await until(() => window!.pageBox(selector), seen, 20_000), selector);
  const clickInReader = async (selector: string) =>
    click(await until(() => window!.panelBox('.reader', selector), seen, 20_000), selector);
  const corePanel = (): Promise<CorePanel | null> => window!.inspector!.onPage(CORE_PANEL).catch(() => null);

  // The window of `install` on the profile under `scratch`, connected, its Reader shown.
  const open = async (install: Install, scratch: string) => {
    process.env.WORDMERE_TEST_INSTALL_LAYOUT = install.layout;
    window = await Window.start(install.exe, scratch);
    await window.connect();
    await readerShown();
  };
  const readerShown = async () => {
    const box = await until(() => window!.panelBox('.reader', 'input[type="search"]'), seen, 240_000, 100);
    expect(seen(box), window!.log).toBe(true);
  };
  const openCore = async () => {
    await clickInPage('button[data-icon="settings"]');
    await clickInPage('button[data-action="core-settings"]');
    expect(seen(await until(() => window!.pageBox('.core-update-panel .core-module-version'), seen, 20_000))).toBe(true);
  };
  const offered = async () => {
    const panel = await until(corePanel, (p) => p?.button !== null && p?.button !== undefined, 60_000, 100);
    expect(panel, `${window!.log}\nthe feed was asked for: ${(await feed.requests()).join(' ')}`).toMatchObject({ version: `${RUNNING} (${NEXT})`, button: `Обновить до ${NEXT}` });
    expect(seen(await window!.pageBox('.core-update-panel .core-module-controls button'))).toBe(true);
  };
  const alertShows = async (text: string) => {
    const panel = await until(corePanel, (p) => p?.message === text, 120_000, 100);
    expect(panel, window!.log).toMatchObject({ message: text, role: 'alert', busy: false });
    expect(seen(await window!.pageBox('.core-update-panel .core-settings-message'))).toBe(true);
  };
  const stop = async () => {
    const log = window?.log ?? '';
    await window?.stop();
    window = null;
    expect(consoleErrors(log)).toEqual([]);
  };

  beforeAll(async () => {
    scratchRoot = mkdtempSync(join(tmpdir(), 'wordmere-core-update-'));
    // Without its debugging sections the build copies, packs and downloads in a fraction of the
    // time; it runs the same.
    stripped = join(scratchRoot, 'wordmere-zuno');
    execFileSync('objcopy', ['--strip-debug', EXE, stripped]);
    feed = await Feed.start();
    process.env.WORDMERE_TEST_CORE_FEED_BASE = feed.url(FEED);
    process.env.WORDMERE_TEST_CA_FILE = feed.caFile;
    x = await XInput.open();
  }, 120_000);

  afterAll(async () => {
    await window?.stop();
    x?.close();
    feed?.stop();
    for (let i = 0; i < 60 && scratchRoot; i++) {
      try {
        rmSync(scratchRoot, { recursive: true, force: true });
        break;
      } catch {
        await pause(500);
      }
    }
  });

  for (const layout of ['folder', 'single_file'] as const) {
    it(`installs the newer build (${layout}) and restarts into it from the install folder`, async () => {
      const root = mkdtempSync(join(scratchRoot, `${layout}-`));
      const scratch = join(root, 'profile');
      const install = new Install(root, layout, stripped);
      const installer = install.makeInstaller(stripped);
      await publish(feed, install, installer, { thenLatest: RUNNING });

      await open(install, scratch);
      await openCore();
      await offered();
      const pid = window!.app.pid!;
      const oldInode = inode(`/proc/${pid}/exe`);
      await clickInPage('.core-update-panel .core-module-controls button');

      // The same process runs the new executable from the install folder's own path.
      const restarted = () => {
        try {
          const running = inode(`/proc/${pid}/exe`);
          return running !== oldInode && running === inode(install.exe);
        } catch {
          return false;
        }
      };
      expect(await until(async () => restarted(), (yes) => yes, 300_000, 50), window!.log).toBe(true);
      expect(window!.exited).toBe(false);
      if (layout === 'folder') {
        expect(readFileSync(join(root, 'opt', 'wordmere', 'build.txt'), 'utf8')).toBe('new');
        expect(readFileSync(join(install.previous, 'build.txt'), 'utf8')).toBe('old');
        expect(sha256(join(install.previous, 'wordmere-zuno'))).toBe(install.oldHash);
      } else {
        expect(sha256(install.exe)).toBe(sha256(installer));
        expect(sha256(install.previous)).toBe(install.oldHash);
      }

      // The new build's window: its Reader, and a Core page with nothing newer to offer.
      window!.inspector?.close();
      await window!.connect();
      await readerShown();
      await openCore();
      const panel = await until(corePanel, (p) => p?.version === RUNNING && p?.message === null, 60_000, 100);
      expect(panel, window!.log).toMatchObject({ version: RUNNING, button: null, message: null });
      // The online route keeps no record of an update: the new build's start finds none, and its
      // health confirmation has nothing to complete.
      const recovery = join(scratch, 'data', APP_ID, 'core-recovery');
      expect(existsSync(recovery)).toBe(true);
      expect(existsSync(join(recovery, 'active.json'))).toBe(false);
      await stop();
      rmSync(root, { recursive: true, force: true });
    }, 900_000);
  }

  it('a tampered installer, another key and a revoked release leave the old build running and writing', async () => {
    const root = mkdtempSync(join(scratchRoot, 'refused-'));
    const scratch = join(root, 'profile');
    const install = new Install(root, 'folder', stripped);
    const installer = install.makeInstaller(stripped);
    const tampered = join(root, 'tampered.zip');
    const bytes = readFileSync(installer);
    bytes[bytes.length - 1] ^= 0xff;
    writeFileSync(tampered, bytes);
    const otherKey = join(root, 'other');
    mkdirSync(otherKey);
    execFileSync(MINISIGN, ['-G', '-W', '-q', '-p', join(otherKey, 'key.pub'), '-s', join(otherKey, 'key.sec')]);
    const source = join(root, 'words.dsl');
    writeFileSync(source, DSL);

    await publish(feed, install, installer, { served: tampered });
    await open(install, scratch);
    // A dictionary whose favourite mark is the write each refusal must still let through.
    await clickInPage('button[data-icon="dictionaries"]');
    const drop = await until(() => window!.panelBox('.reader', '.reader-drop'), seen, 20_000);
    expect(seen(drop)).toBe(true);
    await x.drop(centre(drop!).x, centre(drop!).y, [source]);
    const stage = () => window!.inPanel('.reader', `function () { const j = this.querySelector('.reader-job'); return j ? j.getAttribute('data-stage') : null; }`);
    expect(await until(stage, (s) => s === 'ready', 120_000, 200), window!.log).toBe('ready');
    let favourite = false;
    const stillWrites = async () => {
      await clickInPage('button[data-icon="dictionaries"]');
      await clickInReader(`.reader-dictionary button[aria-label="${favourite ? 'Убрать из избранного' : 'В избранное'}"]`);
      favourite = !favourite;
      const mark = `.reader-dictionary button[aria-label="${favourite ? 'Убрать из избранного' : 'В избранное'}"]`;
      expect(seen(await until(() => window!.panelBox('.reader', mark), seen, 20_000)), window!.log).toBe(true);
    };
    const oldBuildRuns = (pid: number) => {
      expect(window!.exited).toBe(false);
      expect(inode(`/proc/${pid}/exe`)).toBe(inode(install.exe));
      expect(readFileSync(join(root, 'opt', 'wordmere', 'build.txt'), 'utf8')).toBe('old');
      expect(existsSync(install.previous)).toBe(false);
      // Nothing was closed: the running core still holds its profile.
      expect(lockHeld(scratch)).toBe(true);
    };
    const pid = window!.app.pid!;

    // The installer's bytes differ from the descriptor's digest.
    await openCore();
    await offered();
    await clickInPage('.core-update-panel .core-module-controls button');
    await alertShows(TEXT.mismatch);
    oldBuildRuns(pid);
    await stillWrites();

    // The installer and both statements of its signature come from a key this build does not
    // trust.
    await publish(feed, install, installer, { updaterKey: join(otherKey, 'key.sec') });
    await openCore();
    await offered();
    await clickInPage('.core-update-panel .core-module-controls button');
    await alertShows(TEXT.signature);
    oldBuildRuns(pid);
    await stillWrites();

    // The release's installer is revoked by a trust document the build accepted since: the
    // check at start already refuses it and offers nothing.
    await stop();
    expect(lockHeld(scratch)).toBe(false);
    revoke(scratch, sha256(installer));
    await publish(feed, install, installer);
    await open(install, scratch);
    await openCore();
    await alertShows(TEXT.revoked);
    expect((await corePanel())?.button).toBeNull();
    oldBuildRuns(window!.app.pid!);
    await stillWrites();
    await stop();
    rmSync(root, { recursive: true, force: true });
  }, 900_000);
});
