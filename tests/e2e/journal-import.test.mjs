// The journal import in Chromium over the sample fleet: the dialog opened through its opener,
// a pasted table analysed by its header words, a column given its field in the preview and
// analysed again, a refused analysis before any preview, a refused import that keeps the dialog
// and its text and names the failing row, and an accepted one that closes it while the vehicle
// page counts the new entries.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage, openDialog, sql, startServer } from './harness.mjs';

// "Notiz" is no header word of the description: the preview leaves that column unassigned.
const TABLE = [
  '',
  'Datum;Notiz;Typ;Betrag;km',
  "01.03.2024;Testimport Service;Service;CHF 1'234.50;123.456",
  '02.03.2024;Testimport Reifen;Reifen;480,00;124000',
  '',
].join('\n');

describe('the journal import', () => {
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

  test('paste, analyse, assign a column, analyse again, refused analysis, refused and accepted import', async () => {
    const car = sql(server, 'select id from cars order by id limit 1');
    const before = Number(sql(server, `select count(*) from entries where car_id = '${car}' and category not in ('fuel', 'electricity')`));
    const { context, page } = await openCarPage(browser, server, car);
    const sent = [];
    page.on('request', (r) => /\/entries\/(preview|import)$/.test(r.url()) && sent.push([r.url(), JSON.parse(r.postData())]));

    const dialog = await openDialog(page, `/api/cars/${car}/import`, 'import-modal');
    assert.equal(await dialog.locator('#import-data').inputValue(), '');
    assert.ok(await dialog.locator('#skip-header').isChecked());
    assert.equal(await dialog.locator('#import-preview').isVisible(), false, 'no preview before the first analysis');

    // A text that is no table is refused before any preview exists: the refusal shows all the same.
    const refusal = 'Die Daten konnten nicht gelesen werden oder enthalten Fehler.';
    await dialog.locator('#import-data').fill('nur ein wort');
    await dialog.getByRole('button', { name: 'Analysieren', exact: true }).click();
    const early = dialog.locator('p.form-error');
    await early.filter({ hasText: refusal }).waitFor({ state: 'visible' });
    assert.equal(await dialog.locator('#import-execute').isVisible(), false, 'still no preview and no import button');

    await dialog.locator('#import-data').fill(TABLE);
    await dialog.getByRole('button', { name: 'Analysieren', exact: true }).click();
    const preview = dialog.locator('#import-preview.is-visible');
    await preview.waitFor();
    const [url, first] = sent.at(-1);
    assert.match(url, /\/entries\/preview$/);
    assert.deepEqual(first, { csv_data: TABLE.trim(), skip_header: true, tabId: first.tabId });
    assert.ok(first.tabId, 'the tab goes along, so that a refusal can be told to it');
    assert.match(await preview.locator('.import-preview-summary').textContent(), /0 von 2 Zeilen erkannt · 2 Fehler/);
    assert.match(await preview.locator('.import-errors').textContent(), /Zeile 2: Beschreibung fehlt/);
    assert.equal(await preview.locator('#import-execute').count(), 0);
    assert.equal(await preview.locator('select.mapping-select').count(), 5);
    assert.equal(await preview.locator('select[data-col="1"]').inputValue(), '-1');

    // The second column becomes the description; the browser's mapping follows at once.
    await preview.locator('select[data-col="1"]').selectOption('description_col');
    const mapping = await page.evaluate(async () => (await import('/static/vendor/datastar.js')).root.mapping);
    assert.deepEqual({ ...mapping }, { date_col: 0, description_col: 1, type_col: 2, amount_col: 3, km_col: 4 });
    await preview.getByRole('button', { name: 'Neu analysieren' }).click();
    await dialog.locator('.import-preview-summary', { hasText: '2 von 2 Zeilen erkannt' }).waitFor();
    assert.equal(sent.at(-1)[1].mapping.description_col, 1, 'the re-analysis sends the mapping');
    assert.equal(await dialog.locator('.import-preview-table tbody tr').count(), 2);
    assert.match(await dialog.locator('.import-preview-table').textContent(), /Testimport Service.*Werkstatt.*1234\.50.*123456/);

    // A row added after the preview fails: the import is refused in the dialog, the text stays.
    const broken = `${TABLE.trim()}\n03.03.2024;Testimport Wäsche;Reinigung;30;`;
    await dialog.locator('#import-data').fill(broken);
    await dialog.getByRole('button', { name: '2 Einträge importieren' }).click();
    // The general text, with the failing row below it.
    const line = dialog.locator('p.form-error');
    await line.filter({ hasText: 'Zeile 4: km fehlt' }).waitFor({ state: 'visible' });
    assert.equal(await line.count(), 1, 'one error line in the dialog');
    assert.deepEqual((await line.innerText()).split('\n').map((l) => l.trim()), [refusal, 'Zeile 4: km fehlt']);
    assert.ok(await dialog.evaluate((d) => d.open), 'a refusal keeps the dialog open');
    assert.equal(await dialog.locator('#import-data').inputValue(), broken);
    assert.equal(sql(server, `select count(*) from entries where description like 'Testimport%'`), '0');

    await dialog.locator('#import-data').fill(TABLE);
    await dialog.getByRole('button', { name: '2 Einträge importieren' }).click();
    await page.waitForFunction(() => !document.querySelector('dialog#import-modal').open);
    const [importURL, accepted] = sent.at(-1);
    assert.match(importURL, /\/entries\/import$/);
    assert.deepEqual(Object.keys(accepted).sort(), ['csv_data', 'mapping', 'skip_header', 'tabId']);
    assert.equal(accepted.mapping.description_col, 1, 'the import stores what the preview showed');
    assert.equal(
      sql(server, `select date, description, category, amount, km from entries where description like 'Testimport%' order by date`),
      '2024-03-01|Testimport Service|werkstatt|1234.5|123456\n2024-03-02|Testimport Reifen|tires|480.0|124000',
    );
    // The page follows the import on its live stream: the journal tab counts the new rows.
    const count = page.locator('a.car-tab[href$="tab=journal"] .car-tab__count');
    await page.waitForFunction(
      (want) => document.querySelector('a.car-tab[href$="tab=journal"] .car-tab__count')?.textContent === want,
      String(before + 2),
      { timeout: 5000 },
    );
    assert.equal(await count.textContent(), String(before + 2));
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
