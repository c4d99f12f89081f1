// Small saves and open tabs while large writes are written, against the Release build on
// loopback with the sample fleet. Each case runs on a server of its own; /health is asked every
// 20 ms throughout, each time by curl in a process of its own, and so is each small save.
//  A. Six journal imports of 10,000 rows (10 MB each) at once and, 0.3 s later, 200 small saves
//     (settings saves and journal entries with descriptions of 15 KB): /health answers within
//     100 ms every time, each save within 1 s from sending it, and every save and row is stored.
//  B. 20 open tabs of a vehicle's journal of 5,000 entries, then a burst of writes to that
//     vehicle (two imports of 2,500 rows and ten entries) with small saves among them: /health
//     within 100 ms and each small save within 1 s while the tabs are made anew, and every tab
//     receives the journal with all the new rows after the last write.
//  C. 20 tabs of a journal of 20,000 entries of 1 KB that take what they get and drop it, and
//     three that never read, opened and then sent the same burst: resident memory at its peak at
//     most 400 MB above the server's before they opened, and at most 50 MB above it 5 s after
//     they closed; /health within 100 ms while they open and during the burst. Once with streams
//     that ask for no coding and once with Chromium's Accept-Encoding.
// Prints each figure with its goal and exits 1 when one is missed.
// Usage: node bench/live.mjs [path/to/kamvoral] [cases, e.g. AC; all by default]
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Worker } from 'node:worker_threads';

import { requestJSON } from '../tests/soak/hostile.mjs';
import { rssMB, sleep, sql, startServer, stopServer } from '../tests/soak/lib.mjs';

const bin = process.argv[2] ?? 'build/kamvoral';
const cases = process.argv[3] ?? 'ABC';
const run = promisify(execFile);
const car = '530d';
const kChromium = 'gzip, deflate, br, zstd';
const kHealthGoalMs = 100;
const kSaveGoalMs = 1000;
const kPeakGoalMB = 400;
const kHeldGoalMB = 50;
const kTabs = 20;
const kStalledTabs = 3;

// Milliseconds on one clock for this thread and the sampling worker.
const now = () => performance.timeOrigin + performance.now();

let missed = false;
function report(label, value, unit, goal, ok) {
  console.log(`${label}: ${value.toFixed(0)} ${unit} (goal: ${goal}) ${ok ? 'ok' : 'MISSED'}`);
  if (!ok) missed = true;
}
function reportCount(label, n, of) {
  console.log(`${label}: ${n} of ${of} (goal: all ${of}) ${n === of ? 'ok' : 'MISSED'}`);
  if (n !== of) missed = true;
}

// /health every 20 ms until stopped (at most 5 minutes), each probe timed by curl in a process
// of its own: this one is busy with bodies and streams. Keeps when each probe was sent and what
// it took; a probe that failed counts as taking its whole time limit.
function probeHealth(port) {
  const probes = [];
  let going = true;
  const done = (async () => {
    const until = now() + 300000;
    while (going && now() < until) {
      const at = now();
      let ms;
      try {
        const { stdout } = await run('curl', ['-s', '-o', '/dev/null', '--max-time', '30', '-w', '%{http_code} %{time_total}',
          `http://127.0.0.1:${port}/health`]);
        const [status, secs] = stdout.split(' ');
        ms = status === '200' ? Number(secs) * 1000 : 30000;
      } catch {
        ms = 30000;
      }
      probes.push({ at, ms });
      await sleep(20);
    }
  })();
  const within = (from, to) => probes.filter((p) => p.at >= from && p.at <= to);
  return {
    // The slowest probe sent between from and to, and how many were sent.
    worst: (from, to = Infinity) => {
      const list = within(from, to);
      return { ms: Math.max(0, ...list.map((p) => p.ms)), n: list.length };
    },
    stop: async () => {
      going = false;
      await done;
    },
  };
}

