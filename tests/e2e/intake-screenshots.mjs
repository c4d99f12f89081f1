// Screenshots of the intake dialog in Chromium on a vehicle page of the sample fleet: four
// staged files (three photos and a PDF) with the editor open on a turned and cropped photo,
// light and dark, desktop and a phone width of 390 px. Reports any element that reaches past
// the right edge of the viewport, and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/intake-screenshots.mjs [output folder]
//
// The default folder is shots/ in the working directory.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, overflow, screenshotViewports, startServer } from './harness.mjs';
import { drop, firstCarID, openVehiclePage } from './intake-fixture.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });



const server = await startServer({ args: ['-seed'] });
const browser = await launchBrowser();
let failed = false;
try {
  const car = firstCarID(server);
  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const { context, page } = await openVehiclePage(browser, server, car, {
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      await page.evaluate(() => document.fonts.ready);
      await drop(page, [
        { name: 'garage-rechnung-märz.jpg', jpeg: [600, 820], color: '#f6f1e4' },
        { name: 'reifenwechsel.jpg', jpeg: [820, 600], color: '#e8eef4' },
        { name: 'quittung-tankstelle-sehr-langer-name.jpg', jpeg: [500, 900], color: '#f3e9e9' },
        { name: 'serviceheft.pdf', text: '%PDF-1.4 not a real pdf', type: 'application/pdf' },
      ]);
      const dialog = page.locator('dialog#intake-modal');
      await dialog.waitFor();
      await page.waitForFunction(() => document.querySelectorAll('#intake-modal .intake-chip--ready').length >= 3);
      await page.locator('#intake-card-0').click();
      await page.locator('#intake-editor').waitFor({ state: 'visible' });
      await page.getByRole('button', { name: '+90°' }).click();
      const img = await page.locator('#intake-edit-img').boundingBox();
      await page.mouse.move(img.x + img.width * 0.12, img.y + img.height * 0.15);
      await page.mouse.down();
      await page.mouse.move(img.x + img.width * 0.85, img.y + img.height * 0.8, { steps: 3 });
      await page.mouse.up();
      await page.waitForTimeout(700);
      await page.screenshot({ path: path.join(out, `intake-${name}-${scheme}.png`) });
      const { past } = await overflow(page, '.intake-edit-stage');
      if (past.length) {
        failed = true;
        console.error(`intake-${name}-${scheme}: past the right edge: ${past.join(', ')}`);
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
