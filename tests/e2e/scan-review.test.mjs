// The scan review dialogs in Chromium against their test server: the single-invoice preview
// sends exactly its nine signals and closes only on an accepted save, a refusal stays in view
// with what was typed; the batch preview counts its included invoices and posts them with the
// batch; the error dialog leaves no trace by any of its three exits.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';
import { openReviewPage, reviewFixtureMissing, showDialog, signals, startReviewServer } from './review-fixture.mjs';

// The invoice of the examples: no total, lines of 40.00 and 60.50, staged in slot 0 of B1.
const invoice = {
  car_id: 'C1', date: '2024-05-01', amount: 0, mileage: 84200, description: 'Service', type: 'werkstatt',
  vendor: 'Garage Muster', confidence: 0.849, usage_count: 1, monthly_cap: 10, batch_id: 'B1', source_slot: 0,
  line_items: [
    { description: 'Öl', amount: 40, kind: 'werkstatt', catalog_items: ['oil'], reason: 'wear' },
    { description: 'Filter', amount: 60.5 },
  ],
};

const batch = (batchId) => ({
  car_id: 'C1', usage_count: 3, monthly_cap: 10, batch_id: batchId, store_default: batchId !== '',
  invoices: [
    { date: '2024-05-01', amount: 120, description: 'Service', type: 'werkstatt', confidence: 0.9, pages_label: 'Seiten 2–3', source_slot: 0 },
    { date: '2024-05-02', amount: 80, description: 'Reifen', type: 'tires', confidence: 0.7, pages_label: 'Seite 1', source_slot: 1 },
    { date: '2024-05-03', amount: 0, description: 'Wäsche', type: 'cleaning', confidence: 0.5, source_slot: 2,
      line_items: [{ description: 'Innen', amount: 20 }, { description: 'Aussen', amount: 15.5 }] },
  ],
});

