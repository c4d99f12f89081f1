// Body soak: rounds of six 10 MB bodies at once, each round of one shape that holds the most for
// its size once read (arrays of empty objects, of small objects, of numbers, of short strings,
// arrays nested 60 deep, pasted tables of short rows, one long text, url-encoded forms of millions
// of empty pairs), spread over the JSON routes, the journal's import and preview and the form
// routes (the login, which needs no session, among them), against the Release build with the
// sample fleet. Every round must stay within 400 MB
// of added memory at its peak, every body must be answered (no 5xx), and 5 s after the last round
// the anonymous memory of the process must be within 50 MB of where it was before the first:
// what a body was made into goes back to the system, round after round.
//
//   node tests/soak/bodies.mjs [path/to/kamvoral]
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

import {
  ampersandsBody, longValueBody, manyValueBodies, peakAdded, requestForm, requestJSON, shortRowsBody, statusMB,
} from './hostile.mjs';
import { sleep, sql, startServer, stopServer } from './lib.mjs';

const bin = process.argv[2] || 'build/kamvoral';
const ROUNDS = Number(process.env.SOAK_ROUNDS || 4);
const PEAK_MB = 400;
const HELD_MB = 50;

async function main() {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-body-soak-'));
  const db = path.join(dir, 'soak.db');
  const server = await startServer(bin, db, ['-seed']);
  const pid = server.child.pid;
  let failed = false;
  try {
    const car = sql(db, 'SELECT id FROM cars ORDER BY id LIMIT 1')[0];
    const routes = [
      ['POST', '/api/settings'], ['POST', '/api/cars'], ['PUT', `/api/cars/${car}`],
      ['POST', `/api/cars/${car}/entries`], ['POST', `/api/cars/${car}/entries/batch`], ['POST', `/api/cars/${car}/booklet`],
    ];
    const tables = [['POST', `/api/cars/${car}/entries/preview`], ['POST', `/api/cars/${car}/entries/import/tankbuch`]];
    const texts = [['POST', `/api/cars/${car}/entries/preview`], ['POST', `/api/cars/${car}/entries/import`]];
    const forms = [
      ['POST', '/api/profiles/default/login'], ['POST', '/api/charge-sources'], ['POST', '/api/profiles/default/password'],
    ];
    const table = shortRowsBody();
    const text = longValueBody();
    const pairs = ampersandsBody();
    const shapes = [
      ...manyValueBodies().map(([shape, body]) => ({ shape, sends: routes.map(([m, p]) => [m, p, body]) })),
      { shape: 'short rows', sends: routes.map((_, i) => [...tables[i % 2], table]) },
      { shape: 'one long text', sends: routes.map((_, i) => [...texts[i % 2], text]) },
      { shape: 'empty form pairs', form: true, sends: routes.map((_, i) => [...forms[i % 3], pairs]) },
    ];
    await sleep(1000);
    const start = statusMB(pid, 'RssAnon');
    for (let round = 0; round < ROUNDS; round++) {
      for (const { shape, form, sends } of shapes) {
        const send = form ? requestForm : requestJSON;
        const { answers, resident, anonymous } = await peakAdded(pid, () =>
          Promise.all(sends.map(([m, p, b]) => send(server.port, m, p, b))));
        const peak = Math.max(resident, anonymous);
        const bad = answers.filter((a) => !(a.status >= 200 && a.status < 500));
        console.log(`round ${round + 1}, six bodies of ${shape}: +${peak.toFixed(1)} MB at the peak, ` +
          `statuses ${answers.map((a) => a.status).join(' ')}`);
        if (peak > PEAK_MB || bad.length) {
          console.error(`FAIL: six bodies of ${shape} added ${peak.toFixed(1)} MB (bound ${PEAK_MB}) or were not answered`);
          failed = true;
        }
      }
    }
    await sleep(5000);
    const held = statusMB(pid, 'RssAnon') - start;
    console.log(`${held.toFixed(1)} MB of anonymous memory still held 5 s after ${ROUNDS} rounds (bound ${HELD_MB} MB)`);
    if (held > HELD_MB) {
      console.error('FAIL: the memory of the bodies was not given back');
      failed = true;
    }
  } finally {
    await stopServer(server, dir);
  }
  if (failed) process.exit(1);
  console.log('body soak: ok');
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
