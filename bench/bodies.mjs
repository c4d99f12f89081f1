// Request bodies of about 10 MB in the shapes that cost a reader the most for their size, against
// the Release build with the sample fleet: JSON documents of many small values (arrays of empty
// objects, of small objects, of numbers, of short strings, arrays nested as deep as the depth limit
// allows) on the JSON routes, pasted tables of many short rows on the import previews, one long
// text (a table of one huge cell) on the journal's and the fuel log's previews and imports, and
// url-encoded forms of millions of empty pairs on the form routes, the login among them, which
// need no session. Goals:
// - each body is answered within 0.5 s;
// - one body adds at most 100 MB to the server's memory while it is read, six at once at most
//   400 MB (the peak of resident and of anonymous memory);
// - 5 s after six bodies, anonymous memory is within 50 MB of where it was before them.
// (How /health fares meanwhile is bench/threads.mjs's.)
// Prints each figure with its goal and exits 1 when one is missed.
// Usage: node bench/bodies.mjs [path/to/kamvoral]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import {
  ampersandsBody, longValueBody, manyValueBodies, peakAdded, requestForm, requestJSON, shortRowsBody as table, statusMB,
} from '../tests/soak/hostile.mjs';
import { sleep, sql, startServer } from '../tests/soak/lib.mjs';

const bin = process.argv[2] ?? 'build/kamvoral';
const SIZE = 10_000_000;
const ANSWER_MS = 500;
const ONE_MB = 100;
const SIX_MB = 400;
const HELD_MB = 50;

async function main() {
  const dir = mkdtempSync(join(tmpdir(), 'kamvoral-bodies-'));
  const db = join(dir, 'bench.db');
  const server = await startServer(bin, db, ['-seed']);
  const { port } = server;
  const pid = server.child.pid;
  let missed = false;
  const report = (text, ok) => {
    console.log(`${text} ${ok ? 'ok' : 'MISSED'}`);
    if (!ok) missed = true;
  };
  try {
    const car = sql(db, 'SELECT id FROM cars ORDER BY id LIMIT 1')[0];
    const shapes = manyValueBodies(SIZE);
    const routes = [
      ['POST', '/api/settings'],
      ['POST', '/api/profiles'],
      ['POST', '/api/cars'],
      ['PUT', `/api/cars/${car}`],
      ['POST', `/api/cars/${car}/entries`],
      ['POST', `/api/cars/${car}/entries/batch`],
      ['POST', `/api/cars/${car}/booklet`],
      ['POST', `/api/cars/${car}/odometer`],
      ['POST', `/api/cars/${car}/charges`],
      ['POST', '/api/tco-wizard/estimate'],
    ];
    const tables = [
      ['POST', `/api/cars/${car}/entries/preview`],
      ['POST', `/api/cars/${car}/entries/import/tankbuch`],
    ];
    const texts = [
      ['POST', `/api/cars/${car}/entries/preview`],
      ['POST', `/api/cars/${car}/entries/import`],
      ['POST', `/api/cars/${car}/entries/import/tankbuch`],
      ['POST', `/api/cars/${car}/entries/import/tankbuch/confirm`],
    ];
    const forms = [
      ['POST', '/api/profiles/default/login'],
      ['POST', '/api/charge-sources'],
      ['POST', '/api/profiles/default/password'],
    ];
    const cases = [];
    for (const [shape, body] of shapes) for (const [method, path] of routes) cases.push({ shape, body, method, path });
    for (const [method, path] of tables) cases.push({ shape: 'table of short rows', body: table(SIZE), method, path });
    const text = longValueBody(SIZE);
    for (const [method, path] of texts) cases.push({ shape: 'one long text', body: text, method, path });
    const pairs = ampersandsBody(SIZE);
    for (const [method, path] of forms) cases.push({ shape: 'form of empty pairs', body: pairs, method, path, form: true });
    const request = (port, method, path, body, form) => (form ? requestForm : requestJSON)(port, method, path, body);

    // Each body alone: its time and the memory it adds.
    for (const c of cases) {
      const { answers, resident, anonymous } = await peakAdded(pid, () => request(port, c.method, c.path, c.body, c.form));
      const label = `${c.shape} (${(c.body.length / 1e6).toFixed(1)} MB) ${c.method} ${c.path.replace(car, '{id}')}`;
      report(`${label}: status ${answers.status} in ${(answers.ms / 1000).toFixed(3)} s (goal: at most ${ANSWER_MS / 1000} s)`,
        answers.ms <= ANSWER_MS && answers.status < 500);
      const added = Math.max(resident, anonymous);
      report(`${label}: +${added.toFixed(1)} MB at the peak (goal: at most ${ONE_MB} MB)`, added <= ONE_MB);
    }

    // Six at once of each shape, spread over the routes.
    const groups = [...shapes.map(([shape, body]) => ({ shape, bodies: routes.slice(0, 6).map(([m, p]) => [m, p, body]) })),
      { shape: 'table of short rows', bodies: [0, 1, 2, 3, 4, 5].map((i) => [...tables[i % 2], table(SIZE)]) },
      { shape: 'one long text', bodies: [0, 1, 2, 3, 4, 5].map((i) => [...texts[i % texts.length], longValueBody(SIZE)]) },
      { shape: 'form of empty pairs', form: true, bodies: [0, 1, 2, 3, 4, 5].map((i) => [...forms[i % forms.length], pairs]) },
      { shape: 'form of empty pairs on the login', form: true, bodies: [0, 1, 2, 3, 4, 5].map(() => [...forms[0], pairs]) }];
    for (const g of groups) {
      await sleep(1000);
      const before = statusMB(pid, 'RssAnon');
      const { answers, resident, anonymous } = await peakAdded(pid, () =>
        Promise.all(g.bodies.map(([m, p, b]) => request(port, m, p, b, g.form))));
      const added = Math.max(resident, anonymous);
      const worst = Math.max(...answers.map((a) => a.ms));
      report(`six bodies of ${g.shape} at once: +${added.toFixed(1)} MB at the peak (goal: at most ${SIX_MB} MB), ` +
        `slowest answer ${(worst / 1000).toFixed(3)} s`, added <= SIX_MB && answers.every((a) => a.status < 500));
      await sleep(5000);
      const held = statusMB(pid, 'RssAnon') - before;
      report(`six bodies of ${g.shape} at once: ${held.toFixed(1)} MB still held 5 s after (goal: at most ${HELD_MB} MB)`,
        held <= HELD_MB);
    }
  } finally {
    server.child.kill('SIGTERM');
    await new Promise((r) => server.child.once('exit', r));
    rmSync(dir, { recursive: true, force: true });
  }
  if (missed) {
    console.error('bench/bodies: a goal was missed');
    process.exit(1);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
