// Crash soak: the server on the sample fleet takes writes through its routes (journal entries,
// recurring charges, odometer readings, photo uploads, settings saves) while it is killed with
// SIGKILL at random moments, ten times, and restarted each time. After every restart the
// database passes PRAGMA integrity_check and holds every write that was answered 2xx before the
// kill. Prints the acknowledged writes and the losses; exits 1 on any loss or damage.
//
//   node tests/soak/crash.mjs [path/to/kamvoral]      (SOAK_SECONDS, default 60)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const SECONDS = Number(process.env.SOAK_SECONDS || 60);
const KILLS = 10;
const PHOTO_WIDTHS = Array.from({ length: 12 }, (_, i) => 240 + 16 * i);

// The width of a JPEG from its start-of-frame segment.
function jpegWidth(buf) {
  for (let i = 2; i + 9 < buf.length; ) {
    if (buf[i] !== 0xff) return -1;
    const marker = buf[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return buf.readUInt16BE(i + 7);
    i += 2 + buf.readUInt16BE(i + 2);
  }
  return -1;
}

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-crash-soak-'));
  const db = path.join(dir, 'soak.db');
  const photos = PHOTO_WIDTHS.map((w) => {
    const file = path.join(dir, `photo-${w}.jpg`);
    execFileSync('vips', ['black', file, String(w), String(Math.round(w * 0.75)), '--bands', '3']);
    return readFileSync(file);
  });

  let server = await startServer(bin, db, ['-seed']);
  const car = sql(db, "SELECT id FROM cars WHERE COALESCE(owner_profile_id, 'default') = 'default' ORDER BY id LIMIT 1")[0];
  if (!car) throw new Error('the sample fleet has no vehicle');

  // What was acknowledged, per kind; a write in flight at a kill is neither acknowledged nor lost.
  const acked = { entries: new Set(), charges: new Set(), odometer: 0, photo: null, settings: 0 };
  const inflight = { photo: null, odometer: 0, settings: 0 };
  const counts = { entries: 0, charges: 0, odometer: 0, photos: 0, settings: 0 };
  let refused = 0;
  let stopping = false;
  // Writers wait at the gate while the server is down and its database is checked, so that no
  // new write races the check.
  let gate = null;

  const post = async (route, init) => {
    try {
      const res = await fetch(`http://127.0.0.1:${server.port}${route}`, { method: 'POST', redirect: 'manual', ...init });
      const text = await res.text();
      if (res.status >= 200 && res.status < 400) return true;
      refused++;
      if (refused <= 5) console.error(`crash soak: ${route} answered ${res.status}: ${text.slice(0, 200)}`);
    } catch {
      // the server was killed under this request
    }
    return false;
  };
  const json = (body) => ({ headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });

  let n = 0;
  const writers = [
    async () => {
      const desc = `soak entry ${++n}`;
      if (await post(`/api/cars/${car}/entries`, json({ date: '2025-03-01', description: desc, type: 'other', amount: 10 + (n % 90) }))) {
        acked.entries.add(desc);
        counts.entries++;
      }
    },
    async () => {
      const amount = 1000 + ++n;
      if (await post(`/api/cars/${car}/charges`, json({ category: 'other', amount, period: 'year' }))) {
        acked.charges.add(amount);
        counts.charges++;
      }
    },
    async () => {
      const km = 200000 + ++n;
      inflight.odometer = km;
      if (await post(`/api/cars/${car}/odometer`, json({ km }))) {
        acked.odometer = km;
        counts.odometer++;
      }
    },
    async () => {
      const i = ++n % photos.length;
      inflight.photo = PHOTO_WIDTHS[i];
      const form = new FormData();
      form.append('photo', new Blob([photos[i]], { type: 'image/jpeg' }), 'photo.jpg');
      if (await post(`/api/cars/${car}/photo`, { body: form })) {
        acked.photo = PHOTO_WIDTHS[i];
        counts.photos++;
      }
    },
    async () => {
      const v = ++n;
      inflight.settings = v;
      if (await post('/api/settings', json({ default_fuel_price: (1 + v / 100000).toFixed(5) }))) {
        acked.settings = v;
        counts.settings++;
      }
    },
  ];
  const loops = writers.map(async (write) => {
    while (!stopping) {
      if (gate) await gate.promise;
      await write();
      await sleep(5);
    }
  });

  let lost = 0;
  const verify = async (round) => {
    const problems = [];
    const integrity = sql(db, 'PRAGMA integrity_check').join(' ');
    if (integrity !== 'ok') problems.push(`integrity_check: ${integrity}`);
    const entries = new Set(sql(db, `SELECT description FROM entries WHERE car_id = '${car}' AND description LIKE 'soak entry %'`));
    const missingEntries = [...acked.entries].filter((d) => !entries.has(d));
    const charges = new Set(sql(db, `SELECT CAST(amount AS INTEGER) FROM recurring_charges WHERE car_id = '${car}' AND amount > 1000`).map(Number));
    const missingCharges = [...acked.charges].filter((a) => !charges.has(a));
    const km = Number(sql(db, `SELECT current_km FROM cars WHERE id = '${car}'`)[0] || 0);
    const price = sql(db, "SELECT value FROM settings WHERE profile_id = 'default' AND key = 'default_fuel_price'")[0];
    const setting = price ? Math.round((Number(price) - 1) * 100000) : 0;
    let missing = missingEntries.length + missingCharges.length;
    if (acked.odometer && km !== acked.odometer && km !== inflight.odometer) {
      problems.push(`odometer ${km}, acknowledged ${acked.odometer}`);
      missing++;
    }
    if (acked.settings && setting !== acked.settings && setting !== inflight.settings) {
      problems.push(`setting ${setting}, acknowledged ${acked.settings}`);
      missing++;
    }
    if (acked.photo !== null) {
      const res = await fetch(`http://127.0.0.1:${server.port}/api/cars/${car}/photo/full`);
      const width = res.ok ? jpegWidth(Buffer.from(await res.arrayBuffer())) : -1;
      if (width !== acked.photo && width !== inflight.photo) {
        problems.push(`photo of width ${width} (answer ${res.status}), acknowledged ${acked.photo}`);
        missing++;
      }
    }
    if (missingEntries.length) problems.push(`${missingEntries.length} entries missing, e.g. "${missingEntries[0]}"`);
    if (missingCharges.length) problems.push(`${missingCharges.length} charges missing, e.g. ${missingCharges[0]}`);
    lost += missing;
    console.log(`crash soak: restart ${round}: integrity ${integrity}, ${acked.entries.size} entries and ${acked.charges.size} charges ` +
      `acknowledged so far${problems.length ? ', ' + problems.join('; ') : ', none lost'}`);
    return problems.length === 0;
  };

  let ok = true;
  try {
    const slice = (SECONDS * 1000) / KILLS;
    for (let k = 1; k <= KILLS; k++) {
      await sleep(slice * (0.4 + 1.2 * Math.random()));
      let open;
      gate = { promise: new Promise((r) => (open = r)) };
      const exited = new Promise((r) => server.child.once('exit', r));
      server.child.kill('SIGKILL');
      await exited;
      await sleep(50);  // writers cut off by the kill settle at the gate
      server = await startServer(bin, db);
      ok = (await verify(k)) && ok;
      gate = null;
      open();
    }
  } finally {
    stopping = true;
    await Promise.all(loops);
    await stopServer(server, dir);
  }
  const total = Object.values(counts).reduce((a, b) => a + b, 0);
  console.log(`crash soak: ${total} acknowledged writes over ${KILLS} kills (entries ${counts.entries}, charges ${counts.charges}, ` +
    `odometer ${counts.odometer}, photos ${counts.photos}, settings ${counts.settings}), ${refused} refused, ${lost} lost`);
  if (!ok || lost > 0 || refused > 0 || counts.photos === 0 || counts.entries === 0) {
    console.error('crash soak: FAILED');
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
