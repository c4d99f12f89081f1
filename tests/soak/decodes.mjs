// Decode soak: hostile photos (small files whose decoders hold the whole image: interlaced 16-bit
// PNG, progressive JPEG, lossless and alpha WebP, GIF, HEIC, all of 100 megapixels; the ones that
// cannot fit are refused, a progressive 4:2:0 JPEG is taken one at a time), 45° turns of
// large staged pages, and 150 MB bodies on the three scan routes (a PDF, and a photograph padded
// with zeros) with the AI service on. Each kind alone must add under 400 MB to the server's
// resident memory at its peak, four at once under 600 MB; no request may fail with a 5xx answer.
//
//   node tests/soak/decodes.mjs [path/to/kamvoral]
import { mkdtempSync, readFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { bigPDF, paddedPhoto, peakAdded, png16, postFile, startSinkAI, storeAIKey, vipsFixtures } from './hostile.mjs';
import { sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const ONE_MB = 400;
const FOUR_MB = 600;
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

function json(port, method, url, body) {
  return new Promise((resolve, reject) => {
    const data = Buffer.from(JSON.stringify(body));
    const req = http.request({ host: '127.0.0.1', port, method, path: url, agent: false,
      headers: { 'Content-Type': 'application/json', 'Content-Length': data.length } }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    req.end(data);
  });
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-decode-soak-'));
  const made = vipsFixtures(dir);
  const ai = await startSinkAI();
  process.env.KAMVORAL_AI_BASE_URL = ai.url;
  const db = path.join(dir, 'soak.db');
  const server = await startServer(bin, db, ['-seed']);
  let failed = false;
  try {
    const { port } = server;
    await storeAIKey(port);
    const car = sql(db, 'SELECT id FROM cars ORDER BY id LIMIT 1')[0];
    const photo = readFileSync(path.join(repo, 'seed_assets/530d-thumb.jpg'));
    const pdf = bigPDF(150);
    const padded = paddedPhoto(photo, 150e6);

    // Four staged 100-megapixel pages, turned by 45° one alone and four at once.
    const files = [0, 1, 2, 3].map((slot) => ({ slot, name: `page${slot}.jpg`, type: 'image/jpeg' }));
    const open = await json(port, 'POST', `/api/cars/${car}/intake`, { tabId: 'T1', batchId: 'B1', kind: 'invoice', files });
    if (open.status !== 204) throw new Error(`intake: ${open.status} ${open.text}`);
    const flat = await png16(10000, 10000);
    for (const f of files) {
      const staged = await new Promise((resolve, reject) => {
        const boundary = 'B0undary';
        const body = Buffer.concat([
          ...[['tabId', 'T1'], ['batchId', 'B1'], ['slot', String(f.slot)]].map(([k, v]) =>
            Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`)),
          Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${f.name}"\r\nContent-Type: image/png\r\n\r\n`),
          flat, Buffer.from(`\r\n--${boundary}--\r\n`)]);
        const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: `/api/cars/${car}/uploads`, agent: false,
          headers: { 'Content-Type': `multipart/form-data; boundary=${boundary}`, 'Content-Length': body.length } }, (res) => {
          res.resume();
          res.on('end', () => resolve(res.statusCode));
        });
        req.on('error', reject);
        req.end(body);
      });
      if (staged !== 204) throw new Error(`staging: ${staged}`);
    }

    const kinds = [
      ...['progressive.jpg', 'progressive420.jpg', 'lossless.webp', 'alpha.webp', 'flat.gif', 'flat.heic'].map((name) => ({
        label: `photo ${name}`, send: () => postFile(port, `/api/cars/${car}/photo`, 'photo', made[name]) })),
      { label: 'photo interlaced 16-bit PNG', file: await png16(10000, 10000, { interlaced: true }) },
      { label: '45° turn of a staged 100 MP page', turn: true },
      ...[['invoice', `/api/cars/${car}/entries/scan`], ['booklet', `/api/cars/${car}/booklet/scan`], ['ausweis', '/api/cars/scan']]
        .flatMap(([field, url]) => [
          { label: `${field} scan of a 150 MB PDF`, send: () => postFile(port, url, field, pdf, { type: 'application/pdf' }) },
          { label: `${field} scan of a 150 MB padded photo`, send: () => postFile(port, url, field, padded, { type: 'image/jpeg' }) },
        ]),
    ];
    for (const k of kinds) {
      if (k.file) k.send = () => postFile(port, `/api/cars/${car}/photo`, 'photo', k.file, { type: 'image/png' });
      if (k.turn) {
        let angle = 0;
        k.send = (i) => json(port, 'POST', `/api/cars/${car}/uploads/transform?batch=B1`,
          { tabId: 'T1', editSlot: i, editCrop: '', editAngle: 45 + (angle++ % 2) });
      }
      for (const n of [1, 4]) {
        await sleep(1500);
        const m = await peakAdded(server.child.pid, () => Promise.all(Array.from({ length: n }, (_, i) => k.send(i))));
        const bound = n === 1 ? ONE_MB : FOUR_MB;
        const bad = m.answers.filter((a) => a.status >= 500);
        const ok = m.resident < bound && bad.length === 0;
        console.log(`decode soak: ${n} × ${k.label}: answers ${m.answers.map((a) => a.status).join(' ')}; ` +
          `resident +${m.resident.toFixed(0)} MB (bound ${bound} MB), anonymous +${m.anonymous.toFixed(0)} MB${ok ? '' : ' FAILED'}`);
        if (bad.length) console.error(`decode soak: ${JSON.stringify(bad)}`);
        if (!ok) failed = true;
      }
    }
  } finally {
    await stopServer(server, dir);
    await ai.stop();
  }
  if (failed) console.error('decode soak: FAILED');
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
