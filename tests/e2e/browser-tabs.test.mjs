// The application as a person moves through it in Chromium, with the back/forward cache on: the
// tabs of a vehicle page are links, so every switch leaves a page in that cache, and a person
// keeps several pages open in browser tabs. A page out of sight holds no live stream, so neither
// uses up the browser's six connections to the host, and a page that shows again brings what
// changed meanwhile, an open intake dialog included. Each load gets a generous bound of 20 s (a
// page that waits for a connection the cached pages hold never loads); the load times are
// printed, and bench/tabs.mjs holds them to their goal.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, launchTabs, sql, startServer } from './harness.mjs';
import { eightTabs, fewStreams, tabSwitches } from './tab-flows.mjs';

const ms = (list) => list.map((t) => Math.round(t)).join(' ');

describe('many pages and tabs', () => {
  let server;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
  });
  after(() => server?.stop());

  test('twenty tab switches on a vehicle page each load; back and forward restore pages that show the latest data', async () => {
    const car = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 1");
    const browser = await launchBrowser();
    try {
      const { switches, moves } = await tabSwitches(browser, server, car);
      console.log(`twenty tab switches, ms until each page had loaded and its stream patched it: ${ms(switches)}`);
      console.log(`back and forward, ms until the restored page's stream answered: ${ms(moves)}`);
    } finally {
      await browser.close();
    }
  });

  test('eight tabs of the application each load; the one in front gets a write, and an earlier one shows it once in front', async () => {
    const { loads, write, shown } = await eightTabs(server);
    console.log(`eight tabs, ms until each page had loaded and its stream patched it: ${ms(loads)}`);
    console.log(`a write reached the tab in front after ${Math.round(write)} ms; the first tab showed it ${Math.round(shown)} ms after coming to the front`);
  });

  test('an intake dialog whose uploads finish while its tab is in the background shows them once the tab is in front', async () => {
    const car = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 1");
    sql(server, "insert or replace into settings (profile_id, key, value) values ('default', 'ai_enabled', 'true'), " +
      "('default', 'ocr_api_key', 'sk-test')");
    const tabs = await launchTabs();
    try {
      const tab = await tabs.open(`${server.url}/fahrzeug/${car}?tab=journal`);
      await tab.waitFor(`typeof window.__intakeStart === 'function'`);
      // The photos' uploads are held back in the page until the tab is behind another.
      await tab.evaluate(`(() => {
        const send = window.fetch;
        window.__heldUploads = [];
        window.fetch = (url, init) => String(url).endsWith('/uploads')
          ? new Promise((resolve, reject) => window.__heldUploads.push(() => send(url, init).then(resolve, reject)))
          : send(url, init);
      })()`);
      await tab.evaluate(`(async () => {
        const ds = await import('/static/vendor/datastar.js');
        const dt = new DataTransfer();
        for (const name of ['beleg-1.jpg', 'beleg-2.jpg']) {
          const c = document.createElement('canvas');
          [c.width, c.height] = [320, 480];
          const g = c.getContext('2d');
          g.fillStyle = '#f4efe2';
          g.fillRect(0, 0, c.width, c.height);
          g.fillStyle = '#333';
          g.fillRect(16, 40, 200, 6);
          dt.items.add(new File([await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8))], name, { type: 'image/jpeg' }));
        }
        window.__intakeStart(${JSON.stringify(car)}, 'invoice', dt, ds.root.tabId);
      })()`);
      await tab.waitFor(`document.querySelector('dialog#intake-modal')?.open`);
      for (const end = Date.now() + 30000; ; ) {
        const held = await tab.evaluate('window.__heldUploads.length');
        if (held >= 2) break;
        assert.ok(Date.now() < end, `the uploads were held: ${held}`);
        await new Promise((r) => setTimeout(r, 50));
      }
      const other = await tabs.open(`${server.url}/termine`);
      assert.equal(await tab.evaluate('document.visibilityState'), 'hidden');
      await fewStreams(server, 1);
      await tab.evaluate('window.__heldUploads.forEach((send) => send())');
      for (const end = Date.now() + 30000; sql(server, 'select count(*) from upload_staging where length(bytes) > 0') !== '2'; ) {
        assert.ok(Date.now() < end, 'both photos staged');
        await new Promise((r) => setTimeout(r, 50));
      }
      await other.evaluate('1');
      await tab.front();
      await tab.waitFor(`/^2 \\/ 2/.test(document.querySelector('.intake-progress')?.textContent || '')`);
      assert.equal(await tab.evaluate(`document.querySelectorAll('.intake-card__thumb img').length`), 2, 'both thumbnails');
    } finally {
      await tabs.close();
    }
  });
});

