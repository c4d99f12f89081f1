// Screenshots of a vehicle page of the sample fleet in Chromium, as its owner and as a second
// profile holding a viewer share, each light and dark, at 1280 px and at a phone width of 390 px.
// Exits 1 when a page scrolls sideways or an element reaches past the right edge.
//
//   KAMVORAL_BIN=build/kamvoral node tests/e2e/detail-screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, pageOverflow, sql as serverSQL, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const viewports = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

const server = await startServer({ args: ['-seed'] });
const sql = (query) => serverSQL(server, query);
const browser = await launchBrowser();
let failed = false;
try {
  const car = sql("select id from cars where owner_profile_id = 'default' order by id limit 1");
  sql("insert or ignore into profiles (id, name) values ('gast', 'Gast')");
  sql(`insert into car_shares (id, car_id, profile_id, role, created_at) values ('share-gast', '${car}', 'gast', 'viewer', '2024-01-01 00:00:00')`);
  for (const [who, cookie] of [['owner', 'default'], ['viewer', 'gast']]) {
    for (const vp of viewports) {
      for (const scheme of ['light', 'dark']) {
        const { name, ...size } = vp;
        const context = await browser.newContext({
          viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
        });
        await context.addCookies([{ name: 'profile_id', value: cookie, url: server.url }]);
        const page = await context.newPage();
        await page.goto(`${server.url}/fahrzeug/${car}`);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(500);
        await page.screenshot({ path: path.join(out, `detail-${who}-${name}-${scheme}.png`), fullPage: true, animations: 'disabled' });
        const o = await pageOverflow(page);
        if (o.wide || o.past.length) {
          failed = true;
          console.error(`detail ${who} ${name} ${scheme}: overflow`, o.past.join(', '));
        }
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
