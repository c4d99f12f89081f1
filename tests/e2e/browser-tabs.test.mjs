// The application as a person moves through it in Chromium, with the back/forward cache on: the
// tabs of a vehicle page are links, so every switch leaves a page in that cache, and a person
// keeps several pages open in browser tabs. A page out of sight holds no live stream, so neither
// uses up the browser's six connections to the host, and a page that shows again brings what
// changed meanwhile. Each load gets a generous bound (a page that waits for a connection waits
// 15 s or for good); the load times are printed, and bench/tabs.mjs holds them to their goal.
import { after, before, describe, test } from 'node:test';
import { launchBrowser, sql, startServer } from './harness.mjs';
import { eightTabs, tabSwitches } from './tab-flows.mjs';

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
});
