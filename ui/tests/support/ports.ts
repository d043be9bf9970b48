// Loopback ports for the servers that the tests start in other processes.
import { createSocket } from 'node:dgram';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';

// A TCP port that another process is to open (a driver, the web engine's inspector), kept for
// this run alone until `release`. A port found free by binding port 0 and handed over can be taken
// before the other process binds it: the kernel hands the same range to everyone who binds port 0
// or connects. So the port comes from below that range, where only a server that names its port
// lands, and is held by a UDP socket of the same number: every run that reserves its ports here
// skips the held ones, and the kernel lets go of it when this process ends however it ends.
export interface ReservedPort {
  port: number;
  release(): void;
}

function ephemeralStart(): number {
  try {
    const low = Number(readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8').trim().split(/\s+/)[0]);
    if (Number.isInteger(low) && low > 2048) return low;
  } catch {
    // Not Linux's /proc: take its default.
  }
  return 32768;
}

const holdUdp = (port: number) =>
  new Promise<ReturnType<typeof createSocket> | null>((done) => {
    const socket = createSocket({ type: 'udp4', reuseAddr: false });
    socket.once('error', () => {
      socket.close();
      done(null);
    });
    socket.bind(port, '127.0.0.1', () => {
      socket.removeAllListeners('error');
      socket.unref();
      done(socket);
    });
  });

// Whether no TCP server holds the port now (one bound outside these reservations, say).
const tcpFree = (port: number) =>
  new Promise<boolean>((done) => {
    const server = createServer();
    server.once('error', () => done(false));
    server.listen({ port, host: '127.0.0.1', exclusive: true }, () => server.close(() => done(true)));
  });

export async function reservePort(): Promise<ReservedPort> {
  const top = ephemeralStart();
  const bottom = Math.max(1024, top - 16384);
  for (let attempt = 0; attempt < 1000; attempt++) {
    const port = bottom + Math.floor(Math.random() * (top - bottom));
    const hold = await holdUdp(port);
    if (!hold) continue;
    if (await tcpFree(port)) return { port, release: () => hold.close() };
    hold.close();
  }
  throw new Error(`no loopback port between ${bottom} and ${top} could be reserved`);
}
