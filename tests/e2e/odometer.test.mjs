// The odometer dialog in Chromium over the sample fleet: opened as the vehicle page's button
// would (the opener with the tab's id), a refused save keeps the dialog open with the typed
// value and the reply's text, an accepted one closes it and the page re-renders.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

const sql = (server, query) =>
  execFileSync('sqlite3', [path.join(server.dir, 'kamvoral.db'), query], { encoding: 'utf8' }).trim();

// Opens a vehicle's page and its odometer dialog as the page's button would: the opener gets
// the tab's id, and the tab's stream brings the dialog (retried until the stream subscribed).
async function openOdometer(browser, server, car) {
  const context = await browser.newContext({ locale: 'de-CH' });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.on('console', (m) => m.type() === 'error' && !/Failed to load resource|tco-chart/.test(m.text()) && page.errors.push(m.text()));
  const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${server.url}/fahrzeug/${car}`);
  await live;
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.evaluate(async (id) => {
      const ds = await import('/static/vendor/datastar.js');
      await fetch(`/api/cars/${id}/odometer/new`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Datastar-Request': 'true' },
        body: JSON.stringify({ tabId: ds.signals.tabId }),
      });
    }, car);
    try {
      await page.waitForSelector('body > dialog#odo-modal[open]', { timeout: 1000 });
      break;
    } catch {}
  }
  return { context, page, dialog: page.locator('body > dialog#odo-modal').first() };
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
    await error.waitFor({ state: 'visible' });
    assert.equal(await error.textContent(), 'Gültiger Kilometerstand erforderlich');
    assert.equal(await error.getAttribute('role'), 'alert');
    assert.ok(await dialog.evaluate((d) => d.open), 'a refusal keeps the dialog open');
    assert.equal(await dialog.locator('#odo-km').inputValue(), '-1');

    await page.evaluate(() => (document.getElementById('app').dataset.before = 'yes'));
    await dialog.locator('#odo-km').fill('5');
    await dialog.locator('[data-dialog-save]').click();
    await page.waitForFunction(() => !document.querySelector('body > dialog#odo-modal').open);
    await page.waitForFunction(() => !document.getElementById('app').dataset.before, null, { timeout: 3000 });
    assert.equal(sql(server, `select current_km from cars where id = '${car}'`), '5');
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
