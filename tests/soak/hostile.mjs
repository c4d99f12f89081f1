// What the memory soak and the decode benchmark send as a hostile device would: images whose
// decode holds far more than their files (made here or with the `vips` tool), 150 MB scan bodies
// posted piece by piece, a stand-in for the AI service that takes any request body without
// keeping it, and the server's peak memory around a burst of requests.
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import zlib from 'node:zlib';

// Deflates the chunks that `chunks` yields.
export function deflateChunks(chunks) {
  const deflate = zlib.createDeflate({ level: 9 });
  const out = [];
  deflate.on('data', (c) => out.push(c));
  return new Promise((resolve) => {
    deflate.on('end', () => resolve(Buffer.concat(out)));
    const pump = () => {
      for (let next = chunks.next(); !next.done; next = chunks.next()) {
        if (!deflate.write(next.value)) return deflate.once('drain', pump);
      }
      deflate.end();
    };
    pump();
  });
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type), data]);
  const c = Buffer.alloc(4);
  c.writeUInt32BE(crc32(td));
  return Buffer.concat([len, td, c]);
}

// A w×h RGBA PNG of 16 bits per sample in one flat colour (so that the file stays small), rows
// in order or, with `interlaced`, in the seven passes of Adam7 (which a decoder reads whole).
export async function png16(w, h, { interlaced = false } = {}) {
  const passes = interlaced
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  function* rows() {
    for (const [x0, y0, dx, dy] of passes) {
      const pw = Math.ceil((w - x0) / dx), ph = Math.ceil((h - y0) / dy);
      if (pw <= 0 || ph <= 0) continue;
      const row = Buffer.alloc(1 + pw * 8);
      for (let x = 0; x < pw; x++) row.writeUInt16BE(0x8000, 1 + x * 8), row.writeUInt16BE(0xffff, 7 + x * 8);
      const block = Buffer.concat(Array.from({ length: Math.max(1, Math.floor((1 << 20) / row.length)) }, () => row));
      const per = block.length / row.length;
      for (let y = 0; y < ph; y += per) yield y + per <= ph ? block : block.subarray(0, (ph - y) * row.length);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 16; // bits per sample
  ihdr[9] = 6; // RGBA
  ihdr[12] = interlaced ? 1 : 0;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk('IHDR', ihdr),
    pngChunk('IDAT', await deflateChunks(rows())),
    pngChunk('IEND', Buffer.alloc(0)),
  ]);
}

// Image files of 10000×10000 pixels that the `vips` tool writes into dir, each small on disk and
// held whole by its decoder: a progressive JPEG (4:4:4, and 4:2:0, whose coefficients just fit
// the budget), a lossless WebP of many colours, a lossy WebP
// with a compressed alpha channel, a GIF and a HEIC.
export function vipsFixtures(dir) {
  const v = (...args) => execFileSync('vips', args, { stdio: 'ignore' });
  const f = (name) => join(dir, name);
  v('black', f('black.v'), '10000', '10000', '--bands', '3');
  v('linear', f('black.v'), f('flat.v'), '120 60 200', '0 0 0', '--uchar');
  v('jpegsave', f('flat.v'), f('progressive.jpg'), '--interlace', '--Q', '90');
  v('jpegsave', f('flat.v'), f('progressive420.jpg'), '--interlace', '--Q', '85', '--subsample-mode', 'on');
  v('gifsave', f('flat.v'), f('flat.gif'));
  v('heifsave', f('flat.v'), f('flat.heic'), '--compression', 'hevc', '--Q', '50');
  // Many colours that a predictor still packs small: no palette for the lossless decoder.
  v('xyz', f('xy.v'), '10000', '10000');
  v('cast', f('xy.v'), f('xy8.v'), 'uchar');
  v('bandjoin', `${f('xy8.v')} ${f('xy8.v')}`, f('xy4.v'));
  v('extract_band', f('xy4.v'), f('gradient.v'), '0', '--n', '3');
  v('copy', f('gradient.v'), f('gradient-srgb.v'), '--interpretation', 'srgb');
  v('webpsave', f('gradient-srgb.v'), f('lossless.webp'), '--lossless');
  v('extract_band', f('gradient-srgb.v'), f('alpha.v'), '1');
  v('bandjoin', `${f('gradient-srgb.v')} ${f('alpha.v')}`, f('rgba.v'));
  v('webpsave', f('rgba.v'), f('alpha.webp'), '--Q', '80');
  const out = {};
  for (const name of ['progressive.jpg', 'progressive420.jpg', 'lossless.webp', 'alpha.webp', 'flat.gif', 'flat.heic']) out[name] = readFileSync(f(name));
  for (const name of ['black.v', 'flat.v', 'xy.v', 'xy8.v', 'xy4.v', 'gradient.v', 'gradient-srgb.v', 'alpha.v', 'rgba.v']) {
    writeFileSync(f(name), '');
  }
  return out;
}

