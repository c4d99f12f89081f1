// The fuel-log import in Chromium over the sample fleet: the paste dialog opened from a button,
// a refused analysis before any preview, an analysis, the header box unticked and a second
// analysis, a refused import that keeps the dialog open with its text, and an accepted one that
// closes it while the journal follows.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage, sql, startServer } from './harness.mjs';

const LOG = [
  '',
  'Datum;Kilometerstand;Liter;Preis/l;Tankstelle',
  "01.03.2024;128'450;42.5;1.79;Testtankstelle Nord",
  '02.04.2024;128 950;39.8;1.82;Testtankstelle Süd',
  '',
].join('\n');

describe('the fuel-log import', () => {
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

  test('refused analysis, paste, analyse, untick the header, analyse again, refused and accepted import', async () => {
    const car = sql(server, 'select id from cars order by id limit 1');
    const { context, page } = await openCarPage(browser, server, car);
    const sent = [];
    page.on('request', (r) => r.url().includes('/entries/import/tankbuch') && sent.push([r.url(), r.postData()]));

    // The energy panel's button, as the page would carry it.
    await page.evaluate((id) => {
      const b = document.createElement('button');
      b.id = 'open-tankbuch';
      b.setAttribute('data-on:click', `@post('/api/cars/${id}/entries/import/tankbuch/modal')`);
      b.textContent = 'Tankbuch';
      document.body.append(b);
    }, car);
    await page.click('#open-tankbuch');
    const dialog = page.locator('dialog#tankbuch-modal');
    await page.waitForSelector('dialog#tankbuch-modal[open]');
    assert.ok(await page.locator('#tankbuch-skip-header').isChecked());

    // A table of more than 10'000 rows is refused before any preview exists: the dialog says why
    // and keeps the text.
    // The text goes in as one paste would: typing 10'000 lines takes the test browser minutes.
    const long = ['Datum;Liter', ...Array(10001).fill('01.03.2024;40')].join('\n');
    await dialog.locator('#tankbuch-data').evaluate((el, text) => {
      el.value = text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }, long);
    await dialog.getByRole('button', { name: 'Analysieren' }).click();
    const early = dialog.locator('p.form-error');
    await early.filter({ hasText: "Die Tabelle hat mehr als 10'000 Zeilen." }).waitFor({ state: 'visible' });
    assert.equal(await early.count(), 1, 'one error line in the dialog');
    assert.equal(await dialog.locator('#tankbuch-preview.is-visible').count(), 0, 'still no preview');
    assert.equal(await dialog.locator('#tankbuch-data').inputValue(), long);

    await dialog.locator('#tankbuch-data').fill(LOG);
    await dialog.getByRole('button', { name: 'Analysieren' }).click();
    await dialog.locator('#tankbuch-preview.is-visible').waitFor();
    const first = JSON.parse(sent.at(-1)[1]);
    assert.deepEqual(Object.keys(first).sort(), ['csv_data', 'skip_header', 'tabId']);
    assert.equal(first.csv_data, LOG.trim(), 'the text is trimmed');
    assert.equal(first.skip_header, true);
    assert.match(await dialog.locator('.import-preview-summary').textContent(), /2 von 2 Zeilen erkannt/);
    assert.equal(await dialog.locator('.import-preview-table tbody tr').count(), 2);
    assert.match(await dialog.locator('.import-preview-table').textContent(), /42\.50 L/);

    await page.locator('#tankbuch-skip-header').uncheck();
    await dialog.getByRole('button', { name: 'Analysieren' }).click();
    await dialog.locator('.import-preview-summary', { hasText: '2 von 3 Zeilen erkannt' }).waitFor();
    assert.equal(JSON.parse(sent.at(-1)[1]).skip_header, false);
    await dialog.locator('.import-errors.is-visible').waitFor();

    // The text edited after the preview: every row fails and the import is refused in the dialog.
    await dialog.locator('#tankbuch-data').fill('Datum;Liter\nkein;datum');
    await dialog.getByRole('button', { name: /importieren/ }).click();
    const error = dialog.locator('p.form-error');
    await error.waitFor({ state: 'visible' });
    await error.filter({ hasText: 'Es gibt nichts Gültiges zu speichern.' }).waitFor();
    assert.equal((await error.textContent()).trim(), 'Es gibt nichts Gültiges zu speichern.');
    assert.ok(await dialog.evaluate((d) => d.open), 'a refusal keeps the dialog open');
    assert.equal(await dialog.locator('#tankbuch-data').inputValue(), 'Datum;Liter\nkein;datum');
    assert.equal(await page.locator('#tankbuch-skip-header').isChecked(), false);

    await dialog.locator('#tankbuch-data').fill(LOG);
    await page.locator('#tankbuch-skip-header').check();
    await dialog.getByRole('button', { name: 'Analysieren' }).click();
    await dialog.locator('.import-preview-summary', { hasText: '2 von 2 Zeilen erkannt' }).waitFor();
    await dialog.getByRole('button', { name: '2 Einträge importieren' }).click();
    await page.waitForFunction(() => !document.querySelector('dialog#tankbuch-modal').open);
    const confirm = JSON.parse(sent.at(-1)[1]);
    assert.deepEqual(Object.keys(confirm).sort(), ['csv_data', 'mapping', 'skip_header', 'tabId']);
    assert.equal(confirm.mapping.has_header, true);
    assert.equal(sql(server, `select count(*) from entries where car_id = '${car}' and description like 'Testtankstelle%'`), '2');
    await page.waitForFunction(() => document.body.textContent.includes('Testtankstelle Nord'), null, { timeout: 5000 });
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
