// Two ways a person moves through the application, shared by the browser test that checks them
// and the benchmark that holds their load times to a goal. Each flow checks what the person
// would see and throws when a step fails or a load exceeds `timeout`; it returns its figures.
import assert from 'node:assert/strict';
import { launchTabs, sql } from './harness.mjs';

// Streams the server holds open now, from its log of streams begun and ended.
export function openStreams(server) {
  const log = server.log();
  return (log.match(/msg="sse: client connected"/g) || []).length - (log.match(/msg="sse: client disconnected"/g) || []).length;
}

// Installed in every page: whether it came from the back/forward cache, how many patches its
// live stream brought, and when the first came (ms from the start of its navigation).
const kWatch = `addEventListener('pageshow', (e) => (window.__restored = e.persisted));
document.addEventListener('datastar-fetch', (e) => {
  if (e.detail.type !== 'datastar-patch-elements') return;
  window.__patches = (window.__patches || 0) + 1;
  window.__firstPatch ??= performance.now();
});`;

// How long the page took, from the start of its navigation (the click, with the page before it
// put away) until it had loaded and its live stream had patched it: what a person waits for.
const kLoaded = `document.readyState === 'complete' && window.__patches > 0 &&
  performance.getEntriesByType('navigation')[0].loadEventEnd > 0`;
const kLoadTime = `Math.max(performance.getEntriesByType('navigation')[0].loadEventEnd, window.__firstPatch)`;

// Waits until the server holds at most \`most\` streams (it notices a client gone within 2 s).
export async function fewStreams(server, most) {
  for (const end = Date.now() + 10000; openStreams(server) > most; ) {
    if (Date.now() > end) assert.fail(`the server still holds ${openStreams(server)} streams, expected at most ${most}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A new odometer reading for the vehicle, written from outside the browser; resolves to a
// pattern for the page text that shows it, in any language's digit grouping.
export async function writeKm(server, car) {
  const km = 400000 + Math.floor(Math.random() * 90000);
  const res = await fetch(`${server.url}/api/cars/${car}/odometer`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ km }),
  });
  assert.equal(res.status, 204, `the odometer write answered ${res.status}`);
  return `${Math.floor(km / 1000)}\\D?${String(km % 1000).padStart(3, '0')}`;
}

// A vehicle page in a browser with the back/forward cache on: `count` switches between its tabs
// (links), then back three pages and forward two, each page restored from the cache. A write is
// made while a page is in the cache; that page shows it once it is back. Resolves, once the
// pages left behind hold no stream, to the ms each switch took (the new page's load time) and
// each move took (from the step until the restored page's stream answered).
export async function tabSwitches(browser, server, car, { count = 20, timeout = 20000 } = {}) {
  const context = await browser.newContext({ locale: 'de-CH' });
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.addInitScript(kWatch);
    const live = () => {
      const answered = page.waitForResponse((r) => r.url().includes('/api/sse'), { timeout });
      answered.catch(() => {}); // awaited later; a step that fails first reports the fault
      return answered;
    };
    let stream = live();
    await page.goto(`${server.url}/fahrzeug/${car}`, { timeout });
    await stream;
    const tabs = await page.$$eval('a.car-tab', (as) => as.map((a) => a.getAttribute('href')));
    assert.ok(tabs.length >= 5, `the vehicle page has the tabs ${tabs.join(' ')}`);

    const switches = [];
    for (let i = 1; i <= count; i++) {
      const href = tabs[i % tabs.length];
      await page.click(`a.car-tab[href="${href}"]`, { timeout });
      await page.waitForURL((u) => u.pathname + u.search === href, { waitUntil: 'commit', timeout });
      await page.waitForFunction(kLoaded, null, { timeout, polling: 20 });
      switches.push(await page.evaluate(kLoadTime));
    }

    const moves = [];
    for (const [step, write] of [['back', false], ['back', false], ['back', true], ['forward', false], ['forward', true]]) {
      const shows = write && (await writeKm(server, car));
      const t0 = performance.now();
      stream = live();
      if (step === 'back') await page.goBack({ waitUntil: 'commit', timeout });
      else await page.goForward({ waitUntil: 'commit', timeout });
      await stream;
      moves.push(performance.now() - t0);
      assert.equal(await page.evaluate(() => window.__restored), true, `${step}: the page came from the back/forward cache`);
      if (shows) {
        await page.waitForFunction((re) => new RegExp(re).test(document.getElementById('app').textContent), shows, { timeout });
      }
    }
    // The pages in the cache hold no stream: only the page shown does.
    await fewStreams(server, 1);
    assert.deepEqual(errors, []);
    return { switches, moves };
  } finally {
    await context.close();
  }
}

// Eight tabs of the application opened one after another, each in front as it opens: four
// vehicle pages, the cockpit, the vehicle list, the comparison and the appointments. A write
// from elsewhere then reaches the tab in front, and the first tab (a page of the vehicle written
// to) shows it once brought to the front again. Resolves to the ms of each tab's load, of the
// write until the front tab followed it, and of bringing the first tab to the front until it
// showed the write.
export async function eightTabs(server, { timeout = 20000 } = {}) {
  const cars = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 4").split('\n');
  assert.equal(cars.length, 4, 'four vehicles in the sample fleet');
  const urls = [...cars.map((c) => `/fahrzeug/${c}`), '/uebersicht', '/fahrzeuge', '/vergleich', '/termine'];
  const browser = await launchTabs({ timeout });
  try {
    // The browser starts with a page of the application it then closes, as a person's browser
    // has its caches and fonts from before.
    const first = await browser.open(`${server.url}/uebersicht`, { init: kWatch });
    await first.waitFor(kLoaded);
    await first.close();
    const tabs = [];
    const loads = [];
    for (const url of urls) {
      const tab = await browser.open(`${server.url}${url}`, { init: kWatch });
      await tab.waitFor(kLoaded);
      loads.push(await tab.evaluate(kLoadTime));
      tabs.push(tab);
    }
    const front = tabs.at(-1);
    assert.equal(await front.evaluate('document.visibilityState'), 'visible');
    for (const t of tabs.slice(0, -1)) assert.equal(await t.evaluate('document.visibilityState'), 'hidden');
    await fewStreams(server, 1);

    await front.evaluate(`document.getElementById('app').dataset.before = 'yes'`);
    let t0 = performance.now();
    const shows = await writeKm(server, cars[0]);
    await front.waitFor(`!document.getElementById('app').dataset.before`);
    const write = performance.now() - t0;
    t0 = performance.now();
    await tabs[0].front();
    await tabs[0].waitFor(`new RegExp(${JSON.stringify(shows)}).test(document.getElementById('app').textContent)`);
    const shown = performance.now() - t0;
    await fewStreams(server, 1);
    return { loads, write, shown };
  } finally {
    await browser.close();
  }
}
