// The live channel under load, against the built server over the sample fleet:
//  1. 1000 idle open streams for 30 s: CPU of the server process at most 5 % of one core and
//     resident memory at most 50 MB above the idle server.
//  2. 100 open tabs: one odometer write reaches all 100 (a new main-content patch) within 1 s.
// Prints both figures and exits 1 when a goal is missed.
//
//   node bench/sse.mjs [path/to/kamvoral] [idle seconds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const bin = process.argv[2] || 'build/kamvoral';
const idleSecs = Number(process.argv[3] || 30);
const IDLE_STREAMS = 1000;
const TABS = 100;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / clockTicks; // utime + stime
}
function rssMB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

// One tab's stream on a raw socket; counts the main-content patches that arrive.
function openStream(port, tabId, signals = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const q = encodeURIComponent(JSON.stringify({ tabId, ...signals }));
    let buf = '';
    const s = { sock, patches: 0, waiters: [] };
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(`GET /api/sse?datastar=${q} HTTP/1.1\r\nHost: localhost\r\n\r\n`));
    sock.on('data', (d) => {
      buf += d;
      let i;
      while ((i = buf.indexOf('data: elements <main id="app">')) >= 0) {
        buf = buf.slice(i + 10);
        s.patches++;
        if (s.patches === 1) resolve(s);
        for (const w of s.waiters.splice(0)) w();
      }
      if (buf.length > 1 << 16) buf = buf.slice(-64);
    });
    sock.on('error', reject);
  });
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-sse-bench-'));
  const db = path.join(dir, 'bench.db');
  const server = spawn(bin, ['-port', '0', '-db', db, '-seed'], {
    env: { ...process.env, OPEN_BROWSER: 'false' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), 20000);
    server.stdout.on('data', (c) => {
      log += c;
      const m = /msg="server listening" addr=\[::\]:(\d+)/.exec(log);
      if (m) {
        clearTimeout(t);
        resolve(Number(m[1]));
      }
      if (log.length > 1 << 20) log = log.slice(-4096);
    });
    server.stderr.on('data', () => {});
  });
  let failed = false;
  const streams = [];
  try {
    await sleep(1000);
    const baseRss = rssMB(server.pid);

    // 1. Idle streams.
    for (let i = 0; i < IDLE_STREAMS; i += 50) {
      const batch = [];
      for (let j = i; j < Math.min(i + 50, IDLE_STREAMS); j++) batch.push(openStream(port, `idle-${j}`));
      streams.push(...(await Promise.all(batch)));
    }
    await sleep(2000);
    const cpu0 = cpuSeconds(server.pid);
    const t0 = process.hrtime.bigint();
    await sleep(idleSecs * 1000);
    const cpu = cpuSeconds(server.pid) - cpu0;
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpuPct = (cpu / wall) * 100;
    const extraRss = rssMB(server.pid) - baseRss;
    console.log(`sse idle: ${IDLE_STREAMS} streams for ${wall.toFixed(1)} s: CPU ${cpuPct.toFixed(2)} % of one core (goal <= 5 %), ` +
      `RSS +${extraRss.toFixed(1)} MB over the idle server (goal <= 50 MB)`);
    if (cpuPct > 5 || extraRss > 50) failed = true;
    for (const s of streams.splice(0)) s.sock.destroy();
    await sleep(1500);

    // 2. One write reaches 100 open tabs.
    const tabs = await Promise.all(Array.from({ length: TABS }, (_, i) => openStream(port, `tab-${i}`, { view: 'fahrzeuge' })));
    streams.push(...tabs);
    const car = execFileSync('sqlite3', [db, 'select id from cars order by id limit 1'], { encoding: 'utf8' }).trim();
    const arrived = tabs.map((s) => new Promise((r) => s.waiters.push(r)));
    const start = process.hrtime.bigint();
    const res = await fetch(`http://127.0.0.1:${port}/api/cars/${car}/odometer`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ km: 123456 }),
    });
    if (res.status !== 204) throw new Error(`odometer write answered ${res.status}`);
    const all = await Promise.race([Promise.all(arrived).then(() => true), sleep(5000).then(() => false)]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const reached = tabs.filter((s) => s.patches >= 2).length;
    console.log(`sse fan-out: one write reached ${reached} of ${TABS} tabs in ${all ? ms.toFixed(0) : '> 5000'} ms (goal <= 1000 ms)`);
    if (!all || ms > 1000) failed = true;
  } finally {
    for (const s of streams) s.sock.destroy();
    server.kill('SIGTERM');
    await new Promise((r) => server.once('exit', r));
    rmSync(dir, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
