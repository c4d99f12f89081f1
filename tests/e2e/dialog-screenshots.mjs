// Screenshots of the record dialogs over the sample fleet in Chromium: the odometer dialog with
// a refusal shown, the battery reading dialog and the vehicle form (edit, its inspection tab, a
// new vehicle's costs tab), light and dark, at 1280 px and 390 px.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/dialog-screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDialog, sql, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });
const server = await startServer({ args: ['-seed'] });
const browser = await launchBrowser();
const car = sql(server, 'select id from cars order by id limit 1');

try {
  for (const vp of [{ name: 'desktop', width: 1280, height: 800 }, { name: 'phone', width: 390, height: 844, isMobile: true }]) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const context = await browser.newContext({ viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH' });
      const page = await context.newPage();
      const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
      await page.goto(`${server.url}/fahrzeug/${car}`);
      await live;
      const odo = await openDialog(page, `/api/cars/${car}/odometer/new`, 'odo-modal');
      await odo.locator('#odo-km').fill('-1');
      await odo.locator('[data-dialog-save]').click();
      await odo.locator('p.form-error').waitFor({ state: 'visible' });
      await page.screenshot({ path: path.join(out, `odometer-${name}-${scheme}.png`), animations: 'disabled' });
      await odo.evaluate((d) => d.close());
      const battery = await openDialog(page, `/api/cars/${car}/battery/new`, 'battery-modal');
      await page.screenshot({ path: path.join(out, `battery-${name}-${scheme}.png`), animations: 'disabled' });
      await battery.evaluate((d) => d.close());
      const form = await openDialog(page, `/api/cars/${car}/edit`, 'car-form-modal');
      await page.screenshot({ path: path.join(out, `car-form-${name}-${scheme}.png`), animations: 'disabled' });
      await form.locator('.form-tab').nth(4).click();
      await page.screenshot({ path: path.join(out, `car-form-termine-${name}-${scheme}.png`), animations: 'disabled' });
      await form.evaluate((d) => d.close());
      await openDialog(page, '/api/cars/new', 'car-form-modal');
      await page.locator('body > dialog#car-form-modal .form-tab').nth(3).click();
      await page.screenshot({ path: path.join(out, `car-form-new-costs-${name}-${scheme}.png`), animations: 'disabled' });
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`screenshots in ${out}`);
