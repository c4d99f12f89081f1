// The cockpit's charts in headless Chromium over the sample fleet: the trend chart draws a
// canvas, an element with an empty option stays empty, and a re-render of the main content
// (the patch the live channel sends after a write) keeps the drawn canvas in place.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer } from './harness.mjs';

// Failures of routes other issues serve; not the cockpit's.
const foreign = /intake\.js|\/api\/sse|status of (404|501)/;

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

// Waits until the chart element in `selector` holds a drawn canvas (one with a size).
async function drawn(page, selector, timeout = 10000) {
  await page.waitForFunction((sel) => [...document.querySelectorAll(`${sel} canvas`)].some((c) => c.width > 0),
    selector, { timeout });
}

async function openCockpit(scheme = 'light') {
  const context = await browser.newContext({ colorScheme: scheme, viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && !foreign.test(m.text() + (m.location()?.url || '')) && errors.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${server.url}/uebersicht`);
  return { context, page, errors };
}

describe('cockpit charts', () => {
  test('the trend chart draws a canvas without console errors', async () => {
    const { context, page, errors } = await openCockpit('dark');
    await drawn(page, '.chart-container tco-chart', 3000);
    assert.equal(await page.locator('.chart-container tco-chart[data-ignore-morph]').count(), 1);
    await drawn(page, 'tco-chart.cost-pie-echarts');
    // Token colours reach the library resolved: the first series of the palette is no var().
    const colour = await page.evaluate(async () => {
      const lib = await import('/static/vendor/echarts.esm.min.js');
      const chart = lib.getInstanceByDom(document.querySelector('.chart-container tco-chart'));
      return chart.getOption().series.find((s) => s.type === 'bar' && s.stack === 'cost').itemStyle.color;
    });
    assert.match(colour, /^rgba\(\d+,\d+,\d+,[\d.]+\)$/);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('an element with an empty option stays empty', async () => {
    const { context, page, errors } = await openCockpit();
    await page.evaluate(() => {
      for (const cfg of ['{}', 'nicht json']) {
        const el = document.createElement('tco-chart');
        el.className = 'probe';
        el.setAttribute('data-config', cfg);
        document.body.append(el);  // outside #app, which the live channel patches
      }
    });
    await page.waitForTimeout(800);
    assert.deepEqual(await page.$$eval('tco-chart.probe', (els) => els.map((e) => e.childElementCount)), [0, 0]);
    assert.deepEqual(errors.filter((e) => !e.startsWith('tco-chart: invalid JSON in data-config')), []);
    await context.close();
  });

  test('follows the colour scheme and a changed option', async () => {
    const { context, page, errors } = await openCockpit('light');
    await drawn(page, '.chart-container tco-chart');
    // The chart library, kept on the page so the waits below can read it synchronously
    // (a wait whose predicate returns a promise would count the promise as true at once).
    await page.evaluate(async () => { window.__charts = await import('/static/vendor/echarts.esm.min.js'); });
    const probe = () => page.evaluate(() => {
      const chart = window.__charts.getInstanceByDom(document.querySelector('.chart-container tco-chart'));
      const o = chart.getOption();
      const ts = Array.isArray(o.textStyle) ? o.textStyle[0] : o.textStyle;
      return { id: chart.id, series: o.series.length, text: ts.color };
    });
    const light = await probe();
    await page.emulateMedia({ colorScheme: 'dark' });
    // Redrawn in the new scheme: a new chart instance whose text colour left the light one.
    await page.waitForFunction(({ id, text }) => {
      const chart = window.__charts.getInstanceByDom(document.querySelector('.chart-container tco-chart'));
      if (!chart || chart.id === id) return false;
      const o = chart.getOption();
      const ts = Array.isArray(o.textStyle) ? o.textStyle[0] : o.textStyle;
      return ts.color !== text;
    }, { id: light.id, text: light.text }, { timeout: 10000 }).catch(() => {});
    const dark = await probe();
    assert.notEqual(dark.text, light.text, 'the text colour follows the scheme');
    // A new option replaces the old one whole.
    await page.evaluate(() => {
      document.querySelector('.chart-container tco-chart').setAttribute('data-config',
        JSON.stringify({ xAxis: { type: 'category', data: ['a'] }, yAxis: {}, series: [{ type: 'bar', data: [1] }] }));
    });
    await page.waitForFunction(() => {
      const chart = window.__charts.getInstanceByDom(document.querySelector('.chart-container tco-chart'));
      return chart && chart.getOption().series.length === 1;
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a re-render of the main content keeps the drawn canvas', async () => {
    const { context, page, errors } = await openCockpit();
    await drawn(page, '.chart-container tco-chart');
    await page.evaluate(() => {
      window.drawn = document.querySelector('.chart-container tco-chart canvas');
    });
    // The page as the server renders it again; its <main id="app"> is what the tick patches in.
    const html = await (await fetch(`${server.url}/uebersicht`)).text();
    const main = html.slice(html.indexOf('<main id="app">'), html.indexOf('</main>') + '</main>'.length);
    await page.evaluate((fragment) => {
      // As the live stream's patch arrives: an element patch event of the client.
      const elements = fragment.replace('Letzte Einträge', 'Letzte Einträge (neu)');
      document.dispatchEvent(new CustomEvent('datastar-fetch', { detail: { type: 'datastar-patch-elements', el: document.body, argsRaw: { elements } } }));
    }, main);
    await page.waitForFunction(() => document.body.textContent.includes('Letzte Einträge (neu)'));
    assert.ok(await page.evaluate(() => document.querySelector('.chart-container tco-chart canvas') === window.drawn));
    assert.ok(await page.evaluate(() => window.drawn.isConnected));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a write re-renders the main content and the canvas stays', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
    await page.goto(`${server.url}/uebersicht`);
    await live;
    await drawn(page, '.chart-container tco-chart');
    const car = await page.evaluate(() => {
      window.drawn = document.querySelector('.chart-container tco-chart canvas');
      document.getElementById('app').dataset.before = 'yes';
      return document.querySelector('.haupt__open').getAttribute('href').split('/').pop();
    });
    const res = await fetch(`${server.url}/api/cars/${car}/odometer`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ km: 999999 }),
    });
    assert.ok(res.ok, `odometer write answered ${res.status}`);
    // The tick replaces <main id="app"> (the marker goes) but leaves the chart element alone.
    await page.waitForFunction(() => !document.getElementById('app').dataset.before, null, { timeout: 5000 });
    await page.waitForFunction(() => document.querySelector('.haupt__specs').textContent.includes('999'));
    assert.ok(await page.evaluate(() => document.querySelector('.chart-container tco-chart canvas') === window.drawn));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