// The server's resident memory every 20 ms on a thread of its own (at most 5 minutes), so that
// a busy moment of this one misses no peak.
function sampleRSS(pid) {
  const flag = new Int32Array(new SharedArrayBuffer(4));
  const worker = new Worker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const { readFileSync } = require('node:fs');
    const flag = workerData.flag;
    const samples = [];
    const until = performance.timeOrigin + performance.now() + 300000;
    while (Atomics.load(flag, 0) === 0 && performance.timeOrigin + performance.now() < until) {
      let kB = 0;
      try {
        kB = Number(/VmRSS:\\s+(\\d+) kB/.exec(readFileSync('/proc/' + workerData.pid + '/status', 'utf8'))[1]);
      } catch {
        break;
      }
      samples.push([performance.timeOrigin + performance.now(), kB / 1024]);
      Atomics.wait(flag, 0, 0, 20);
    }
    parentPort.postMessage(samples);
  `, { eval: true, workerData: { pid, flag } });
  const samples = new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  return {
    stop: async () => {
      Atomics.store(flag, 0, 1);
      Atomics.notify(flag, 0);
      return samples;
    },
  };
}

// Journal rows written straight into the file of a running server: n entries of the vehicle
// with descriptions of `bytes` bytes, spread over ten years.
function seedJournal(db, n, bytes) {
  sql(db, `PRAGMA busy_timeout = 5000; ` +
    `WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < ${n}) ` +
    `INSERT INTO entries (id, car_id, date, description, amount, km, category) ` +
    `SELECT printf('seeded-%06d', n), '${car}', date('2015-01-01', '+' || (n % 3650) || ' days'), ` +
    `substr(printf('Werkstatt, Posten %05d: ', n) || replace(hex(zeroblob(${bytes})), '00', 'Filter, Oel, '), 1, ${bytes}), ` +
    `40 + n % 300, 10000 + 3 * n, 'werkstatt' FROM i`);
}

const entryCount = () => `SELECT count(*) FROM entries WHERE car_id = '${car}'`;

// A journal import of `rows` rows whose descriptions start with `word`, about `bytes` long.
function importBody(rows, word, bytes) {
  const desc = `${word} Wartung laut Serviceheft, `.padEnd(bytes, 'x');
  const lines = Array.from({ length: rows }, (_, i) =>
    `${String(1 + (i % 28)).padStart(2, '0')}.03.2024;${desc};Service;12.50;${1000 + i}`);
  return Buffer.from(JSON.stringify({ csv_data: `Datum;Beschreibung;Typ;Betrag;km\n${lines.join('\n')}`, skip_header: true }));
}

// A small save: a settings save, or a journal entry whose description of 15 KB starts with
// `word` (the body stays under 16 KiB).
function smallSave(port, i, word) {
  if (i % 2 === 0) {
    const body = Buffer.from(JSON.stringify({ default_fuel_price: (1.5 + (i % 500) / 1000).toFixed(3) }));
    return timedPost(port, '/api/settings', body);
  }
  const body = Buffer.from(JSON.stringify({
    date: '2025-03-01', description: `${word} Reifenwechsel `.padEnd(15000, 'y'), art: 'werkstatt', amount: 80, km: 90000 + i,
  }));
  return timedPost(port, `/api/cars/${car}/entries`, body);
}

// A POST of a JSON body timed by curl in a process of its own, as /health is: this process is
// busy reading what the tabs are sent, and would make the answer look late. Resolves as
// requestJSON does.
function timedPost(port, path, body) {
  return new Promise((resolve, reject) => {
    const child = spawn('curl', ['-s', '--max-time', '60', '-X', 'POST', '-H', 'Content-Type: application/json',
      '--data-binary', '@-', '-w', '\n%{http_code} %{time_total}', `http://127.0.0.1:${port}${path}`]);
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.on('error', reject);
    child.on('close', () => {
      const nl = out.lastIndexOf('\n');
      const [status, secs] = out.slice(nl + 1).split(' ');
      resolve({ status: Number(status) || 599, body: out.slice(0, Math.max(nl, 0)), ms: Number(secs) * 1000 || 60000 });
    });
    child.stdin.end(body);
  });
}
const savesEntries = (n) => Math.floor(n / 2);

