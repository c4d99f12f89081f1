// The journal's record dialogs in Chromium: each opens through the tab's live stream, its fields
// follow their show rules, and its save reaches the command and the database; a refused save
// keeps the dialog open with the command's text.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage as openPage, openDialog, signals, sql as serverSQL, startServer } from './harness.mjs';

let server;
let browser;

// One statement on the server's database; rows as "a|b" lines.
const sql = (statement) => serverSQL(server, statement);

function addCar(id, { drivetrain = 'benzin', category = 'sedan' } = {}) {
  sql(`INSERT INTO cars (id, name, make, model, drivetrain, category, owner_profile_id) ` +
      `VALUES ('${id}', '${id}', 'Make', 'Model', '${drivetrain}', '${category}', 'default')`);
}

// Opens the vehicle's page (in German unless told otherwise) and waits for its live stream.
const openCarPage = (id, options = {}) => openPage(browser, server, id, options);

// Clicks the dialog's primary button and waits for the command's answer.
async function save(page, dialog, name) {
  const answer = page.waitForResponse((r) => ['POST', 'PUT'].includes(r.request().method()) && r.url().includes('/api/') && !r.url().endsWith('/new') && !r.url().endsWith('/edit') && !r.url().endsWith('/detail'));
  await dialog.getByRole('button', { name, exact: true }).click();
  return answer;
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  if (process.env.SHOW_SERVER_LOG) console.log(server?.log());
  await browser?.close();
  await server?.stop();
});

