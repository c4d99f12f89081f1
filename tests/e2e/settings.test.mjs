// The settings page in Chromium against the built binary: the cost calculation tab's sliders show
// their figures from the browser's own signals, saving posts the page's signals as one JSON object
// and the page comes back on the calc tab with the stored values; the charging sources are added,
// changed and deleted through their form posts.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A browser page that records every request it makes.
async function openPage(server, url, { locale = 'de-CH' } = {}) {
  const context = await browser.newContext({ locale, serviceWorkers: 'block' });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push({ method: r.method(), url: r.url(), body: r.postData() }));
  await page.goto(`${server.url}${url}`);
  await page.waitForFunction(() => document.querySelector('#s-interest-rate') === null ||
    document.querySelector('[data-text="$_interest_pct"]').textContent !== '');
  return { context, page, requests };
}

const figure = (page, name) => page.locator(`[data-text="$${name}"]`).textContent();

describe('the settings page', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  test('the calc tab: sliders, their figures, and a save that comes back with the stored values', async () => {
    const { context, page, requests } = await openPage(server, '/settings?tab=OCR');
    const active = await page.locator('.car-tab--active').evaluateAll((els) => els.map((e) => e.getAttribute('href')));
    assert.deepEqual(active, ['/settings?tab=calc']);
    const sliders = {
      's-interest-rate': ['0.03', '_interest_pct', '3.0 %'],
      's-depreciation-year1-drop': ['0.20', '_dep_year1_pct', '20.0 %'],
      's-depreciation-annual-rate': ['0.10', '_dep_annual_pct', '10.0 %'],
      's-depreciation-ev-factor': ['1.25', '_dep_ev', '×1.25'],
    };
    for (const [id, [value, name, shown]] of Object.entries(sliders)) {
      assert.equal(Number(await page.inputValue(`#${id}`)), Number(value), id);
      assert.equal(await figure(page, name), shown, id);
    }
    assert.equal(await page.inputValue('#s-locale'), 'de');
    assert.equal(await page.inputValue('#s-default-fuel-price'), '');

    // Moving a slider changes its figure at once, and asks nothing of the server.
    const before = requests.length;
    await page.fill('#s-interest-rate', '0.05');
    await page.fill('#s-depreciation-ev-factor', '1.5');
    assert.equal(await figure(page, '_interest_pct'), '5.0 %');
    assert.equal(await figure(page, '_dep_ev'), '×1.50');
    await page.fill('#s-default-fuel-price', '1.95');
    await page.selectOption('#s-currency', 'EUR');
    assert.equal(requests.length, before, 'no request while editing');

    // Saving posts one JSON object of strings without the display figures; the page comes back
    // on the calc tab with what was stored.
    const [res] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/settings') && r.request().method() === 'GET'),
      page.click('#settings-form-calc button[type=submit]'),
    ]);
    assert.equal(res.status(), 200);
    const posts = requests.filter((r) => r.method === 'POST');
    assert.equal(posts.length, 1);
    assert.ok(posts[0].url.endsWith('/api/settings'));
    const body = JSON.parse(posts[0].body);
    assert.equal(Object.keys(body).filter((k) => k.startsWith('_')).length, 0, Object.keys(body).join(','));
    for (const v of Object.values(body)) assert.equal(typeof v, 'string');
    assert.equal(body.imputed_interest_rate, '0.05');
    assert.equal(body.depreciation_ev_factor, '1.5');
    assert.equal(body.ocr_api_key, '');
    await page.waitForFunction(() => document.querySelector('#s-currency').value === 'EUR');
    assert.equal(await figure(page, '_interest_pct'), '5.0 %');
    assert.equal(await page.inputValue('#s-default-fuel-price'), '1.95');
    assert.deepEqual(await page.locator('.car-tab--active').evaluateAll((els) => els.map((e) => e.getAttribute('href'))),
      ['/settings?tab=calc']);

    // What a fresh load shows is what was stored.
    const html = await (await fetch(`${server.url}/settings`)).text();
    assert.match(html, /&#34;imputed_interest_rate&#34;:&#34;0.05&#34;/);
    assert.match(html, /&#34;default_currency&#34;:&#34;EUR&#34;/);
    assert.match(html, /&#34;locale&#34;:&#34;de&#34;/);
    await context.close();
  });

  test('a refused save stays on the page with its values and says so', async () => {
    const { context, page, requests } = await openPage(server, '/settings?tab=calc');
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const line = page.locator('#settings-form-calc p.form-error');
    assert.equal(await line.isVisible(), false);
    await page.fill('#s-default-fuel-price', '2.05');
    // A value the settings refuse, as a page could hold it.
    await page.evaluate(async () => (await import('/static/vendor/datastar.js')).mergePatch({ imputed_interest_rate: 'viel' }));
    const [res] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/settings')),
      page.click('#settings-form-calc button[type=submit]'),
    ]);
    assert.equal(res.status(), 422);
    await line.waitFor({ state: 'visible' });
    assert.equal(await line.textContent(), 'Die Einstellungen konnten nicht gespeichert werden.');
    assert.equal(await page.inputValue('#s-default-fuel-price'), '2.05', 'the typed value stays');
    assert.equal(requests.filter((r) => r.method === 'GET' && r.url.endsWith('/settings')).length, 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an English page saves English as the profile language', async () => {
    const s = await startServer();
    try {
      const { context, page } = await openPage(s, '/settings', { locale: 'en-GB' });
      assert.equal(await page.inputValue('#s-locale'), 'en');
      await Promise.all([
        page.waitForResponse((r) => r.url().endsWith('/settings') && r.request().method() === 'GET'),
        page.click('#settings-form-calc button[type=submit]'),
      ]);
      await context.close();
      const html = await (await fetch(`${s.url}/settings`, { headers: { 'Accept-Language': 'de' } })).text();
      assert.match(html, /<html lang="en"[ >]/);
    } finally {
      await s.stop();
    }
  });

  test('a save of another language draws the page in it, <html lang> included, without a reload', async () => {
    const s = await startServer();
    try {
      const { context, page } = await openPage(s, '/settings');
      await page.evaluate(() => { window.__sameDocument = true; });
      const cases = [
        { code: 'en', nav: 'Settings' },
        { code: 'fr', nav: 'Paramètres' },
        { code: 'it', nav: 'Impostazioni' },
        { code: 'de', nav: 'Einstellungen' },
      ];
      for (const { code, nav } of cases) {
        await page.selectOption('#s-locale', code);
        await Promise.all([
          page.waitForResponse((r) => r.url().endsWith('/settings') && r.request().method() === 'GET'),
          page.click('#settings-form-calc button[type=submit]'),
        ]);
        await page.waitForFunction((nav) => document.querySelector('.side-link--active .side-link__label')?.textContent === nav, nav);
        await page.waitForFunction((code) => document.documentElement.lang === code, code, { timeout: 5000 }).catch(() => {});
        assert.equal(await page.evaluate(() => document.documentElement.lang), code, `<html lang> after saving ${code}`);
        assert.equal(await page.inputValue('#s-locale'), code);
      }
      assert.equal(await page.evaluate(() => window.__sameDocument), true, 'drawn anew in the same document');
      await context.close();
    } finally {
      await s.stop();
    }
  });

  test('the charging sources: add, change and delete through their forms', async () => {
    const { context, page } = await openPage(server, '/settings?tab=energie');
    const prices = await page.locator('.charge-source-row .charge-source-edit input[name=chf_per_kwh]').evaluateAll(
      (els) => els.map((e) => e.value));
    assert.deepEqual(prices.slice(0, 3), ['0.18', '0.45', '0.60']);

    const add = page.locator('form.charge-source-row');
    await add.locator('input[name=label]').fill('Garage "Süd"');
    await add.locator('input[name=chf_per_kwh]').fill('0.25');
    await Promise.all([page.waitForURL(`${server.url}/settings`), add.locator('button').click()]);
    // The redirect shows the default tab; the new source is on the energie tab.
    assert.equal(await page.locator('.car-tab--active').getAttribute('href'), '/settings?tab=calc');
    await page.goto(`${server.url}/settings?tab=energie`);
    const rows = page.locator('.charge-source-list > .charge-source-row:not(form)');
    assert.equal(await rows.count(), 4);
    const garage = rows.nth(3);
    assert.equal(await garage.locator('input[name=label]').inputValue(), 'Garage "Süd"');

    await garage.locator('input[name=chf_per_kwh]').fill('0.3');
    await Promise.all([page.waitForURL(`${server.url}/settings`), garage.locator('.charge-source-edit button').click()]);
    await page.goto(`${server.url}/settings?tab=energie`);
    assert.equal(await rows.nth(3).locator('input[name=chf_per_kwh]').inputValue(), '0.30');

    // The browser itself refuses a negative price.
    await rows.nth(3).locator('input[name=chf_per_kwh]').fill('-1');
    await rows.nth(3).locator('.charge-source-edit button').click();
    assert.equal(page.url(), `${server.url}/settings?tab=energie`);

    await page.goto(`${server.url}/settings?tab=energie`);
    await Promise.all([page.waitForURL(`${server.url}/settings`), rows.nth(3).locator('.charge-source-del').click()]);
    await page.goto(`${server.url}/settings?tab=energie`);
    assert.equal(await rows.count(), 3);
    await context.close();
  });
});
