// The cost estimator in Chromium against its test server over the sample fleet: the button opens
// the dialog through the tab's stream, the four steps lead to the result, the result follows
// edited amounts and changed inputs, and a second opening starts afresh.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, signals } from './harness.mjs';
import { openWizard, openWizardPage, startWizardServer } from './wizard-fixture.mjs';

const year = new Date().getFullYear();

// The texts of the result table's rows: [label, amount] as shown.
const resultRows = (dialog) =>
  dialog.locator('.wiz-result-table tbody tr').evaluateAll((rows) =>
    rows.map((r) => [r.cells[0].textContent.replace(/ ⓘ.*$/s, '').trim(), r.querySelector('.wiz-result-amount span').textContent]));
const totals = (dialog) => dialog.locator('.wiz-result-table tfoot .wiz-result-amount').allTextContents();
const comparison = (dialog) =>
  dialog.locator('.wiz-comparison-row').evaluateAll((rows) =>
    rows.map((r) => ({
      name: r.querySelector('.wiz-compare-name').textContent,
      value: r.querySelector('.wiz-compare-value').textContent,
      isNew: r.classList.contains('wiz-comparison-row--new'),
      winner: r.querySelector('.wiz-compare-name').classList.contains('wiz-compare-name--winner'),
      width: r.querySelector('.wiz-compare-bar').style.getPropertyValue('--w'),
    })));

const visibleStep = (dialog) =>
  dialog.locator('.wiz-step').evaluateAll((steps) => steps.filter((s) => s.style.display !== 'none').map((s) => Number(s.dataset.step)));

