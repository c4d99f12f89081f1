// The vehicle form in Chromium, opened through the tab's live stream as the page's buttons do:
// the kW/PS conversion, the body styles of each vehicle group, the show rules of every tab, and
// the footers: a refused creation stays in the dialog, an accepted one closes it and stores the
// vehicle (no odometer reading when "Kilometerstand" was left alone); editing saves with PUT.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openDialog, openLivePage, signals, sql as serverSQL, startServer } from './harness.mjs';

let server;
let browser;

const sql = (statement) => serverSQL(server, statement);
const openPage = (url) => openLivePage(browser, server, url);

// Opens the car form through its opener; resolves once its fields show their signals (the
// category list is filled).
async function openForm(page, url) {
  const dialog = await openDialog(page, url, 'car-form-modal');
  await page.waitForFunction(() => document.getElementById('car-category').options.length > 0);
  return dialog;
}

const visible = (dialog, id) => dialog.locator(`#${id}`).isVisible();
const tab = (dialog, label) => dialog.locator('.form-tab', { hasText: label }).click();

describe('the vehicle form', () => {
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('kW and PS follow each other, and the body styles follow the group', async () => {
    const { context, page } = await openPage('/fahrzeuge');
    const dialog = await openForm(page, '/api/cars/new');
    assert.equal(await dialog.locator('.form-title').textContent(), 'Neues Fahrzeug hinzufügen');
    assert.equal(await dialog.locator('#car-category').inputValue(), 'sedan');
    assert.equal(await dialog.locator('#car-category option').count(), 9);

    await tab(dialog, 'Stammdaten');
    await dialog.locator('#car-power').fill('100');
    assert.equal(await dialog.locator('#car-power-ps').inputValue(), '136');
    await dialog.locator('#car-power-ps').fill('150');
    assert.equal(await dialog.locator('#car-power').inputValue(), '110.3');
    assert.equal((await signals(page)).power_kw, '110.3');
    await dialog.locator('#car-power').fill('');
    assert.equal(await dialog.locator('#car-power-ps').inputValue(), '', 'an emptied kW field empties PS');
    assert.equal(await visible(dialog, 'car-payload'), false, 'no commercial section for a car');

    await tab(dialog, 'Fahrzeug');
    await dialog.locator('#car-vehicle-group').selectOption('truck');
    await page.waitForFunction(() => document.getElementById('car-category').options.length === 7);
    assert.equal(await dialog.locator('#car-category option:checked').textContent(), 'Lastwagen');
    assert.equal((await signals(page)).category, 'truck');
    assert.ok(await visible(dialog, 'car-gross-weight'));
    const hint = dialog.locator('p.form-hint', { hasText: 'LSVA' });
    await dialog.locator('#car-gross-weight').fill('3500');
    assert.equal(await hint.isVisible(), false);
    await dialog.locator('#car-gross-weight').fill('3501');
    assert.ok(await hint.isVisible());
    await dialog.locator('#car-vehicle-group').selectOption('moto');
    await page.waitForFunction(() => document.getElementById('car-category').value === 'motorcycle');
    assert.equal((await signals(page)).category, 'motorcycle');
    assert.equal(await visible(dialog, 'car-gross-weight'), false);
    assert.equal((await signals(page)).gross_weight_kg, '3501', 'a hidden field keeps its value');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('each tab shows the fields its rules ask for', async () => {
    const { context, page } = await openPage('/fahrzeuge');
    const dialog = await openForm(page, '/api/cars/new');
    assert.ok(await visible(dialog, 'car-make'));
    assert.equal(await visible(dialog, 'car-drivetrain'), false, 'only the active panel shows');

    await tab(dialog, 'Energie');
    const shown = async () => ({
      fuel: await visible(dialog, 'car-fuel-consumption'),
      kwh: await visible(dialog, 'car-consumption-kwh'),
      range: await visible(dialog, 'car-electric-range'),
      share: await visible(dialog, 'car-electric-share'),
    });
    const rules = [
      ['benzin', { fuel: true, kwh: false, range: false, share: false }],
      ['elektro', { fuel: false, kwh: true, range: false, share: false }],
      ['phev', { fuel: true, kwh: true, range: true, share: true }],
      ['wasserstoff', { fuel: false, kwh: false, range: false, share: false }],
      ['', { fuel: true, kwh: true, range: false, share: false }],
    ];
    for (const [drivetrain, want] of rules) {
      await dialog.locator('#car-drivetrain').selectOption(drivetrain);
      assert.deepEqual(await shown(), want, drivetrain || 'unknown');
    }
    await dialog.locator('#car-drivetrain').selectOption('phev');
    await dialog.locator('#car-electric-range').fill('50');
    assert.equal(await visible(dialog, 'car-electric-share'), false, 'a range replaces the slider');
    await dialog.locator('#car-electric-range').fill('0');
    assert.ok(await visible(dialog, 'car-electric-share'));

    await tab(dialog, 'Kosten');
    for (const id of ['car-purchase-price', 'car-tax', 'car-km', 'car-currency']) assert.ok(await visible(dialog, id), id);
    const degressive = dialog.locator('p.form-hint', { hasText: 'Neupreis' });
    await dialog.locator('#car-depreciation-method').selectOption('degressive');
    assert.ok(await degressive.isVisible());
    await dialog.locator('#car-is-collector').check();
    assert.equal(await degressive.isVisible(), false);

    await tab(dialog, 'Termine');
    assert.equal(await dialog.locator('#car-mfk-canton option').count(), 27);
    assert.ok(await visible(dialog, 'car-driving-style'));

    // A trailer has no engine, no odometer and no driving profile; its values stay.
    await tab(dialog, 'Fahrzeug');
    await dialog.locator('#car-vehicle-group').selectOption('trailer');
    await tab(dialog, 'Energie');
    assert.equal(await visible(dialog, 'car-drivetrain'), false);
    await tab(dialog, 'Kosten');
    assert.equal(await visible(dialog, 'car-km'), false);
    await tab(dialog, 'Termine');
    assert.equal(await visible(dialog, 'car-driving-style'), false);
    await tab(dialog, 'Stammdaten');
    assert.ok(await visible(dialog, 'car-payload'));
    const s = await signals(page);
    assert.equal(s.drivetrain, 'phev');
    assert.equal(s.driving_style, 0.5);

    // The head's close button closes the new form; nothing is sent.
    await dialog.locator('.btn--close').click();
    assert.equal(await dialog.evaluate((d) => d.open), false);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('creating stays open on a refusal, closes on success; editing saves with PUT', async () => {
    const { context, page } = await openPage('/fahrzeuge');
    const count = Number(sql('select count(*) from cars'));
    const dialog = await openForm(page, '/api/cars/new');
    // Optional numbers open empty, with their placeholders.
    for (const [id, placeholder] of [['car-year', '2020'], ['car-displacement', 'Optional'], ['car-power', 'Optional']]) {
      assert.equal(await dialog.locator(`#${id}`).inputValue(), '', id);
      assert.equal(await dialog.locator(`#${id}`).getAttribute('placeholder'), placeholder, id);
    }
    await dialog.locator('#car-model').fill('Transit');
    const create = dialog.getByRole('button', { name: 'Fahrzeug anlegen' });
    await create.click();
    const error = dialog.locator('p.form-error');
    await page.waitForFunction(() => document.querySelector('body > dialog#car-form-modal p.form-error')?.textContent === 'Hersteller und Modell sind erforderlich.');
    assert.ok(await error.isVisible());
    assert.ok(await dialog.evaluate((d) => d.open), 'a refusal keeps the form open');
    assert.equal(await dialog.locator('#car-model').inputValue(), 'Transit');
    assert.equal(Number(sql('select count(*) from cars')), count);

    await dialog.locator('#car-make').fill('Ford');
    await dialog.locator('#car-year').fill('2019');
    await dialog.locator('#car-vehicle-group').selectOption('truck');
    await tab(dialog, 'Stammdaten');
    await dialog.locator('#car-power').fill('73.5');
    await tab(dialog, 'Kosten');
    await dialog.locator('#car-purchase-price').fill('32000');
    // A second click while the save runs sends nothing more.
    await create.dblclick();
    await page.waitForFunction(() => !document.querySelector('body > dialog#car-form-modal').open);
    assert.equal(await error.isVisible(), false, 'the refusal is gone');
    await new Promise((r) => setTimeout(r, 300));
    assert.equal(Number(sql('select count(*) from cars')), count + 1, 'exactly one vehicle');
    const row = sql(`select id, name, category, vehicle_group, model_year, power_kw, displacement_ccm,
      current_km is null, new_price is null, estimated_sell_price is null from cars where make = 'Ford'`);
    const [id, ...stored] = row.split('|');
    assert.deepEqual(stored, ['Ford Transit (2019)', 'truck', 'truck', '2019', '73.5', '0', '1', '1', '1'],
      'a truck style, the typed numbers exactly, the untouched optional ones not given');
    assert.equal(sql(`select amount from entries where car_id = '${id}' and category = 'buy'`), '32000.0');

    const edit = await openForm(page, `/api/cars/${id}/edit`);
    assert.equal(await edit.locator('.form-title').textContent(), 'Fahrzeug bearbeiten');
    assert.equal(await edit.locator('#car-make').inputValue(), 'Ford');
    assert.equal(await edit.locator('#car-category').inputValue(), 'truck');
    assert.equal(await edit.locator('#car-year').inputValue(), '2019');
    assert.equal(await edit.locator('#car-purchase-price').count(), 0);
    await tab(edit, 'Kosten');
    assert.equal(await edit.locator('#car-km').inputValue(), '', 'no reading opens empty');
    await edit.locator('#car-km').fill('120000');
    const put = page.waitForRequest((r) => r.method() === 'PUT' && r.url().endsWith(`/api/cars/${id}`));
    await edit.getByRole('button', { name: 'Speichern' }).click();
    await put;
    await page.waitForFunction(() => !document.querySelector('body > dialog#car-form-modal').open);
    assert.equal(sql(`select current_km, name, new_price is null, estimated_sell_price is null from cars where id = '${id}'`),
      '120000|Ford Transit (2019)|1|1');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('the sample motorcycle opens with its stored body style', async () => {
    const { context, page } = await openPage('/fahrzeug/r12');
    const dialog = await openForm(page, '/api/cars/r12/edit');
    assert.equal(await dialog.locator('#car-vehicle-group').inputValue(), 'moto');
    assert.equal(await dialog.locator('#car-category option:checked').textContent(), 'Naked Bike');
    assert.equal((await signals(page)).category, 'naked');
    await dialog.getByRole('button', { name: 'Speichern' }).click();
    await page.waitForFunction(() => !document.querySelector('body > dialog#car-form-modal').open);
    assert.equal(sql("select category, vehicle_group from cars where id = 'r12'"), 'naked|moto');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a refused save is told in the language of the page', async () => {
    for (const [locale, button, text] of [
      ['de-CH', 'Fahrzeug anlegen', 'Hersteller und Modell sind erforderlich.'],
      ['fr-CH', null, 'La marque et le modèle sont obligatoires.'],
      ['en-GB', null, 'Make and model are required.'],
    ]) {
      const { context, page } = await openLivePage(browser, server, '/fahrzeuge', { locale });
      const dialog = await openForm(page, '/api/cars/new');
      await dialog.locator('#car-model').fill('Kangoo');
      await (button ? dialog.getByRole('button', { name: button }) : dialog.locator('[data-dialog-save]')).click();
      await page.waitForFunction((t) => document.querySelector('body > dialog#car-form-modal p.form-error')?.textContent === t, text);
      assert.ok(await dialog.evaluate((d) => d.open), locale);
      assert.equal(await dialog.locator('#car-model').inputValue(), 'Kangoo', locale);
      assert.deepEqual(page.errors, [], locale);
      await context.close();
    }
  });
});
