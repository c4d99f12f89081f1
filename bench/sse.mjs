// The live channel under load, against the built server over the sample fleet. Streams are
// opened the way Chromium opens them (Accept-Encoding: gzip, deflate, br, zstd) unless a line
// says otherwise; each phase runs on a server of its own.
//  1. 1000 idle open streams for 30 s, compressed and, beside it, without Accept-Encoding: CPU
//     of the server process at most 5 % of one core and resident memory at most 50 MB above the
//     idle server, for each.
//  2. The bytes of one main-content patch of the cockpit, plain and in each coding the server
//     speaks (the first patch of a stream and the one after a write).
//  3. 100 open tabs of the vehicle list: one odometer write reaches all 100 (a new patch)
//     within 100 ms.
//  4. The CPU time of the server for one data event (an odometer write) reaching 500 tabs of the
//     cockpit, and 500 tabs spread over six views (cockpit, comparison, vehicle list,
//     appointments and the pages of two vehicles); printed, no goal.
// Prints every figure and exits 1 when a goal is missed.
//
//   node bench/sse.mjs [path/to/kamvoral] [idle seconds]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';

const bin = process.argv[2] || 'build/kamvoral';
const idleSecs = Number(process.argv[3] || 30);
const IDLE_STREAMS = 1000;
const TABS = 100;
const EVENT_TABS = 500;
const CHROMIUM = 'gzip, deflate, br, zstd';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const clockTicks = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());

function cpuSeconds(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / clockTicks; // utime + stime
}
// CPU time of all threads in nanoseconds (finer than the clock ticks of /proc/pid/stat).
function cpuNanos(pid) {
  let ns = 0;
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      ns += Number(readFileSync(`/proc/${pid}/task/${t}/schedstat`, 'utf8').split(' ')[0]);
    } catch {
      // the thread ended meanwhile
    }
  }
  return ns;
}
function rssMB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

// One tab's stream on a raw socket. The body is read chunk by chunk: the server writes one chunk
// per flush, so every chunk after the first is a new batch (here: a new main-content patch).
function openStream(port, tabId, signals = {}, encoding = CHROMIUM) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const q = encodeURIComponent(JSON.stringify({ tabId, ...signals }));
    let buf = Buffer.alloc(0);
    let headDone = false;
    const s = { sock, chunks: [], coding: '', waiters: [] };
    sock.on('connect', () => {
      const ae = encoding ? `Accept-Encoding: ${encoding}\r\n` : '';
      sock.write(`GET /api/sse?datastar=${q} HTTP/1.1\r\nHost: localhost\r\n${ae}\r\n`);
    });
    sock.on('data', (d) => {
      buf = buf.length ? Buffer.concat([buf, d]) : d;
      if (!headDone) {
        const end = buf.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buf.subarray(0, end).toString('latin1');
        const m = /\r\ncontent-encoding: *([^\r]+)/i.exec(head);
        s.coding = m ? m[1].trim() : '';
        buf = buf.subarray(end + 4);
        headDone = true;
      }
      for (;;) {
        const eol = buf.indexOf('\r\n');
        if (eol < 0) break;
        const size = parseInt(buf.subarray(0, eol).toString('latin1'), 16);
        if (buf.length < eol + 2 + size + 2) break;
        const chunk = buf.subarray(eol + 2, eol + 2 + size);
        buf = buf.subarray(eol + 2 + size + 2);
        if (size === 0) break;
        // Only the first two chunks are kept whole; later ones are counted.
        s.chunks.push(s.chunks.length < 2 ? Buffer.from(chunk) : size);
        if (s.chunks.length === 1) resolve(s);
        for (const w of s.waiters.splice(0)) w();
      }
    });
    sock.on('error', reject);
  });
}

const nextChunk = (s) => {
  const want = s.chunks.length + 1;
  return new Promise((r) => {
    const check = () => (s.chunks.length >= want ? r() : s.waiters.push(check));
    check();
  });
};

async function withServer(fn) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-sse-bench-'));
  const db = path.join(dir, 'bench.db');
  const server = spawn(bin, ['-port', '0', '-db', db, '-seed'], {
    env: { ...process.env, OPEN_BROWSER: 'false' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const streams = [];
  try {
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
    // The client's first fetch loads its HTTP stack: done here, outside every measurement.
    await (await fetch(`http://127.0.0.1:${port}/health`)).text();
    await sleep(1000);
    const cars = execFileSync('sqlite3', [db, 'select id from cars order by id'], { encoding: 'utf8' }).trim().split('\n');
    let km = 200000;
    const write = async () => {
      const res = await fetch(`http://127.0.0.1:${port}/api/cars/${cars[0]}/odometer`, {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ km: km++ }),
      });
      if (res.status !== 204) throw new Error(`odometer write answered ${res.status}`);
    };
    return await fn({ port, pid: server.pid, cars, streams, write });
  } finally {
    for (const s of streams) s.sock.destroy();
    server.kill('SIGTERM');
    await new Promise((r) => server.once('exit', r));
    rmSync(dir, { recursive: true, force: true });
  }
}

async function openMany(ctx, n, prefix, signalsOf, encoding = CHROMIUM) {
  const out = [];
  for (let i = 0; i < n; i += 50) {
    const batch = [];
    for (let j = i; j < Math.min(i + 50, n); j++) batch.push(openStream(ctx.port, `${prefix}-${j}`, signalsOf(j), encoding));
    out.push(...(await Promise.all(batch)));
  }
  ctx.streams.push(...out);
  return out;
}