describe('the cost estimator', () => {
  let server;
  let browser;
  before(async () => {
    server = await startWizardServer();
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('opens from the button, steps to the result and follows every change', async () => {
    const { context, page } = await openWizardPage(browser, server, { locale: 'en-US' });
    const posts = [];
    page.on('request', (r) => r.method() === 'POST' && posts.push({ url: new URL(r.url()).pathname, body: r.postDataJSON() }));
    const dialog = await openWizard(page);

    assert.equal(posts[0].url, '/api/tco-wizard');
    assert.ok(posts[0].body.tabId, 'the page sends its tab id');
    assert.equal(await dialog.locator('.form-title').textContent(), 'TCO estimator');
    assert.deepEqual(await visibleStep(dialog), [1]);
    assert.deepEqual(await dialog.locator('.wiz-step-pill--active').allTextContents(), ['1 Vehicle']);
    const nav = () => dialog.locator('.wiz-actions .btn').evaluateAll((bs) => bs.filter((b) => b.style.display !== 'none').map((b) => b.textContent));
    assert.deepEqual(await nav(), ['Cancel', 'Next →']);

    // Step 1: an eight-year-old car with 180000 km, 45000 new.
    await dialog.locator('#wiz-make').fill('Volvo');
    await dialog.locator('#wiz-model').fill('V70');
    await dialog.locator('#wiz-year').fill(String(year - 8));
    await dialog.locator('#wiz-current-km').fill('180000');
    await dialog.locator('#wiz-new-price').fill('45000');
    await dialog.getByRole('button', { name: 'Next →' }).click();
    assert.deepEqual(await visibleStep(dialog), [2]);
    assert.deepEqual(await nav(), ['← Back', 'Cancel', 'Next →']);

    // Step 2: cash; the residual hint appears once price and years are known.
    const hint = dialog.locator('.wiz-estimate-hint');
    await dialog.locator('#wiz-years-planned').fill('');
    await dialog.locator('#wiz-purchase-price').fill('45000');
    assert.equal(await hint.isVisible(), false, 'no estimate without a holding period');
    await dialog.locator('#wiz-years-planned').fill('5');
    await hint.waitFor();
    // 45000 × (1 − 0.14 × 0.35)^5, to the nearest 500, in English grouping.
    assert.equal(await hint.locator('.wiz-estimate-label').textContent(), 'Estimate after 5 yrs: ~CHF 35,000');
    await hint.getByRole('button').click();
    assert.equal(await dialog.locator('#wiz-residual-value').inputValue(), '35000');
    await dialog.locator('#wiz-residual-value').fill('0');
    await dialog.getByRole('button', { name: 'Next →' }).click();

    // Step 3 keeps the defaults (tax 400, insurance 2400); Estimate shows step 4 and fills it.
    assert.equal(await dialog.locator('#wiz-tax-year').inputValue(), '400');
    assert.deepEqual(await nav(), ['← Back', 'Cancel', 'Estimate →']);
    await dialog.getByRole('button', { name: 'Estimate →' }).click();
    await dialog.locator('.wiz-result-table').waitFor();
    assert.deepEqual(await visibleStep(dialog), [4]);
    assert.deepEqual(await nav(), ['← Back', 'Cancel', '↺ Recalculate', 'Close']);
    assert.equal(await dialog.locator('.wiz-step-pill--active').count(), 4);

    assert.equal(await dialog.locator('.wiz-result-car-name').textContent(), `Volvo V70 (${year - 8})`);
    assert.equal(await dialog.locator('.wiz-result-fin-badge').textContent(), 'Cash purchase');
    assert.deepEqual(await resultRows(dialog), [
      ['Depreciation (5 yr)', 'CHF 750'],
      ['Cost of capital (3.5% p.a.)', 'CHF 131'],
      ['Service + repairs (Midrange, 180000 km)', 'CHF 234'],
      ['Tires incl. changeover (15000 km/yr)', 'CHF 42'],
      ['Tax + insurance', 'CHF 233'],
      ['Fuel (7.0L/100km)', 'CHF 171'],
      ['Motorway vignette', 'CHF 8'],
      ['Parking', 'CHF 0'],
      ['Other', 'CHF 0'],
    ]);
    assert.deepEqual(await totals(dialog), ['CHF\u00a01570', 'CHF\u00a018835', 'CHF\u00a01.256']);
    const s = await signals(page);
    assert.equal(s.wiz_r0, 750);
    assert.equal(s.wiz_r2, 234.375);
    assert.equal(s.wiz_r8, 0);
    assert.equal(s.wiz_override, false);

    // The comparison: the estimate first, then the fleet ranked, one winner.
    let bars = await comparison(dialog);
    assert.equal(bars[0].name, `Volvo V70 (${year - 8})`);
    assert.ok(bars[0].isNew && !bars[0].winner);
    assert.equal(bars[0].value, '1.256');
    assert.equal(bars.filter((b) => b.winner).length, 1);
    assert.deepEqual(bars.find((b) => b.name.startsWith('Peugeot 306 Cabriolet')).value, '0.272');
    assert.deepEqual(bars.find((b) => b.name.startsWith('Saab 9000 Aero')).value, '0.180');
    assert.ok(bars.find((b) => b.name.startsWith('Saab 9000 Aero')).winner);

    // Tooltips open on hover.
    const tip = dialog.locator('.wiz-tooltip').nth(2);
    assert.equal(await tip.isVisible(), false);
    await dialog.locator('.wiz-tip-btn').nth(2).hover();
    await tip.waitFor({ state: 'visible' });
    assert.match(await tip.textContent(), /^New price CHF 30,000–80,000: medium service intensity\. Wear factor: 180000 km → ×2\.5\./);

    // Editing an amount: the totals follow the typing, leaving the field asks for the comparison.
    await dialog.locator('.wiz-edit-btn').first().click();
    const input = dialog.locator('.wiz-amount-input').first();
    assert.ok(await input.evaluate((el) => el === document.activeElement), 'the pencil focuses the amount');
    await input.fill('500');
    assert.deepEqual(await totals(dialog), ['CHF\u00a01320', 'CHF\u00a015835', 'CHF\u00a01.056']);
    const compared = page.waitForResponse((r) => r.url().endsWith('/api/tco-wizard/estimate'));
    await input.press('Tab');
    await compared;
    await page.waitForFunction(() => document.querySelector('.wiz-comparison-row--new .wiz-compare-value').textContent === '1.056');
    const override = posts.at(-1).body;
    assert.equal(override.wiz_override, true);
    assert.equal(Math.round(override.wiz_total_yearly), 15835);
    assert.deepEqual((await resultRows(dialog))[0], ['Depreciation (5 yr)', 'CHF 500'], 'the edited amount stays');
    const after = await comparison(dialog);
    assert.deepEqual(after.slice(1).map((b) => b.value), bars.slice(1).map((b) => b.value), 'the own vehicles stay');
    const max = Math.max(...after.map((b) => Number(b.value)));
    assert.ok(Math.abs(parseFloat(after[0].width) - (100 * 1.056) / max) < 0.2, after[0].width);

    // Other costs count into the totals.
    await dialog.locator('.wiz-result-extra-row .wiz-edit-btn').click();
    await dialog.locator('.wiz-result-extra-row .wiz-amount-input').fill('30');
    assert.equal((await totals(dialog))[0], 'CHF\u00a01350');

    // A changed input and Recalculate: the server's amounts replace the edited ones.
    await dialog.getByRole('button', { name: '← Back' }).click();
    assert.deepEqual(await visibleStep(dialog), [3]);
    await dialog.locator('#wiz-insurance-year').fill('3600');
    await dialog.getByRole('button', { name: 'Estimate →' }).click();
    await page.waitForFunction(() => document.querySelector('.wiz-result-table tbody tr:nth-child(5) .wiz-result-amount span')?.textContent === 'CHF 333');
    const rows = await resultRows(dialog);
    assert.deepEqual(rows[0], ['Depreciation (5 yr)', 'CHF 750']);
    assert.deepEqual(rows[8], ['Other', 'CHF 30'], 'the other costs stay');
    assert.deepEqual(await totals(dialog), ['CHF\u00a01700', 'CHF\u00a020395', 'CHF\u00a01.360']);

    // A refused estimate (a fractional model year) leaves the result as it was.
    await dialog.getByRole('button', { name: '← Back' }).click();
    await dialog.getByRole('button', { name: '← Back' }).click();
    await dialog.getByRole('button', { name: '← Back' }).click();
    await dialog.locator('#wiz-year').fill(`${year - 8}.5`);
    const refused = page.waitForResponse((r) => r.url().endsWith('/api/tco-wizard/estimate'));
    await dialog.getByRole('button', { name: 'Next →' }).click();
    await dialog.getByRole('button', { name: 'Next →' }).click();
    await dialog.getByRole('button', { name: 'Estimate →' }).click();
    assert.equal((await refused).status(), 400);
    assert.deepEqual(await totals(dialog), ['CHF\u00a01700', 'CHF\u00a020395', 'CHF\u00a01.360']);

    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a second opening starts afresh; types and drivetrains switch what they show', async () => {
    const { context, page } = await openWizardPage(browser, server, { locale: 'de-CH' });
    let dialog = await openWizard(page);
    assert.equal(await dialog.locator('.form-title').textContent(), 'TCO-Schätzer');

    // An electric drivetrain changes the units, not the signals.
    await dialog.locator('#wiz-fuel-type').selectOption('elektro');
    assert.equal(await dialog.locator('label[for="wiz-fuel-l100km"] .form-label-hint').textContent(), '(kWh/100km)');
    assert.equal(await dialog.locator('label[for="wiz-fuel-price"]').textContent(), 'Preis pro kWh (CHF)');
    assert.equal(await dialog.locator('#wiz-fuel-type option[value="lpg"]').textContent(), 'LPG');
    await dialog.locator('#wiz-current-km').fill('42000');
    await dialog.locator('#wiz-make').fill('Tesla');
    await dialog.getByRole('button', { name: 'Weiter →' }).click();

    // Switching the financing type keeps what was typed for each.
    await dialog.locator('#wiz-purchase-price').fill('35000');
    await dialog.locator('label.wiz-fin-option', { hasText: 'Leasing' }).click();
    assert.equal(await dialog.locator('#wiz-purchase-price').isVisible(), false);
    assert.equal(await dialog.locator('label.wiz-fin-option--active').count(), 1);
    await dialog.locator('#wiz-leasing-rate').fill('650');
    await dialog.getByRole('button', { name: 'Weiter →' }).click();
    assert.equal(await dialog.locator('.form-label-hint', { hasText: 'Vollkasko' }).isVisible(), true);
    await dialog.getByRole('button', { name: '← Zurück' }).click();
    await dialog.locator('label.wiz-fin-option', { hasText: 'Barkauf' }).click();
    assert.equal(await dialog.locator('#wiz-purchase-price').inputValue(), '35000');
    // Swiss grouping in German: 35000 × 0.86^5 is shown as 16'500.
    assert.match(await dialog.locator('.wiz-estimate-label').textContent(), /^Schätzwert nach 5 J\.: ~CHF 16[’']500$/);

    // Leasing estimate with the charging row.
    await dialog.locator('label.wiz-fin-option', { hasText: 'Leasing' }).click();
    await dialog.getByRole('button', { name: 'Weiter →' }).click();
    await dialog.getByRole('button', { name: 'Schätzen →' }).click();
    await dialog.locator('.wiz-result-table').waitFor();
    const labels = await dialog.locator('.wiz-result-table tbody tr td:first-child').evaluateAll((tds) => tds.map((t) => (t.querySelector('.wiz-tip-wrap') || t).firstChild.textContent.trim()));
    assert.equal(labels[0], 'Leasingrate');
    assert.equal(labels.length, 10, 'nine rows with charging, then the other costs');
    assert.equal(await dialog.locator('.wiz-result-fin-badge').textContent(), 'Leasing');

    // Closing keeps the dialog in the page; the next opening is a new one at step 1.
    await dialog.getByRole('button', { name: 'Schliessen' }).last().click();
    assert.equal(await dialog.evaluate((d) => d.open), false);
    dialog = await openWizard(page);
    const all = await page.$$eval('body > dialog#tco-wizard-modal', (ds) => ds.map((d) => d.open));
    assert.deepEqual(all, [true, false]);
    assert.deepEqual(await visibleStep(dialog), [1]);
    assert.equal(await dialog.locator('#wiz-make').inputValue(), '');
    assert.equal(await dialog.locator('#wiz-fuel-type').inputValue(), 'benzin');
    assert.equal(await dialog.locator('#wiz-current-km').inputValue(), '42000', 'only the mileage is kept');
    const s = await signals(page);
    assert.equal(s.wiz_fin_type, 'cash');
    assert.equal(s.wiz_r0, 0);
    assert.equal(await dialog.locator('#wiz-result-content').textContent(), '← Bitte Schätzung starten');

    // A click on the backdrop closes it.
    await page.mouse.click(5, 5);
    assert.equal(await dialog.evaluate((d) => d.open), false);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
