// Upload soak: five vehicle photos of 150 MB each (a small photograph followed by padding, so that
// the figure is the upload's, not the decoder's) posted at the same time, as browsers post them. Each
// must be taken (204), and the resident memory of the process must stay under 100 MB all along:
// a part above its route's memory budget goes to a temporary file, never into memory.
//
//   node tests/soak/uploads.mjs [path/to/kamvoral]
import http from 'node:http';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { rssMB, sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const UPLOADS = Number(process.env.SOAK_UPLOADS || 5);
const PART_BYTES = 150 * 1000 * 1000;
const BOUND_MB = 100;
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

function upload(port, car, photo) {
  const boundary = 'soakboundary7MA4YWxkTrZu0gW';
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="photo"; filename="big.jpg"\r\n` +
    'Content-Type: image/jpeg\r\n\r\n');
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const padding = PART_BYTES - photo.length;
  const size = head.length + photo.length + padding + tail.length;
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: `/api/cars/${car}/photo`, method: 'POST',
      headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}`, 'Content-Length': size } });
    req.on('response', (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    const zeros = Buffer.alloc(1 << 20);
    const parts = [head, photo];
    let left = padding;
    const pump = () => {
      while (parts.length || left > 0) {
        let chunk;
        if (parts.length) {
          chunk = parts.shift();
        } else {
          chunk = left >= zeros.length ? zeros : zeros.subarray(0, left);
          left -= chunk.length;
        }
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      req.end(tail);
    };
    pump();
  });
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-upload-soak-'));
  const db = path.join(dir, 'soak.db');
  const server = await startServer(bin, db, ['-seed']);
  let failed = false;
  try {
    const cars = sql(db, "SELECT id FROM cars WHERE COALESCE(owner_profile_id, 'default') = 'default' ORDER BY id");
    const photo = readFileSync(path.join(repo, 'seed_assets/530d-thumb.jpg'));
    await sleep(1000);
    const before = rssMB(server.child.pid);
    // The peak from here on, as the kernel counts it, besides our own sampling.
    try {
      writeFileSync(`/proc/${server.child.pid}/clear_refs`, '5');
    } catch {}
    let peak = before;
    let sampling = true;
    const sampler = (async () => {
      while (sampling) {
        peak = Math.max(peak, rssMB(server.child.pid));
        await sleep(20);
      }
    })();
    const t0 = performance.now();
    const results = await Promise.all(Array.from({ length: UPLOADS }, (_, i) => upload(server.port, cars[i % cars.length], photo)));
    const seconds = (performance.now() - t0) / 1000;
    sampling = false;
    await sampler;
    const hwm = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${server.child.pid}/status`, 'utf8'));
    if (hwm) peak = Math.max(peak, Number(hwm[1]) / 1024);
    const after = rssMB(server.child.pid);
    const refused = results.filter((r) => r.status !== 204);
    console.log(`upload soak: ${UPLOADS} photos of ${PART_BYTES / 1e6} MB at once in ${seconds.toFixed(1)} s, ` +
      `${UPLOADS - refused.length} taken; resident memory ${before.toFixed(1)} MB before, peak ${peak.toFixed(1)} MB ` +
      `(bound ${BOUND_MB} MB), ${after.toFixed(1)} MB after`);
    if (refused.length) console.error(`upload soak: answers ${JSON.stringify(refused)}`);
    if (refused.length || peak >= BOUND_MB) {
      failed = true;
      console.error('upload soak: FAILED');
    }
  } finally {
    await stopServer(server, dir);
  }
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
