// Real input for the window under test: key presses and pointer clicks sent to the X server the
// window runs on, through its input test extension, and files dropped on it by the desktop's
// drag-and-drop protocol (XDND), so the window receives them exactly as it would from a
// keyboard, a mouse and a file manager (GTK's event handling, WebKit's input path, focus and
// default actions included). Only what the tests need of the X protocol: the set-up, one
// extension, the keyboard map, fake input, atoms, one window, a selection and client messages.
import { readFileSync } from 'node:fs';
import { createConnection, type Socket } from 'node:net';

const KEY_PRESS = 2;
const KEY_RELEASE = 3;
const BUTTON_PRESS = 4;
const BUTTON_RELEASE = 5;
const MOTION = 6;

// Named keys by their X key symbols.
export const KEYS = {
  Enter: 0xff0d,
  Escape: 0xff1b,
  Backspace: 0xff08,
  Tab: 0xff09,
  ArrowDown: 0xff54,
  ArrowUp: 0xff52,
  ArrowLeft: 0xff51,
  ArrowRight: 0xff53,
  Control: 0xffe3,
  Shift: 0xffe1,
  Alt: 0xffe9,
} as const;

const pad4 = (n: number) => (4 - (n % 4)) % 4;

// The display's authorisation cookie (MIT-MAGIC-COOKIE-1) from the file XAUTHORITY names, which
// the launcher of the X server writes.
function cookie(display: string): { name: Buffer; data: Buffer } {
  const file = process.env.XAUTHORITY;
  const none = { name: Buffer.alloc(0), data: Buffer.alloc(0) };
  if (!file) return none;
  let bytes: Buffer;
  try {
    bytes = readFileSync(file);
  } catch {
    return none;
  }
  const number = display.replace(/^.*:/, '').replace(/\..*$/, '');
  let at = 0;
  const field = () => {
    const length = bytes.readUInt16BE(at + 0);
    const value = bytes.subarray(at + 2, at + 2 + length);
    at += 2 + length;
    return value;
  };
  while (at + 2 <= bytes.length) {
    at += 2; // family
    field(); // address
    const entryNumber = field().toString();
    const name = field();
    const data = field();
    if (entryNumber === number && name.toString() === 'MIT-MAGIC-COOKIE-1') return { name, data };
  }
  return none;
}

export class XInput {
  private buffer = Buffer.alloc(0);
  private sequence = 0;
  private readonly replies = new Map<number, (reply: Buffer) => void>();
  private root = 0;
  private minKeycode = 8;
  private maxKeycode = 255;
  private xtest = 0;
  private perKeycode = 0;
  private keysyms: number[] = [];
  private spare: number[] = [];
  private idBase = 0;
  private nextId = 1;
  private readonly listeners = new Set<(event: Buffer) => void>();

  private constructor(private readonly socket: Socket) {}

  static async open(display = process.env.DISPLAY ?? ''): Promise<XInput> {
    const number = /:(\d+)/.exec(display)?.[1];
    if (number === undefined) throw new Error(`no X display in "${display}"`);
    const socket = createConnection(`/tmp/.X11-unix/X${number}`);
    await new Promise<void>((done, fail) => {
      socket.once('connect', () => done());
      socket.once('error', fail);
    });
    const x = new XInput(socket);
    await x.setUp(cookie(display));
    return x;
  }

  close(): void {
    this.socket.destroy();
  }

  private async setUp(auth: { name: Buffer; data: Buffer }): Promise<void> {
    const head = Buffer.alloc(12);
    head.write('l', 0);
    head.writeUInt16LE(11, 2);
    head.writeUInt16LE(0, 4);
    head.writeUInt16LE(auth.name.length, 6);
    head.writeUInt16LE(auth.data.length, 8);
    const setup = await new Promise<Buffer>((done, fail) => {
      let got = Buffer.alloc(0);
      const take = (chunk: Buffer) => {
        got = Buffer.concat([got, chunk]);
        if (got.length < 8) return;
        const total = 8 + got.readUInt16LE(6) * 4;
        if (got.length < total) return;
        this.socket.off('data', take);
        if (got[0] !== 1) fail(new Error(`the X server refused the connection: ${got.subarray(8, 8 + got[1]).toString()}`));
        else {
          this.buffer = got.subarray(total);
          done(got.subarray(0, total));
        }
      };
      this.socket.on('data', take);
      this.socket.write(
        Buffer.concat([head, auth.name, Buffer.alloc(pad4(auth.name.length)), auth.data, Buffer.alloc(pad4(auth.data.length))]),
      );
    });
    this.socket.on('data', (chunk: Buffer) => this.take(chunk));
    const vendor = setup.readUInt16LE(24);
    const formats = setup[29];
    this.minKeycode = setup[34];
    this.maxKeycode = setup[35];
    const screen = 40 + vendor + pad4(vendor) + formats * 8;
    this.root = setup.readUInt32LE(screen);
    this.idBase = setup.readUInt32LE(12);

    const name = Buffer.from('XTEST');
    const query = Buffer.alloc(8 + name.length + pad4(name.length));
    query[0] = 98;
    query.writeUInt16LE(query.length / 4, 2);
    query.writeUInt16LE(name.length, 4);
    name.copy(query, 8);
    const extension = await this.request(query);
    if (!extension[8]) throw new Error('the X server has no input test extension');
    this.xtest = extension[9];
    await this.readKeymap();
  }