// 1. Idle streams.
async function idle(label, encoding) {
  return withServer(async (ctx) => {
    const baseRss = rssMB(ctx.pid);
    const streams = await openMany(ctx, IDLE_STREAMS, 'idle', () => ({}), encoding);
    const coding = streams[0].coding || 'identity';
    await sleep(2000);
    const cpu0 = cpuSeconds(ctx.pid);
    const t0 = process.hrtime.bigint();
    await sleep(idleSecs * 1000);
    const cpu = cpuSeconds(ctx.pid) - cpu0;
    const wall = Number(process.hrtime.bigint() - t0) / 1e9;
    const cpuPct = (cpu / wall) * 100;
    const extraRss = rssMB(ctx.pid) - baseRss;
    console.log(`sse idle (${label}, ${coding}): ${IDLE_STREAMS} streams for ${wall.toFixed(1)} s: CPU ${cpuPct.toFixed(2)} % of one core (goal <= 5 %), ` +
      `RSS +${extraRss.toFixed(1)} MB over the idle server (goal <= 50 MB)`);
    return cpuPct <= 5 && extraRss <= 50;
  });
}

// 2. Bytes of the cockpit's main-content patch, plain and compressed.
function decode(coding, chunks) {
  const all = Buffer.concat(chunks);
  const opts = { finishFlush: coding === 'br' ? zlib.constants.BROTLI_OPERATION_FLUSH : zlib.constants.Z_SYNC_FLUSH };
  switch (coding) {
    case 'br': return zlib.brotliDecompressSync(all, opts);
    case 'gzip': return zlib.gunzipSync(all, opts);
    case 'deflate': return zlib.inflateSync(all, opts);
    default: return null; // zstd: no decoder in this Node
  }
}
async function patchBytes() {
  return withServer(async (ctx) => {
    const plain = await openStream(ctx.port, 'bytes-plain', {}, '');
    const coded = [];
    for (const c of ['br', 'zstd', 'gzip', 'deflate']) coded.push(await openStream(ctx.port, `bytes-${c}`, {}, c));
    ctx.streams.push(plain, ...coded);
    await sleep(300);
    const after = [plain, ...coded].map(nextChunk);
    await ctx.write();
    await Promise.race([Promise.all(after), sleep(5000)]);
    const fmt = (s) => s.chunks.slice(0, 2).map((c) => c.length).join(' / ');
    const parts = [`plain ${fmt(plain)}`];
    let ok = plain.chunks.length >= 2;
    for (const s of coded) {
      const sizes = s.chunks.slice(0, 2).map((c) => c.length);
      parts.push(`${s.coding} ${sizes.join(' / ')} (${((sizes[0] / plain.chunks[0].length) * 100).toFixed(1)} %)`);
      const back = decode(s.coding, s.chunks.slice(0, 2));
      if (back && !back.equals(Buffer.concat(plain.chunks.slice(0, 2)))) {
        console.log(`sse patch bytes: the ${s.coding} stream does not decode to the plain one`);
        ok = false;
      }
      if (s.chunks.length < 2) ok = false;
    }
    console.log(`sse patch bytes (cockpit main content, first patch / patch after a write): ${parts.join(', ')}`);
    return ok;
  });
}

// 3. One write reaches 100 open tabs.
async function fanOut() {
  return withServer(async (ctx) => {
    const tabs = await openMany(ctx, TABS, 'tab', () => ({ view: 'fahrzeuge' }));
    await sleep(500);
    const arrived = tabs.map(nextChunk);
    const start = process.hrtime.bigint();
    await ctx.write();
    const all = await Promise.race([Promise.all(arrived).then(() => true), sleep(5000).then(() => false)]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const reached = tabs.filter((s) => s.chunks.length >= 2).length;
    console.log(`sse fan-out: one write reached ${reached} of ${TABS} tabs in ${all ? ms.toFixed(0) : '> 5000'} ms (goal <= 100 ms)`);
    return all && ms <= 100;
  });
}

// 4. CPU time of one data event for 500 tabs.
async function eventCpu(label, signalsOf) {
  return withServer(async (ctx) => {
    const tabs = await openMany(ctx, EVENT_TABS, 'ev', (j) => signalsOf(j, ctx.cars));
    await sleep(1000);
    const runs = [];
    for (let i = 0; i < 5; i++) {
      const arrived = tabs.map(nextChunk);
      const cpu0 = cpuNanos(ctx.pid);
      await ctx.write();
      await Promise.race([Promise.all(arrived), sleep(10000)]);
      runs.push((cpuNanos(ctx.pid) - cpu0) / 1e6);
      await sleep(300);
    }
    runs.sort((a, b) => a - b);
    console.log(`sse data event (${label}): ${runs[2].toFixed(1)} ms of CPU for one data event reaching ${EVENT_TABS} tabs ` +
      `(median of 5; min ${runs[0].toFixed(1)}, max ${runs[4].toFixed(1)})`);
    return true;
  });
}

const SIX = [
  () => ({ view: 'uebersicht' }),
  () => ({ view: 'vergleich' }),
  () => ({ view: 'fahrzeuge' }),
  () => ({ view: 'termine' }),
  (cars) => ({ view: 'fahrzeug-detail', carId: cars[0] }),
  (cars) => ({ view: 'fahrzeug-detail', carId: cars[1 % cars.length] }),
];

async function main() {
  let ok = true;
  ok = (await idle('Chromium', CHROMIUM)) && ok;
  ok = (await idle('no Accept-Encoding', '')) && ok;
  ok = (await patchBytes()) && ok;
  ok = (await fanOut()) && ok;
  ok = (await eventCpu('500 tabs of the cockpit', () => ({ view: 'uebersicht' }))) && ok;
  ok = (await eventCpu('500 tabs over six views', (j, cars) => SIX[j % 6](cars))) && ok;
  process.exit(ok ? 0 : 1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