// What a person reads of the page: its language, the profile it shows, its title, sidebar, top
// bar (the avatar names the profile) and main content.
const shown = `(() => ({
  lang: document.documentElement.lang,
  profile: document.documentElement.dataset.profile,
  title: document.title,
  sidebar: document.querySelector('.sidebar')?.innerText,
  topbar: document.querySelector('.topbar')?.innerText,
  main: document.querySelector('main#app')?.innerText,
}))()`;
const setLocale = (locale) => `fetch('/api/settings', { method: 'POST', headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ locale: '${locale}' }), redirect: 'manual' }).then((r) => r.ok || r.type === 'opaqueredirect')`;
// Every show of the page in its browser tab, kept across loads: R restored from the
// back/forward cache, L loaded. A page restored from the cache notes in "patched" whether its
// main content changed before it went.
const kShows = `addEventListener('pageshow', (e) => {
  sessionStorage.setItem('shows', (sessionStorage.getItem('shows') || '') + (e.persisted ? 'R' : 'L'));
  const main = document.querySelector('main#app');
  if (e.persisted && main) new MutationObserver(() => sessionStorage.setItem('patched', location.pathname))
    .observe(main, { subtree: true, childList: true, characterData: true });
});`;

// Goes back in Playwright's tab a to the page the back/forward cache keeps, and waits until it
// was restored and, loaded anew, is complete and shows what `loaded` says (an expression).
async function backFromCache(a, loaded) {
  await a.goBack({ waitUntil: 'commit' });
  await a.waitForFunction(() => sessionStorage.getItem('shows')?.includes('R'));
  await a.waitForFunction(`document.readyState === 'complete' && ${loaded}`, null, { timeout: 10000 }).catch(() => {});
}

// A page whose language is no longer its profile's, after a switch in another tab, shows one
// language when it shows again: the whole page (document language, title, sidebar, top bar and
// main content) in the new one, as a page freshly loaded in it.
describe('a language switched in another tab', () => {
  let server;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
  });
  after(() => server?.stop());

  test('a page back from the back/forward cache', async () => {
    sql(server, "delete from settings where key = 'locale'");
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext({ locale: 'de-CH' });
      const a = await context.newPage();
      await a.addInitScript(kShows);
      const live = a.waitForResponse((r) => r.url().includes('/api/sse'));
      await a.goto(`${server.url}/fahrzeuge`);
      await live;
      assert.equal(await a.evaluate('document.documentElement.lang'), 'de');
      await Promise.all([a.waitForURL(/\/termine$/), a.click('.sidebar a[href="/termine"]')]);

      const b = await context.newPage();
      await b.goto(`${server.url}/settings`);
      assert.equal(await b.evaluate(setLocale('en')), true, 'the language is saved');

      await b.goto(`${server.url}/fahrzeuge`);
      const want = await b.evaluate(shown);
      assert.equal(want.lang, 'en');
      assert.match(want.sidebar, /Vehicles/);

      // Restored from the cache, then loaded anew: once loaded, the page is the English one.
      await backFromCache(a, `document.documentElement.lang === 'en'`);
      assert.deepEqual(await a.evaluate(shown), want);
      // Loaded (/fahrzeuge, /termine), restored, loaded anew.
      assert.equal(await a.evaluate(`sessionStorage.getItem('shows')`), 'LLRL');
      await context.close();
    } finally {
      await browser.close();
    }
  });

  test('the settings page, which has no live stream, back from the cache: its save keeps the new language', async () => {
    sql(server, "insert or replace into settings (profile_id, key, value) values ('default', 'locale', 'de')");
    const browser = await launchBrowser();
    try {
      const context = await browser.newContext({ locale: 'de-CH' });
      const a = await context.newPage();
      await a.addInitScript(kShows);
      await a.goto(`${server.url}/settings`);
      assert.equal(await a.inputValue('#s-locale'), 'de');
      await Promise.all([a.waitForURL(/\/termine$/), a.click('.sidebar a[href="/termine"]')]);

      const b = await context.newPage();
      await b.goto(`${server.url}/termine`);
      assert.equal(await b.evaluate(setLocale('en')), true, 'the language is saved');
      await b.goto(`${server.url}/settings`);
      const want = await b.evaluate(shown);
      assert.equal(want.lang, 'en');

      await backFromCache(a, `document.documentElement.lang === 'en'`);
      assert.deepEqual(await a.evaluate(shown), want);
      assert.equal(await a.evaluate(`sessionStorage.getItem('shows')`), 'LLRL', 'loaded anew after its restore');
      assert.equal(await a.inputValue('#s-locale'), 'en');
      await Promise.all([
        a.waitForResponse((r) => r.url().endsWith('/settings') && r.request().method() === 'GET'),
        a.click('#settings-form-calc button[type=submit]'),
      ]);
      assert.equal(sql(server, "select value from settings where profile_id = 'default' and key = 'locale'"), 'en',
        'the save kept the language');
      await context.close();
    } finally {
      await browser.close();
    }
  });

  test('a page in a background tab, once it is in front', async () => {
    sql(server, "insert or replace into settings (profile_id, key, value) values ('default', 'locale', 'de')");
    const tabs = await launchTabs();
    try {
      const a = await tabs.open(`${server.url}/fahrzeuge`, { init: kShows });
      await a.waitFor(`document.querySelector('main#app') && sessionStorage.getItem('shows') === 'L'`);
      assert.equal(await a.evaluate('document.documentElement.lang'), 'de');
      const b = await tabs.open(`${server.url}/settings`);
      assert.equal(await a.evaluate('document.visibilityState'), 'hidden');
      assert.equal(await b.evaluate(setLocale('en')), true, 'the language is saved');
      await b.goto(`${server.url}/fahrzeuge`);
      const want = await b.evaluate(shown);
      assert.equal(want.lang, 'en');

      await a.front();
      await a.waitFor(`document.readyState === 'complete' && document.documentElement.lang === 'en'`, 10000).catch(() => {});
      assert.deepEqual(await a.evaluate(shown), want);
      assert.equal(await a.evaluate(`sessionStorage.getItem('shows')`), 'LL', 'loaded anew');
    } finally {
      await tabs.close();
    }
  });
});

