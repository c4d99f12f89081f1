// The appointments page over the sample vehicles in Chromium: the rows soonest first with their
// due-state pills in the colours of the scheme, no sideways scrolling at phone width, and a row
// leading to its vehicle.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

let browser;
let server;
before(async () => {
  browser = await launchBrowser();
  server = await startServer({ args: ['-seed'] });
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function open(options) {
  const context = await browser.newContext({ locale: 'de-CH', ...options });
  const page = await context.newPage();
  await page.goto(`${server.url}/termine`);
  return { context, page };
}

describe('the appointments page', () => {
  test('lists the reminders soonest first, overdue ones leading, and fits a phone', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { context, page } = await open({ viewport: { width: 390, height: 844 }, isMobile: true, colorScheme });
      const rows = await page.$$eval('.termine a.activity-row', (els) => els.map((a) => {
        const pill = a.lastElementChild;
        return { href: a.getAttribute('href'), status: pill.className, color: getComputedStyle(pill).color };
      }));
      assert.ok(rows.length >= 2, `rows: ${rows.length}`);
      const rank = { 'car-status-mfk-overdue': 0, 'car-status-mfk-soon': 1, 'car-status-mfk-ok': 2 };
      const ranks = rows.map((r) => rank[r.status]);
      assert.ok(ranks.every((r) => r !== undefined), JSON.stringify(rows));
      assert.deepEqual(ranks, [...ranks].sort(), 'overdue before soon before ok');
      assert.ok(rows.every((r) => /^\/fahrzeug\/[0-9A-Za-z-]+$/.test(r.href)), JSON.stringify(rows));
      const overdue = rows.find((r) => r.status === 'car-status-mfk-overdue');
      const ok = rows.find((r) => r.status === 'car-status-mfk-ok');
      if (overdue && ok) assert.notEqual(overdue.color, ok.color);

      const badge = await page.$eval('.termine-open-badge', (el) => el.textContent).catch(() => null);
      const notOk = rows.filter((r) => r.status !== 'car-status-mfk-ok').length;
      assert.equal(badge, notOk ? `${notOk} offen` : null);

      const wide = await page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
      assert.equal(wide, false, `${colorScheme}: the page scrolls sideways`);
      await context.close();
    }
  });

  test('a row opens its vehicle', async () => {
    const { context, page } = await open({ viewport: { width: 1280, height: 800 } });
    const href = await page.getAttribute('.termine a.activity-row', 'href');
    await Promise.all([page.waitForURL(`${server.url}${href}`), page.click('.termine a.activity-row')]);
    assert.equal(new URL(page.url()).pathname, href);
    await context.close();
  });
});
