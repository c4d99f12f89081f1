// Heavy decodes against the Release build on loopback, with two goals:
// - /health answers within 1 s, every time, while four PDF bombs (small files whose page content
//   inflates to hundreds of megabytes) are read through the intake upload;
// - four 100-megapixel 16-bit PNG photos uploaded at once add under 500 MB to the server's
//   resident memory at their peak, and under 150 MB of it is still held 3 s after the last answer;
// - interlaced 16-bit PNG photos of 100 megapixels (files of 778 KB that a decoder reads whole)
//   and 150 MB invoice scan bodies (a PDF that goes to the AI service whole) add under 400 MB
//   each, alone, and under 600 MB four at once.
// Prints each figure with its goal and exits 1 when one is missed.
// Usage: node bench/decode.mjs [path/to/kamvoral]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import zlib from 'node:zlib';

import { bigPDF, pdfOf, peakAdded, png16, postFile, request, startSinkAI, storeAIKey } from '../tests/soak/hostile.mjs';
import { rssMB, sleep, sql, startServer } from '../tests/soak/lib.mjs';

const bin = process.argv[2] ?? 'build/kamvoral';

function multipart(fields) {
  const parts = [];
  for (const f of fields) {
    let head = `--BOUNDARY\r\nContent-Disposition: form-data; name="${f.name}"`;
    if (f.filename) head += `; filename="${f.filename}"\r\nContent-Type: ${f.type}`;
    parts.push(Buffer.from(`${head}\r\n\r\n`), Buffer.isBuffer(f.value) ? f.value : Buffer.from(f.value), Buffer.from('\r\n'));
  }
  parts.push(Buffer.from('--BOUNDARY--\r\n'));
  return Buffer.concat(parts);
}
const kMultipart = { 'Content-Type': 'multipart/form-data; boundary=BOUNDARY' };

// Deflates `total` bytes made by repeating `unit`, a chunk at a time.
function deflateRepeated(unit, total) {
  const deflate = zlib.createDeflate({ level: 9 });
  const out = [];
  deflate.on('data', (c) => out.push(c));
  const chunk = Buffer.alloc(Math.floor((1 << 20) / unit.length) * unit.length);
  for (let i = 0; i < chunk.length; i += unit.length) unit.copy(chunk, i);
  return new Promise((resolve) => {
    deflate.on('end', () => resolve(Buffer.concat(out)));
    let left = total;
    const pump = () => {
      while (left > 0) {
        const n = Math.min(left, chunk.length);
        left -= n;
        if (!deflate.write(chunk.subarray(0, n))) return deflate.once('drain', pump);
      }
      deflate.end();
    };
    pump();
  });
}

