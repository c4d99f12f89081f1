// Layout of the charts and tables as a person sees them, over the sample fleet in Chromium at
// 1280 px and at a phone width of 390 px, light and dark: on the comparison page (its three
// charts), the cockpit and vehicles' overview tabs, no legend or title box touches an axis label
// or name, no axis label or name is cut by the chart's edge, a zoom slider stands whole in the
// chart, a bar's label is not drawn over its bar's edges, and no legend item breaks inside a
// word; at 390 px a journal of ten entries shows each row's date, description and amount within
// the viewport. The boxes come from the chart library's own layout (the views it drew).
//
// With KAMVORAL_SHOTS set to a folder, a full-page screenshot of every page is written there.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDialog, openLivePage, screenshotViewports, sql as serverSQL, startServer } from './harness.mjs';
import { drop, openVehiclePage } from './intake-fixture.mjs';

const shots = process.env.KAMVORAL_SHOTS ? path.resolve(process.env.KAMVORAL_SHOTS) : '';
if (shots) mkdirSync(shots, { recursive: true });

let server;
let browser;
const sql = (query) => serverSQL(server, query);

before(async () => {
  server = await startServer({ args: ['-seed'] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(url, vp, scheme) {
  const { name, ...size } = vp;
  const context = await browser.newContext({
    viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
  });
  const page = await context.newPage();
  await page.goto(`${server.url}${url}`);
  await page.evaluate(() => document.fonts.ready);
  // Every chart with an option has drawn its canvas.
  await page.waitForFunction(() => [...document.querySelectorAll('tco-chart')]
    .filter((el) => (el.getAttribute('data-config') || '{}') !== '{}')
    .every((el) => [...el.querySelectorAll('canvas')].some((c) => c.width > 0)), null, { timeout: 15000 });
  await page.waitForTimeout(900);  // entry motion over
  if (shots) {
    const slug = url.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '');
    await page.screenshot({ path: path.join(shots, `${slug}-${name}-${scheme}.png`), fullPage: true });
  }
  return { context, page };
}

// What is wrong with the page's charts and legends, as a list of texts (empty when all is well).
function layoutProblems(page) {
  return page.evaluate(async () => {
    const ec = await import('/static/vendor/echarts.esm.min.js');
    const problems = [];
    const shown = (el) => { for (let e = el; e; e = e.parent) if (e.ignore || e.invisible) return false; return true; };
    const box = (el) => {
      const r = el.getBoundingRect().clone();
      if (el.transform) r.applyTransform(el.transform);
      return r;
    };
    const texts = (view) => {
      const out = [];
      view?.group?.traverse((el) => {
        if (el.type === 'text' && shown(el)) out.push({ text: el.style.text, r: box(el) });
      });
      return out;
    };
    const union = (view) => {
      let u = null;
      view?.group?.traverse((el) => {
        if (el.isGroup || !shown(el)) return;
        const r = box(el);
        if (r.width <= 0 && r.height <= 0) return;
        if (u) u.union(r); else u = r;
      });
      return u;
    };
    const meet = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    const fmt = (r) => `[${Math.round(r.x)},${Math.round(r.y)} ${Math.round(r.width)}×${Math.round(r.height)}]`;
    document.querySelectorAll('tco-chart').forEach((el, n) => {
      const chart = ec.getInstanceByDom(el);
      if (!chart) return;
      const model = chart.getModel();
      const w = chart.getWidth(), h = chart.getHeight();
      const where = `chart ${n} (${el.className || 'tco-chart'})`;
      const labels = [];
      for (const type of ['xAxis', 'yAxis']) {
        for (const m of model.queryComponents({ mainType: type })) labels.push(...texts(chart.getViewOfComponentModel(m)));
      }
      for (const { text, r } of labels) {
        if (r.x < -0.5 || r.y < -0.5 || r.x + r.width > w + 0.5 || r.y + r.height > h + 0.5) {
          problems.push(`${where}: axis text "${text}" ${fmt(r)} cut by the edge of ${w}×${h}`);
        }
      }
      for (const type of ['legend', 'title']) {
        for (const m of model.queryComponents({ mainType: type })) {
          const view = chart.getViewOfComponentModel(m);
          let u = union(view);
          if (!u) continue;
          // A scrolling legend shows one page of its items in a window of the chart's width and
          // clips the others; its window is what stands in the chart.
          const scroll = type === 'legend' && m.get('type') === 'scroll';
          if (scroll) {
            const x = Math.max(u.x, 0), right = Math.min(u.x + u.width, w);
            u = new u.constructor(x, u.y, right - x, u.height);
          }
          for (const { text, r } of labels) {
            if (meet(u, r)) problems.push(`${where}: ${type} ${fmt(u)} covers axis text "${text}" ${fmt(r)}`);
          }
          for (const { text, r } of scroll ? [] : texts(view)) {
            if (r.x < -0.5 || r.x + r.width > w + 0.5) problems.push(`${where}: ${type} text "${text}" cut by the edge`);
          }
        }
      }
      // A zoom slider stands whole inside the chart, clear of the legend.
      const legends = model.queryComponents({ mainType: 'legend' }).map((m) => union(chart.getViewOfComponentModel(m))).filter(Boolean);
      for (const m of model.queryComponents({ mainType: 'dataZoom' })) {
        const u = union(chart.getViewOfComponentModel(m));
        if (!u) continue;
        if (u.x < -0.5 || u.y < -0.5 || u.x + u.width > w + 0.5 || u.y + u.height > h + 0.5) {
          problems.push(`${where}: zoom slider ${fmt(u)} cut by the edge of ${w}×${h}`);
        }
        for (const l of legends) if (meet(u, l)) problems.push(`${where}: zoom slider ${fmt(u)} meets the legend ${fmt(l)}`);
      }
      // A bar's label stands either inside its bar, in a font no higher than the bar is thick, or
      // clear of it.
      for (const s of model.getSeries()) {
        if (s.subType !== 'bar') continue;
        const vertical = s.getBaseAxis().isHorizontal();
        const data = s.getData();
        for (let i = 0; i < data.count(); i++) {
          const bar = data.getItemLayout(i);
          const label = data.getItemGraphicEl(i)?.getTextContent();
          if (!bar || !label || !shown(label) || !label.style.text) continue;
          const r = box(label);
          const b = new r.constructor(Math.min(bar.x, bar.x + bar.width), Math.min(bar.y, bar.y + bar.height), Math.abs(bar.width), Math.abs(bar.height));
          if (!meet(r, b)) continue;
          const within = r.x >= b.x - 0.5 && r.x + r.width <= b.x + b.width + 0.5 && r.y >= b.y - 0.5 && r.y + r.height <= b.y + b.height + 0.5;
          const thick = (vertical ? b.width : b.height) >= label.style.fontSize;
          if (!within || !thick) problems.push(`${where}: label "${label.style.text}" ${fmt(r)} in ${label.style.fontSize} px over its bar ${fmt(b)}`);
        }
      }
    });
    // Legend items written in the page: no word of a label is broken over two lines.
    for (const label of document.querySelectorAll('.legend-label, .cmp-legend__lbl')) {
      const text = label.textContent;
      const range = document.createRange();
      const node = label.firstChild;
      if (!node || node.nodeType !== Node.TEXT_NODE) continue;
      for (const m of text.matchAll(/\S+/g)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) problems.push(`legend item "${text.trim()}" breaks inside "${m[0]}"`);
      }
    }
    return problems;
  });
}

describe('chart layout over the sample fleet', () => {
  test('a chart drawn at 1280 px lays itself out anew when the page narrows to 390 px', async () => {
    const problems = [];
    for (const url of ['/vergleich?chart=kosten', '/vergleich?chart=besitzdauer', '/vergleich?chart=km']) {
      const { context, page } = await open(url, screenshotViewports[0], 'light');
      try {
        await page.setViewportSize({ width: 390, height: 844 });
        await page.waitForFunction(() => document.querySelector('tco-chart canvas')?.getBoundingClientRect().width < 390);
        await page.waitForTimeout(300);
        for (const p of await layoutProblems(page)) problems.push(`${url}: ${p}`);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      test(`comparison, cockpit and overview tabs at ${vp.width} px, ${scheme}`, async () => {
        const cars = sql("select id from cars where owner_profile_id = 'default' order by id limit 3").split('\n');
        const urls = ['/vergleich?chart=kosten', '/vergleich?chart=besitzdauer', '/vergleich?chart=km', '/uebersicht',
          ...cars.map((id) => `/fahrzeug/${id}?tab=overview`)];
        const problems = [];
        for (const url of urls) {
          const { context, page } = await open(url, vp, scheme);
          try {
            for (const p of await layoutProblems(page)) problems.push(`${url}: ${p}`);
          } finally {
            await context.close();
          }
        }
        assert.deepEqual(problems, []);
      });
    }
  }
});

// The cells of the tab's table rows (`rows`, a selector) that lie outside the viewport's width or
// are not shown (an empty cell has nothing to show), whether the page or the table's box scrolls
// sideways, and how many of the rows' buttons are shown. `scope` is the page part holding the
// table.
function rowsOutside(page, rows, cells, scope = '.car-detail') {
  return page.evaluate(([rowSel, cells, scope]) => {
    const vw = document.documentElement.clientWidth;
    const out = [];
    const rows = [...document.querySelectorAll(`${scope} .entry-table tbody ${rowSel}`)];
    rows.forEach((row, i) => {
      for (const sel of cells) {
        const cell = row.querySelector(`:scope > ${sel}`);
        if (cell && !cell.textContent.trim() && !cell.children.length) continue;
        const r = cell?.getBoundingClientRect();
        if (!r || r.width === 0 || r.height === 0) out.push(`row ${i}: ${sel} not shown`);
        else if (r.left < 0 || r.right > vw + 0.5) out.push(`row ${i}: ${sel} at ${Math.round(r.left)}–${Math.round(r.right)} of ${vw}`);
      }
    });
    const buttons = rows.flatMap((row) => [...row.querySelectorAll('button')]).filter((b) => b.getBoundingClientRect().width > 0);
    for (const b of buttons) {
      const r = b.getBoundingClientRect();
      if (r.left < 0 || r.right > vw + 0.5) out.push(`button "${b.title}" at ${Math.round(r.left)}–${Math.round(r.right)} of ${vw}`);
    }
    const box = document.querySelector(`${scope} .table-scroll`);
    return {
      rows: rows.length, out, buttons: buttons.length,
      wide: document.documentElement.scrollWidth > vw || (box ? box.scrollWidth > box.clientWidth + 1 : false),
    };
  }, [rows, cells, scope]);
}

// Words of the elements' texts (`selector`) that the page breaks over two lines.
function brokenWords(page, selector) {
  return page.evaluate((selector) => {
    const out = [];
    for (const el of document.querySelectorAll(selector)) {
      const node = el.firstChild;
      if (!node || node.nodeType !== Node.TEXT_NODE) continue;
      const range = document.createRange();
      for (const m of node.textContent.matchAll(/\S+/g)) {
        range.setStart(node, m.index);
        range.setEnd(node, m.index + m[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) out.push(`"${el.textContent.trim()}" breaks inside "${m[0]}"`);
      }
    }
    return out;
  }, selector);
}

describe('tables at phone width', () => {
  const phone = screenshotViewports.find((v) => v.width === 390);

  test('a journal of ten entries shows date, description, amount and edit of every row', async () => {
    // A copy of a sample vehicle with a journal of its own: ten entries, long descriptions,
    // a sale, a credit and line items among them.
    sql(`create temp table c as select * from cars where id = '530d';
      update c set id = 'layout-ten', nickname = 'Zehn Einträge', photo_updated_at = null;
      insert into cars select * from c;
      insert into entries (id, car_id, date, description, amount, km, category, positions_json) values
        ('ten-01', 'layout-ten', '2021-03-01', 'Kauf beim Händler mit Garantieverlängerung und Winterrädern', 48500, 12000, 'buy', null),
        ('ten-02', 'layout-ten', '2021-06-14', 'Grosser Service inklusive Bremsflüssigkeit und Zündkerzen', 1240.5, 18000, 'werkstatt', '[{"kind":"oil","amount":120},{"kind":"labour","amount":400}]'),
        ('ten-03', 'layout-ten', '2021-10-20', 'Winterreifen 225/45 R18 montiert', 980, 21000, 'tires', null),
        ('ten-04', 'layout-ten', '2022-01-08', 'Innenreinigung', 89, 24000, 'cleaning', null),
        ('ten-05', 'layout-ten', '2022-05-30', 'Anhängerkupplung nachgerüstet', 1650, 29000, 'upgrade', null),
        ('ten-06', 'layout-ten', '2022-09-02', 'Parkhaus Flughafen Zürich, eine Woche', 210, 33000, 'parking_adhoc', null),
        ('ten-07', 'layout-ten', '2023-02-17', 'Gutschrift Garantie Wasserpumpe', -80, 38000, 'werkstatt', null),
        ('ten-08', 'layout-ten', '2023-07-11', 'Vignette', 40, 42000, 'fee', null),
        ('ten-09', 'layout-ten', '2024-03-05', 'Steinschlag Frontscheibe repariert', 145, 51000, 'other', null),
        ('ten-10', 'layout-ten', '2024-11-28', 'Verkauf an Privat', 31500, 60000, 'sell', null);`);
    const problems = [];
    for (const scheme of ['light', 'dark']) {
      const { context, page } = await open('/fahrzeug/layout-ten?tab=journal', phone, scheme);
      try {
        const r = await rowsOutside(page, 'tr.entry-row', ['.entry-date', '.entry-desc', '.entry-amount', '.entry-actions']);
        assert.equal(r.rows, 10);
        problems.push(...r.out.map((p) => `${scheme}: ${p}`));
        if (r.wide) problems.push(`${scheme}: scrolls sideways`);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  test('the energy, fixed-cost and battery tables keep their rows within the width', async () => {
    sql(`insert into battery_readings (id, car_id, date, km, soh_pct, source) values
      ('lay-b1', 'q4etron', '2023-04-01', 31000, 95.0, 'dashboard'), ('lay-b2', 'q4etron', '2024-05-01', 52000, 93.0, 'dashboard'),
      ('lay-b3', 'q4etron', '2021-06-01', null, 98.0, 'obd')`);
    const problems = [];
    for (const [car, tab, rows, cells] of [
      ['530d', 'energie', 'tr.entry-row[id]', ['.entry-date', ':nth-child(6)', '.entry-amount', '.entry-actions']],
      ['530d', 'energie', 'tr.entry-row--gap', ['.entry-date', '.entry-desc', '.entry-amount']],
      ['530d', 'fixkosten', 'tr.entry-row', ['.entry-category', '.entry-date', '.entry-amount', '.entry-actions']],
      ['q4etron', 'batterie', 'tr.entry-row', [':nth-child(1)', ':nth-child(2)', ':nth-child(3)', ':nth-child(4)', '.entry-actions']],
    ]) {
      const { context, page } = await open(`/fahrzeug/${car}?tab=${tab}`, phone, 'light');
      try {
        const r = await rowsOutside(page, rows, cells);
        assert.ok(r.rows > 0, `${tab}: no ${rows}`);
        problems.push(...r.out.map((p) => `${tab}: ${p}`));
        if (r.wide) problems.push(`${tab}: scrolls sideways`);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  test('the recent entries of the overview show date, vehicle, description and amount of every row', async () => {
    const problems = [];
    for (const scheme of ['light', 'dark']) {
      const { context, page } = await open('/', phone, scheme);
      try {
        const r = await rowsOutside(page, 'tr.entry-row', [':nth-child(1)', ':nth-child(2)', ':nth-child(3)', ':nth-child(4)', ':nth-child(5)'], '.cockpit');
        assert.ok(r.rows >= 5, `${scheme}: ${r.rows} recent entries`);
        problems.push(...r.out.map((p) => `${scheme}: ${p}`));
        if (r.wide) problems.push(`${scheme}: scrolls sideways`);
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  test('the maintenance tab shows item, last service, due state and actions on every vehicle; viewers see no actions', async () => {
    // Stored intervals carry edit and delete beside the service check; a vehicle shared with
    // this profile to view only shows no buttons at all.
    sql(`insert into service_intervals (id, car_id, item, every_km, every_months, last_km, last_date) values
        ('lay-iv1', 'saab', 'oil', 15000, 12, 182000, '2025-03-14'),
        ('lay-iv2', 'saab', 'brake_fluid', 0, 24, null, '2024-06-01'),
        ('lay-iv3', 'saab', 'cabin_filter', 30000, 24, null, null);
      insert into profiles (id, name) values ('lay-owner', 'Vera');
      create temp table c as select * from cars where id = 'alpina';
      update c set id = 'layout-viewed', owner_profile_id = 'lay-owner', is_primary = 0, photo_updated_at = null;
      insert into cars select * from c;
      insert into car_shares (id, car_id, profile_id, role) values ('lay-share', 'layout-viewed', 'default', 'viewer');`);
    const cars = sql("select id from cars where owner_profile_id = 'default' order by id").split('\n');
    const cells = ['.entry-desc:nth-child(1)', ':nth-child(3)', ':nth-child(4)', '.entry-actions'];
    const problems = [];
    for (const [scheme, list] of [['light', [...cars, 'layout-viewed']], ['dark', ['saab']]]) {
      const { context, page } = await open(`/fahrzeug/${list[0]}?tab=wartung`, phone, scheme);
      try {
        for (const car of list) {
          if (car !== list[0]) await page.goto(`${server.url}/fahrzeug/${car}?tab=wartung`);
          const viewer = car === 'layout-viewed';
          const r = await rowsOutside(page, 'tr.entry-row:has(> .entry-actions:nth-child(5))', viewer ? cells.slice(0, 3) : cells);
          assert.ok(r.rows > 0, `${car}: no interval rows`);
          problems.push(...r.out.map((p) => `${car} ${scheme}: ${p}`));
          if (r.wide) problems.push(`${car} ${scheme}: scrolls sideways`);
          if (viewer && r.buttons) problems.push(`${car}: a viewer sees ${r.buttons} buttons`);
          if (car === 'saab' && r.buttons < 3 + 3 + 3) problems.push(`saab ${scheme}: ${r.buttons} buttons shown`);
        }
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  test('the settings tabs show their whole labels, words unbroken; the vehicle form shows all five tabs without a scrollbar', async () => {
    // A phone, and a plain browser window as narrow, whose scrollbar takes part of the width.
    const problems = [];
    for (const vp of [phone, { name: 'window', width: 390, height: 844 }]) {
      const settings = await open('/settings', vp, 'light');
      try {
        const labels = '.settings-content .car-tab__label';
        const cut = await settings.page.$$eval(labels, (els) => els
          .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.getBoundingClientRect().right > document.documentElement.clientWidth)
          .map((e) => e.textContent));
        problems.push(...cut.map((t) => `${vp.name}: "${t}" cut`));
        problems.push(...(await brokenWords(settings.page, labels)).map((p) => `${vp.name}: ${p}`));
      } finally {
        await settings.context.close();
      }
    }
    assert.deepEqual(problems, []);
    for (const vp of screenshotViewports) {
      const { name, ...size } = vp;
      const { context, page } = await openLivePage(browser, server, '/fahrzeug/530d', { viewport: { width: size.width, height: size.height }, ...size });
      try {
        const dialog = await openDialog(page, '/api/cars/new', 'car-form-modal');
        const tabs = await dialog.locator('#car-form > .form-tabs > .form-tab').evaluateAll((els) => els.map((e) => {
          const r = e.getBoundingClientRect();
          return { text: e.textContent.trim(), inside: r.width > 0 && r.left >= 0 && r.right <= document.documentElement.clientWidth };
        }));
        assert.equal(tabs.length, 5);
        assert.deepEqual(tabs.filter((t) => !t.inside), [], name);
        const bar = await dialog.locator('#car-form > .form-tabs').evaluate((e) => ({
          across: e.scrollWidth - e.clientWidth, down: e.scrollHeight - e.clientHeight,
        }));
        assert.deepEqual(bar, { across: 0, down: 0 }, `${name}: the tab bar scrolls`);
      } finally {
        await context.close();
      }
    }
  });
});

describe('dialogs', () => {
  // The buttons of the dialog's last action row (of the given rows) that are not wholly inside
  // the dialog, the viewport and every box between that clips them, or that something else
  // covers at their middle; and how many buttons it shows.
  const outOfReach = (dialog, rows = '.form-actions, .modal__footer') => dialog.evaluate((dlg, sel) => {
    const d = dlg.getBoundingClientRect();
    const row = [...dlg.querySelectorAll(sel)].filter((e) => e.getBoundingClientRect().height > 0).at(-1);
    const buttons = [...(row?.querySelectorAll('button') ?? [])].filter((b) => b.getBoundingClientRect().width > 0);
    const out = [];
    for (const b of buttons) {
      const r = b.getBoundingClientRect();
      const v = { top: Math.max(d.top, 0), bottom: Math.min(d.bottom, window.innerHeight),
        left: Math.max(d.left, 0), right: Math.min(d.right, document.documentElement.clientWidth) };
      for (let e = b.parentElement; e && e !== dlg; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const c = e.getBoundingClientRect();
        v.top = Math.max(v.top, c.top);
        v.bottom = Math.min(v.bottom, c.bottom);
        v.left = Math.max(v.left, c.left);
        v.right = Math.min(v.right, c.right);
      }
      const label = `"${b.textContent.trim()}" at ${Math.round(r.top)}–${Math.round(r.bottom)}`;
      if (r.top < v.top - 0.5 || r.bottom > v.bottom + 0.5 || r.left < v.left - 0.5 || r.right > v.right + 0.5) {
        out.push(`${label} outside ${Math.round(v.top)}–${Math.round(v.bottom)}`);
      } else if (!b.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2))) {
        out.push(`${label} covered`);
      }
    }
    return { shown: buttons.length, out };
  }, rows);

  test('a dialog keeps its action row in view while its fields scroll, at 1280 and 390 px', async () => {
    const fuel = sql("select id from entries where car_id = '530d' and category = 'fuel' order by date desc limit 1");
    const other = sql("select id from entries where car_id = '530d' and category not in ('fuel', 'electricity') order by date desc limit 1");
    // The new entry's tag block alone is far taller than any window; the journal import's row
    // of cancel and import follows the preview of twelve pasted rows.
    const table = ['Datum;Beschreibung;Typ;Betrag;km', ...Array.from({ length: 12 },
      (_, i) => `${String(i + 1).padStart(2, '0')}.03.2024;Rechnung ${i + 1};Service;${100 + i}.50;${120000 + i * 800}`)].join('\n');
    const dialogs = [
      ['/api/cars/530d/entries/new', 'entry-new-modal'],
      ['/api/cars/530d/energy/new', 'energy-fill-modal'],
      [`/api/entries/${other}/detail`, 'entry-detail-modal'],
      [`/api/entries/${fuel}/detail`, 'energy-fill-modal'],
      ['/api/cars/530d/charges/new', 'charge-form-modal'],
      ['/api/cars/530d/odometer/new', 'odo-modal'],
      ['/api/cars/530d/import', 'import-modal', async (dialog) => {
        await dialog.locator('#import-data').fill(table);
        await dialog.getByRole('button', { name: 'Analysieren', exact: true }).click();
        await dialog.locator('#import-preview.is-visible #import-execute').waitFor();
      }],
    ];
    const problems = [];
    for (const vp of screenshotViewports) {
      const { name, ...size } = vp;
      const { context, page } = await openLivePage(browser, server, '/fahrzeug/530d', { viewport: { width: size.width, height: size.height }, ...size });
      try {
        for (const [opener, id, act] of dialogs) {
          const dialog = await openDialog(page, opener, id);
          await act?.(dialog);
          await page.waitForTimeout(400);  // the dialog's entry motion
          const r = await outOfReach(dialog);
          if (r.shown < 2) problems.push(`${name} ${opener}: ${r.shown} buttons in the action row`);
          problems.push(...r.out.map((p) => `${name} ${opener}: ${p}`));
          await dialog.evaluate((d) => d.close());
        }
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });

  // The intake's editor stands in the dialog's scrolling body under the rail of staged pages;
  // its own row of reset, close and apply stays in view over the stage.
  test('the intake editor keeps reset, close and apply in view while the body scrolls, at 1280 and 390 px', async () => {
    const problems = [];
    for (const vp of screenshotViewports) {
      const { name, ...size } = vp;
      const { context, page } = await openVehiclePage(browser, server, '530d', { viewport: { width: size.width, height: size.height }, ...size });
      try {
        await drop(page, [{ name: 'rechnung.jpg', jpeg: [600, 820] }, { name: 'quittung.jpg', jpeg: [820, 600] }]);
        await page.locator('#intake-modal #intake-card-0.intake-card--editable').click();
        await page.locator('#intake-editor').waitFor({ state: 'visible' });
        await page.waitForTimeout(400);  // the dialog's entry motion
        const r = await outOfReach(page.locator('dialog#intake-modal'), '.intake-edit-actions');
        if (r.shown !== 3) problems.push(`${name}: ${r.shown} buttons in the editor's action row`);
        problems.push(...r.out.map((p) => `${name}: ${p}`));
      } finally {
        await context.close();
      }
    }
    assert.deepEqual(problems, []);
  });
});