// A PDF file of the given objects, numbered from 1 in their order (the first is the catalogue),
// with its cross-reference table.
export function pdfOf(objects) {
  const parts = [Buffer.from('%PDF-1.4\n')];
  let size = parts[0].length;
  const offsets = [];
  objects.forEach((o, i) => {
    offsets.push(size);
    const p = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), o, Buffer.from('\nendobj\n')]);
    parts.push(p);
    size += p.length;
  });
  let xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const off of offsets) xref += `${String(off).padStart(10, '0')} 00000 n \n`;
  xref += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${size}\n%%EOF\n`;
  parts.push(Buffer.from(xref));
  return Buffer.concat(parts);
}

// A one-page PDF of `mb` megabytes: the page is a small drawing, the rest an object that no page
// uses (as a scanner's embedded data would be).
export function bigPDF(mb) {
  const filler = Buffer.alloc(mb * 1000 * 1000);
  return pdfOf([
    Buffer.from('<< /Type /Catalog /Pages 2 0 R >>'),
    Buffer.from('<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
    Buffer.from('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>'),
    Buffer.from('<< /Length 26 >>\nstream\n0 0 0 rg 50 700 100 100 re f\nendstream'),
    Buffer.concat([Buffer.from(`<< /Length ${filler.length} >>\nstream\n`), filler, Buffer.from('\nendstream')]),
  ]);
}

// A photograph followed by zeros up to `bytes`: a JPEG decoder stops at its end.
export function paddedPhoto(photo, bytes) {
  return Buffer.concat([photo, Buffer.alloc(Math.max(0, bytes - photo.length))]);
}

// One multipart upload of `file` in the field on its own connection; resolves with the status
// and the start of the answer.
export function postFile(port, path, field, file, { filename = 'file', type = 'application/octet-stream' } = {}) {
  const boundary = 'hostileboundary7MA4YWxkTrZu0gW';
  const head = Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="${field}"; filename="${filename}"\r\n` +
    `Content-Type: ${type}\r\n\r\n`);
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', agent: false, headers: {
      'Content-Type': `multipart/form-data; boundary=${boundary}`, 'Content-Length': head.length + file.length + tail.length } });
    req.setTimeout(180000, () => req.destroy(new Error(`${path}: no answer in 180 s`)));
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (d) => chunks.push(d));
      res.on('end', () => resolve({ status: res.statusCode, text: Buffer.concat(chunks).toString().slice(0, 300) }));
    });
    req.on('error', reject);
    req.write(head);
    const piece = 1 << 20;
    let at = 0;
    const pump = () => {
      while (at < file.length) {
        const chunk = file.subarray(at, at + piece);
        at += chunk.length;
        if (!req.write(chunk)) return req.once('drain', pump);
      }
      req.end(tail);
    };
    pump();
  });
}

// A stand-in for the AI service: every request body is read and dropped (its size counted), OCR
// answers one page and the extraction one invoice.
export async function startSinkAI() {
  const seen = [];
  const server = http.createServer((req, res) => {
    let bytes = 0;
    req.on('data', (c) => (bytes += c.length));
    req.on('end', () => {
      seen.push({ path: req.url, bytes });
      const json = req.url === '/v1/ocr'
        ? { pages: [{ index: 0, markdown: 'Rechnung Garage Muster, Total CHF 120.00' }] }
        : { choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify({ invoices: [{ date: '2024-05-01', amount: 120, type: 'werkstatt' }] }) } }] };
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(json));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, stop: () => new Promise((r) => server.close(r)) };
}