// A one-page A4 PDF whose content stream inflates to `mb` megabytes of line drawing.
async function pdfBomb(mb) {
  const packed = await deflateRepeated(Buffer.from('0 0 m 595 842 l S\n'), mb << 20);
  return pdfOf([
    Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
    Buffer.from('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    Buffer.from('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>'),
    Buffer.concat([Buffer.from(`<< /Length ${packed.length} /Filter /FlateDecode >>\nstream\n`), packed, Buffer.from('\nendstream')]),
  ]);
}

let missed = false;
function report(label, value, unit, goal, ok) {
  console.log(`${label}: ${value.toFixed(0)} ${unit} (goal: ${goal}) ${ok ? 'ok' : 'MISSED'}`);
  if (!ok) missed = true;
}

const dir = mkdtempSync(join(tmpdir(), 'kamvoral-decode-bench-'));
const db = join(dir, 'bench.db');
const ai = await startSinkAI();
process.env.KAMVORAL_AI_BASE_URL = ai.url;
const server = await startServer(bin, db, ['-seed']);
try {
  const { port, child } = server;
  const car = sql(db, 'SELECT id FROM cars ORDER BY id LIMIT 1')[0];
  await storeAIKey(port);

  // ---- /health while four PDF bombs are read ----
  const bomb = await pdfBomb(300);
  const files = [0, 1, 2, 3].map((slot) => ({ slot, name: `bomb${slot}.pdf`, type: 'application/pdf' }));
  const open = await request(port, 'POST', `/api/cars/${car}/intake`,
    Buffer.from(JSON.stringify({ tabId: 'T1', batchId: 'B1', kind: 'invoice', files })), { 'Content-Type': 'application/json' });
  if (open.status !== 204) throw new Error(`intake: ${open.status} ${open.body}`);
  let reading = true;
  const uploads = Promise.all(
    files.map((f) =>
      request(port, 'POST', `/api/cars/${car}/uploads`, multipart([
        { name: 'tabId', value: 'T1' }, { name: 'batchId', value: 'B1' }, { name: 'slot', value: String(f.slot) },
        { name: 'file', value: bomb, filename: f.name, type: 'application/pdf' },
      ]), kMultipart),
    ),
  ).finally(() => { reading = false; });
  const started = performance.now();
  let worst = 0;
  let probes = 0;
  while (reading) {
    const h = await request(port, 'GET', '/health');
    if (h.status !== 200) throw new Error(`/health: ${h.status}`);
    worst = Math.max(worst, h.ms);
    probes++;
    await sleep(50);
  }
  const answers = await uploads;
  console.log(`four PDF bombs of ${(bomb.length / 1024).toFixed(0)} KB (300 MB of page content each) read in ` +
    `${((performance.now() - started) / 1000).toFixed(1)} s; answers ${answers.map((a) => a.status).join(' ')}; ${probes} /health probes`);
  report('slowest /health while four PDF bombs are read', worst, 'ms', 'under 1000 ms', worst < 1000);

  // ---- four 100-megapixel 16-bit PNG photos at once ----
  const photo = await png16(10000, 10000);
  const body = multipart([{ name: 'photo', value: photo, filename: 'big.png', type: 'image/png' }]);
  await sleep(3000);
  const before = rssMB(child.pid);
  let peak = before;
  let sending = true;
  const sampler = (async () => {
    while (sending) {
      peak = Math.max(peak, rssMB(child.pid));
      await sleep(10);
    }
  })();
  const photos = await Promise.all([0, 1, 2, 3].map(() => request(port, 'POST', `/api/cars/${car}/photo`, body, kMultipart)));
  sending = false;
  await sampler;
  await sleep(3000);
  const after = rssMB(child.pid);
  console.log(`four ${(photo.length / 1024).toFixed(0)} KB PNGs of 10000×10000 at 16 bits: answers ${photos.map((p) => p.status).join(' ')}; ` +
    `resident ${before.toFixed(0)} MB before, ${peak.toFixed(0)} MB at the peak, ${after.toFixed(0)} MB after`);
  if (photos.some((p) => p.status !== 204)) throw new Error(`photo upload: ${photos.map((p) => `${p.status} ${p.body}`).join(', ')}`);
  report('memory added by four 100-megapixel PNGs at once', peak - before, 'MB', 'under 500 MB', peak - before < 500);
  report('memory still held after them', after - before, 'MB', 'under 150 MB', after - before < 150);

  // ---- hostile bodies, one alone and four at once ----
  const hostile = [
    { label: 'interlaced 16-bit PNG photos of 100 MP', file: await png16(10000, 10000, { interlaced: true }),
      path: `/api/cars/${car}/photo`, field: 'photo', type: 'image/png' },
    { label: '150 MB invoice scan bodies (PDF)', file: bigPDF(150), path: `/api/cars/${car}/entries/scan`,
      field: 'invoice', type: 'application/pdf' },
  ];
  for (const h of hostile) {
    for (const n of [1, 4]) {
      await sleep(2000);
      const sent = ai.seen.length;
      const m = await peakAdded(child.pid, () =>
        Promise.all(Array.from({ length: n }, () => postFile(port, h.path, h.field, h.file, { type: h.type }))));
      const toAI = ai.seen.slice(sent).reduce((sum, r) => sum + r.bytes, 0);
      console.log(`${n} of ${h.label} (${(h.file.length / 1e6).toFixed(1)} MB each): answers ` +
        `${m.answers.map((a) => a.status).join(' ')}; ${(toAI / 1e6).toFixed(0)} MB sent to the AI service; ` +
        `resident +${m.resident.toFixed(0)} MB, anonymous +${m.anonymous.toFixed(0)} MB at the peak`);
      if (m.answers.some((a) => a.status >= 500)) throw new Error(`${h.label}: ${m.answers.map((a) => `${a.status} ${a.text}`).join(', ')}`);
      const goal = n === 1 ? 400 : 600;
      report(`memory added by ${n} of ${h.label}`, m.resident, 'MB', `under ${goal} MB`, m.resident < goal);
    }
  }
} finally {
  server.child.kill('SIGTERM');
  await new Promise((r) => server.child.once('exit', r));
  await ai.stop();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(missed ? 1 : 0);