  private take(chunk: Buffer): void {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    while (this.buffer.length >= 32) {
      const kind = this.buffer[0];
      const length = kind === 1 ? 32 + this.buffer.readUInt32LE(4) * 4 : 32;
      if (this.buffer.length < length) return;
      const packet = this.buffer.subarray(0, length);
      this.buffer = this.buffer.subarray(length);
      // Replies and errors name their request; events go to whoever listens for their kind.
      if (kind === 0 || kind === 1) {
        const waiter = this.replies.get(packet.readUInt16LE(2));
        this.replies.delete(packet.readUInt16LE(2));
        waiter?.(packet);
      } else {
        for (const listener of [...this.listeners]) listener(packet);
      }
    }
  }

  private send(request: Buffer): number {
    this.sequence = (this.sequence + 1) & 0xffff;
    this.socket.write(request);
    return this.sequence;
  }

  private request(request: Buffer): Promise<Buffer> {
    const sequence = this.send(request);
    return new Promise((done, fail) => {
      this.replies.set(sequence, (reply) => {
        if (reply[0] === 0) fail(new Error(`X error ${reply[1]} for request ${request[0]}`));
        else done(reply);
      });
    });
  }

  // A round trip: everything sent before has been handled by the server.
  async sync(): Promise<void> {
    const focus = Buffer.alloc(4);
    focus[0] = 43;
    focus.writeUInt16LE(1, 2);
    await this.request(focus);
  }

  private async readKeymap(): Promise<void> {
    const count = this.maxKeycode - this.minKeycode + 1;
    const ask = Buffer.alloc(8);
    ask[0] = 101;
    ask.writeUInt16LE(2, 2);
    ask[4] = this.minKeycode;
    ask[5] = count;
    const reply = await this.request(ask);
    this.perKeycode = reply[1];
    this.keysyms = [];
    for (let i = 0; i < count * this.perKeycode; i++) this.keysyms.push(reply.readUInt32LE(32 + i * 4));
    this.spare = [];
    for (let code = 0; code < count; code++) {
      const syms = this.keysyms.slice(code * this.perKeycode, (code + 1) * this.perKeycode);
      if (syms.every((s) => s === 0)) this.spare.push(code + this.minKeycode);
    }
  }

  private keycodeOf(keysym: number): { code: number; shift: boolean } | null {
    for (let i = 0; i < this.keysyms.length; i++) {
      if (this.keysyms[i] !== keysym) continue;
      const level = i % this.perKeycode;
      if (level > 1) continue;
      return { code: Math.floor(i / this.perKeycode) + this.minKeycode, shift: level === 1 };
    }
    return null;
  }

  // Gives every key symbol of `keysyms` that the keyboard lacks a key of its own, on keys the
  // map leaves empty, and waits for the clients to see the new map.
  private async ensureKeys(keysyms: number[]): Promise<void> {
    const missing = [...new Set(keysyms)].filter((k) => this.keycodeOf(k) === null);
    if (missing.length === 0) return;
    if (missing.length > this.spare.length) throw new Error('the keyboard map has no room for these keys');
    for (const keysym of missing) {
      const code = this.spare.shift()!;
      const change = Buffer.alloc(8 + this.perKeycode * 4);
      change[0] = 100;
      change[1] = 1;
      change.writeUInt16LE(change.length / 4, 2);
      change[4] = code;
      change[5] = this.perKeycode;
      for (let level = 0; level < this.perKeycode; level++) change.writeUInt32LE(level < 2 ? keysym : 0, 8 + level * 4);
      this.send(change);
      const at = (code - this.minKeycode) * this.perKeycode;
      for (let level = 0; level < this.perKeycode; level++) this.keysyms[at + level] = level < 2 ? keysym : 0;
    }
    await this.sync();
    // The toolkit reloads its key map when the server tells it of the change.
    await new Promise((done) => setTimeout(done, 300));
  }

