// Screenshots of the scan review dialogs in Chromium against their test server: the single
// invoice preview (with a page image, line items and the reconcile warning), the batch preview
// of three invoices with one left out, and the error dialog; light and dark, desktop and a
// phone width of 390 px. Reports any element that reaches past the right edge of the viewport,
// and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/review-screenshots.mjs [output folder]
//
// The default folder is shots/ in the working directory. Needs the test build's
// tco_review_fixture beside the binary.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, overflow, screenshotViewports } from './harness.mjs';
import { openReviewPage, reviewFixtureMissing, showDialog, startReviewServer } from './review-fixture.mjs';

if (reviewFixtureMissing) {
  console.error(reviewFixtureMissing);
  process.exit(1);
}
const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });


// A page image drawn in the browser: a JPEG of a printed invoice, as base64.
async function invoiceImage(page, w, h) {
  return page.evaluate(([w, h]) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#fbf8f0';
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#222';
    g.font = 'bold 26px sans-serif';
    g.fillText('Garage Muster AG', 30, 50);
    g.font = '16px sans-serif';
    for (let y = 110, i = 0; y < h - 80; y += 30, i++) {
      g.fillRect(30, y, w * (0.35 + ((i * 13) % 30) / 100), 8);
      g.fillRect(w - 120, y, 80, 8);
    }
    g.fillRect(30, h - 60, w - 60, 2);
    return c.toDataURL('image/jpeg', 0.8).split(',')[1];
  }, [w, h]);
}


const server = await startReviewServer();
const browser = await launchBrowser();
let failed = false;
try {
  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const { context, page } = await openReviewPage(browser, server, {
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      await page.evaluate(() => document.fonts.ready);
      const image = await invoiceImage(page, 620, 860);
      const shots = [
        ['preview', 'ocr-preview-modal', {
          car_id: 'C1', date: '2024-05-01', amount: 0, mileage: 84200, description: 'Grosser Service mit Bremsflüssigkeit',
          type: 'werkstatt', vendor: 'Garage Muster AG', confidence: 0.849, usage_count: 1, monthly_cap: 10,
          batch_id: 'B1', store_default: true, image_b64: image,
          line_items: [
            { description: 'Motoröl 5W-30, 4.5 l', amount: 40, kind: 'werkstatt' },
            { description: 'Bremsflüssigkeit wechseln', amount: 60.5, kind: 'werkstatt' },
          ],
        }],
        ['batch', 'ocr-batch-modal', {
          car_id: 'C1', usage_count: 3, monthly_cap: 10, batch_id: 'B1', store_default: true,
          invoices: [
            { date: '2024-05-01', amount: 412.3, description: 'Service 60 000 km', type: 'werkstatt', vendor: 'Garage Muster AG',
              confidence: 0.92, pages_label: 'Seiten 1–2', thumb_b64: image,
              line_items: [{ description: 'Service', amount: 320 }, { description: 'Filter', amount: 92.3, kind: 'werkstatt' }] },
            { date: '2024-05-09', amount: 129, description: 'Reifenwechsel', type: 'tires', confidence: 0.71, pages_label: 'Seite 3', thumb_b64: image },
            { date: '2024-05-12', amount: 0, description: 'Innenreinigung', type: 'cleaning', confidence: 0.41, pages_label: 'Seite 4',
              line_items: [{ description: 'Innen', amount: 45 }, { description: 'Aussen', amount: 35 }] },
          ],
        }],
        ['error', 'ocr-error-modal', { message: 'Monatliches Scan-Limit erreicht (10/10). Limit in den Einstellungen erhöhen.' }],
      ];
      for (const [kind, id, data] of shots) {
        const dialog = await showDialog(page, kind, data, id);
        if (kind === 'batch') await dialog.locator('.ocr-batch-card').nth(1).locator('.ocr-batch-include input').uncheck();
        await page.waitForTimeout(600);
        await page.screenshot({ path: path.join(out, `review-${kind}-${name}-${scheme}.png`) });
        const { past } = await overflow(page, '');
        if (past.length) {
          failed = true;
          console.error(`review-${kind}-${name}-${scheme}: past the right edge: ${past.join(', ')}`);
        }
        await dialog.evaluate((d) => { d.close(); d.remove(); });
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
