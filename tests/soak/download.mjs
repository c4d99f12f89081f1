// Download soak: ten slow downloads at once of a database of about 90 MB. Each must arrive
// whole (its Content-Length, an SQLite file that passes its integrity check with every row), and
// the server's resident memory may grow by at most GROWTH_MB over where it was before them:
// each download is sent from a file, a piece at a time, never held in memory. Prints the
// figures; exits 1 when a bound is missed.
//
//   node tests/soak/download.mjs [path/to/kamvoral]
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { rssMB, sleep, sql, startServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const DOWNLOADS = 10;
const BLOBS = 90; // of 1 MiB each
const GROWTH_MB = 40; // under half of one copy of the database, for all ten together
const PAUSE_MS = 15; // after every piece a client reads: about 4 MB/s each

// One download; a slow one pauses after every piece it reads. Resolves with the bytes, or
// with their count and first bytes when keep is false.
function download(port, { slow, keep }) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: '/api/backup' }, (res) => {
      const chunks = [];
      let n = 0;
      let head = Buffer.alloc(0);
      res.on('data', (c) => {
        n += c.length;
        if (head.length < 16) head = Buffer.concat([head, c]).subarray(0, 16);
        if (keep) chunks.push(c);
        if (slow) {
          res.pause();
          setTimeout(() => res.resume(), PAUSE_MS);
        }
      });
      res.on('end', () =>
        resolve({ status: res.statusCode, length: Number(res.headers['content-length']), n, head, bytes: keep ? Buffer.concat(chunks) : null }),
      );
      res.on('error', reject);
    });
    req.on('error', reject);
  });
}

const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-download-soak-'));
const db = path.join(dir, 'kamvoral.db');
let server;
let failed = false;
const fail = (msg) => {
  console.error(`download soak: ${msg}`);
  failed = true;
};
try {
  server = await startServer(bin, db);
  sql(db, `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${BLOBS})
           INSERT INTO car_assets (key, data) SELECT 'soak/' || i, randomblob(1048576) FROM n`);
  // One fast download first: whatever a download needs once (readers, buffers) is in place.
  const first = await download(server.port, { slow: false, keep: true });
  if (first.status !== 200) throw new Error(`first download answered ${first.status}`);
  const copy = path.join(dir, 'copy.db');
  writeFileSync(copy, first.bytes);
  const sizeMB = first.bytes.length / 1048576;
  const check = sql(copy, 'PRAGMA integrity_check; SELECT count(*) FROM car_assets;');
  if (check[0] !== 'ok' || check[1] !== String(BLOBS)) fail(`the download is not the database: ${check.join(' ')}`);
  await sleep(500);

  const base = rssMB(server.child.pid);
  let peak = base;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rssMB(server.child.pid));
  }, 100);
  const t0 = Date.now();
  const results = await Promise.all(Array.from({ length: DOWNLOADS }, () => download(server.port, { slow: true, keep: false })));
  clearInterval(sampler);
  peak = Math.max(peak, rssMB(server.child.pid));
  const seconds = (Date.now() - t0) / 1000;
  for (const r of results) {
    const magic = r.head.subarray(0, 15).toString('latin1');
    if (r.status !== 200 || r.n !== r.length || r.n !== first.bytes.length || magic !== 'SQLite format 3') {
      fail(`a download came short or wrong: status ${r.status}, ${r.n} of ${r.length} bytes, starts "${magic}"`);
    }
  }
  const growth = peak - base;
  console.log(
    `download soak: ${DOWNLOADS} slow downloads of ${sizeMB.toFixed(1)} MB in ${seconds.toFixed(1)} s; ` +
      `resident memory ${base.toFixed(1)} MB before, ${peak.toFixed(1)} MB at the peak ` +
      `(+${growth.toFixed(1)} MB, bound ${GROWTH_MB} MB)`,
  );
  if (growth > GROWTH_MB) fail(`resident memory grew by ${growth.toFixed(1)} MB, above ${GROWTH_MB} MB`);
} catch (e) {
  fail(e.stack || String(e));
  if (server) console.error(server.log().slice(-4000));
} finally {
  if (server) {
    server.child.kill('SIGTERM');
    await new Promise((r) => server.child.once('exit', r));
  }
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
