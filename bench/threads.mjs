// The server's threads under large bodies and queued decodes, against the Release build on
// loopback with the sample fleet, with these goals:
// - /health answers within 100 ms, every time, while six 10 MB bodies are read at once: JSON
//   documents of one long string and of many empty objects (POST /api/cars), and pasted tables
//   of 600,000 short rows (POST /api/cars/{id}/entries/preview);
// - while 32 photos of 100 megapixels (progressive JPEGs of 587 KB, whose decodes take most of
//   the decode budget each) queue, another client's journal entry and settings save each answer
//   within 1 s, and a small photo within 5 s, stored or refused as busy; the photos past the
//   bound of waiting decodes are refused at once (within 1 s), not after the 60 s wait.
// Prints each figure with its goal and exits 1 when one is missed.
// Usage: node bench/threads.mjs [path/to/kamvoral]
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';

import { request } from '../tests/soak/hostile.mjs';
import { sleep, sql, startServer } from '../tests/soak/lib.mjs';

const bin = process.argv[2] ?? 'build/kamvoral';
const run = promisify(execFile);

const kJSON = { 'Content-Type': 'application/json' };

function photoForm(file) {
  return Buffer.concat([
    Buffer.from('--BOUNDARY\r\nContent-Disposition: form-data; name="photo"; filename="photo.jpg"\r\nContent-Type: image/jpeg\r\n\r\n'),
    file,
    Buffer.from('\r\n--BOUNDARY--\r\n'),
  ]);
}
const kMultipart = { 'Content-Type': 'multipart/form-data; boundary=BOUNDARY' };

// A w×h JPEG of one colour made with the `vips` tool: progressive 4:2:0 when `progressive`.
function jpeg(dir, w, h, progressive) {
  const v = (...args) => execFileSync('vips', args, { stdio: 'ignore' });
  const f = (name) => join(dir, name);
  v('black', f('black.v'), String(w), String(h), '--bands', '3');
  v('linear', f('black.v'), f('flat.v'), '120 60 200', '0 0 0', '--uchar');
  const out = f(`${w}x${h}.jpg`);
  v('jpegsave', f('flat.v'), out, '--Q', '85', ...(progressive ? ['--interlace', '--subsample-mode', 'on'] : []));
  rmSync(f('black.v'));
  rmSync(f('flat.v'));
  return readFileSync(out);
}

let missed = false;
function report(label, value, goal, ok) {
  console.log(`${label}: ${value.toFixed(0)} ms (goal: ${goal}) ${ok ? 'ok' : 'MISSED'}`);
  if (!ok) missed = true;
}

// Probes /health every 20 ms until `until` settles; resolves with the slowest answer in ms and
// the number of probes. The probes are timed by curl, in a process of its own: this one is busy
// sending the bodies.
async function slowestHealth(port, until) {
  let going = true;
  until.finally(() => (going = false));
  let worst = 0;
  let probes = 0;
  while (going) {
    probes++;
    const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code} %{time_total}', `http://127.0.0.1:${port}/health`]);
    const [status, secs] = stdout.split(' ');
    if (status !== '200') throw new Error(`/health: ${status}`);
    worst = Math.max(worst, Number(secs) * 1000);
    await sleep(20);
  }
  return { worst, probes };
}

