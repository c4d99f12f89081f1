// The vehicle page in Chromium over the sample fleet: the delete confirmation shows a name with
// quotes and deletes the vehicle only when confirmed; a file dropped on the photo placeholder is
// posted with the hidden form, a drop of text posts nothing and throws nothing.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, sql, startServer } from './harness.mjs';

describe('the vehicle page', () => {
  let server;
  let browser;
  let doomed;
  let bare;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
    [doomed, bare] = sql(server, "select id from cars where owner_profile_id = 'default' order by id limit 2").split('\n');
    sql(server, `update cars set nickname = 'Ma''s "Blitz"' where id = '${doomed}'`);
    sql(server, `update cars set photo_updated_at = null where id = '${bare}'`);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  async function open(car) {
    const context = await browser.newContext({ locale: 'de-CH' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const sent = [];
    page.on('request', (r) => {
      if (r.url().includes(`/api/cars/${car}`)) sent.push(`${r.method()} ${new URL(r.url()).pathname}`);
    });
    await page.goto(`${server.url}/fahrzeug/${car}`);
    await page.waitForSelector('.car-hero__delete');
    return { context, page, errors, sent };
  }

  test('the delete confirmation names the vehicle and deletes only on confirm', async () => {
    const car = doomed;
    const { context, page, errors, sent } = await open(car);
    assert.equal(await page.locator('h2.car-hero__name').evaluate((h) => h.firstChild.textContent), 'Ma\'s "Blitz"');
    const messages = [];
    page.once('dialog', async (d) => {
      messages.push(d.message());
      await d.dismiss();
    });
    await page.locator('.car-hero__delete').click();
    await page.waitForTimeout(300);
    assert.deepEqual(messages, ['Fahrzeug "Ma\'s "Blitz"" wirklich löschen?']);
    assert.ok(!sent.some((s) => s.startsWith('DELETE')), 'a dismissed confirmation sends nothing');

    page.once('dialog', (d) => d.accept());
    const removal = page.waitForRequest((r) => r.method() === 'DELETE' && r.url().includes(`/api/cars/${car}`));
    await page.locator('.car-hero__delete').click();
    assert.equal(new URL((await removal).url()).pathname, `/api/cars/${car}`);
    // The live channel replaces the page once the vehicle is gone.
    await page.waitForSelector('h2.empty-state-title');
    assert.equal(await page.locator('h2.empty-state-title').textContent(), 'Fahrzeug nicht gefunden');
    assert.equal(sql(server, `select count(*) from cars where id = '${car}'`), '0');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a dropped file goes to the photo upload, dropped text posts nothing', async () => {
    const car = bare;
    const { context, page, errors, sent } = await open(car);
    const zone = page.locator('label.car-hero__img--dropzone');
    assert.equal(await zone.count(), 1);

    const text = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.setData('text/plain', 'https://example.org/auto.jpg');
      return dt;
    });
    await zone.dispatchEvent('drop', { dataTransfer: text });
    await page.waitForTimeout(300);
    assert.deepEqual(sent.filter((s) => s.startsWith('POST')), []);
    assert.deepEqual(errors, []);

    const upload = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith(`/api/cars/${car}/photo`));
    const file = await page.evaluateHandle(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])], 'auto.jpg', { type: 'image/jpeg' }));
      return dt;
    });
    await zone.dispatchEvent('drop', { dataTransfer: file });
    const req = await upload;
    assert.match(req.headers()['content-type'], /^multipart\/form-data/);
    const chosen = await page.evaluate((id) => [...document.getElementById(`photo-input-${id}`).files].map((f) => f.name), car);
    assert.deepEqual(chosen, ['auto.jpg']);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
