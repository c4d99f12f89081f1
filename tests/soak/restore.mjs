// Restore soak: a database of about 178 MB (200,000 journal entries and 150 MB of stored files)
// is downloaded and restored again while /health is asked for from 16 loops on fresh
// connections, so that every I/O thread gets probes. The restore must succeed with every row,
// and no probe may wait longer than HEALTH_MS: the restore's copy, checks and migration run off
// the I/O threads, and the restored pages reach the main file without holding up the requests
// that read the restored data anew. Prints the figures; exits 1 when a bound is missed.
//
//   node tests/soak/restore.mjs [path/to/kamvoral]
import { mkdtempSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const ENTRIES = 200000;
const BLOBS = 150; // of 1 MB each
const PROBES = 16;
const HEALTH_MS = 1000;

const agent = new http.Agent({ keepAlive: false });

function request(port, { method = 'GET', path: target, headers = {}, body = null }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, agent, headers: { Host: 'localhost', ...headers } }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    if (!body) {
      req.end();
      return;
    }
    // In pieces, so that the probes of this process go on meanwhile.
    (async () => {
      for (let at = 0; at < body.length; at += 1 << 20) {
        if (!req.write(body.subarray(at, at + (1 << 20)))) await new Promise((r) => req.once('drain', r));
      }
      req.end();
    })().catch(reject);
  });
}

const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-restore-soak-'));
const db = path.join(dir, 'kamvoral.db');
let server;
let failed = false;
const fail = (msg) => {
  console.error(`restore soak: ${msg}`);
  failed = true;
};
try {
  server = await startServer(bin, db);
  sql(db, `INSERT INTO cars (id, name, make, model) VALUES ('soak', 'Soak', 'VW', 'Golf');
           WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${ENTRIES})
           INSERT INTO entries (id, car_id, date, description, amount, km, category)
           SELECT 'e' || i, 'soak', date('2000-01-01', '+' || (i % 9000) || ' days'), 'Eintrag ' || i, 10 + i % 90, i, 'fuel' FROM n;
           WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${BLOBS})
           INSERT INTO car_assets (key, data) SELECT 'soak/' || i, randomblob(1000000) FROM n`);
  const backup = await request(server.port, { path: '/api/backup' });
  if (backup.status !== 200) throw new Error(`download answered ${backup.status}`);
  sql(db, `DELETE FROM entries WHERE id > 'e5'`);

  const head = Buffer.from('--XyZ\r\nContent-Disposition: form-data; name="backup"; filename="kamvoral-backup.db"\r\n' +
    'Content-Type: application/octet-stream\r\n\r\n');
  const form = Buffer.concat([head, backup.body, Buffer.from('\r\n--XyZ--\r\n')]);
  let done = false;
  let slowest = 0;
  let probes = 0;
  const loops = [...Array(PROBES)].map(async () => {
    while (!done) {
      const t = performance.now();
      const res = await request(server.port, { path: '/health' });
      if (res.status !== 200) fail(`/health answered ${res.status}`);
      slowest = Math.max(slowest, performance.now() - t);
      probes++;
      await sleep(10);
    }
  });
  await sleep(300);
  const t0 = performance.now();
  const restored = await request(server.port, {
    method: 'POST', path: '/api/restore', body: form,
    headers: { 'Content-Type': 'multipart/form-data; boundary=XyZ', 'Content-Length': form.length },
  });
  const took = performance.now() - t0;
  await sleep(1000); // the requests that read the restored data first
  done = true;
  await Promise.all(loops);

  if (restored.status !== 200) fail(`restore answered ${restored.status} ${restored.body.toString().trim()}`);
  const rows = Number(sql(db, 'SELECT count(*) FROM entries')[0]);
  if (rows !== ENTRIES) fail(`${rows} entries after the restore, not ${ENTRIES}`);
  console.log(`restore soak: ${(backup.body.length / 1e6).toFixed(1)} MB restored in ${(took / 1000).toFixed(2)} s; ` +
    `slowest /health ${slowest.toFixed(0)} ms over ${probes} probes (bound ${HEALTH_MS} ms)`);
  if (slowest > HEALTH_MS) fail(`a /health waited ${slowest.toFixed(0)} ms`);
} catch (e) {
  fail(e.stack || String(e));
} finally {
  if (server) await stopServer(server, dir);
}
process.exit(failed ? 1 : 0);
