// Amounts whose sums overflow, as a person sees them in Chromium: amounts are unbounded, so two
// journal entries of 1e308 on a new vehicle add up to +∞, and a credit of twice −1e308 on
// another makes its sums NaN. Every page loads without an error and shows "–" for such a figure,
// in its text, in what its charts draw and in their tooltips; nowhere "inf", "NaN", "Infinity".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, sql, startServer } from './harness.mjs';

const year = new Date().getFullYear();
const NO_NUMBER = '\u2013';
const words = /(^|[^A-Za-z])(inf|nan|infinity)([^A-Za-z]|$)/i;

describe('figures that overflow', () => {
  let server;
  let browser;
  const cars = [];

  async function post(path, body) {
    const res = await fetch(`${server.url}${path}`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    assert.equal(res.status, 204, `${path}: ${await res.text()}`);
  }
  const bill = (month, type, amount, km) => ({ date: `${year}-${month}-10`, description: 'Rechnung', type, amount, km });

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    for (const [make, bills] of [
      ['Alfa', [bill('02', 'repair', 1e308, 15000), bill('03', 'repair', 1e308, 20000)]],
      ['Beta', [bill('02', 'repair', 1e308, 15000), bill('03', 'repair', 1e308, 16000),
        bill('04', 'other', -1e308, 17000), bill('05', 'other', -1e308, 18000)]],
    ]) {
      await post('/api/cars', { make, model: 'Test', purchase_price: 20000, purchase_km: 10000,
        purchase_date: `${year}-01-02`, current_km: 40000 });
      const id = sql(server, 'select id from cars order by rowid desc limit 1');
      for (const b of bills) await post(`/api/cars/${id}/entries`, b);
      cars.push(id);
    }
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('every page shows the dash, its charts and their tooltips too', async () => {
    const context = await browser.newContext({ locale: 'de-CH' });
    const page = await context.newPage();
    const faults = [];
    let at = '';
    page.on('pageerror', (e) => faults.push(`${at}: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && faults.push(`${at}: console: ${m.text()}`));
    page.on('response', (r) => r.status() >= 400 && faults.push(`${at}: ${r.status()} ${r.url()}`));
    const urls = ['/', '/fahrzeuge', '/vergleich', '/vergleich?chart=km', '/termine',
      ...cars.flatMap((id) => [`/fahrzeug/${id}`, `/fahrzeug/${id}?tab=journal`])];
    let dashes = 0;
    for (const url of urls) {
      at = url;
      await page.goto(`${server.url}${url}`);
      await page.waitForFunction(() => [...document.querySelectorAll('tco-chart')]
        .filter((el) => (el.getAttribute('data-config') || '{}') !== '{}')
        .every((el) => [...el.querySelectorAll('canvas')].some((c) => c.width > 0)), null, { timeout: 15000 });
      // What the page says, what each chart draws, and its tooltip at five places of its grid.
      const shown = await page.evaluate(async () => {
        const ec = await import('/static/vendor/echarts.esm.min.js');
        const out = [document.body.innerText];
        for (const el of document.querySelectorAll('tco-chart')) {
          const chart = ec.getInstanceByDom(el);
          if (!chart) continue;
          chart.getZr().storage.getDisplayList().forEach((d) => d.style?.text && out.push(d.style.text));
          const grid = chart.getModel().queryComponents({ mainType: 'grid' })[0];
          if (!grid?.coordinateSystem) continue;
          const r = grid.coordinateSystem.getRect();
          for (const f of [0.02, 0.3, 0.5, 0.7, 0.98]) {
            chart.dispatchAction({ type: 'showTip', x: r.x + r.width * f, y: r.y + r.height / 2 });
            await new Promise((done) => setTimeout(done, 120));
            const tip = [...el.children].find((d) => d.tagName === 'DIV' && d.style.display !== 'none' && d.textContent.trim());
            if (tip) out.push(tip.innerText);
          }
          chart.dispatchAction({ type: 'hideTip' });
        }
        return out;
      });
      for (const text of shown) {
        const m = words.exec(text);
        assert.equal(m, null, `${url} shows "${m?.[0]}" in: ${text.slice(Math.max(0, (m?.index ?? 0) - 60), (m?.index ?? 0) + 60)}`);
        dashes += text.split(NO_NUMBER).length - 1;
      }
    }
    assert.ok(dashes > 0, 'the figures that overflowed show the dash');
    // The vehicle's yearly costs: the workshop's sum of this year is the dash in the tooltip.
    at = `/fahrzeug/${cars[0]}`;
    await page.goto(`${server.url}${at}`);
    await page.waitForFunction(() => [...document.querySelectorAll('tco-chart canvas')].some((c) => c.width > 0));
    const tip = await page.evaluate(async () => {
      const ec = await import('/static/vendor/echarts.esm.min.js');
      const el = document.querySelector('tco-chart');
      const chart = ec.getInstanceByDom(el);
      const r = chart.getModel().queryComponents({ mainType: 'grid' })[0].coordinateSystem.getRect();
      for (let i = 0; i < 20; i++) {
        chart.dispatchAction({ type: 'showTip', x: r.x + r.width * 0.05, y: r.y + r.height / 2 });
        await new Promise((done) => setTimeout(done, 150));
        const tip = [...el.children].find((d) => d.tagName === 'DIV' && d.style.display !== 'none' && d.textContent.trim());
        if (tip) return tip.innerText.replace(/\s+/g, ' ').trim();
      }
      return '';
    });
    assert.match(tip ?? '', new RegExp(`^${year} Werkstatt ${NO_NUMBER} `), tip);
    assert.deepEqual(faults, []);
    await context.close();
  });

  test('the CSV export writes the dash', async () => {
    for (const id of cars) {
      const res = await fetch(`${server.url}/api/cars/${id}/export/csv`);
      assert.equal(res.status, 200);
      const text = await res.text();
      assert.equal(words.exec(text), null, text);
      assert.match(text, new RegExp(`^Gesamtkosten,${NO_NUMBER}$`, 'm'));
    }
  });
});