const dir = mkdtempSync(join(tmpdir(), 'kamvoral-threads-bench-'));
const db = join(dir, 'bench.db');
const server = await startServer(bin, db, ['-seed']);
try {
  const { port } = server;
  const [car, other] = sql(db, 'SELECT id FROM cars ORDER BY id LIMIT 2');

  // ---- /health while six 10 MB bodies are read ----
  const tenMB = 10 * 1000 * 1000;
  const rows = Array.from({ length: 600000 }, (_, i) => `2024-03-${String(1 + (i % 28)).padStart(2, '0')};${(i % 90) + 10}.5\n`).join('');
  const shapes = [
    // A car without its make: refused once the whole document is read, nothing stored.
    { label: 'JSON documents of one 10 MB string', path: '/api/cars',
      body: Buffer.from(JSON.stringify({ notes: 'x'.repeat(tenMB - 20) })) },
    { label: 'JSON arrays of 3.3 million empty objects', path: '/api/cars',
      body: Buffer.from(`{"z":[${Array(3300000).fill('{}').join(',')}]}`) },
    { label: 'pasted tables of 600,000 short rows', path: `/api/cars/${car}/entries/preview`,
      body: Buffer.from(JSON.stringify({ csv_data: rows, skip_header: false })) },
  ];
  for (const s of shapes) {
    await sleep(1000);
    const started = performance.now();
    const sent = Promise.all(Array.from({ length: 6 }, () => request(port, 'POST', s.path, s.body, kJSON)));
    const { worst, probes } = await slowestHealth(port, sent);
    const answers = await sent;
    if (answers.some((a) => a.status >= 500)) throw new Error(`${s.label}: ${answers.map((a) => `${a.status} ${a.body}`).join(', ')}`);
    console.log(`six ${s.label} (${(s.body.length / 1e6).toFixed(1)} MB each) at once: answers ` +
      `${answers.map((a) => a.status).join(' ')} in ${((performance.now() - started) / 1000).toFixed(2)} s; ${probes} /health probes`);
    report(`slowest /health while six ${s.label} are read`, worst, 'under 100 ms', worst < 100);
  }

  // ---- writes while 32 large photos queue ----
  const large = jpeg(dir, 10000, 10000, true);
  const small = jpeg(dir, 1200, 900, false);
  await sleep(1000);
  const started = performance.now();
  const photos = Array.from({ length: 32 }, () => request(port, 'POST', `/api/cars/${car}/photo`, photoForm(large), kMultipart));
  const queued = Promise.all(photos);
  const health = slowestHealth(port, queued);
  await sleep(500);
  const [entry, settings, smallPhoto] = await Promise.all([
    request(port, 'POST', `/api/cars/${other}/entries`,
      Buffer.from(JSON.stringify({ date: '2025-03-01', description: 'Waschanlage', type: 'other', amount: 12 })), kJSON),
    request(port, 'POST', '/api/settings', Buffer.from(JSON.stringify({ default_fuel_price: '1.85' })), kJSON),
    request(port, 'POST', `/api/cars/${other}/photo`, photoForm(small), kMultipart),
  ]);
  const answers = await queued;
  const { worst: worstHealth } = await health;
  const stored = answers.filter((a) => a.status === 204);
  const busy = answers.filter((a) => a.status === 503);
  if (stored.length + busy.length !== answers.length) {
    throw new Error(`photos: ${answers.map((a) => `${a.status} ${a.body}`).join(', ')}`);
  }
  for (const [what, a] of [['entry', entry], ['settings', settings]]) {
    if (a.status >= 400) throw new Error(`${what}: ${a.status} ${a.body}`);
  }
  if (smallPhoto.status !== 204 && smallPhoto.status !== 503) throw new Error(`small photo: ${smallPhoto.status} ${smallPhoto.body}`);
  console.log(`32 photos of 10000×10000 (${(large.length / 1024).toFixed(0)} KB each) at once: ${stored.length} stored, ` +
    `the last after ${(Math.max(...stored.map((a) => a.ms), 0) / 1000).toFixed(1)} s; ${busy.length} refused as busy; ` +
    `all answered in ${((performance.now() - started) / 1000).toFixed(1)} s; slowest /health ${worstHealth.toFixed(0)} ms`);
  report('journal entry saved while 32 large photos queue', entry.ms, 'under 1000 ms', entry.ms < 1000);
  report('settings saved while 32 large photos queue', settings.ms, 'under 1000 ms', settings.ms < 1000);
  report(`small photo while 32 large photos queue (answer ${smallPhoto.status})`, smallPhoto.ms, 'under 5000 ms', smallPhoto.ms < 5000);
  const slowestRefusal = Math.max(...busy.map((a) => a.ms), 0);
  report(`slowest of ${busy.length} busy refusals of a large photo`, slowestRefusal, 'under 1000 ms: refused at once, not after the wait',
    slowestRefusal < 1000);
} finally {
  server.child.kill('SIGTERM');
  await new Promise((r) => server.child.once('exit', r));
  rmSync(dir, { recursive: true, force: true });
}
process.exit(missed ? 1 : 0);
