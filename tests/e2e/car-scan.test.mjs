// A vehicle from a scanned registration document, in Chromium: the file picker of the vehicle
// pages sends a photograph, a stand-in for the AI service reads it, and the filled vehicle form
// opens with its scanned and doubtful fields marked. Its close and cancel buttons only ask
// whether to discard; discarding deletes the vehicle, saving updates it.
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, sql as serverSQL, startServer } from './harness.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const photo = path.join(repo, 'seed_assets/e30-full.jpg');

const golf = {
  registration: {
    make: 'VW', model: 'Golf', vin: 'wvwzzz1kzaw000001', canton: 'ZH', license_plate: 'BE 123456',
    first_registration: '3.7.1994', fuel: 'Gasolio', vehicle_genre: 'Personenwagen', body_type: 'Limousine',
  },
};

// The AI service's two calls: OCR gives one page of text, the chat the registration above.
function fakeAI() {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ path: req.url, body });
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/v1/ocr') {
        res.end(JSON.stringify({ pages: [{ index: 0, markdown: 'Fahrzeugausweis', images: [], dimensions: { dpi: 200, height: 2339, width: 1654 } }], model: 'mistral-ocr', usage_info: { pages_processed: 1 } }));
      } else {
        res.end(JSON.stringify({ choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(golf) } }] }));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, url: `http://127.0.0.1:${server.address().port}` })));
}

describe('a vehicle from its registration document', () => {
  let ai;
  let server;
  let browser;
  const sql = (q) => serverSQL(server, q);

  before(async () => {
    ai = await fakeAI();
    server = await startServer({ args: ['-seed'], env: { KAMVORAL_AI_BASE_URL: ai.url } });
    const saved = await fetch(`${server.url}/api/settings`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, redirect: 'manual',
      body: JSON.stringify({ ocr_api_key: 'sk-test', ocr_store_source: 'true' }),
    });
    assert.equal(saved.status, 303, await saved.text());
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    ai?.server.close();
  });

  // Picks the photograph in the page's scan button; resolves with the newest scanned form.
  async function scan(page) {
    const before = Number(sql('select count(*) from cars'));
    await page.locator('#ausweis-scan-input').setInputFiles(photo);
    await page.waitForFunction(() => document.body.firstElementChild?.id === 'car-form-modal' && document.body.firstElementChild.open, null, { timeout: 15000 });
    assert.equal(Number(sql('select count(*) from cars')), before + 1);
    return page.locator('body > dialog#car-form-modal').first();
  }

  test('the filled form opens marked; close and cancel ask first, discarding deletes', async () => {
    const context = await browser.newContext({ locale: 'de-CH' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
    await page.goto(`${server.url}/fahrzeuge`);
    await live;

    const form = await scan(page);
    const id = sql("select id from cars where vin = 'WVWZZZ1KZAW000001'");
    assert.equal(sql(`select mfk_canton || '|' || model_year || '|' || drivetrain || '|' || scan_asset_key from cars where id = '${id}'`),
      `ZH|1994|diesel|vehicle-doc/default/${id}.jpg`);
    assert.equal(await form.locator('.form-title').textContent(), 'Aus Fahrzeugausweis');
    assert.ok(await form.locator('.ai-disclaimer').isVisible());
    const notices = await form.locator('.scan-notices li').allTextContents();
    assert.equal(notices[0], 'Kanton laut Kennzeichen (BE) und Prüfung (ZH) stimmen nicht überein.');
    assert.match(notices.at(-1), /30 Jahre/);
    assert.equal(await form.locator('#car-make').inputValue(), 'VW');
    assert.ok(await form.locator('#car-make').evaluate((el) => el.classList.contains('form-input--scan')));
    const canton = await form.locator('#car-mfk-canton').getAttribute('class');
    assert.match(canton, /form-input--warn/);
    assert.doesNotMatch(canton, /form-input--scan/);
    assert.equal(await form.locator('#car-purchase-price').count(), 0);

    const confirm = form.locator('.scan-discard-confirm');
    await form.locator('.btn--close').click();
    assert.ok(await confirm.isVisible(), 'the close button asks');
    assert.ok(await form.evaluate((d) => d.open));
    await form.getByRole('button', { name: 'Weiter bearbeiten' }).click();
    assert.equal(await confirm.isVisible(), false);
    assert.equal(await form.locator('#car-make').inputValue(), 'VW');
    await form.getByRole('button', { name: 'Abbrechen' }).click();
    assert.ok(await confirm.isVisible(), 'cancel asks too');
    await form.getByRole('button', { name: 'Verwerfen' }).click();
    await page.waitForFunction(() => !document.querySelector('body > dialog#car-form-modal').open);
    assert.equal(sql(`select count(*) from cars where id = '${id}'`), '0');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('saving the scanned form updates the vehicle', async () => {
    const context = await browser.newContext({ locale: 'de-CH' });
    const page = await context.newPage();
    const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
    await page.goto(`${server.url}/fahrzeuge`);
    await live;
    const form = await scan(page);
    const id = sql("select id from cars where vin = 'WVWZZZ1KZAW000001'");
    await form.locator('.form-tab', { hasText: 'Stammdaten' }).click();
    await form.locator('#car-nickname').fill('Golfi');
    const put = page.waitForResponse((r) => r.request().method() === 'PUT');
    await form.getByRole('button', { name: 'Speichern' }).click();
    assert.equal((await put).status(), 204);
    await page.waitForFunction(() => !document.querySelector('body > dialog#car-form-modal').open);
    assert.equal(sql(`select nickname || '|' || mfk_canton from cars where id = '${id}'`), 'Golfi|ZH');
    const chat = JSON.parse(ai.requests.filter((r) => r.path === '/v1/chat/completions').at(-1).body);
    assert.equal(chat.max_tokens, 1500);
    await context.close();
  });
});
