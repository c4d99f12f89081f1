// The odometer dialog in Chromium over the sample fleet: opened as the vehicle page's button
// would (the opener with the tab's id), a refused save keeps the dialog open with the typed
// value and the reply's text, an accepted one closes it and the page re-renders.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage, openDialog, sql, startServer } from './harness.mjs';

// Opens a vehicle's page and its odometer dialog as the page's button would; console errors
// other than failed resource loads count as page errors too.
async function openOdometer(browser, server, car) {
  const { context, page } = await openCarPage(browser, server, car);
  page.on('console', (m) => m.type() === 'error' && !/Failed to load resource|tco-chart/.test(m.text()) && page.errors.push(m.text()));
  const dialog = await openDialog(page, `/api/cars/${car}/odometer/new`, 'odo-modal');
  return { context, page, dialog };
}

describe('the odometer dialog', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('refusals stay in the dialog, a save closes it and the page follows', async () => {
    const car = sql(server, 'select id from cars order by id limit 1');
    const { context, page, dialog } = await openOdometer(browser, server, car);
    assert.ok(await dialog.evaluate((d) => d.open));

    await dialog.locator('#odo-km').fill('-1');
    await dialog.locator('[data-dialog-save]').click();
    const error = dialog.locator('p.form-error');
    await page.waitForFunction(() => document.querySelector('body > dialog#odo-modal p.form-error')?.textContent === 'Bitte einen gültigen Kilometerstand eingeben.');
    assert.ok(await error.isVisible());
    assert.equal(await error.getAttribute('role'), 'alert');
    assert.ok(await dialog.evaluate((d) => d.open), 'a refusal keeps the dialog open');
    assert.equal(await dialog.locator('#odo-km').inputValue(), '-1');

    await page.evaluate(() => (document.getElementById('app').dataset.before = 'yes'));
    await dialog.locator('#odo-km').fill('987654');
    await dialog.locator('[data-dialog-save]').click();
    await page.waitForFunction(() => !document.querySelector('body > dialog#odo-modal').open);
    await page.waitForFunction(() => !document.getElementById('app').dataset.before, null, { timeout: 3000 });
    assert.equal(sql(server, `select current_km from cars where id = '${car}'`), '987654');
    assert.match(await page.textContent('.car-hero__meta'), /987.654 km/, 'the page shows the new reading');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('an untouched field of a vehicle without reading sends no value and is refused', async () => {
    const car = sql(server, 'select id from cars order by id limit 1 offset 1');
    sql(server, `update cars set current_km = null where id = '${car}'`);
    const { context, dialog } = await openOdometer(browser, server, car);
    assert.equal(await dialog.locator('#odo-km').inputValue(), '', 'a null reading opens empty');
    await dialog.locator('[data-dialog-save]').click();
    await dialog.locator('p.form-error').waitFor({ state: 'visible' });
    assert.equal(sql(server, `select current_km is null from cars where id = '${car}'`), '1', 'nothing stored as 0 km');
    await context.close();
  });
});
