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
