// The charts as a person reads them, over a fleet of eleven vehicles created through the API, in
// Chromium: the numbers that the chart library makes up itself (the steps of a value axis, the
// values in a tooltip) are written as the page writes its own amounts, in each of the four
// languages; at a phone's width every tooltip opens inside the page; and each vehicle of the
// kilometre chart has a colour of its own, light and dark. What is read comes from the chart as
// it was drawn (the library's views and its tooltip element).
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, screenshotViewports, sql as serverSQL, startServer } from './harness.mjs';

let server;
let browser;
const year = new Date().getFullYear();
const phone = screenshotViewports.find((v) => v.width === 390);

// Eleven vehicles, one with a long name. Each is bought on 2024-01-01 at 10000 km and serviced
// on 2024-03-01 at 12000 km, so that its kilometres per month are 1033, 967 and 0; none carries a
// recurring charge. The first has a workshop bill of 1234.56 on 1 January of this year, the
// second one of 2345 in June of the year before, both at the same 12000 km: the cockpit's only
// costs.
const fleet = [
  ['Saab', '900 Turbo'], ['Peugeot', '306 Cabriolet'], ['BMW', 'E30 325i'], ['Saab', '9-5 Aero'],
  ['BMW', '530xd Touring'], ['Alpina', 'B3 Biturbo'], ['Audi', 'Q4 e-tron'], ['Volvo', '240 GL'],
  ['Fiat', 'Panda 4x4'], ['BMW', 'R12'], ['Mercedes-Benz', 'Sprinter 319 CDI Kastenwagen Hochdach Lang'],
];

