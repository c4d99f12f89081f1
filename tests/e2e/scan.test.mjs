// Scanning invoices in Chromium against the fake AI service: a file posted from a page form opens
// the review dialog; a staged batch reports its progress in the intake dialog and puts the review
// in its place; the reviews save through the journal's own routes, keep the staged source page,
// and stay open with the answer when a save is refused.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';
import { startFakeAI } from './fake-ai.mjs';
import { drop, firstCarID, openVehiclePage, sql } from './intake-fixture.mjs';

// Puts a scan form with one photograph in its file field into the page, and a button that posts
// it (#test-scan), as the vehicle page's own scan forms do.
async function scanForm(page, route, field) {
  await page.evaluate(async ([url, name]) => {
    document.getElementById('test-scan-form')?.remove();
    const form = document.createElement('form');
    form.id = 'test-scan-form';
    form.enctype = 'multipart/form-data';
    form.innerHTML = `<input type="file" name="${name}" accept="image/*,application/pdf">`;
    const c = document.createElement('canvas');
    [c.width, c.height] = [400, 300];
    c.getContext('2d').fillRect(20, 20, 200, 40);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'scan.jpg', { type: 'image/jpeg' }));
    form.querySelector('input').files = dt.files;
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'test-scan';
    button.setAttribute('data-on:click', `@post('${url}', {contentType: 'form', selector: '#test-scan-form'})`);
    form.append(button);
    document.querySelector('main').prepend(form);
  }, [route, field]);
}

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
    await scanForm(page, `/api/cars/${car}/entries/scan`, 'invoice');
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

  test('the booklet review counts the ticked visits, closes on its backdrop and saves', async () => {
    const visits = [
      { date: '2019-04-01', performed_km: 30000, catalog_items: ['oil'], vendor: 'Garage Alpha' },
      { date: '2020-04-01', performed_km: 45000, vendor: 'Garage Beta' },
      { date: '2021-04-01', performed_km: 60000, vendor: 'Garage Gamma' },
    ];
    const { context, page } = await openVehiclePage(browser, server, car);
    const open = async () => {
      ai.answer(['Serviceheft'], { records: visits });
      await scanForm(page, `/api/cars/${car}/booklet/scan`, 'booklet');
      await page.locator('#test-scan').click();
      const dialog = page.locator('dialog#booklet-modal');
      await page.waitForFunction(() => document.querySelector('dialog#booklet-modal')?.open);
      return dialog;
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
    assert.equal((await dialog.locator('p.form-error').textContent()).trim(), 'No valid records to save');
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
