// Load soak: 200 open live tabs of the sample fleet, page loads as fast as wrk drives them and
// one write every 100 ms, for 60 s. No request may fail or take longer than 2 s, every tab stays
// open and sees the writes, and the resident memory at the end is within 20 % of where it was
// after the first 10 s. Prints the figures; exits 1 when a bound is missed.
//
//   node tests/soak/load.mjs [path/to/kamvoral]      (SOAK_SECONDS, default 60)
import { execFile } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { rssMB, sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const SECONDS = Number(process.env.SOAK_SECONDS || 60);
const TABS = 200;
const MAX_MS = 2000;
const VIEWS = ['uebersicht', 'fahrzeuge', 'vergleich', 'termine'];

// wrk's own summary as one JSON line: requests, errors of every kind, and the slowest answer.
const WRK_REPORT = `
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format('WRK {"requests":%d,"connect":%d,"read":%d,"write":%d,"timeout":%d,"status":%d,"max_us":%d,"p99_us":%d,"mean_us":%d}\\n',
    summary.requests, e.connect, e.read, e.write, e.timeout, e.status, latency.max, latency:percentile(99), latency.mean))
end
`;

// One tab's stream on a raw socket: counts the main-content patches and notices its end.
function openTab(port, tabId, view) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const q = encodeURIComponent(JSON.stringify({ tabId, view }));
    const tab = { sock, patches: 0, closed: false, status: '' };
    let buf = '';
    sock.setEncoding('utf8');
    sock.on('connect', () => sock.write(`GET /api/sse?datastar=${q} HTTP/1.1\r\nHost: localhost\r\n\r\n`));
    sock.on('data', (d) => {
      buf += d;
      if (!tab.status) tab.status = buf.slice(9, 12);
      let i;
      while ((i = buf.indexOf('data: elements <main id="app">')) >= 0) {
        buf = buf.slice(i + 10);
        if (++tab.patches === 1) resolve(tab);
      }
      if (buf.length > 1 << 16) buf = buf.slice(-64);
    });
    sock.on('close', () => {
      tab.closed = true;
      if (tab.patches === 0) reject(new Error(`tab ${tabId} closed before its first render (${tab.status})`));
    });
    sock.on('error', () => {});
  });
}

function runWrk(url, seconds, script) {
  return new Promise((resolve, reject) => {
    execFile('wrk', ['-t2', '-c8', `-d${seconds}s`, '--timeout', '10s', '-s', script, url], (err, stdout, stderr) => {
      if (err) return reject(new Error(`wrk: ${err.message}\n${stderr}`));
      const m = /WRK (\{.*\})/.exec(stdout);
      if (!m) return reject(new Error(`wrk printed no summary:\n${stdout}`));
      resolve(JSON.parse(m[1]));
    });
  });
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-load-soak-'));
  const db = path.join(dir, 'soak.db');
  const script = path.join(dir, 'report.lua');
  writeFileSync(script, WRK_REPORT);
  const server = await startServer(bin, db, ['-seed']);
  const tabs = [];
  let failed = false;
  try {
    const cars = sql(db, "SELECT id FROM cars WHERE COALESCE(owner_profile_id, 'default') = 'default' ORDER BY id");
    for (let i = 0; i < TABS; i += 25) {
      const batch = [];
      for (let j = i; j < Math.min(i + 25, TABS); j++) batch.push(openTab(server.port, `soak-tab-${j}`, VIEWS[j % VIEWS.length]));
      tabs.push(...(await Promise.all(batch)));
    }

    // Writes every 100 ms through the odometer route, each timed.
    const writes = { sent: 0, failed: 0, slow: 0, maxMs: 0 };
    let writing = true;
    const writer = (async () => {
      let km = 300000;
      while (writing) {
        const next = sleep(100);
        const car = cars[writes.sent % cars.length];
        const t0 = performance.now();
        writes.sent++;
        try {
          const res = await fetch(`http://127.0.0.1:${server.port}/api/cars/${car}/odometer`, {
            method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ km: ++km }),
          });
          await res.arrayBuffer();
          if (res.status !== 204) writes.failed++;
        } catch {
          writes.failed++;
        }
        const ms = performance.now() - t0;
        writes.maxMs = Math.max(writes.maxMs, ms);
        if (ms > MAX_MS) writes.slow++;
        await next;
      }
    })();

    const pages = Promise.all(VIEWS.slice(0, 2).map((v) => runWrk(`http://127.0.0.1:${server.port}/${v}`, SECONDS, script)));
    await sleep(10000);
    const rss10 = rssMB(server.child.pid);
    const [a, b] = await pages;
    const rssEnd = rssMB(server.child.pid);
    writing = false;
    await writer;
    await sleep(500);

    const sum = (k) => a[k] + b[k];
    const errors = sum('connect') + sum('read') + sum('write') + sum('timeout') + sum('status');
    const maxPageMs = Math.max(a.max_us, b.max_us) / 1000;
    const p99 = Math.max(a.p99_us, b.p99_us) / 1000;
    const closed = tabs.filter((t) => t.closed).length;
    const stale = tabs.filter((t) => t.patches < 2).length;
    const growth = ((rssEnd - rss10) / rss10) * 100;
    console.log(`load soak: ${TABS} live tabs for ${SECONDS} s: ${sum('requests')} page loads ` +
      `(${(sum('requests') / SECONDS).toFixed(0)}/s), ${errors} failed, slowest ${maxPageMs.toFixed(0)} ms, p99 ${p99.toFixed(0)} ms (bound ${MAX_MS} ms)`);
    console.log(`load soak: ${writes.sent} writes, ${writes.failed} failed, slowest ${writes.maxMs.toFixed(0)} ms; ` +
      `${closed} tabs closed, ${stale} tabs without a re-render`);
    console.log(`load soak: resident memory ${rss10.toFixed(1)} MB after 10 s, ${rssEnd.toFixed(1)} MB at the end ` +
      `(${growth >= 0 ? '+' : ''}${growth.toFixed(1)} %, bound 20 %)`);
    if (errors || maxPageMs > MAX_MS || writes.failed || writes.slow || closed || stale || growth > 20) {
      failed = true;
      console.error('load soak: FAILED');
    }
  } finally {
    for (const t of tabs) t.sock.destroy();
    await stopServer(server, dir);
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
