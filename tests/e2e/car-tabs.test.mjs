// The tabs of the vehicle page in Chromium over the sample fleet: files dragged over the journal
// show the drop overlay until they leave the window or are dropped; a drop on the invoice target
// hands the files to the intake with the vehicle, the kind and the tab's id; the energy tab posts
// the first of several dropped CSV files and nothing for dropped text; a row action opens its
// dialog and the tab follows a saved change over the live channel.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, sql, startServer } from './harness.mjs';

describe('the vehicle page tabs', () => {
  let server;
  let browser;
  let car;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
    car = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 1");
    sql(server, "insert or replace into settings (profile_id, key, value) values ('default', 'ai_enabled', 'true'), " +
      "('default', 'ocr_api_key', 'sk-test')");
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function open(tab) {
    const context = await browser.newContext({ locale: 'de-CH' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const posts = [];
    page.on('request', (r) => r.method() === 'POST' && !r.url().includes('/api/sse') && posts.push(new URL(r.url()).pathname));
    const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
    await page.goto(`${server.url}/fahrzeug/${car}?tab=${tab}`);
    await live;
    await page.waitForFunction(() => typeof window.__intakeStart === 'function');
    // Record what the drop targets hand to the intake instead of staging files.
    await page.evaluate(() => {
      window.__intakeCalls = [];
      window.__intakeStart = (carId, kind, transfer, tabId) =>
        window.__intakeCalls.push({ carId, kind, files: [...transfer.files].map((f) => f.name), tabId });
    });
    return { context, page, errors, posts };
  }

  // Fires one drag event on the first element matching selector, with files (names) or text.
  async function drag(page, type, selector, { files = [], text = '', related = null } = {}) {
    await page.evaluate(([t, sel, names, txt, rel]) => {
      const dt = new DataTransfer();
      for (const n of names) dt.items.add(new File(['Datum;Liter\n01.01.2024;40\n'], n, { type: 'text/csv' }));
      if (txt) dt.setData('text/plain', txt);
      const relatedTarget = rel ? document.querySelector(rel) : null;
      document.querySelector(sel).dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt, relatedTarget }));
    }, [type, selector, files, text, related]);
  }

  const shown = (page, selector) => page.locator(selector).isVisible();

  test('the journal overlay follows the drag and a drop on the target starts the intake', async () => {
    const { context, page, errors, posts } = await open('journal');
    const overlay = '.journal-panel > .journal-dropzone';
    assert.equal(await shown(page, overlay), false);

    await drag(page, 'dragenter', '.journal-panel .section-head__title', { files: ['a.jpg'] });
    await page.waitForSelector(overlay, { state: 'visible' });
    // Crossing from the head onto the overlay and a target keeps it.
    await drag(page, 'dragleave', '.journal-panel .section-head__title', { files: ['a.jpg'], related: '.journal-dropzone' });
    await drag(page, 'dragover', '.journal-panel .dz-target', { files: ['a.jpg'] });
    assert.equal(await shown(page, overlay), true);
    // Leaving the window (no element entered) hides it.
    await drag(page, 'dragleave', '.journal-panel .journal-dropzone', { files: ['a.jpg'] });
    await page.waitForSelector(overlay, { state: 'hidden' });

    // A drop on the panel outside the target hides the overlay and starts nothing.
    await drag(page, 'dragenter', '.journal-panel .section-head', { files: ['a.jpg'] });
    await page.waitForSelector(overlay, { state: 'visible' });
    await drag(page, 'drop', '.journal-panel .journal-dropzone__meta', { files: ['a.jpg'] });
    await page.waitForSelector(overlay, { state: 'hidden' });
    assert.deepEqual(await page.evaluate(() => window.__intakeCalls), []);

    await drag(page, 'dragenter', '.journal-panel .section-head', { files: ['a.jpg'] });
    await page.waitForSelector(overlay, { state: 'visible' });
    await drag(page, 'drop', '.journal-panel .dz-target', { files: ['a.jpg', 'b.pdf'] });
    await page.waitForSelector(overlay, { state: 'hidden' });
    const tabId = await page.evaluate(async () => (await import('/static/vendor/datastar.js')).root.tabId);
    assert.equal(tabId.length, 26);
    assert.deepEqual(await page.evaluate(() => window.__intakeCalls), [{ carId: car, kind: 'invoice', files: ['a.jpg', 'b.pdf'], tabId }]);
    assert.deepEqual(posts, []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the booklet tab hands dropped pages to the booklet intake', async () => {
    const { context, page, errors } = await open('serviceheft');
    await drag(page, 'dragenter', '.journal-panel .section-head', { files: ['seite.jpg'] });
    await page.waitForSelector('.journal-panel > .journal-dropzone', { state: 'visible' });
    await drag(page, 'drop', '.journal-panel .dz-target', { files: ['seite.jpg'] });
    const calls = await page.evaluate(() => window.__intakeCalls);
    assert.deepEqual(calls.map((c) => [c.carId, c.kind, c.files]), [[car, 'booklet', ['seite.jpg']]]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the fuel-log drop posts only the first CSV file and nothing for text', async () => {
    const { context, page, errors, posts } = await open('energie');
    const overlay = '.journal-panel > .journal-dropzone';
    await drag(page, 'dragenter', '.journal-panel .section-head', { text: 'nur Text' });
    await page.waitForSelector(overlay, { state: 'visible' });
    await drag(page, 'drop', '.journal-panel .dz-target', { text: 'nur Text' });
    await page.waitForSelector(overlay, { state: 'hidden' });
    await page.waitForTimeout(300);
    assert.deepEqual(posts, []);

    const upload = page.waitForRequest((r) => r.url().endsWith(`/api/cars/${car}/entries/import/tankbuch/file`));
    await drag(page, 'dragenter', '.journal-panel .section-head', { files: ['erste.csv'] });
    await drag(page, 'drop', '.journal-panel .dz-target', { files: ['erste.csv', 'zweite.csv'] });
    const req = await upload;
    assert.match(req.headers()['content-type'], /^multipart\/form-data/);
    const chosen = await page.evaluate((id) => [...document.getElementById(`tankbuch-file-input-${id}`).files].map((f) => f.name), car);
    assert.deepEqual(chosen, ['erste.csv']);
    await page.waitForSelector('dialog#tankbuch-modal');
    assert.deepEqual(posts, [`/api/cars/${car}/entries/import/tankbuch/file`]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a recurring charge added from the fixed-costs tab appears in its table', async () => {
    const { context, page, errors } = await open('fixkosten');
    sql(server, `delete from recurring_charges where car_id = '${car}'`);
    await page.reload();
    await page.waitForSelector('.panel .form-hint');
    await page.locator('.panel .journal-actions button').click();
    const dialog = page.locator('dialog#charge-form-modal[open]');
    await dialog.waitFor();
    await dialog.locator('[data-bind="amount"]').fill('100');
    await dialog.locator('[data-bind="period"]').selectOption('month');
    await dialog.locator('[data-dialog-save]').click();
    await page.waitForSelector('.summary-value--fixed');
    assert.equal(await page.locator('.summary-value--fixed').textContent(), "1'200");
    assert.equal(await page.locator('.entry-amount--fixed').textContent(), '1200');

    // The row's delete asks first, then removes the row and the sum.
    page.once('dialog', (d) => d.accept());
    await page.locator('tr.entry-row .btn--danger').click();
    await page.waitForSelector('.panel .form-hint');
    assert.equal(sql(server, `select count(*) from recurring_charges where car_id = '${car}'`), '0');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('adopting the suggested intervals turns the rows into stored ones with their actions', async () => {
    sql(server, `delete from service_intervals where car_id = '${car}'`);
    const { context, page, errors } = await open('wartung');
    const seed = page.locator('.journal-actions button', { hasText: 'Vorschläge übernehmen' });
    await seed.waitFor();
    assert.equal(await page.locator('.panel > .form-hint').count(), 1);
    assert.equal(await page.locator('tbody [data-on\\:click*="/api/intervals/"]').count(), 0);
    await seed.click();
    await page.waitForSelector('.journal-actions button:has-text("Vorschläge übernehmen")', { state: 'detached' });
    const rows = await page.locator('.panel > .table-scroll tbody tr').count();
    assert.ok(rows > 0);
    assert.equal(await page.locator('.panel > .table-scroll tbody [title="Bearbeiten"]').count(), rows);
    assert.equal(await page.locator('.panel > .form-hint').count(), 0);

    // A row's edit button opens the interval dialog filled with that interval.
    await page.locator('.panel > .table-scroll tbody [title="Bearbeiten"]').first().click();
    await page.waitForSelector('dialog#interval-modal[open]');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a new booklet record shows in the open service booklet tab', async () => {
    sql(server, `delete from service_records where car_id = '${car}'`);
    const { context, page, errors } = await open('serviceheft');
    await page.waitForSelector('label.journal-drop-hint');
    const status = await page.evaluate(async (id) => {
      const r = await fetch(`/api/cars/${id}/booklet`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ records: [{ date: '2019-03-01', performed_km: 60000, catalog_items: 'oil', included: true }] }),
      });
      return r.status;
    }, car);
    assert.equal(status, 204);
    await page.waitForSelector('.booklet-audit-head');
    assert.equal(await page.locator('.booklet-audit-head').textContent(),
      "1 Einträge · 2019–2019 · 60'000–60'000 km Zu wenige Einträge für eine Beurteilung");
    assert.equal(await page.locator('label.journal-drop-hint').count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
