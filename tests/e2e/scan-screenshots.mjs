// Screenshots of the scan dialogs in Chromium on a vehicle page of the sample fleet, scanned
// through the real routes from the fake AI service's answers: the single invoice review (a
// staged page with line items and the reconcile warning), the batch review of three invoices
// with one left out, the booklet review and the error dialog; light and dark, desktop and a
// phone width of 390 px. Reports any element that reaches past the right edge of the viewport,
// and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/scan-screenshots.mjs [output folder]
//
// The default folder is shots/ in the working directory.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, overflow, screenshotViewports } from './harness.mjs';
import { firstCarID, openVehiclePage } from './intake-fixture.mjs';
import { dropAndScan, scanFromForm, startScanServer } from './scan-fixture.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const lines = [
  { description: 'Motoröl 5W-30, 4.5 l', amount: 40, kind: 'werkstatt', catalog_items: ['oil'] },
  { description: 'Bremsflüssigkeit wechseln', amount: 60.5 },
];
const page1 = { name: 'rechnung.jpg', jpeg: [620, 860] };
const pages = [1, 2, 3].map((i) => ({ name: `rechnung-${i}.jpg`, jpeg: [620 + i, 860] }));

const { ai, server } = await startScanServer({ ocr_monthly_cap: '500' });
const browser = await launchBrowser();
const car = firstCarID(server);
let failed = false;
try {
  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const shots = [
        ['preview', 'ocr-preview-modal', async (page) => {
          ai.answer(['Rechnung'], { invoices: [{ date: '2024-05-01', amount: 0, mileage: 84200, type: 'werkstatt',
            description: 'Grosser Service mit Bremsflüssigkeit', vendor: 'Garage Muster AG', confidence: 0.849, line_items: lines }] });
          await dropAndScan(page, [page1]);
        }],
        ['batch', 'ocr-batch-modal', async (page) => {
          ai.answer(['a'], { invoices: [{ date: '2024-05-01', amount: 412.3, description: 'Service 60 000 km', type: 'werkstatt',
            vendor: 'Garage Muster AG', confidence: 0.92, pages: [1, 2],
            line_items: [{ description: 'Service', amount: 320 }, { description: 'Filter', amount: 92.3 }] }] });
          ai.answer(['b'], { invoices: [{ date: '2024-05-09', amount: 129, description: 'Reifenwechsel', type: 'tires', confidence: 0.71, pages: [1] }] });
          ai.answer(['c'], { invoices: [{ date: '2024-05-12', amount: 0, description: 'Innenreinigung', type: 'cleaning', confidence: 0.41,
            line_items: [{ description: 'Innen', amount: 45 }, { description: 'Aussen', amount: 35 }] }] });
          await dropAndScan(page, pages);
          await page.locator('dialog#ocr-batch-modal').waitFor();
          await page.locator('#ocr-batch-modal .ocr-batch-card').nth(1).locator('.ocr-batch-include input').uncheck();
        }],
        ['booklet', 'booklet-modal', (page) => {
          ai.answer(['Serviceheft'], { records: [
            { date: '2019-04-01', performed_km: 30000, scheduled_km: 30000, catalog_items: ['oil', 'oil_filter'], vendor: 'Garage Muster AG', oil_spec: '5W-30', confidence: 0.9 },
            { date: '2021-04-01', performed_km: 12000, scheduled_km: 60000, vendor: 'Garage Muster AG', confidence: 0.6 },
          ] });
          return scanFromForm(page, `/api/cars/${car}/booklet/scan`, 'booklet', 'booklet-modal');
        }],
        ['error', 'ocr-error-modal', (page) => {
          ai.fail('/v1/ocr', 401, 'invalid api key');
          return scanFromForm(page, `/api/cars/${car}/entries/scan`, 'invoice', 'ocr-error-modal');
        }],
      ];
      for (const [kind, id, scan] of shots) {
        const { context, page } = await openVehiclePage(browser, server, car, {
          viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme,
        });
        await page.evaluate(() => document.fonts.ready);
        await scan(page);
        await page.waitForFunction((sel) => document.getElementById(sel)?.open, id);
        await page.waitForTimeout(600);
        await page.screenshot({ path: path.join(out, `scan-${kind}-${name}-${scheme}.png`) });
        const { past } = await overflow(page, '.table-scroll');
        if (past.length) {
          failed = true;
          console.error(`scan-${kind}-${name}-${scheme}: past the right edge: ${past.join(', ')}`);
        }
        await context.close();
      }
    }
  }
} finally {
  await browser.close();
  await server.stop();
  await ai.stop();
}
console.log(`screenshots in ${out}`);
process.exit(failed ? 1 : 0);