  private fake(type: number, detail: number, x = 0, y = 0): void {
    const request = Buffer.alloc(36);
    request[0] = this.xtest;
    request[1] = 2;
    request.writeUInt16LE(9, 2);
    request[4] = type;
    request[5] = detail;
    request.writeUInt32LE(0, 8);
    request.writeUInt32LE(type === MOTION ? this.root : 0, 12);
    request.writeInt16LE(x, 24);
    request.writeInt16LE(y, 26);
    this.send(request);
  }

  private async press(keysym: number, modifiers: number[] = []): Promise<void> {
    const key = this.keycodeOf(keysym)!;
    const held = modifiers.map((m) => this.keycodeOf(m)!.code);
    if (key.shift) held.push(this.keycodeOf(KEYS.Shift)!.code);
    for (const code of held) this.fake(KEY_PRESS, code);
    this.fake(KEY_PRESS, key.code);
    this.fake(KEY_RELEASE, key.code);
    for (const code of held.reverse()) this.fake(KEY_RELEASE, code);
    await this.sync();
  }

  // Types `text` key by key, `delayMs` apart.
  async type(text: string, delayMs = 0): Promise<void> {
    const keysyms = Array.from(text, (c) => {
      const cp = c.codePointAt(0)!;
      return cp >= 0x20 && cp <= 0x7e ? cp : 0x01000000 + cp;
    });
    await this.ensureKeys(keysyms);
    for (const keysym of keysyms) {
      await this.press(keysym);
      if (delayMs > 0) await new Promise((done) => setTimeout(done, delayMs));
    }
  }

  async key(keysym: number, modifiers: number[] = []): Promise<void> {
    await this.ensureKeys([keysym, ...modifiers]);
    await this.press(keysym, modifiers);
  }

  async move(x: number, y: number): Promise<void> {
    this.fake(MOTION, 0, Math.round(x), Math.round(y));
    await this.sync();
  }

  // The pointer comes to rest on the point before it presses, as a hand's does: the toolkit sees
  // it arrive first. Pressed at the instant of a jump, the press goes to whatever the toolkit
  // still shows there, such as the tooltip of the button the pointer rested on before, which
  // covers the rail button below it.
  // `button` 3 is the right one.
  async click(x: number, y: number, button = 1): Promise<void> {
    await this.move(x, y);
    await new Promise((done) => setTimeout(done, 60));
    this.fake(BUTTON_PRESS, button);
    this.fake(BUTTON_RELEASE, button);
    await this.sync();
  }

  // The top-level window a user sees at the point (the pointer moves there): a menu or popup
  // that opened over the window is a window of its own.
  async windowUnder(x: number, y: number): Promise<number> {
    return this.windowAt(Math.round(x), Math.round(y));
  }

  async atom(name: string): Promise<number> {
    const text = Buffer.from(name);
    const request = Buffer.alloc(8 + text.length + pad4(text.length));
    request[0] = 16;
    request.writeUInt16LE(request.length / 4, 2);
    request.writeUInt16LE(text.length, 4);
    text.copy(request, 8);
    return (await this.request(request)).readUInt32LE(8);
  }

  // The top-level window under the given point of the screen.
  private async windowAt(x: number, y: number): Promise<number> {
    await this.move(x, y);
    const query = Buffer.alloc(8);
    query[0] = 38;
    query.writeUInt16LE(2, 2);
    query.writeUInt32LE(this.root, 4);
    return (await this.request(query)).readUInt32LE(12);
  }

  private clientMessage(to: number, type: number, data: number[]): void {
    const request = Buffer.alloc(44);
    request[0] = 25;
    request.writeUInt16LE(11, 2);
    request.writeUInt32LE(to, 4);
    request.writeUInt32LE(0, 8);
    request[12] = 33;
    request[13] = 32;
    request.writeUInt32LE(to, 16);
    request.writeUInt32LE(type, 20);
    data.forEach((value, i) => request.writeUInt32LE(value >>> 0, 24 + i * 4));
    this.send(request);
  }

