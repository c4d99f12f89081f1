// Scanning invoices and service-booklet pages in Chromium against the fake AI service: a file
// posted from a page form opens its review; a staged batch reports its progress in the intake
// dialog and puts the review in its place; the reviews save through the journal's and the
// booklet's own routes, send exactly their own signals, keep the staged source page, close only
// on an accepted save and stay open with the answer otherwise; the error dialog leaves no trace.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { firstCarID, openVehiclePage, sql } from './intake-fixture.mjs';
import { dropAndScan, jpegs, scanFromForm, startScanServer } from './scan-fixture.mjs';

// The invoice of the examples: no total, lines of 40.00 and 60.50.
const invoice = (extra = {}) => ({
  date: '2024-05-01', amount: 0, type: 'werkstatt', confidence: 0.849, description: 'Service', mileage: 84200,
  line_items: [{ description: 'Öl', amount: 40.0, catalog_items: ['oil'], reason: 'wear' }, { description: 'Filter', amount: 60.5 }],
  ...extra,
});

describe('scanning documents', () => {
  let ai;
  let server;
  let browser;
  let car;
  before(async () => {
    ({ ai, server } = await startScanServer());
    browser = await launchBrowser();
    car = firstCarID(server);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await ai?.stop();
  });

  test('a photograph posted from a page form opens the single review', async () => {
    ai.answer(['Rechnung'], { invoices: [invoice({ type: 'Werkstatt' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    const before = ai.requests.length;
    const dialog = await scanFromForm(page, `/api/cars/${car}/entries/scan`, 'invoice', 'ocr-preview-modal');
    assert.equal(await dialog.locator('#ocr-type').inputValue(), 'werkstatt');
    const [ocr] = ai.requests.slice(before);
    assert.match(JSON.parse(ocr.body).document.image_url, /^data:image\/jpeg;base64,/);
    assert.equal(ocr.headers.authorization, 'Bearer test-key');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a staged batch shows its progress, then the batch review in place of the intake', async () => {
    ai.answer(['a'], { invoices: [invoice({ description: 'Service' })] }, 1500);
    ai.answer(['b'], { invoices: [invoice({ description: 'Reifen', type: 'tires' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    const { intake } = await dropAndScan(page, jpegs(2));
    await intake.locator('#scan-progress', { hasText: 'Scanne Datei 1 von 2 …' }).waitFor();
    const dialog = page.locator('dialog#ocr-batch-modal');
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await page.waitForFunction(() => !document.querySelector('#intake-modal'));
    assert.deepEqual(await dialog.locator('.ocr-batch-title').allTextContents(), ['Rechnung 1 von 2', 'Rechnung 2 von 2']);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the single review saves its nine signals through the journal and keeps the staged page', async () => {
    ai.answer(['a'], { invoices: [invoice({ description: 'Grosser Service' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    // Signals an earlier dialog left in the page must not reach this save.
    await page.evaluate(async () => {
      const ds = await import('/static/vendor/datastar.js');
      ds.mergePatch({ si_reason: 'wear', quantity: 42, tyre_set: 'Winter' });
    });
    await dropAndScan(page, jpegs(1));
    const dialog = page.locator('dialog#ocr-preview-modal');
    await dialog.waitFor();
    const used = sql(server, "select value from settings where key like 'ocr_usage_%'");
    assert.equal(await dialog.locator('.ocr-usage').textContent(), `${used}/10 Scans diesen Monat verbraucht`);
    assert.equal(await dialog.locator('.ocr-reconcile-warning').textContent(),
      'Positionen ergeben 100.50 CHF, Rechnungstotal 0.00 CHF — bitte Betrag und Positionen prüfen.');
    assert.equal(await dialog.locator('.ocr-confidence').getAttribute('class'), 'ocr-confidence ocr-confidence--medium');

    // Refused first: the description emptied. Nothing is stored and the typed values stay.
    await dialog.locator('#ocr-description').fill('');
    await dialog.locator('#ocr-km').fill('84321');
    await dialog.locator('.ocr-retention__text').click();
    await dialog.locator('button[type="submit"]').click();
    const error = dialog.locator('p.form-error');
    await error.waitFor({ state: 'visible' });
    await error.filter({ hasText: 'Datum, Beschreibung und Art sind erforderlich.' }).waitFor();
    assert.equal((await error.textContent()).trim(), 'Datum, Beschreibung und Art sind erforderlich.');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(await dialog.locator('#ocr-km').inputValue(), '84321');
    assert.equal(sql(server, "select count(*) from entries where description = 'Grosser Service'"), '0');

    await dialog.locator('#ocr-description').fill('Grosser Service');
    await dialog.locator('select[data-bind="positions.1.kind"]').selectOption('tires');
    const request = page.waitForRequest((r) => r.url().endsWith(`/api/cars/${car}/entries`));
    const answer = page.waitForResponse((r) => r.url().endsWith(`/api/cars/${car}/entries`));
    await dialog.locator('button[type="submit"]').click();
    const body = (await request).postDataJSON();
    assert.deepEqual(Object.keys(body).sort(),
      ['amount', 'art', 'batch_id', 'date', 'description', 'km', 'ocr_store_source', 'positions', 'source_slot', 'tabId']);
    assert.equal(body.ocr_store_source, true);
    assert.equal(body.source_slot, 0);
    assert.deepEqual(body.positions, [
      { description: 'Öl', amount: 40, kind: 'werkstatt', catalog_items: ['oil'], reason: 'wear' },
      { description: 'Filter', amount: 60.5, kind: 'tires' },
    ]);
    assert.equal((await answer).status(), 204);
    await page.waitForFunction(() => !document.querySelector('#ocr-preview-modal').open);
    assert.equal(await page.locator('#ocr-preview-modal').count(), 1, 'a closed review stays in the page');
    const [category, amount, km, key] =
      sql(server, "select category, amount, km, invoice_asset_key from entries where description = 'Grosser Service'").split('|');
    assert.equal(category, 'werkstatt');
    assert.equal(amount, '100.5');
    assert.equal(km, '84321');
    assert.ok(key, 'the staged page is kept');
    assert.equal(sql(server, `select hex(substr(data, 1, 3)) from car_assets where key = '${key}'`), 'FFD8FF');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the batch review saves the included invoices with a valid date', async () => {
    ai.answer(['a'], { invoices: [invoice({ description: 'Batch eins', pages: [2, 3] })] });
    ai.answer(['b'], { invoices: [invoice({ description: 'Batch zwei', pages: [1] })] });
    ai.answer(['c'], { invoices: [invoice({ description: 'Batch drei', date: '02.05.2024' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    await dropAndScan(page, jpegs(3));
    const dialog = page.locator('dialog#ocr-batch-modal');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.form-title').textContent(), '3 Rechnungen erkannt');
    assert.deepEqual(await dialog.locator('.ocr-batch-pages').allTextContents(), ['— Seiten 2–3', '— Seite 1']);
    const label = dialog.locator('button[type="submit"] span');
    assert.equal(await label.textContent(), '3 Rechnung(en) speichern');
    const second = dialog.locator('.ocr-batch-card').nth(1);
    await second.locator('.ocr-batch-include input').uncheck();
    assert.equal(await label.textContent(), '2 Rechnung(en) speichern');
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '0.45', await second.elementHandle());
    const request = page.waitForRequest((r) => r.url().endsWith(`/api/cars/${car}/entries/batch`));
    await dialog.locator('button[type="submit"]').click();
    const body = (await request).postDataJSON();
    assert.deepEqual(Object.keys(body).sort(), ['batch_id', 'invoices', 'store_source', 'tabId']);
    assert.deepEqual(body.invoices.map((i) => i.included), [true, false, true]);
    assert.deepEqual(body.invoices.map((i) => i.source_slot), [0, 1, 2]);
    await page.waitForFunction(() => !document.querySelector('#ocr-batch-modal').open);
    assert.equal(sql(server, "select group_concat(description) from entries where description like 'Batch %'"), 'Batch eins');
    assert.match(server.log(), /level=WARN msg="batch entries skipped" carID=\S+ count=1 first="invoice 2: invalid date 02\.05\.2024"/);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a batch from one uploaded file keeps nothing, and a refusal stays in view', async () => {
    ai.answer(['a', 'b'], { invoices: [invoice({ pages: [1] }), invoice({ pages: [2] })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    const dialog = await scanFromForm(page, `/api/cars/${car}/entries/scan`, 'invoice', 'ocr-batch-modal');
    assert.equal(await dialog.locator('.ocr-retention').count(), 0);
    for (let i = 0; i < 2; i++) await dialog.locator('.ocr-batch-card').nth(i).locator('.ocr-batch-include input').uncheck();
    const request = page.waitForRequest((r) => r.url().endsWith(`/api/cars/${car}/entries/batch`));
    await dialog.locator('button[type="submit"]').click();
    const body = (await request).postDataJSON();
    assert.equal(body.batch_id, '');
    assert.equal(body.store_source, false);
    await dialog.locator('p.form-error').waitFor({ state: 'visible' });
    await dialog.locator('p.form-error').filter({ hasText: 'Es gibt nichts Gültiges zu speichern.' }).waitFor();
    assert.equal((await dialog.locator('p.form-error').textContent()).trim(), 'Es gibt nichts Gültiges zu speichern.');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await context.close();
  });

  test('the error dialog shows the failure as text and each exit removes it', async () => {
    const { context, page } = await openVehiclePage(browser, server, car);
    const exits = [
      (d) => d.locator('.btn--close').click(),
      (d) => d.locator('.form-actions .btn').click(),
      // The backdrop: a point of the dialog element outside its content box.
      async () => page.mouse.click(5, 5),
    ];
    for (const exit of exits) {
      ai.fail('/v1/ocr', 401, 'Kaputt <b>&</b>');
      const dialog = await scanFromForm(page, `/api/cars/${car}/entries/scan`, 'invoice', 'ocr-error-modal');
      assert.equal(await dialog.locator('.ocr-error-message').textContent(),
        'Scan fehlgeschlagen: OCR step: mistral OCR API error: Kaputt <b>&</b>');
      await dialog.locator('.ocr-error-message').click();
      assert.equal(await page.locator('#ocr-error-modal').count(), 1, 'a click inside keeps it');
      await exit(dialog);
      await page.waitForFunction(() => !document.querySelector('#ocr-error-modal'));
    }
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the booklet review counts the ticked visits, closes on its backdrop and saves', async () => {
    const visits = [
      { date: '2019-04-01', performed_km: 30000, catalog_items: ['oil'], vendor: 'Garage Alpha' },
      { date: '2020-04-01', performed_km: 45000, vendor: 'Garage Beta' },
      { date: '2021-04-01', performed_km: 60000, vendor: 'Garage Gamma' },
    ];
    const { context, page } = await openVehiclePage(browser, server, car);
    const open = () => {
      ai.answer(['Serviceheft'], { records: visits });
      return scanFromForm(page, `/api/cars/${car}/booklet/scan`, 'booklet', 'booklet-modal');
    };
    let dialog = await open();
    assert.equal(await dialog.locator('.form-title').textContent(), '3 Serviceeinträge erkannt');
    const label = dialog.locator('button[type="submit"] span');
    assert.equal(await label.textContent(), '3 Eintrag/Einträge speichern');
    let posts = 0;
    page.on('request', (r) => r.method() === 'POST' && r.url().endsWith('/booklet') && posts++);
    await dialog.locator('.ocr-batch-card').nth(1).locator('input[type="checkbox"]').uncheck();
    assert.equal(await label.textContent(), '2 Eintrag/Einträge speichern');
    assert.equal(posts, 0, 'the label follows the boxes without a request');

    // A click on the content keeps the dialog, one on the backdrop closes it.
    await dialog.locator('.form-title').click();
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await page.mouse.click(5, 5);
    await page.waitForFunction(() => !document.querySelector('dialog#booklet-modal').open);
    await page.evaluate(() => document.querySelector('dialog#booklet-modal').remove());

    // Nothing ticked: refused, and the dialog stays with the answer.
    dialog = await open();
    for (let i = 0; i < 3; i++) await dialog.locator('.ocr-batch-card').nth(i).locator('input[type="checkbox"]').uncheck();
    await dialog.locator('button[type="submit"]').click();
    await dialog.locator('p.form-error').waitFor({ state: 'visible' });
    await dialog.locator('p.form-error').filter({ hasText: 'Es gibt nichts Gültiges zu speichern.' }).waitFor();
    assert.equal((await dialog.locator('p.form-error').textContent()).trim(), 'Es gibt nichts Gültiges zu speichern.');
    assert.equal(await dialog.evaluate((d) => d.open), true);

    await dialog.locator('.ocr-batch-card').nth(2).locator('input[type="checkbox"]').check();
    const answer = page.waitForResponse((r) => r.url().endsWith(`/api/cars/${car}/booklet`));
    await dialog.locator('button[type="submit"]').click();
    assert.equal((await answer).status(), 204);
    await page.waitForFunction(() => !document.querySelector('dialog#booklet-modal').open);
    assert.equal(sql(server, `select count(*) from service_records where car_id = '${car}' and vendor = 'Garage Gamma'`), '1');
    assert.equal(sql(server, `select count(*) from service_records where car_id = '${car}' and vendor in ('Garage Alpha', 'Garage Beta')`), '0');
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