async function post(path, body) {
  const res = await fetch(`${server.url}${path}`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  assert.equal(res.status, 204, `${path}: ${await res.text()}`);
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  for (const [make, model] of fleet) {
    await post('/api/cars', {
      make, model, purchase_price: 20000, purchase_km: 10000, purchase_date: '2024-01-01', tax_per_year: 0, insurance_per_year: 0,
    });
  }
  const ids = serverSQL(server, 'select id from cars order by rowid').split('\n');
  assert.equal(ids.length, fleet.length);
  for (const id of ids) {
    await post(`/api/cars/${id}/entries`, { date: '2024-03-01', art: 'werkstatt', description: 'Service', amount: 300, km: 12000 });
  }
  await post(`/api/cars/${ids[0]}/entries`, { date: `${year}-01-01`, art: 'werkstatt', description: 'Bremsen', amount: 1234.56, km: 12000 });
  await post(`/api/cars/${ids[1]}/entries`, { date: `${year - 1}-06-01`, art: 'werkstatt', description: 'Kupplung', amount: 2345, km: 12000 });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(url, { locale = 'de-CH', scheme = 'light', vp = screenshotViewports[0] } = {}) {
  const { name, ...size } = vp;
  const context = await browser.newContext({ viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`${server.url}${url}`);
  await page.waitForFunction(() => [...document.querySelectorAll('tco-chart')]
    .filter((el) => (el.getAttribute('data-config') || '{}') !== '{}')
    .every((el) => [...el.querySelectorAll('canvas')].some((c) => c.width > 0)), null, { timeout: 15000 });
  await page.waitForTimeout(900);  // entry motion over
  return { context, page };
}

// The texts drawn on the value axes of the page's n-th chart, axis names left out.
const valueLabels = (page, n) => page.evaluate(async (n) => {
  const ec = await import('/static/vendor/echarts.esm.min.js');
  const chart = ec.getInstanceByDom(document.querySelectorAll('tco-chart')[n]);
  const out = [];
  for (const type of ['xAxis', 'yAxis']) {
    for (const m of chart.getModel().queryComponents({ mainType: type })) {
      if (m.get('type') !== 'value') continue;
      chart.getViewOfComponentModel(m).group.traverse((el) => {
        if (el.type === 'text' && !el.ignore && !el.invisible && el.style.text !== m.get('name')) out.push(el.style.text);
      });
    }
  }
  return out;
}, n);

// The tooltip of the page's n-th chart shown as a pointer at (fx, fy) of its grid would show it
// (or for an item, the item's), once it stands still: its text and the span in the page of its
// box and everything drawn in it.
async function tooltip(page, n, at) {
  await page.evaluate(async ([n, at]) => {
    const ec = await import('/static/vendor/echarts.esm.min.js');
    const el = document.querySelectorAll('tco-chart')[n];
    el.scrollIntoView({ block: 'center' });
    const chart = ec.getInstanceByDom(el);
    chart.dispatchAction({ type: 'hideTip' });
    const grid = chart.getModel().queryComponents({ mainType: 'grid' })[0];
    if (at.item) {
      chart.dispatchAction({ type: 'showTip', seriesIndex: at.item[0], dataIndex: at.item[1] });
      return;
    }
    const r = grid.coordinateSystem.getRect();
    chart.dispatchAction({ type: 'showTip', x: r.x + r.width * at.x, y: r.y + r.height * at.y });
  }, [n, at]);
  let last = '';
  for (let i = 0; i < 40; i++) {
    await page.waitForTimeout(150);
    const now = await page.evaluate((n) => {
      const tip = [...document.querySelectorAll('tco-chart')[n].children]
        .find((d) => d.tagName === 'DIV' && d.style.display !== 'none' && getComputedStyle(d).visibility !== 'hidden' && d.textContent.trim());
      if (!tip) return null;
      const boxes = [tip, ...tip.querySelectorAll('*')].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
      return JSON.stringify({
        text: tip.innerText.replace(/\s+/g, ' ').trim(),
        left: Math.min(...boxes.map((r) => r.left)), right: Math.max(...boxes.map((r) => r.right)),
      });
    }, n);
    if (now && now === last) return JSON.parse(now);
    last = now;
  }
  throw new Error(`${page.url()}: no tooltip of chart ${n} at ${JSON.stringify(at)}`);
}

describe('chart numbers in the page language', () => {
  for (const [locale, sep] of [['de-CH', "'"], ['fr-CH', "'"], ['it-CH', "'"], ['en-GB', ',']]) {
    test(`${locale}: axis steps and tooltip values are grouped with ${sep} as the page's amounts`, async () => {
      const other = sep === ',' ? "'" : ',';
      const shape = new RegExp(`^-?\\d{1,3}(${sep === "'" ? "'" : ','}\\d{3})*(\\.\\d+)?$`);

      const km = await open('/vergleich?chart=km', { locale });
      try {
        const labels = await valueLabels(km.page, 0);
        assert.deepEqual(labels.filter((l) => !shape.test(l)), [], labels.join(' '));
        assert.ok(labels.some((l) => l.includes(sep)), labels.join(' '));
        const first = await tooltip(km.page, 0, { x: 0.01, y: 0.5 });
        assert.equal(first.text.split(`1${sep}033`).length - 1, fleet.length, first.text);
        assert.ok(!first.text.includes(`1${other}033`), first.text);
        assert.deepEqual(km.page.errors, []);
      } finally {
        await km.context.close();
      }

      // A vehicle's yearly costs: this year's workshop bill with its decimals.
      const id = serverSQL(server, 'select id from cars order by rowid limit 1');
      const car = await open(`/fahrzeug/${id}?tab=overview`, { locale });
      try {
        const labels = await valueLabels(car.page, 0);
        assert.deepEqual(labels.filter((l) => !shape.test(l)), [], labels.join(' '));
        assert.ok(labels.includes(`1${sep}000`), labels.join(' '));
        const now = await tooltip(car.page, 0, { x: 0.98, y: 0.5 });
        assert.match(now.text, /(^| )1234\.56( |$)/, now.text);
      } finally {
        await car.context.close();
      }

      // The cockpit: the trend's steps, and the donut's amount as the legend beside it writes it.
      const cockpit = await open('/uebersicht', { locale });
      try {
        const labels = await valueLabels(cockpit.page, 0);
        assert.deepEqual(labels.filter((l) => !shape.test(l)), [], labels.join(' '));
        const legend = (await cockpit.page.locator('.cost-pie-container .legend-amount').first().textContent()).trim();
        assert.ok(legend.includes(sep), legend);
        const slice = await tooltip(cockpit.page, 1, { item: [1, 0] });
        assert.ok(slice.text.includes(legend), `${slice.text} / ${legend}`);
      } finally {
        await cockpit.context.close();
      }
    });
  }
});

describe('charts at phone width', () => {
  test('every tooltip opens inside the page, long vehicle names included', async () => {
    const id = serverSQL(server, 'select id from cars order by rowid limit 1');
    const problems = [];
    for (const url of ['/vergleich?chart=kosten', '/vergleich?chart=km', '/uebersicht', `/fahrzeug/${id}?tab=overview`]) {
      const { context, page } = await open(url, { vp: phone });
      try {
        const vw = await page.evaluate(() => document.documentElement.clientWidth);
        const charts = await page.locator('tco-chart').count();
        for (let n = 0; n < charts; n++) {
          // A pie's slices, a grid's left, middle and right.
          const points = await page.evaluate(async (n) => {
            const ec = await import('/static/vendor/echarts.esm.min.js');
            const chart = ec.getInstanceByDom(document.querySelectorAll('tco-chart')[n]);
            if (!chart || chart.getOption().tooltip?.[0]?.show === false) return [];
            const pies = chart.getModel().getSeries().filter((s) => s.subType === 'pie');
            if (pies.length) return pies.flatMap((s) => [...Array(s.getData().count()).keys()].map((i) => ({ item: [s.seriesIndex, i] })));
            return [{ x: 0.02, y: 0.05 }, { x: 0.5, y: 0.5 }, { x: 0.98, y: 0.95 }];
          }, n);
          for (const at of points) {
            const tip = await tooltip(page, n, at);
            if (tip.left < -0.5 || tip.right > vw + 0.5) {
              problems.push(`${url} chart ${n} at ${JSON.stringify(at)}: ${Math.round(tip.left)}–${Math.round(tip.right)} of ${vw}`);
            }
          }
        }
        assert.deepEqual(page.errors, []);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
    // The long name stands whole in the kilometre chart's tooltip.
    const { context, page } = await open('/vergleich?chart=km', { vp: phone });
    try {
      const tip = await tooltip(page, 0, { x: 0.01, y: 0.5 });
      assert.ok(tip.text.includes('Mercedes-Benz Sprinter 319 CDI Kastenwagen Hochdach Lang'), tip.text);
    } finally {
      await context.close();
    }
  });
});

describe('series colours', () => {
  for (const scheme of ['light', 'dark']) {
    test(`the kilometre chart of eleven vehicles gives each its own colour, ${scheme}`, async () => {
      const { context, page } = await open('/vergleich?chart=km', { scheme });
      try {
        const colours = await page.evaluate(async () => {
          const ec = await import('/static/vendor/echarts.esm.min.js');
          const chart = ec.getInstanceByDom(document.querySelector('tco-chart'));
          return chart.getModel().getSeries().map((s) => {
            const style = s.getData().getVisual('style');
            return style.stroke || style.fill;
          });
        });
        assert.equal(colours.length, fleet.length);
        assert.equal(new Set(colours).size, fleet.length, colours.join(' '));
      } finally {
        await context.close();
      }
    });
  }
});