function expectStored(label, answers) {
  const bad = answers.filter((a) => a.status >= 400);
  if (bad.length) throw new Error(`${label}: ${bad.map((a) => `${a.status} ${a.body.slice(0, 200)}`).join(', ')}`);
}

// The signals the vehicle's journal page names for its live stream.
async function journalSignals(port) {
  const page = await requestJSON(port, 'GET', `/fahrzeug/${car}?tab=journal`);
  const m = /data-signals__ifmissing="([^"]*)"/.exec(page.body);
  if (page.status !== 200 || !m) throw new Error(`journal page: ${page.status}, no signals`);
  return JSON.parse(m[1].replace(/&#34;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, '&'));
}

// Counts each pattern in a byte stream that arrives read by read, also where one spans two
// reads; calls found(k) for every occurrence of patterns[k].
function scanner(patterns, found) {
  const pats = patterns.map((p) => Buffer.from(p));
  const keep = Math.max(...pats.map((p) => p.length)) - 1;
  let tail = Buffer.alloc(0);
  return (bytes) => {
    const buf = tail.length ? Buffer.concat([tail, bytes]) : bytes;
    pats.forEach((p, k) => {
      // Only matches that end in the new bytes: the others were counted with the read before.
      for (let from = Math.max(0, tail.length - p.length + 1), at; (at = buf.indexOf(p, from)) >= 0; from = at + 1) found(k);
    });
    tail = Buffer.from(buf.subarray(Math.max(0, buf.length - keep)));
  };
}

// One tab's live stream, opened as the journal page opens it: its signals as the `datastar`
// parameter and the Datastar request header. A reading tab takes everything and keeps only
// counts: the chunks (the server writes one per batch it flushes) and, on a plain stream, the
// main-content patches and when each of `words` last went by. A stalled tab sends its request
// and never takes a byte off its socket.
function openTab(port, signals, tabId, { encoding = '', read = true, words = [] } = {}) {
  const sock = net.connect(port, '127.0.0.1');
  const tab = { sock, chunks: [], patches: [], seen: new Map(), bytes: 0, last: 0, ended: false };
  const q = encodeURIComponent(JSON.stringify({ ...signals, tabId }));
  const ae = encoding ? `Accept-Encoding: ${encoding}\r\n` : '';
  const req = `GET /api/sse?datastar=${q} HTTP/1.1\r\nHost: 127.0.0.1\r\nDatastar-Request: true\r\n${ae}\r\n`;
  if (!read) {
    sock.pause(); // before the connection: no read is ever started on it
    tab.opened = new Promise((resolve, reject) => {
      sock.once('connect', () => sock.write(req, resolve));
      sock.once('error', reject);
    });
    tab.opened.catch(() => {});
    sock.on('error', () => {});
    return tab;
  }
  const patterns = ['event: datastar-patch-elements', ...words];
  const scan = !words.length ? null : scanner(patterns, (k) => (k === 0 ? tab.patches.push(now()) : tab.seen.set(words[k - 1], now())));
  let head = Buffer.alloc(0);
  let state = 'head';
  let sizeLine = '';
  let left = 0;
  tab.opened = new Promise((resolve, reject) => {
    sock.once('connect', () => sock.write(req));
    sock.on('error', (e) => (tab.chunks.length ? (tab.ended = true) : reject(e)));
    sock.on('close', () => (tab.ended = true));
    sock.on('data', (d) => {
      tab.last = now();
      tab.bytes += d.length;
      let i = 0;
      while (i < d.length) {
        if (state === 'head') {
          head = Buffer.concat([head, d.subarray(i)]);
          const end = head.indexOf('\r\n\r\n');
          if (end < 0) return;
          const status = head.subarray(0, head.indexOf('\r\n')).toString('latin1');
          if (!/ 200 /.test(status)) return reject(new Error(`stream: ${status}`));
          tab.coding = /\r\ncontent-encoding: *([^\r]+)/i.exec(head.subarray(0, end).toString('latin1'))?.[1] ?? 'identity';
          i = d.length - (head.length - end - 4);
          state = 'size';
        } else if (state === 'size') {
          const nl = d.indexOf('\n', i);
          sizeLine += d.toString('latin1', i, nl < 0 ? d.length : nl);
          if (nl < 0) return;
          i = nl + 1;
          left = parseInt(sizeLine.trim(), 16);
          sizeLine = '';
          if (!left) {
            state = 'end';
            return;
          }
          tab.chunks.push(now());
          if (tab.chunks.length === 1) resolve();
          state = 'data';
        } else if (state === 'data') {
          const n = Math.min(left, d.length - i);
          if (scan && tab.coding === 'identity') scan(d.subarray(i, i + n));
          i += n;
          left -= n;
          if (!left) {
            state = 'crlf';
            left = 2;
          }
        } else if (state === 'crlf') {
          const n = Math.min(left, d.length - i);
          i += n;
          left -= n;
          if (!left) state = 'size';
        } else {
          return;
        }
      }
    });
  });
  return tab;
}

// Opens `n` tabs; resolves once every one of them has its first batch (or is sent, for stalled
// ones), or after `limitMs`, with how many did.
async function openTabs(port, signals, n, prefix, opts, limitMs = 90000) {
  const tabs = Array.from({ length: n }, (_, i) => openTab(port, signals, `${prefix}-${i}`, opts));
  let ready = 0;
  await Promise.race([Promise.allSettled(tabs.map((t) => t.opened.then(() => ready++))), sleep(limitMs)]);
  return { tabs, ready };
}

// Waits until every tab is `done` (at most `limitMs`), then until no tab took a byte for
// `quietMs` (at most `limitMs` more).
async function settled(tabs, quietMs, limitMs, done = () => true) {
  let until = now() + limitMs;
  while (now() < until && !tabs.every(done)) await sleep(50);
  const from = now();
  until = from + limitMs;
  while (now() < until && now() - Math.max(from, ...tabs.map((t) => t.last)) < quietMs) await sleep(100);
}

// The words that start the descriptions of a burst's rows: one for each import, one for each
// entry and one for each small save (those that are journal entries show in the journal).
function burstWords(saves) {
  return {
    imports: ['import-a-row', 'import-b-row'],
    entries: Array.from({ length: 10 }, (_, i) => `burst-entry-${i}`),
    small: Array.from({ length: saves }, (_, i) => `small-save-${i}`),
  };
}
// What the journal shows of a burst.
function journalWords(saves) {
  const { imports, entries, small } = burstWords(saves);
  return [...imports, ...entries, ...small.filter((_, i) => i % 2)];
}

// Two imports of 2,500 rows and ten journal entries, sent at once; with `saves`, that many small
// saves follow, one every 200 ms from 0.3 s on. Resolves when every one is answered, with the
// answers and the time the last one was sent.
async function burst(port, desc, saves = 0) {
  const { imports, entries, small } = burstWords(saves);
  const writes = [
    ...imports.map((w) => requestJSON(port, 'POST', `/api/cars/${car}/entries/import`, importBody(2500, w, desc))),
    ...entries.map((w, i) => requestJSON(port, 'POST', `/api/cars/${car}/entries`, Buffer.from(JSON.stringify({
      date: '2025-02-01', description: `${w} Oelwechsel`.padEnd(desc, 'z'), art: 'werkstatt', amount: 120, km: 80000 + i })))),
  ];
  const timed = [];
  await sleep(300);
  for (let i = 0; i < saves; i++) {
    if (i) await sleep(200);
    timed.push(smallSave(port, i, small[i]));
  }
  const lastSent = now();
  const answers = await Promise.all(writes);
  const saved = await Promise.all(timed);
  expectStored('burst', answers);
  expectStored('small saves', saved);
  return { answers, saved, lastSent, adds: 5010 + savesEntries(saves) };
}

async function withServer(fn) {
  const dir = mkdtempSync(join(tmpdir(), 'kamvoral-live-bench-'));
  const db = join(dir, 'bench.db');
  const server = await startServer(bin, db, ['-seed']);
  // The client's first request loads its HTTP stack: done here, outside every measurement.
  await requestJSON(server.port, 'GET', '/health');
  const health = probeHealth(server.port);
  const tabs = [];
  try {
    return await fn({ port: server.port, pid: server.child.pid, db, health, tabs });
  } finally {
    for (const t of tabs) t.sock.destroy();
    await health.stop();
    await stopServer(server, dir);
  }
}

// ---- A. Small saves behind six large imports ----
async function savesBehindImports() {
  await withServer(async ({ port, db, health }) => {
    await sleep(1000);
    const before = Number(sql(db, entryCount())[0]);
    const body = importBody(10000, 'large-import', 990);
    const started = now();
    const imports = Promise.all(Array.from({ length: 6 }, () => requestJSON(port, 'POST', `/api/cars/${car}/entries/import`, body)));
    await sleep(300);
    const saves = await Promise.all(Array.from({ length: 200 }, (_, i) => smallSave(port, i, `save-${i}`)));
    const answers = await imports;
    const { ms, n } = health.worst(started, now());
    expectStored('imports', answers);
    expectStored('small saves', saves);
    const stored = Number(sql(db, entryCount())[0]) - before;
    const want = 6 * 10000 + savesEntries(200);
    const slowest = Math.max(...saves.map((s) => s.ms));
    console.log(`six journal imports of 10,000 rows (${(body.length / 1e6).toFixed(1)} MB each) and 200 small saves: imports ` +
      `answered after ${answers.map((a) => (a.ms / 1000).toFixed(2)).sort().join(', ')} s; ${n} /health probes`);
    report('slowest /health while six imports and 200 small saves are written', ms, 'ms', `under ${kHealthGoalMs} ms`, ms < kHealthGoalMs);
    report('slowest of 200 small saves behind six imports', slowest, 'ms', `under ${kSaveGoalMs} ms`, slowest < kSaveGoalMs);
    reportCount('journal rows stored from the imports and the saves', stored, want);
  });
}

// ---- B. Small saves while 20 tabs of a journal of 5,000 entries are made anew ----
async function savesWhileTabsRender() {
  await withServer(async ({ port, db, health, tabs }) => {
    const signals = await journalSignals(port);
    seedJournal(db, 5000 - Number(sql(db, entryCount())[0]), 70);
    await sleep(1000);
    const before = Number(sql(db, entryCount())[0]);
    const words = journalWords(10);
    const opening = now();
    const { tabs: open, ready } = await openTabs(port, signals, kTabs, 'journal', { words });
    tabs.push(...open);
    const opened = now();
    await settled(open, 500, 30000);
    if (ready !== kTabs) throw new Error(`only ${ready} of ${kTabs} tabs opened`);
    await sleep(500);
    const started = now();
    const { answers, saved, lastSent, adds } = await burst(port, 70, 10);
    // A tab is up to date once its patches showed every row of the burst (the rows of the write
    // stored last are in no patch made before it) and a patch began after the last write was
    // sent. The answer to that write may well be read after such a patch began to arrive, so
    // the answer's time is no mark.
    const upToDate = (t) => words.every((w) => t.seen.get(w) > started) && t.patches.some((at) => at > lastSent);
    await settled(open, 1500, 30000, upToDate);
    const { ms, n } = health.worst(started, now());
    const stored = Number(sql(db, entryCount())[0]) - before;
    const fresh = open.filter(upToDate);
    const slowest = Math.max(...saved.map((s) => s.ms));
    console.log(`20 tabs of a journal of 5,000 entries: opened in ${((opened - opening) / 1000).toFixed(2)} s ` +
      `(slowest /health meanwhile ${health.worst(opening, opened).ms.toFixed(0)} ms); burst answered after ` +
      `${answers.map((a) => (a.ms / 1000).toFixed(2)).sort().join(', ')} s; patches per tab after the burst ` +
      `${open.map((t) => t.patches.filter((at) => at > started).length).join(' ')}; ${n} /health probes`);
    report('slowest /health while 20 tabs of a journal of 5,000 entries are made anew after a burst of writes', ms, 'ms',
      `under ${kHealthGoalMs} ms`, ms < kHealthGoalMs);
    report('slowest of 10 small saves while 20 tabs are made anew', slowest, 'ms', `under ${kSaveGoalMs} ms`, slowest < kSaveGoalMs);
    reportCount('tabs shown every row of the burst, with a patch after its last write', fresh.length, kTabs);
    reportCount('journal rows stored from the burst and the saves', stored, adds);
  });
}

// ---- C. Memory of 20 tabs of a journal of 20,000 entries of 1 KB, and three that never read ----
async function memoryOfLargeTabs(label, encoding) {
  await withServer(async ({ port, pid, db, health, tabs }) => {
    // The signals are read before the rows go in: the server has made nothing of them before
    // the tabs open.
    const signals = await journalSignals(port);
    seedJournal(db, 20000 - Number(sql(db, entryCount())[0]), 1000);
    await sleep(2000);
    const rss = sampleRSS(pid);
    await sleep(200);
    const base = rssMB(pid);
    const opening = now();
    const stalled = Array.from({ length: kStalledTabs }, (_, i) => openTab(port, signals, `stalled-${i}`, { encoding, read: false }));
    tabs.push(...stalled);
    const { tabs: open, ready } = await openTabs(port, signals, kTabs, 'journal', { encoding });
    tabs.push(...open);
    await settled(open, 1000, 30000);
    const opened = now();
    const started = now();
    const { lastSent } = await burst(port, 1000);
    const patchedAfter = (t) => t.chunks.some((at) => at > lastSent);
    await settled(open, 1500, 45000, patchedAfter);
    const quiet = now();
    // Tabs that the server closed would take no memory: each must still be open.
    const patched = open.filter((t) => !t.ended && patchedAfter(t)).length;
    const taken = open.reduce((s, t) => s + t.bytes, 0);
    for (const t of tabs.splice(0)) t.sock.destroy();
    const closed = now();
    await sleep(5000);
    const after = rssMB(pid);
    const samples = (await rss.stop()).filter(([at]) => at >= opening - 200);
    const peak = Math.max(base, after, ...samples.map(([, mb]) => mb));
    const opens = health.worst(opening, opened);
    const during = health.worst(started, quiet);
    console.log(`20 tabs (${open[0]?.coding ?? '?'}) and ${kStalledTabs} stalled tabs of a journal of 20,000 entries of 1 KB, ${label}: ` +
      `${ready} of ${kTabs} opened in ${((opened - opening) / 1000).toFixed(1)} s, the burst made anew in ` +
      `${((quiet - started) / 1000).toFixed(1)} s, ${(taken / 1e6).toFixed(0)} MB taken by the tabs; RSS ${base.toFixed(0)} MB before, ` +
      `peak ${peak.toFixed(0)} MB, ${after.toFixed(0)} MB 5 s after they closed ${((closed - opening) / 1000).toFixed(1)} s after opening`);
    report(`peak RSS added by the tabs of 20,000 entries (${label})`, peak - base, 'MB', `at most ${kPeakGoalMB} MB`, peak - base <= kPeakGoalMB);
    report(`RSS still held 5 s after they closed (${label})`, after - base, 'MB', `at most ${kHeldGoalMB} MB`, after - base <= kHeldGoalMB);
    report(`slowest /health while they open (${label})`, opens.ms, 'ms', `under ${kHealthGoalMs} ms`, opens.ms < kHealthGoalMs);
    report(`slowest /health during a burst of writes to them (${label})`, during.ms, 'ms', `under ${kHealthGoalMs} ms`,
      during.ms < kHealthGoalMs);
    reportCount(`reading tabs still open and given a batch begun after the last write was sent (${label})`, patched, kTabs);
  });
}

try {
  if (cases.includes('A')) await savesBehindImports();
  if (cases.includes('B')) await savesWhileTabsRender();
  if (cases.includes('C')) {
    await memoryOfLargeTabs('no Accept-Encoding', '');
    await memoryOfLargeTabs(`Accept-Encoding: ${kChromium}`, kChromium);
  }
} catch (err) {
  console.log(`live: ${err.stack ?? err}`);
  missed = true;
}
process.exit(missed ? 1 : 0);
