// Scanning invoices in Chromium against the fake AI service: a file posted from a page form opens
// the review dialog; a staged batch reports its progress in the intake dialog and puts the review
// in its place; the reviews save through the journal's own routes, keep the staged source page,
// and stay open with the answer when a save is refused.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';
import { startFakeAI } from './fake-ai.mjs';
import { drop, firstCarID, openVehiclePage, sql } from './intake-fixture.mjs';

const jpegs = (n) => Array.from({ length: n }, (_, i) => ({ name: `beleg-${i + 1}.jpg`, jpeg: [320 + i * 10, 420] }));

// The invoice of the examples: no total, lines of 40.00 and 60.50.
const invoice = (extra = {}) => ({
  date: '2024-05-01', amount: 0, type: 'werkstatt', confidence: 0.849, description: 'Service', mileage: 84200,
  line_items: [{ description: 'Öl', amount: 40.0 }, { description: 'Filter', amount: 60.5 }], ...extra,
});

describe('scanning invoices', () => {
  let ai;
  let server;
  let browser;
  let car;
  before(async () => {
    ai = await startFakeAI();
    server = await startServer({ args: ['-seed'], env: { KAMVORAL_AI_BASE_URL: ai.url } });
    const saved = await fetch(`${server.url}/api/settings`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ocr_api_key: 'test-key', ai_insight: 'false' }),
      redirect: 'manual',
    });
    assert.equal(saved.status, 303, await saved.text());
    browser = await launchBrowser();
    car = firstCarID(server);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    await ai?.stop();
  });

  // Drops the photos on the page and scans them once they are uploaded.
  async function dropAndScan(page, files) {
    await drop(page, files);
    const intake = page.locator('dialog#intake-modal');
    await intake.waitFor();
    await page.waitForFunction((n) => document.querySelector('.intake-progress')?.textContent === `${n} / ${n} hochgeladen`,
      files.length);
    await intake.locator('button', { hasText: 'Alle scannen' }).click();
    return { intake };
  }

  test('a photograph posted from a page form opens the single review', async () => {
    ai.answer(['Rechnung'], { invoices: [invoice({ type: 'Werkstatt' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    await page.evaluate(async (carId) => {
      const form = document.createElement('form');
      form.id = 'test-scan-form';
      form.enctype = 'multipart/form-data';
      form.innerHTML = '<input type="file" name="invoice" accept="image/*,application/pdf">';
      const c = document.createElement('canvas');
      [c.width, c.height] = [400, 300];
      c.getContext('2d').fillRect(20, 20, 200, 40);
      const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
      const dt = new DataTransfer();
      dt.items.add(new File([blob], 'rechnung.jpg', { type: 'image/jpeg' }));
      form.querySelector('input').files = dt.files;
      const button = document.createElement('button');
      button.type = 'button';
      button.id = 'test-scan';
      button.setAttribute('data-on:click', `@post('/api/cars/${carId}/entries/scan', {contentType: 'form', selector: '#test-scan-form'})`);
      form.append(button);
      document.querySelector('main').prepend(form);
    }, car);
    const before = ai.requests.length;
    await page.locator('#test-scan').click();
    const dialog = page.locator('dialog#ocr-preview-modal');
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((d) => d.open), true);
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

  test('the single review saves through the journal and keeps the staged page', async () => {
    ai.answer(['a'], { invoices: [invoice({ description: 'Grosser Service' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    await dropAndScan(page, jpegs(1));
    const dialog = page.locator('dialog#ocr-preview-modal');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.ocr-usage').textContent(), `${sql(server, "select value from settings where key like 'ocr_usage_%'")}/10 Scans diesen Monat verbraucht`);
    assert.equal(await dialog.locator('label.ocr-retention').count(), 1);

    // Refused first: the description emptied.
    await dialog.locator('#ocr-description').fill('');
    await dialog.locator('.ocr-retention__text').click();
    await dialog.locator('button[type="submit"]').click();
    const error = dialog.locator('p.form-error');
    await error.waitFor({ state: 'visible' });
    assert.equal((await error.textContent()).trim(), 'Date, description, and art are required');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(sql(server, "select count(*) from entries where description = 'Grosser Service'"), '0');

    await dialog.locator('#ocr-description').fill('Grosser Service');
    const answer = page.waitForResponse((r) => r.url().endsWith(`/api/cars/${car}/entries`));
    await dialog.locator('button[type="submit"]').click();
    assert.equal((await answer).status(), 204);
    await page.waitForFunction(() => !document.querySelector('#ocr-preview-modal').open);
    const row = sql(server, "select category, amount, invoice_asset_key from entries where description = 'Grosser Service'");
    const [category, amount, key] = row.split('|');
    assert.equal(category, 'werkstatt');
    assert.equal(amount, '100.5');
    assert.ok(key, 'the staged page is kept');
    assert.equal(sql(server, `select hex(substr(data, 1, 3)) from car_assets where key = '${key}'`), 'FFD8FF');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the batch review saves the included invoices with a valid date', async () => {
    ai.answer(['a'], { invoices: [invoice({ description: 'Batch eins' })] });
    ai.answer(['b'], { invoices: [invoice({ description: 'Batch zwei' })] });
    ai.answer(['c'], { invoices: [invoice({ description: 'Batch drei', date: '02.05.2024' })] });
    const { context, page } = await openVehiclePage(browser, server, car);
    await dropAndScan(page, jpegs(3));
    const dialog = page.locator('dialog#ocr-batch-modal');
    await dialog.waitFor();
    assert.equal(await dialog.locator('.form-title').textContent(), '3 Rechnungen erkannt');
    const label = dialog.locator('button[type="submit"] span');
    assert.equal(await label.textContent(), '3 Rechnung(en) speichern');
    await dialog.locator('.ocr-batch-card').nth(1).locator('.ocr-batch-include input').uncheck();
    assert.equal(await label.textContent(), '2 Rechnung(en) speichern');
    const request = page.waitForRequest((r) => r.url().endsWith(`/api/cars/${car}/entries/batch`));
    await dialog.locator('button[type="submit"]').click();
    assert.deepEqual(Object.keys((await request).postDataJSON()).sort(), ['batch_id', 'invoices', 'store_source']);
    await page.waitForFunction(() => !document.querySelector('#ocr-batch-modal').open);
    assert.equal(sql(server, "select group_concat(description) from entries where description like 'Batch %'"), 'Batch eins');
    assert.match(server.log(), /level=WARN msg="batch entry skipped: invalid date"/);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
