// Slow-upload soak, with the server's own deadlines: a vehicle photo of 6 MB sent at 200 KB/s, as
// a phone on weak Wi-Fi sends it, takes half a minute and must be taken (204); an upload that stops
// halfway must be closed about 15 s after its last byte, and one that trickles a byte every 14 s
// (each pause just under that bound) soon after the body's first 30 s. All three run at once.
//
//   node tests/soak/slow-uploads.mjs [path/to/kamvoral]
import net from 'node:net';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const PART_BYTES = 6 * 1000 * 1000;
const RATE = 200 * 1000;  // bytes a second
const TICK_MS = 50;

// One photo upload on a socket of its own. send(socket, body) writes the body as it pleases;
// resolves with what came back, when the connection ended and how many bytes were sent by then.
function upload(port, car, photo, send) {
  const boundary = 'soakboundary0slow';
  const head = `--${boundary}\r\nContent-Disposition: form-data; name="photo"; filename="slow.jpg"\r\n` +
    'Content-Type: image/jpeg\r\n\r\n';
  const tail = `\r\n--${boundary}--\r\n`;
  const body = Buffer.concat([Buffer.from(head), photo, Buffer.alloc(PART_BYTES - photo.length), Buffer.from(tail)]);
  return new Promise((resolve) => {
    const t0 = performance.now();
    const socket = net.connect(port, '127.0.0.1');
    const state = { sent: 0, answer: '', stopped: false };
    socket.on('data', (d) => (state.answer += d));
    socket.on('error', () => {});
    socket.once('close', () => {
      state.stopped = true;
      resolve({ answer: state.answer, seconds: (performance.now() - t0) / 1000, sent: state.sent });
    });
    socket.once('connect', () => {
      socket.write(`POST /api/cars/${car}/photo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n` +
        `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: ${body.length}\r\n\r\n`);
      send(socket, body, state);
    });
  });
}

// At RATE until the whole body or `upTo` bytes are sent.
function paced(upTo = Infinity) {
  return (socket, body, state) => {
    const per = Math.round((RATE * TICK_MS) / 1000);
    const timer = setInterval(() => {
      const end = Math.min(body.length, upTo, state.sent + per);
      if (state.stopped || state.sent >= end) return clearInterval(timer);
      socket.write(body.subarray(state.sent, end));
      state.sent = end;
    }, TICK_MS);
  };
}

// One byte every 14 s.
function trickle(socket, body, state) {
  const drip = () => {
    if (state.stopped) return;
    socket.write(body.subarray(state.sent, state.sent + 1));
    state.sent++;
    setTimeout(drip, 14000);
  };
  drip();
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-slow-upload-soak-'));
  const db = path.join(dir, 'soak.db');
  const server = await startServer(bin, db, ['-seed']);
  let failed = false;
  try {
    const cars = sql(db, "SELECT id FROM cars WHERE COALESCE(owner_profile_id, 'default') = 'default' ORDER BY id");
    const photo = readFileSync(path.join(repo, 'seed_assets/530d-thumb.jpg'));
    await sleep(500);
    const [slow, stalled, dripped] = await Promise.all([
      upload(server.port, cars[0], photo, paced()),
      upload(server.port, cars[1 % cars.length], photo, paced(PART_BYTES / 2)),
      upload(server.port, cars[2 % cars.length], photo, trickle),
    ]);
    const status = (r) => (/^HTTP\/1\.1 (\d+)/.exec(r.answer) || [])[1] || 'none';
    const stalledAfter = stalled.seconds - stalled.sent / RATE;
    console.log(`slow-upload soak: ${PART_BYTES / 1e6} MB at ${RATE / 1000} KB/s answered ${status(slow)} after ` +
      `${slow.seconds.toFixed(1)} s; one that stopped after ${(stalled.sent / 1e6).toFixed(1)} MB closed ` +
      `${stalledAfter.toFixed(1)} s after its last byte (answer ${status(stalled)}); a byte every 14 s closed after ` +
      `${dripped.seconds.toFixed(1)} s and ${dripped.sent} bytes (answer ${status(dripped)})`);
    if (status(slow) !== '204') {
      failed = true;
      console.error(`slow-upload soak: the slow upload got ${JSON.stringify(slow.answer.slice(0, 300))}`);
    }
    if (stalledAfter < 13 || stalledAfter > 25) {
      failed = true;
      console.error('slow-upload soak: the stalled upload was not closed about 15 s after its last byte');
    }
    if (dripped.seconds > 60) {
      failed = true;
      console.error('slow-upload soak: the trickle was not closed within a minute');
    }
  } finally {
    await stopServer(server, dir);
  }
  if (failed) console.error('slow-upload soak: FAILED');
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