  private waitFor(match: (event: Buffer) => boolean, limitMs: number, what: string): Promise<Buffer> {
    return new Promise((done, fail) => {
      const timer = setTimeout(() => {
        this.listeners.delete(listener);
        fail(new Error(`no ${what} from the window within ${limitMs} ms`));
      }, limitMs);
      const listener = (event: Buffer) => {
        if (!match(event)) return;
        clearTimeout(timer);
        this.listeners.delete(listener);
        done(event);
      };
      this.listeners.add(listener);
    });
  }

  // Drags the files in from outside, as a file manager does, and drops them at the point; the
  // window asks for the list of addresses and gets it from here.
  async drop(x: number, y: number, paths: string[]): Promise<void> {
    const [selection, uriList, enter, position, status, dropped, finished, copy, leave] = await Promise.all(
      ['XdndSelection', 'text/uri-list', 'XdndEnter', 'XdndPosition', 'XdndStatus', 'XdndDrop', 'XdndFinished', 'XdndActionCopy', 'XdndLeave'].map(
        (name) => this.atom(name),
      ),
    );
    const source = this.idBase | this.nextId++;
    const create = Buffer.alloc(32);
    create[0] = 1;
    create.writeUInt16LE(8, 2);
    create.writeUInt32LE(source, 4);
    create.writeUInt32LE(this.root, 8);
    create.writeUInt16LE(1, 16);
    create.writeUInt16LE(1, 18);
    create.writeUInt16LE(2, 22); // input only
    this.send(create);
    const own = Buffer.alloc(16);
    own[0] = 22;
    own.writeUInt16LE(4, 2);
    own.writeUInt32LE(source, 4);
    own.writeUInt32LE(selection, 8);
    this.send(own);

    const list = Buffer.from(paths.map((p) => `file://${encodeURI(p)}\r\n`).join(''));
    // The window may ask for the list while the pointer moves as well as at the drop.
    const answer = (event: Buffer) => {
      if ((event[0] & 0x7f) !== 30 || event.readUInt32LE(16) !== selection) return;
      const requestor = event.readUInt32LE(12);
      const target = event.readUInt32LE(20);
      const property = event.readUInt32LE(24);
      const ok = target === uriList;
      if (ok) {
        const change = Buffer.alloc(24 + list.length + pad4(list.length));
        change[0] = 18;
        change.writeUInt16LE(change.length / 4, 2);
        change.writeUInt32LE(requestor, 4);
        change.writeUInt32LE(property, 8);
        change.writeUInt32LE(uriList, 12);
        change[16] = 8;
        change.writeUInt32LE(list.length, 20);
        list.copy(change, 24);
        this.send(change);
      }
      const notify = Buffer.alloc(44);
      notify[0] = 25;
      notify.writeUInt16LE(11, 2);
      notify.writeUInt32LE(requestor, 4);
      notify[12] = 31;
      notify.writeUInt32LE(event.readUInt32LE(4), 16);
      notify.writeUInt32LE(requestor, 20);
      notify.writeUInt32LE(selection, 24);
      notify.writeUInt32LE(target, 28);
      notify.writeUInt32LE(ok ? property : 0, 32);
      this.send(notify);
    };
    this.listeners.add(answer);
    try {
      const target = await this.windowAt(x, y);
      const isFrom = (type: number) => (event: Buffer) => (event[0] & 0x7f) === 33 && event.readUInt32LE(8) === type;
      this.clientMessage(target, enter, [source, 5 << 24, uriList, 0, 0]);
      const accepted = this.waitFor(isFrom(status), 5000, 'drop status');
      this.clientMessage(target, position, [source, 0, (Math.round(x) << 16) | Math.round(y), 0, copy]);
      const reply = await accepted;
      if ((reply.readUInt32LE(16) & 1) === 0) {
        this.clientMessage(target, leave, [source, 0, 0, 0, 0]);
        throw new Error('the window does not accept the drop there');
      }
      const done = this.waitFor(isFrom(finished), 10000, 'end of the drop');
      this.clientMessage(target, dropped, [source, 0, 0, 0, 0]);
      await done;
    } finally {
      this.listeners.delete(answer);
      const destroy = Buffer.alloc(8);
      destroy[0] = 4;
      destroy.writeUInt16LE(2, 2);
      destroy.writeUInt32LE(source, 4);
      this.send(destroy);
      await this.sync();
    }
  }
}