// Stores the AI key "test-key" and turns the cost narrative off (its calls are not measured).
export async function storeAIKey(port) {
  const saved = await fetch(`http://127.0.0.1:${port}/api/settings`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ocr_api_key: 'test-key', ai_insight: 'false' }), redirect: 'manual',
  });
  if (saved.status !== 303) throw new Error(`settings: ${saved.status} ${await saved.text()}`);
}

export const statusMB = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

// Runs the requests that `burst` starts and gives the memory they added to the process at their
// peak: resident (the kernel's high-water mark, reset before) and anonymous (sampled), in MB.
export async function peakAdded(pid, burst) {
  const rss = statusMB(pid, 'VmRSS'), anon = statusMB(pid, 'RssAnon');
  writeFileSync(`/proc/${pid}/clear_refs`, '5');
  let peakAnon = anon;
  let going = true;
  const sampler = (async () => {
    while (going) {
      peakAnon = Math.max(peakAnon, statusMB(pid, 'RssAnon'));
      await new Promise((r) => setTimeout(r, 10));
    }
  })();
  const answers = await burst();
  going = false;
  await sampler;
  return { answers, resident: statusMB(pid, 'VmHWM') - rss, anonymous: peakAnon - anon };
}

// JSON bodies of about `size` bytes in the shapes that hold the most for their size once parsed,
// each as [shape, body]: arrays of empty objects, of small objects, of numbers and of short
// strings, and arrays nested 60 deep (the limit is 64), one after the other.
export function manyValueBodies(size = 10_000_000) {
  const repeated = (open, unit, close) => {
    const n = Math.floor((size - open.length - close.length) / (unit.length + 1));
    return Buffer.from(open + Array(n).fill(unit).join(',') + close);
  };
  return [
    ['empty objects', repeated('{"z":[', '{}', ']}')],
    ['small objects', repeated('{"z":[', '{"a":1,"b":"x"}', ']}')],
    ['numbers', repeated('{"z":[', '0', ']}')],
    ['short strings', repeated('{"z":[', '"a"', ']}')],
    ['deep arrays', repeated('{"z":[', '['.repeat(60) + ']'.repeat(60), ']}')],
  ];
}

// A pasted table of about `size` bytes of short rows, as the import dialogs send it.
export function shortRowsBody(size = 10_000_000) {
  const row = '2024-01-01;1;x\\n';
  const n = Math.floor((size - 64) / row.length);
  return Buffer.from(`{"csv_data":"Datum;Betrag;Text\\n${row.repeat(n)}","skip_header":true}`);
}

// A url-encoded form body of about `size` bytes that is all separators: millions of empty pairs.
export function ampersandsBody(size = 10_000_000) {
  return Buffer.alloc(size, '&');
}

// A JSON body of about `size` bytes holding one long text, as a pasted table of one huge cell.
export function longValueBody(size = 10_000_000) {
  return Buffer.from(`{"csv_data":"${'a'.repeat(size - 16)}"}`);
}

// One request on a connection of its own; resolves with status, body and milliseconds taken.
export function request(port, method, path, body, headers = {}) {
  const started = performance.now();
  return new Promise((resolve, reject) => {
    const req = http.request(
      { host: '127.0.0.1', port, method, path, agent: false, headers: { ...headers, ...(body ? { 'Content-Length': body.length } : {}) } },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () =>
          resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString(), ms: performance.now() - started }),
        );
      },
    );
    req.setTimeout(120000, () => req.destroy(new Error(`${method} ${path}: no answer in 120 s`)));
    req.on('error', reject);
    if (body) req.write(body);
    req.end();
  });
}

// The same with a JSON body.
export const requestJSON = (port, method, path, body) =>
  request(port, method, path, body, body ? { 'Content-Type': 'application/json' } : {});

// The same with a url-encoded form body.
export const requestForm = (port, method, path, body) =>
  request(port, method, path, body, { 'Content-Type': 'application/x-www-form-urlencoded' });
