// Pages as a person moves between them, against the Release build in Chromium with its
// back/forward cache on, with these goals:
// - twenty switches between the tabs of a vehicle page, then back three pages and forward two,
//   each load within 1 s (until the new page's live stream answered);
// - eight tabs of the application opened one after another each load within 1 s (until the
//   page's stream patched it), and a write made from outside reaches the tab in front within 1 s.
// The flows are those of tests/e2e/browser-tabs.test.mjs. Prints each figure with its goal and
// exits 1 when one is missed.
// Usage: node bench/tabs.mjs [path/to/kamvoral]
import path from 'node:path';

process.env.KAMVORAL_BIN = path.resolve(process.argv[2] ?? 'build/kamvoral');
const { launchBrowser, sql, startServer } = await import('../tests/e2e/harness.mjs');
const { eightTabs, tabSwitches } = await import('../tests/e2e/tab-flows.mjs');

const kGoalMs = 1000;
let missed = false;
function report(label, list) {
  const worst = Math.max(...list);
  const ok = worst < kGoalMs;
  if (!ok) missed = true;
  console.log(`${label}: slowest ${worst.toFixed(0)} ms of ${list.map((t) => t.toFixed(0)).join(' ')} (goal: each under ${kGoalMs} ms) ${ok ? 'ok' : 'MISSED'}`);
}

const server = await startServer({ args: ['-seed'] });
try {
  const car = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 1");
  const browser = await launchBrowser();
  try {
    // A first pass warms the page cache and the browser, as a person's second visit finds them.
    await tabSwitches(browser, server, car, { count: 6 });
    const { switches, moves } = await tabSwitches(browser, server, car);
    report('twenty tab switches on a vehicle page', switches);
    report('back three pages and forward two', moves);
  } finally {
    await browser.close();
  }
  const { loads, write } = await eightTabs(server);
  report('eight tabs opened one after another', loads);
  report('a write reaching the tab in front', [write]);
} catch (err) {
  console.log(`tabs: ${err.message}`);
  missed = true;
} finally {
  await server.stop();
}
process.exit(missed ? 1 : 0);
