// A refused save is seen where it was pressed: a profile that views a vehicle shared with it
// opens each of the vehicle's dialogs, which opens at its top, and presses save; the save is
// refused with 403, and the dialog's error line, with the refusal's text, is in the viewport and
// not under the action row, on a desktop and on a phone.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, openCarPage, openDialog, screenshotViewports, sql, startServer } from './harness.mjs';

describe('a refused save', () => {
  let server;
  let browser;
  let car;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
    car = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 1");
    sql(server, "insert into profiles (id, name) values ('anna', 'Anna')");
    sql(server, `insert into car_shares (id, car_id, profile_id, role) values ('s1', '${car}', 'anna', 'viewer')`);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // The dialogs of the vehicle a viewer may open: their opener and element id.
  const dialogs = [
    ['entries/new', 'entry-new-modal'],
    ['energy/new', 'energy-fill-modal'],
    ['charges/new', 'charge-form-modal'],
    ['intervals/new', 'interval-modal'],
    ['battery/new', 'battery-modal'],
    ['odometer/new', 'odo-modal'],
    ['edit', 'car-form-modal'],
  ];

  for (const { name, width, height, isMobile } of screenshotViewports) {
    test(`shows its error in view in every dialog at ${width} px (${name})`, async () => {
      const { context, page } = await openCarPage(browser, server, car, { viewport: { width, height }, isMobile });
      await context.addCookies([{ name: 'profile_id', value: 'anna', url: server.url }]);
      const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
      await page.reload();
      await live;
      for (const [opener, id] of dialogs) {
        const dialog = await openDialog(page, `/api/cars/${car}/${opener}`, id);
        await dialog.evaluate((d) => d.querySelectorAll('*').forEach((el) => { el.scrollTop = 0; }));
        const save = dialog.locator('button[data-dialog-save]').first();
        const [answer] = await Promise.all([
          page.waitForResponse((r) => r.request().method() !== 'GET' && r.url().includes(`/api/cars/${car}`) &&
            !/\/(new|edit)$/.test(r.url())),
          save.click(),
        ]);
        assert.equal(answer.status(), 403, id);
        const line = dialog.locator('p.form-error');
        await line.filter({ hasText: 'Sie dürfen dieses Fahrzeug nicht ändern.' }).waitFor();
        // Scrolling may still be under way: the line's place once it has settled.
        await page.waitForTimeout(300);
        const seen = await line.evaluate((p) => {
          const r = p.getBoundingClientRect();
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          const actions = p.closest('dialog').querySelector('.form-actions')?.getBoundingClientRect();
          return {
            top: Math.round(r.top), bottom: Math.round(r.bottom), height: innerHeight,
            onTop: p.contains(hit), clearOfActions: !actions || r.bottom <= actions.top + 1 || r.top >= actions.bottom - 1,
          };
        });
        assert.ok(seen.top >= 0 && seen.bottom <= seen.height, `${id}: the error line is in the viewport: ${JSON.stringify(seen)}`);
        assert.ok(seen.onTop && seen.clearOfActions, `${id}: nothing covers the error line: ${JSON.stringify(seen)}`);
        assert.equal(await dialog.evaluate((d) => d.open), true, `${id} stays open`);
        await dialog.evaluate((d) => d.close());
      }
      assert.deepEqual(page.errors, []);
      await context.close();
    });
  }
});
