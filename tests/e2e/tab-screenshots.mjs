// Screenshots of the tabs of a vehicle page of the sample fleet in Chromium (journal, energy,
// fixed costs, maintenance, service booklet, battery) and of the journal's open drop overlay,
// light and dark, at 1280 px and at a phone width of 390 px. Exits 1 when a page scrolls
// sideways or an element reaches past the right edge.
//
//   KAMVORAL_BIN=build/kamvoral node tests/e2e/tab-screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, sql as serverSQL, startServer } from './harness.mjs';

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
  sql("insert or replace into settings (profile_id, key, value) values ('default', 'ocr_api_key', 'sk-test')");
  const car = sql("select id from cars where owner_profile_id = 'default' order by id limit 1");
  const ev = sql("select id from cars where owner_profile_id = 'default' and drivetrain = 'elektro' order by id limit 1") || car;
  if (sql(`select count(*) from battery_readings where car_id = '${ev}'`) === '0') {
    sql(`update cars set drivetrain = 'elektro' where id = '${ev}'`);
    sql(`insert into battery_readings (id, car_id, date, km, soh_pct, source) values
      ('shot-b1', '${ev}', '2022-03-01', 12000, 97.5, 'dashboard'), ('shot-b2', '${ev}', '2023-04-01', 31000, 95.0, 'dashboard'),
      ('shot-b3', '${ev}', '2024-05-01', 52000, 93.0, 'dashboard'), ('shot-b4', '${ev}', '2021-06-01', null, 98.0, 'obd')`);
  }
  if (sql(`select count(*) from service_records where car_id = '${car}'`) === '0') {
    sql(`insert into service_records (id, car_id, date, performed_km, scheduled_km, service_type, catalog_items, vendor) values
      ('shot-s1', '${car}', '2019-03-01', 15000, 15000, 'Inspektion', '["oil","oil_filter"]', 'Garage Muster'),
      ('shot-s2', '${car}', '2020-04-01', 30500, 30000, 'Service', '["oil"]', 'Garage Muster'),
      ('shot-s3', '${car}', '2024-05-01', 86000, 45000, 'Grosser Service', '["oil","brake_fluid","air_filter"]', 'AutoCenter')`);
  }
  const shots = [
    ['journal', car], ['energie', car], ['fixkosten', car], ['wartung', car], ['serviceheft', car], ['batterie', ev],
    ['overlay', car],
  ];
  for (const [tab, id] of shots) {
    for (const vp of viewports) {
      for (const scheme of ['light', 'dark']) {
        const { name, ...size } = vp;
        const context = await browser.newContext({
          viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
        });
        const page = await context.newPage();
        await page.goto(`${server.url}/fahrzeug/${id}?tab=${tab === 'overlay' ? 'journal' : tab}`);
        await page.evaluate(() => document.fonts.ready);
        await page.waitForTimeout(500);
        if (tab === 'overlay') {
          await page.evaluate(() => {
            const dt = new DataTransfer();
            dt.items.add(new File(['x'], 'rechnung.pdf', { type: 'application/pdf' }));
            document.querySelector('.journal-panel').dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
          });
          await page.waitForSelector('.journal-dropzone', { state: 'visible' });
          await page.locator('.journal-panel').scrollIntoViewIfNeeded();
        }
        await page.screenshot({ path: path.join(out, `tab-${tab}-${name}-${scheme}.png`), fullPage: true, animations: 'disabled' });
        // Wide tables scroll inside their own box; what they hide there does not count.
        const o = await page.evaluate(() => {
          const vw = document.documentElement.clientWidth;
          const past = [];
          for (const el of document.querySelectorAll('body *')) {
            const box = el.closest('.table-scroll');
            if (box && box !== el) continue;
            const r = el.getBoundingClientRect();
            if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
            if (r.right > vw + 0.5) past.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
          }
          return { wide: document.documentElement.scrollWidth > vw, past: past.slice(0, 10) };
        });
        if (o.wide || o.past.length) {
          failed = true;
          console.error(`tab ${tab} ${name} ${scheme}: overflow`, o.past.join(', '));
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