// A page of one profile, after a switch to another in another tab, shows one profile when it
// shows again: loaded anew, whole, as the other profile's page freshly loaded; the page's live
// stream patches nothing of the other profile into the old frame meanwhile.
describe('a profile switched in another tab', () => {
  let server;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    sql(server, "insert into profiles (id, name) values ('anna', 'Anna')");
  });
  after(() => server?.stop());

  // Switches the browser to Anna as the avatar menu does, from a page of the other tab.
  const switchToAnna = `document.querySelector('form[action="/api/profiles/anna/switch"]').submit()`;

  for (const start of ['/fahrzeuge', '/settings?tab=account']) {
    test(`${start} back from the back/forward cache`, async () => {
      const browser = await launchBrowser();
      try {
        const context = await browser.newContext({ locale: 'de-CH' });
        const a = await context.newPage();
        await a.addInitScript(kShows);
        const live = start === '/fahrzeuge' && a.waitForResponse((r) => r.url().includes('/api/sse'));
        await a.goto(`${server.url}${start}`);
        await live;
        assert.equal(await a.evaluate('document.documentElement.dataset.profile'), 'default');
        await Promise.all([a.waitForURL(/\/termine$/), a.click('.sidebar a[href="/termine"]')]);

        const b = await context.newPage();
        await b.goto(`${server.url}/dokumente`);
        await Promise.all([b.waitForURL((u) => !u.pathname.startsWith('/dokumente')), b.evaluate(switchToAnna)]);
        await b.goto(`${server.url}${start}`);
        const want = await b.evaluate(shown);
        assert.equal(want.profile, 'anna');
        assert.match(want.topbar, /^AN$/m, 'the avatar names Anna');

        await backFromCache(a, `document.documentElement.dataset.profile === 'anna'`);
        assert.deepEqual(await a.evaluate(shown), want);
        assert.equal(await a.evaluate(`sessionStorage.getItem('shows')`), 'LLRL', 'loaded anew after its restore');
        assert.equal(await a.evaluate(`sessionStorage.getItem('patched')`), null, 'nothing of Anna in the old frame');
        await context.close();
      } finally {
        await browser.close();
      }
    });
  }

  test('pages in background tabs, once each is in front', async () => {
    const tabs = await launchTabs();
    try {
      const open = [];
      for (const url of ['/fahrzeuge', '/settings']) {
        const tab = await tabs.open(`${server.url}${url}`, { init: kShows });
        await tab.waitFor(`document.readyState === 'complete' && sessionStorage.getItem('shows') === 'L'`);
        open.push(tab);
      }
      const b = await tabs.open(`${server.url}/dokumente`);
      assert.equal(await open[0].evaluate('document.visibilityState'), 'hidden');
      await b.evaluate(switchToAnna);
      await b.waitFor(`document.readyState === 'complete' && document.documentElement.dataset.profile === 'anna'`);
      for (const [i, url] of ['/fahrzeuge', '/settings'].entries()) {
        await b.goto(`${server.url}${url}`);
        const want = await b.evaluate(shown);
        assert.equal(want.profile, 'anna');
        await open[i].front();
        await open[i].waitFor(`document.readyState === 'complete' && document.documentElement.dataset.profile === 'anna'`, 10000)
          .catch(() => {});
        assert.deepEqual(await open[i].evaluate(shown), want, url);
        assert.equal(await open[i].evaluate(`sessionStorage.getItem('shows')`), 'LL', `${url} loaded anew`);
      }
    } finally {
      await tabs.close();
    }
  });
});