describe('entry dialogs', () => {
  test('show rules of the kind, the tag block and the tyre fields', async () => {
    addCar('show');
    const { context, page } = await openCarPage('show');
    const d = await openDialog(page, '/api/cars/show/entries/new', 'entry-new-modal');
    const proceeds = d.locator('input[data-bind="is_proceeds"]');
    const tiresBox = d.locator('label.tag-item:has(input[data-bind="done.tires"])');
    const tyreSet = d.locator('#ed-tyre-set');
    const mounted = d.locator('#ed-swap-mounted');
    assert.equal(await proceeds.isVisible(), true);
    assert.equal(await d.locator('.tag-block').isVisible(), true);
    assert.equal(await tiresBox.isVisible(), true);
    assert.equal(await tyreSet.isVisible(), false);

    await d.locator('#ed-art').selectOption('tires');
    assert.equal(await tiresBox.isVisible(), false, 'a tyre purchase always carries the tyre tag');
    assert.equal(await tyreSet.isVisible(), true);
    assert.equal(await d.locator('#ed-tyre-dot').isVisible(), true);

    await d.locator('#ed-art').selectOption('buy');
    assert.equal(await proceeds.isVisible(), false);
    assert.equal(await d.locator('.tag-block').isVisible(), false);

    await d.locator('#ed-art').selectOption('werkstatt');
    assert.equal(await mounted.isVisible(), false);
    await d.locator('input[data-bind="done.seasonal_swap"]').check();
    assert.equal(await mounted.isVisible(), true);
    await d.locator('input[data-bind="done.tires"]').check();
    assert.equal(await tyreSet.isVisible(), true);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a refused save stays open with the command\'s text, a saved one closes', async () => {
    addCar('refuse');
    const { context, page } = await openCarPage('refuse');
    const d = await openDialog(page, '/api/cars/refuse/entries/new', 'entry-new-modal');
    const r = await save(page, d, 'Hinzufügen');
    assert.equal(r.status(), 400);
    await d.locator('.form-error').waitFor();
    await d.locator('.form-error').filter({ hasText: 'Datum, Beschreibung und Art sind erforderlich.' }).waitFor();
    assert.equal(await d.locator('.form-error').textContent(), 'Datum, Beschreibung und Art sind erforderlich.');
    assert.equal(await d.evaluate((el) => el.open), true);

    await d.locator('#ed-date').fill('2024-03-01');
    await d.locator('#ed-desc').fill('Service');
    await d.locator('#ed-amount').fill('120');
    await d.locator('input[data-bind="done.oil"]').check();
    await d.locator('#ed-reason').selectOption('wear');
    assert.equal((await save(page, d, 'Hinzufügen')).status(), 204);
    await page.waitForFunction(() => !document.querySelector('dialog#entry-new-modal').open);
    assert.equal(sql("SELECT date, description, category, amount, service_items_json FROM entries WHERE car_id='refuse'"),
      '2024-03-01|Service|werkstatt|120.0|[{"item":"oil","reason":"wear"}]');
    await context.close();
  });

  test('the positions editor keeps positions_json in step and loaded lines keep their items', async () => {
    addCar('pos');
    sql(`INSERT INTO entries (id, car_id, date, description, amount, km, category, positions_json) VALUES ` +
        `('pe1', 'pos', '2024-02-01', 'Scan', 300, 1000, 'werkstatt', ` +
        `'[{"description":"Öl","amount":80,"kind":"werkstatt","catalog_items":["oil"],"reason":"wear"},` +
        `{"description":"Park","amount":20,"kind":"parking_adhoc"}]')`);
    const { context, page } = await openCarPage('pos');
    const d = await openDialog(page, '/api/entries/pe1/detail', 'entry-detail-modal');
    await d.locator('tr.pos-row').nth(1).waitFor();
    assert.deepEqual(await d.locator('.pos-desc').evaluateAll((els) => els.map((e) => e.value)), ['Öl', 'Park']);
    assert.equal(await d.locator('.pos-kind').nth(1).inputValue(), 'werkstatt', 'an unknown kind shows the first option');
    const untouched = (await signals(page)).positions_json;
    assert.match(untouched, /"kind":"parking_adhoc"/, 'an untouched table sends the list as it came');

    await d.locator('.pos-amount').nth(1).fill('25');
    let list = JSON.parse((await signals(page)).positions_json);
    assert.deepEqual(list, [
      { description: 'Öl', amount: 80, kind: 'werkstatt', catalog_items: ['oil'], reason: 'wear' },
      { description: 'Park', amount: 25, kind: 'werkstatt', catalog_items: [], reason: '' },
    ]);
    await d.getByRole('button', { name: '+ Position' }).click();
    assert.equal(await d.locator('tr.pos-row').count(), 3);
    assert.equal(JSON.parse((await signals(page)).positions_json).length, 2, 'an empty row is not in the list');
    await d.locator('.pos-desc').nth(2).fill('Rabatt');
    await d.locator('.pos-amount').nth(2).fill('-10');
    await d.locator('tr.pos-row').nth(0).locator('.pos-remove').click();
    list = JSON.parse((await signals(page)).positions_json);
    assert.deepEqual(list.map((p) => [p.description, p.amount]), [['Park', 25], ['Rabatt', -10]]);

    assert.equal((await save(page, d, 'Speichern')).status(), 204);
    assert.equal(sql("SELECT positions_json FROM entries WHERE id='pe1'"),
      '[{"description":"Park","amount":25,"kind":"werkstatt"},{"description":"Rabatt","amount":-10,"kind":"werkstatt"}]');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('an existing entry saved unchanged is stored as it was', async () => {
    addCar('trip', { drivetrain: 'elektro' });
    sql(`INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ` +
        `('fee1', 'trip', '2024-05-01', 'Rückerstattung', -50, 2000, 'fee')`);
    sql(`INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES ` +
        `('tag1', 'trip', '2024-06-01', 'Reifen', 800, 3000, 'werkstatt', ` +
        `'[{"item":"oil","reason":"wear"},{"item":"tires","reason":"wear","set":"Winter","dot":"2418","tread_mm":6.5}]')`);
    const { context, page } = await openCarPage('trip');
    let d = await openDialog(page, '/api/entries/fee1/detail', 'entry-detail-modal');
    const s = await signals(page);
    assert.equal(s.amount, 50);
    assert.equal(s.is_proceeds, true);
    assert.equal(await d.locator('input[data-bind="is_proceeds"]').isChecked(), true);
    assert.equal((await save(page, d, 'Speichern')).status(), 204);
    assert.equal(sql("SELECT amount, category, date, km FROM entries WHERE id='fee1'"), '-50.0|fee|2024-05-01|2000');

    d = await openDialog(page, '/api/entries/tag1/edit', 'entry-detail-modal');
    const t = await signals(page);
    assert.equal(t.done.oil, true);
    assert.equal(t.done.tires, true);
    assert.equal(t.si_reason, 'wear');
    assert.equal(t.tyre_set, 'Winter');
    assert.equal(t.tyre_dot, '2418');
    assert.equal(t.tyre_tread, 6.5);
    assert.equal(await d.locator('#ed-tyre-set').inputValue(), 'Winter');
    assert.equal((await save(page, d, 'Speichern')).status(), 204);
    assert.equal(sql("SELECT service_items_json FROM entries WHERE id='tag1'"),
      '[{"item":"oil","reason":"wear"},{"item":"tires","reason":"wear","set":"Winter","dot":"2418","tread_mm":6.5}]');
    await context.close();
  });

  test('a manual entry after a scan review carries none of the review\'s signals', async () => {
    addCar('scan');
    sql(`INSERT INTO upload_staging (id, profile_id, car_id, batch_id, slot, bytes) VALUES ` +
        `('st1', 'default', 'scan', 'B1', 0, x'ffd8ffe000104a464946')`);
    const { context, page } = await openCarPage('scan');
    await page.evaluate(async () => {
      const ds = await import('/static/vendor/datastar.js');
      ds.mergePatch({ positions: [{ description: 'Scan', amount: 99 }], ocr_store_source: true, batch_id: 'B1', source_slot: 0 });
    });
    const d = await openDialog(page, '/api/cars/scan/entries/new', 'entry-new-modal');
    const s = await signals(page);
    for (const k of ['positions', 'ocr_store_source', 'batch_id', 'source_slot']) assert.equal(k in s, false, k);
    await d.locator('#ed-date').fill('2024-03-01');
    await d.locator('#ed-desc').fill('Manuell');
    await d.getByRole('button', { name: '+ Position' }).click();
    await d.locator('.pos-desc').fill('Getippt');
    await d.locator('.pos-amount').fill('12');
    assert.equal((await save(page, d, 'Hinzufügen')).status(), 204);
    assert.equal(sql("SELECT positions_json, invoice_asset_key IS NULL FROM entries WHERE car_id='scan'"),
      '[{"description":"Getippt","amount":12,"kind":"werkstatt"}]|1');
    await context.close();
  });
});

describe('charge, energy fill, tyre swap and interval dialogs', () => {
  test('a new charge starts as insurance per year and an untouched save is refused in the dialog', async () => {
    addCar('charge');
    const { context, page } = await openCarPage('charge');
    const d = await openDialog(page, '/api/cars/charge/charges/new', 'charge-form-modal');
    const raw = await d.locator('#charge-form').getAttribute('data-signals');
    assert.equal(raw, '{"amount":"","category":"insurance","end_date":"","period":"year","start_date":""}');
    assert.equal(await d.locator('#charge-category').inputValue(), 'insurance');
    assert.equal(await d.locator('#charge-period').inputValue(), 'year');
    const r = await save(page, d, 'Hinzufügen');
    assert.equal(r.status(), 400);
    await d.locator('.form-error').waitFor();
    await d.locator('.form-error').filter({ hasText: 'Der Betrag muss grösser als null sein.' }).waitFor();
    assert.equal(await d.locator('.form-error').textContent(), 'Der Betrag muss grösser als null sein.');
    assert.equal(await d.evaluate((el) => el.open), true);
    await d.locator('#charge-amount').fill('1100');
    await d.locator('#charge-start').fill('2024-03-01');
    assert.equal((await save(page, d, 'Hinzufügen')).status(), 204);
    await page.waitForFunction(() => !document.querySelector('dialog#charge-form-modal').open);
    assert.equal(sql("SELECT category, amount, period, start_date, end_date FROM recurring_charges WHERE car_id='charge'"),
      'insurance|1100.0|year|2024-03-01|');
    await context.close();
  });

  test('the energy fill proposes the odometer for the date, prices from a source and switches the unit', async () => {
    addCar('fill');
    sql(`INSERT INTO entries (id, car_id, date, description, amount, km, category) VALUES ` +
        `('f1', 'fill', '2024-03-01', 'a', 10, 10000, 'werkstatt'), ('f2', 'fill', '2024-04-01', 'b', 10, 13100, 'other')`);
    sql(`INSERT INTO charge_sources (id, profile_id, label, chf_per_kwh) VALUES ('src35', 'default', 'Garage', 0.35)`);
    const { context, page } = await openCarPage('fill');
    // An entry dialog opened first leaves its kind and tags in the page.
    await openDialog(page, '/api/cars/fill/entries/new', 'entry-new-modal');
    await page.keyboard.press('Escape');
    const d = await openDialog(page, '/api/cars/fill/energy/new', 'energy-fill-modal');
    assert.equal(await d.getAttribute('data-odo-points'), '[[1709251200000,10000],[1711929600000,13100]]');
    const s = await signals(page);
    for (const k of ['art', 'done', 'positions_json', 'is_proceeds']) assert.equal(k in s, false, k);
    assert.equal(s.type, 'energy');
    assert.equal(s.unit, 'L');
    assert.equal(s.amount, '', 'an untouched amount is empty: it is sent as not given');

    await d.locator('#ef-date').fill('2024-03-16');
    await d.locator('#ef-date').dispatchEvent('change');
    assert.equal(await d.locator('#ef-km').inputValue(), '11500');
    await d.locator('#ef-date').fill('2025-01-01');
    await d.locator('#ef-date').dispatchEvent('change');
    assert.equal(await d.locator('#ef-km').inputValue(), '13100');

    assert.equal(await d.locator('#ef-source').isVisible(), false);
    await d.locator('#ef-unit').selectOption('kWh');
    assert.equal(await d.locator('#ef-desc').inputValue(), 'Ladung');
    assert.equal(await d.locator('#ef-source option[value="src35"]').textContent(), 'Garage (0.35 CHF/kWh)');
    await d.locator('#ef-source').selectOption('src35');
    await d.locator('#ef-quantity').fill('42');
    assert.equal(await d.locator('#ef-amount').inputValue(), '14.7');
    await d.locator('#ef-source').selectOption('');
    await d.locator('#ef-quantity').fill('50');
    assert.equal(await d.locator('#ef-amount').inputValue(), '14.7', 'the manual choice stops the pricing');
    await d.locator('#ef-source').selectOption('src35');
    assert.equal(await d.locator('#ef-amount').inputValue(), '17.5', 'picking a source prices the quantity');
    await d.locator('#ef-unit').selectOption('L');
    assert.equal(await d.locator('#ef-desc').inputValue(), 'Tankfüllung');
    assert.equal((await signals(page)).source_id, '');

    await d.locator('#ef-unit').selectOption('kWh');
    assert.equal((await save(page, d, 'Erfassen')).status(), 204);
    assert.equal(sql("SELECT category, amount, quantity, unit, km, service_items_json IS NULL, positions_json IS NULL, " +
                     "distance IS NULL FROM entries WHERE car_id='fill' AND description='Ladung'"),
      'electricity|17.5|50.0|kWh|13100|1|1|1');
    // The edit of a fill opens this dialog again, with the stored values.
    const id = sql("SELECT id FROM entries WHERE car_id='fill' AND description='Ladung'");
    const e = await openDialog(page, `/api/entries/${id}/edit`, 'energy-fill-modal');
    assert.equal(await page.locator('dialog#entry-detail-modal').count(), 0);
    assert.equal(await e.locator('#ef-quantity').inputValue(), '50');
    assert.equal(await e.locator('#ef-unit').inputValue(), 'kWh');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the swap dialog offers the sets, proposes the one not mounted and saves the chosen one', async () => {
    addCar('swap');
    sql(`INSERT INTO entries (id, car_id, date, description, amount, km, category, service_items_json) VALUES ` +
        `('t1', 'swap', '2023-04-01', 'Sommerreifen', 800, 1000, 'tires', '[{"item":"tires","set":"Sommer"}]'), ` +
        `('t2', 'swap', '2023-10-01', 'Winterreifen', 900, 5000, 'tires', '[{"item":"tires","set":"Winter"}]'), ` +
        `('t3', 'swap', '2024-04-01', 'Wechsel', 40, 9000, 'werkstatt', '[{"item":"seasonal_swap","mounted":"Sommer"}]')`);
    const { context, page } = await openCarPage('swap');
    const d = await openDialog(page, '/api/cars/swap/swap/new', 'swap-modal');
    const raw = JSON.parse(await d.locator('#swap-form').getAttribute('data-signals'));
    assert.deepEqual(Object.keys(raw), ['amount', 'date', 'description', 'km', 'swap_mounted']);
    assert.equal(raw.swap_mounted, 'Winter');
    const buttons = d.locator('.swap-sets__row .btn');
    assert.deepEqual(await buttons.allTextContents(), ['Sommer', 'Winter']);
    assert.equal(await buttons.nth(1).evaluate((b) => b.classList.contains('btn--primary')), true);
    await buttons.nth(0).click();
    assert.equal(await d.locator('#sw-mounted').inputValue(), 'Sommer');
    assert.equal(await buttons.nth(0).evaluate((b) => b.classList.contains('btn--primary')), true);
    const saveButton = d.getByRole('button', { name: 'Speichern' });
    await d.locator('#sw-mounted').fill('');
    assert.equal(await saveButton.isDisabled(), true);
    await buttons.nth(1).click();
    assert.equal(await saveButton.isDisabled(), false);
    assert.equal((await save(page, d, 'Speichern')).status(), 204);
    assert.equal(sql("SELECT description, km, service_items_json FROM entries WHERE car_id='swap' AND description='Räderwechsel'"),
      'Räderwechsel|9000|[{"item":"seasonal_swap","mounted":"Winter"}]');
    await context.close();
  });

  test('a new interval saved without a last reading takes it from the journal', async () => {
    addCar('iv');
    const { context, page } = await openCarPage('iv');
    const d = await openDialog(page, '/api/cars/iv/intervals/new', 'interval-modal');
    assert.equal(await d.locator('#iv-item').inputValue(), 'oil');
    assert.equal(await d.locator('#iv-lastkm').inputValue(), '');
    assert.equal((await save(page, d, 'Hinzufügen')).status(), 204);
    assert.equal(sql("SELECT item, every_km, every_months, last_km IS NULL, last_date IS NULL FROM service_intervals WHERE car_id='iv'"),
      'oil|15000|12|1|1');
    await context.close();
  });
});
