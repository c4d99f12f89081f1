// Screenshots of the record dialogs over the sample fleet in Chromium, light and dark, at 1280 px
// and 390 px: every dialog that a vehicle page opens (odometer with a refusal shown, battery,
// vehicle form with its inspection tab and a new vehicle's costs tab, sharing, journal and fuel-log
// imports, charges, intervals, tyre swap, service done, new and existing entries and fills) and
// the cost estimator's first step. Reports a dialog whose action row is not wholly in view or
// that reaches past the right edge of the viewport, and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/dialog-screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDialog, overflow, screenshotViewports, sql as serverSQL, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });
const server = await startServer({ args: ['-seed'] });
const sql = (query) => serverSQL(server, query);
const browser = await launchBrowser();
const car = sql("select id from cars where owner_profile_id = 'default' and drivetrain != 'elektro' order by id limit 1");
const ev = sql("select id from cars where owner_profile_id = 'default' and drivetrain = 'elektro' order by id limit 1") || car;
sql(`insert into service_intervals (id, car_id, item, every_km, every_months, last_km, last_date)
  values ('shot-iv', '${car}', 'oil', 15000, 12, 120000, '2025-03-14')`);
const fuel = sql(`select id from entries where car_id = '${car}' and category = 'fuel' order by date desc limit 1`);
const entry = sql(`select id from entries where car_id = '${car}' and category not in ('fuel', 'electricity') order by date desc limit 1`);
const charge = sql(`select id from recurring_charges where car_id = '${car}' limit 1`);

// Twelve rows for each import's preview.
const rows = Array.from({ length: 12 }, (_, i) => i + 1);
const table = ['Datum;Beschreibung;Typ;Betrag;km',
  ...rows.map((i) => `${String(i).padStart(2, '0')}.03.2024;Werkstatt Rechnung ${i};Service;${100 + i}.50;${120000 + i * 800}`)].join('\n');
const log = ['Datum;Kilometerstand;Liter;Preis/l;Tankstelle',
  ...rows.map((i) => `${String(i).padStart(2, '0')}.04.2024;${130000 + i * 600};${40 + i}.5;1.79;Tankstelle ${i}`)].join('\n');

// The buttons of the dialog's last action row that are not wholly inside the dialog and the
// viewport.
const unreachable = (dialog) => dialog.evaluate((dlg) => {
  const d = dlg.getBoundingClientRect();
  const row = [...dlg.querySelectorAll('.form-actions, .modal__footer')].filter((e) => e.getBoundingClientRect().height > 0).at(-1);
  return [...(row?.querySelectorAll('button') ?? [])].filter((b) => {
    const r = b.getBoundingClientRect();
    return r.width > 0 && (r.top < Math.max(d.top, 0) - 0.5 || r.bottom > Math.min(d.bottom, window.innerHeight) + 0.5);
  }).map((b) => b.textContent.trim());
});

// [file name, vehicle, opener route, dialog id, what to do once it is open]
const dialogs = [
  ['odometer', car, `/api/cars/${car}/odometer/new`, 'odo-modal', async (page, d) => {
    await d.locator('#odo-km').fill('-1');
    await d.locator('[data-dialog-save]').click();
    await d.locator('p.form-error').waitFor({ state: 'visible' });
  }],
  ['battery', ev, `/api/cars/${ev}/battery/new`, 'battery-modal'],
  ['car-form', car, `/api/cars/${car}/edit`, 'car-form-modal'],
  ['car-form-termine', car, `/api/cars/${car}/edit`, 'car-form-modal', (page, d) => d.locator('.form-tab').nth(4).click()],
  ['car-form-new-costs', car, '/api/cars/new', 'car-form-modal', (page, d) => d.locator('.form-tab').nth(3).click()],
  ['share', car, `/api/cars/${car}/share`, 'share-modal'],
  ['import', car, `/api/cars/${car}/import`, 'import-modal'],
  ['import-preview', car, `/api/cars/${car}/import`, 'import-modal', async (page, d) => {
    await d.locator('#import-data').fill(table);
    await d.getByRole('button', { name: 'Analysieren', exact: true }).click();
    await d.locator('#import-preview.is-visible').waitFor();
  }],
  ['fuel-log-preview', car, `/api/cars/${car}/entries/import/tankbuch/modal`, 'tankbuch-modal', async (page, d) => {
    await d.locator('#tankbuch-data').fill(log);
    await d.getByRole('button', { name: 'Analysieren' }).click();
    await d.locator('#tankbuch-preview.is-visible').waitFor();
  }],
  ['charge-new', car, `/api/cars/${car}/charges/new`, 'charge-form-modal'],
  ['charge-edit', car, `/api/charges/${charge}/edit`, 'charge-form-modal'],
  ['interval-new', car, `/api/cars/${car}/intervals/new`, 'interval-modal'],
  ['interval-edit', car, '/api/intervals/shot-iv/edit', 'interval-modal'],
  ['swap', car, `/api/cars/${car}/swap/new`, 'swap-modal'],
  ['service-done', car, `/api/cars/${car}/service/oil/done/new`, 'svc-done-modal'],
  ['entry-new', car, `/api/cars/${car}/entries/new`, 'entry-new-modal'],
  ['entry-detail', car, `/api/entries/${entry}/detail`, 'entry-detail-modal'],
  ['energy-new', car, `/api/cars/${car}/energy/new`, 'energy-fill-modal'],
  ['energy-edit', car, `/api/entries/${fuel}/detail`, 'energy-fill-modal'],
  ['estimator', car, '/api/tco-wizard', 'tco-wizard-modal'],
];

// A dialog whose opener answers with the dialog itself, opened by a button as the page would.
async function openByButton(page, opener, id) {
  const before = await page.locator(`dialog#${id}`).count();
  await page.evaluate((url) => {
    const b = document.createElement('button');
    b.id = 'shot-opener';
    b.textContent = 'open';
    b.setAttribute('data-on:click', `@post('${url}')`);
    document.body.append(b);
  }, opener);
  await page.click('#shot-opener');
  await page.evaluate(() => document.getElementById('shot-opener').remove());
  await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length > n && document.querySelector(sel).open, [`dialog#${id}`, before]);
  return page.locator(`body > dialog#${id}`).first();
}

let failed = false;
try {
  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const context = await browser.newContext({ viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH' });
      const page = await context.newPage();
      let at = '';
      for (const [file, id, opener, dialogID, act] of dialogs) {
        if (at !== id) {
          const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
          await page.goto(`${server.url}/fahrzeug/${id}`);
          await live;
          await page.evaluate(() => document.fonts.ready);
          at = id;
        }
        const dialog = dialogID === 'tankbuch-modal' ? await openByButton(page, opener, dialogID) : await openDialog(page, opener, dialogID);
        if (act) await act(page, dialog);
        await page.waitForTimeout(400);
        await page.screenshot({ path: path.join(out, `${file}-${name}-${scheme}.png`), animations: 'disabled' });
        const hidden = await unreachable(dialog);
        // Tables of pasted columns scroll sideways in their own boxes; what they hide there does
        // not count.
        const { past } = await overflow(page, '.table-scroll, .import-mapping-table-container, .import-preview-table-container');
        if (hidden.length || past.length) {
          failed = true;
          console.error(`${file} ${name} ${scheme}: ${hidden.length ? `action row out of view: ${hidden.join(', ')}; ` : ''}${past.join(', ')}`);
        }
        await dialog.evaluate((d) => d.close());
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`screenshots in ${out}`);
process.exit(failed ? 1 : 0);