describe('the scan review dialogs', { skip: reviewFixtureMissing }, () => {
  let server;
  let browser;
  before(async () => {
    server = await startReviewServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('the preview saves its nine signals and closes once the save was accepted', async () => {
    const { context, page } = await openReviewPage(browser, server);
    // Signals an earlier dialog left in the page must not reach this save.
    await page.evaluate(async () => {
      const ds = await import('/static/vendor/datastar.js');
      ds.patchSignals({ si_reason: 'wear', quantity: 42, tyre_set: 'Winter' });
    });
    await server.answer(204);
    const dialog = await showDialog(page, 'preview', invoice, 'ocr-preview-modal');
    const s = await signals(page);
    assert.equal(s.amount, 100.5);
    assert.equal(await dialog.locator('#ocr-amount').inputValue(), '100.5');
    assert.equal(await dialog.locator('#ocr-type').inputValue(), 'werkstatt');
    assert.equal(await dialog.locator('.ocr-reconcile-warning').textContent(),
      'Positionen ergeben 100.50 CHF, Rechnungstotal 0.00 CHF — bitte Betrag und Positionen prüfen.');
    assert.equal(await dialog.locator('.ocr-confidence').getAttribute('class'), 'ocr-confidence ocr-confidence--medium');
    assert.equal(await dialog.locator('.ocr-usage').textContent(), '1/10 Scans diesen Monat verbraucht');

    // A click on the notice's text ticks the box; the second line changes its kind.
    await dialog.locator('.ocr-retention__text').click();
    await dialog.locator('select[data-bind="positions.1.kind"]').selectOption('tires');
    await dialog.locator('button[type="submit"]').click();
    await page.waitForFunction(() => !document.querySelector('#ocr-preview-modal').open);
    assert.equal(await page.locator('#ocr-preview-modal').count(), 1, 'a closed preview stays in the page');

    const saved = await server.saved();
    const last = saved.at(-1);
    assert.equal(last.path, '/api/cars/C1/entries');
    assert.deepEqual(Object.keys(last.body).sort(),
      ['amount', 'art', 'batch_id', 'date', 'description', 'km', 'ocr_store_source', 'positions', 'source_slot']);
    assert.equal(last.body.amount, 100.5);
    assert.equal(last.body.ocr_store_source, true);
    assert.equal(last.body.batch_id, 'B1');
    assert.deepEqual(last.body.positions, [
      { description: 'Öl', amount: 40, kind: 'werkstatt', catalog_items: ['oil'], reason: 'wear' },
      { description: 'Filter', amount: 60.5, kind: 'tires' },
    ]);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a refused save keeps the preview open with what was typed and the answer shown', async () => {
    const { context, page } = await openReviewPage(browser, server);
    await server.answer(400, 'Date, description, and art are required');
    const dialog = await showDialog(page, 'preview', invoice, 'ocr-preview-modal');
    await dialog.locator('#ocr-description').fill('');
    await dialog.locator('#ocr-km').fill('84321');
    await dialog.locator('button[type="submit"]').click();
    const error = dialog.locator('p.form-error');
    await error.waitFor({ state: 'visible' });
    assert.equal((await error.textContent()).trim(), 'Date, description, and art are required');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(await dialog.locator('#ocr-km').inputValue(), '84321');
    assert.equal(await dialog.locator('#ocr-description').inputValue(), '');
    assert.equal((await server.saved()).at(-1).body.description, '');

    // Accepted on the next try: the line clears and the dialog closes.
    await server.answer(204);
    await dialog.locator('#ocr-description').fill('Service');
    await dialog.locator('button[type="submit"]').click();
    await page.waitForFunction(() => !document.querySelector('#ocr-preview-modal').open);
    await context.close();
  });

  test('the batch preview counts the included invoices and posts them with the batch', async () => {
    const { context, page } = await openReviewPage(browser, server);
    await server.answer(204);
    const dialog = await showDialog(page, 'batch', batch('B1'), 'ocr-batch-modal');
    assert.equal(await dialog.locator('.form-title').textContent(), '3 Rechnungen erkannt');
    assert.deepEqual(await dialog.locator('.ocr-batch-title').allTextContents(),
      ['Rechnung 1 von 3', 'Rechnung 2 von 3', 'Rechnung 3 von 3']);
    assert.deepEqual(await dialog.locator('.ocr-batch-pages').allTextContents(), ['— Seiten 2–3', '— Seite 1']);
    const label = dialog.locator('button[type="submit"] span');
    assert.equal(await label.textContent(), '3 Rechnung(en) speichern');
    assert.equal(await dialog.locator('.ocr-retention input').isChecked(), true);

    const second = dialog.locator('.ocr-batch-card').nth(1);
    await second.locator('.ocr-batch-include input').uncheck();
    assert.equal(await label.textContent(), '2 Rechnung(en) speichern');
    assert.match(await second.getAttribute('class'), /ocr-batch-card--excluded/);
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '0.45', await second.elementHandle());
    await dialog.locator('.ocr-batch-card').nth(2).locator('input[type="date"]').fill('2024-05-02');

    await dialog.locator('button[type="submit"]').click();
    await page.waitForFunction(() => !document.querySelector('#ocr-batch-modal').open);
    const last = (await server.saved()).at(-1);
    assert.equal(last.path, '/api/cars/C1/entries/batch');
    assert.deepEqual(Object.keys(last.body).sort(), ['batch_id', 'invoices', 'store_source']);
    assert.equal(last.body.batch_id, 'B1');
    assert.equal(last.body.store_source, true);
    assert.deepEqual(last.body.invoices.map((i) => i.included), [true, false, true]);
    assert.equal(last.body.invoices[2].date, '2024-05-02');
    assert.equal(last.body.invoices[2].amount, 35.5);
    assert.deepEqual(last.body.invoices.map((i) => i.source_slot), [0, 1, 2]);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a batch from one uploaded file keeps nothing, and a refusal stays in view', async () => {
    const { context, page } = await openReviewPage(browser, server);
    await server.answer(400, 'No valid invoices to save');
    const dialog = await showDialog(page, 'batch', batch(''), 'ocr-batch-modal');
    assert.equal(await dialog.locator('.ocr-retention').count(), 0);
    await dialog.locator('button[type="submit"]').click();
    await dialog.locator('p.form-error').waitFor({ state: 'visible' });
    assert.equal((await dialog.locator('p.form-error').textContent()).trim(), 'No valid invoices to save');
    assert.equal(await dialog.evaluate((d) => d.open), true);
    const last = (await server.saved()).at(-1);
    assert.equal(last.body.batch_id, '');
    assert.equal(last.body.store_source, false);
    await context.close();
  });

  test('the error dialog shows its message as text and each exit removes it', async () => {
    const { context, page } = await openReviewPage(browser, server);
    const exits = [
      (d) => d.locator('.btn--close').click(),
      (d) => d.locator('.form-actions .btn').click(),
      // The backdrop: a point of the dialog element outside its content box.
      async () => page.mouse.click(5, 5),
    ];
    for (const exit of exits) {
      const dialog = await showDialog(page, 'error', { message: 'Kaputt <b>&</b>' }, 'ocr-error-modal');
      assert.equal(await dialog.locator('.ocr-error-message').textContent(), 'Kaputt <b>&</b>');
      await dialog.locator('.ocr-error-message').click();
      assert.equal(await page.locator('#ocr-error-modal').count(), 1, 'a click inside keeps it');
      await exit(dialog);
      await page.waitForFunction(() => !document.querySelector('#ocr-error-modal'));
    }
    await context.close();
  });
});
