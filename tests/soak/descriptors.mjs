// Descriptor soak: the server started with 256 open files at most (prlimit), then 400 idle
// connections, more than it can take. While they are open the server must use under 20 % of one
// core and write under 1 MB of log, and once they close it must serve again.
//
//   node tests/soak/descriptors.mjs [path/to/kamvoral]
import { readFileSync, mkdtempSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const SOCKETS = 400;
const WINDOW_S = 10;
const CPU_BOUND = 0.2;
const LOG_BOUND = 1 << 20;

// CPU seconds (user and system) the process has used.
function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in clock ticks
}

function connect(port) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    sock.on('connect', () => resolve(sock));
    sock.on('error', () => resolve(sock));
  });
}

async function health(port) {
  try {
    const res = await fetch(`http://127.0.0.1:${port}/health`, { signal: AbortSignal.timeout(2000) });
    return res.status === 200;
  } catch {
    return false;
  }
}

async function run() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-fd-soak-'));
  const db = path.join(dir, 'soak.db');
  // prlimit runs the server under the limit, with the arguments that startServer adds.
  const server = await startServer('prlimit', db, [], ['--nofile=256', '--', path.resolve(bin)]);
  let failed = false;
  const socks = [];
  try {
    const pid = server.child.pid;
    for (let i = 0; i < SOCKETS; i++) socks.push(await connect(server.port));
    await sleep(1000);
    const log0 = server.logBytes();
    const cpu0 = cpuSeconds(pid);
    await sleep(WINDOW_S * 1000);
    const cpu = (cpuSeconds(pid) - cpu0) / WINDOW_S;
    const logged = server.logBytes() - log0;
    for (const s of socks) s.destroy();
    let back = false;
    const t0 = performance.now();
    while (!back && performance.now() - t0 < 10000) {
      back = await health(server.port);
      if (!back) await sleep(200);
    }
    const backMs = performance.now() - t0;
    console.log(`descriptor soak: ${SOCKETS} idle connections at 256 open files: ${(cpu * 100).toFixed(1)} % of a core ` +
      `(bound ${CPU_BOUND * 100} %), ${logged} bytes of log in ${WINDOW_S} s (bound ${LOG_BOUND}); ` +
      (back ? `serving again ${backMs.toFixed(0)} ms after they closed` : 'NOT serving 10 s after they closed'));
    if (cpu >= CPU_BOUND || logged >= LOG_BOUND || !back) {
      failed = true;
      console.error('descriptor soak: FAILED');
    }
  } finally {
    for (const s of socks) s.destroy();
    await stopServer(server, dir);
  }
  process.exit(failed ? 1 : 0);
}

run().catch((e) => {
  console.error(e);
  process.exit(1);
});
