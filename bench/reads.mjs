// Reads while large writes are written, against the Release build on loopback with the sample
// fleet. Six writes of each kind are sent at once to one vehicle: invoice batches of 1,000 rows,
// booklet batches of 1,000 records, journal imports of 10,000 rows (10 MB each) and vehicle
// saves of 10 MB. They are written one after another; meanwhile /health is asked every 20 ms and
// the vehicles page (/fahrzeuge) one load after the other. Goals, for each kind:
// - /health answers within 100 ms, every time;
// - the page answers within its usual time plus 100 ms, every time; its usual time is the
//   slowest of ten loads once the writes are in, each after a change of the file (the page
//   is made anew after every change and sums up every entry, so it is slowest with the most
//   rows; over 60,000 entries one build alone varies by some 300 ms, which five do not
//   reliably span);
// - every write is answered as stored, and every row of it is there.
// Prints each figure with its goal and exits 1 when one is missed.
// Usage: node bench/reads.mjs [path/to/kamvoral]
import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { requestJSON } from '../tests/soak/hostile.mjs';
import { sleep, sql, startServer } from '../tests/soak/lib.mjs';

const bin = process.argv[2] ?? 'build/kamvoral';
const run = promisify(execFile);
const car = '530d';
const page = '/fahrzeuge';

let missed = false;
function report(label, value, goal, ok) {
  console.log(`${label}: ${value.toFixed(0)} ms (goal: ${goal}) ${ok ? 'ok' : 'MISSED'}`);
  if (!ok) missed = true;
}

// One GET timed by curl, in a process of its own: this one is busy sending the bodies.
async function timedGet(port, path) {
  const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', `http://127.0.0.1:${port}${path}`]);
  const [status, secs] = stdout.split(' ');
  if (status !== '200') throw new Error(`${path}: ${status}`);
  return Number(secs) * 1000;
}

// Asks path again and again (pausing `pause` ms between) until `until` settles; resolves with
// the slowest answer in ms and the number of answers.
async function slowest(port, path, pause, until) {
  let going = true;
  until.finally(() => (going = false));
  let worst = 0;
  let n = 0;
  while (going) {
    worst = Math.max(worst, await timedGet(port, path));
    n++;
    if (pause) await sleep(pause);
  }
  return { worst, n };
}

const tenMB = 10 * 1000 * 1000;
const desc = 'Wartung laut Serviceheft, '.padEnd(990, 'x');
const importRows = Array.from({ length: 10000 }, (_, i) =>
  `${String(1 + (i % 28)).padStart(2, '0')}.03.2024;${desc};Service;12.50;${1000 + i}`);
const kinds = [
  { label: 'invoice batches of 1,000 rows', method: 'POST', path: `/api/cars/${car}/entries/batch`,
    body: Buffer.from(JSON.stringify({ invoices: Array.from({ length: 1000 }, (_, i) => ({
      date: '2024-05-01', description: `Rechnung ${i}`, art: 'werkstatt', amount: 100 + i, km: 50000 + i, included: true })) })),
    count: `SELECT count(*) FROM entries WHERE car_id = '${car}'`, adds: 1000 },
  { label: 'booklet batches of 1,000 records', method: 'POST', path: `/api/cars/${car}/booklet`,
    body: Buffer.from(JSON.stringify({ records: Array.from({ length: 1000 }, (_, i) => ({
      date: '2019-03-01', performed_km: 60000 + i, catalog_items: 'oil', included: true })) })),
    count: `SELECT count(*) FROM service_records WHERE car_id = '${car}'`, adds: 1000 },
  { label: 'journal imports of 10,000 rows', method: 'POST', path: `/api/cars/${car}/entries/import`,
    body: Buffer.from(JSON.stringify({ csv_data: `Datum;Beschreibung;Typ;Betrag;km\n${importRows.join('\n')}`, skip_header: true })),
    count: `SELECT count(*) FROM entries WHERE car_id = '${car}'`, adds: 10000 },
  // Last: from here on, every page shows the vehicle's name of 10 MB.
  { label: 'vehicle saves of 10 MB', method: 'PUT', path: `/api/cars/${car}`,
    body: Buffer.from(JSON.stringify({ make: 'BMW', model: '530d', nickname: 'n'.repeat(tenMB - 100) })),
    count: `SELECT length(nickname) FROM cars WHERE id = '${car}'`, adds: 0, fixed: String(tenMB - 100) },
];

const dir = mkdtempSync(join(tmpdir(), 'kamvoral-reads-bench-'));
const db = join(dir, 'bench.db');
const server = await startServer(bin, db, ['-seed']);
try {
  const { port } = server;
  for (const k of kinds) {
    await sleep(1000);
    const before = Number(sql(db, k.count)[0]);
    const started = performance.now();
    const sent = Promise.all(Array.from({ length: 6 }, () => requestJSON(port, k.method, k.path, k.body)));
    const [health, pageLoads, answers] = await Promise.all([slowest(port, '/health', 20, sent), slowest(port, page, 0, sent), sent]);
    const took = (performance.now() - started) / 1000;
    if (answers.some((a) => a.status >= 300)) throw new Error(`${k.label}: ${answers.map((a) => `${a.status} ${a.body.slice(0, 200)}`).join(', ')}`);
    const after = sql(db, k.count)[0];
    const want = k.fixed ?? String(before + 6 * k.adds);
    if (after !== want) throw new Error(`${k.label}: ${after} stored, not ${want}`);
    // Each load after a change of the file, as during the writes: the page is made anew, not
    // answered from what was kept.
    let usual = 0;
    for (let i = 0; i < 10; i++) {
      // A row whose bytes change: SQLite writes nothing for an update that leaves a row as it was.
      sql(db, `PRAGMA busy_timeout = 5000; INSERT OR REPLACE INTO settings (profile_id, key, value) ` +
        `VALUES ('bench', 'nudge', '${k.label} ${i}')`);
      usual = Math.max(usual, await timedGet(port, page));
    }
    console.log(`six ${k.label} (${(k.body.length / 1e6).toFixed(1)} MB each) at once: answered after ` +
      `${answers.map((a) => (a.ms / 1000).toFixed(2)).sort().join(', ')} s, all in ${took.toFixed(2)} s; ` +
      `${health.n} /health, ${pageLoads.n} page loads; ${page} usually ${usual.toFixed(0)} ms`);
    report(`slowest /health while six ${k.label} are written`, health.worst, 'under 100 ms', health.worst < 100);
    report(`slowest ${page} while six ${k.label} are written`, pageLoads.worst,
      `under ${(usual + 100).toFixed(0)} ms, its usual time plus 100 ms`, pageLoads.worst < usual + 100);
  }
} finally {
  server.child.kill('SIGTERM');
  await new Promise((r) => server.child.once('exit', r));
  rmSync(dir, { recursive: true, force: true });
}
process.exit(missed ? 1 : 0);
