// Helpers of the scan browser tests: the server with the fake AI service and a stored key, a
// scan form put into the page as the vehicle page's own forms are, and a dropped batch scanned
// from the intake dialog.
import assert from 'node:assert/strict';
import { startServer } from './harness.mjs';
import { startFakeAI } from './fake-ai.mjs';
import { drop } from './intake-fixture.mjs';

// The seeded server pointed at a fresh fake AI, with the key "test-key" stored through the
// settings route and the AI-written cost narrative off (its requests would take the answers);
// more settings as strings.
export async function startScanServer(settings = {}) {
  const ai = await startFakeAI();
  const server = await startServer({ args: ['-seed'], env: { KAMVORAL_AI_BASE_URL: ai.url } });
  const saved = await fetch(`${server.url}/api/settings`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ ocr_api_key: 'test-key', ai_insight: 'false', ...settings }), redirect: 'manual',
  });
  assert.equal(saved.status, 303, await saved.text());
  return { ai, server };
}

// Puts a scan form with one drawn photograph of a page in its file field into the page, and a
// button #test-scan that posts it.
export async function scanForm(page, route, field) {
  await page.evaluate(async ([url, name]) => {
    document.getElementById('test-scan-form')?.remove();
    const form = document.createElement('form');
    form.id = 'test-scan-form';
    form.enctype = 'multipart/form-data';
    form.innerHTML = `<input type="file" name="${name}" accept="image/*,application/pdf">`;
    const c = document.createElement('canvas');
    [c.width, c.height] = [620, 860];
    const g = c.getContext('2d');
    g.fillStyle = '#fbf8f0';
    g.fillRect(0, 0, c.width, c.height);
    g.fillStyle = '#222';
    g.font = 'bold 26px sans-serif';
    g.fillText('Garage Muster AG', 30, 50);
    for (let y = 110, i = 0; y < c.height - 80; y += 30, i++) g.fillRect(30, y, c.width * (0.35 + ((i * 13) % 30) / 100), 8);
    const blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
    const dt = new DataTransfer();
    dt.items.add(new File([blob], 'scan.jpg', { type: 'image/jpeg' }));
    form.querySelector('input').files = dt.files;
    const button = document.createElement('button');
    button.type = 'button';
    button.id = 'test-scan';
    button.setAttribute('data-on:click', `@post('${url}', {contentType: 'form', selector: '#test-scan-form'})`);
    form.append(button);
    document.querySelector('main').prepend(form);
  }, [route, field]);
}

// Posts the page's scan form and waits until the dialog with that id is open.
export async function scanFromForm(page, route, field, id) {
  await scanForm(page, route, field);
  await page.locator('#test-scan').click();
  await page.waitForFunction((sel) => document.getElementById(sel)?.open, id);
  return page.locator(`dialog#${id}`);
}

export const jpegs = (n) => Array.from({ length: n }, (_, i) => ({ name: `beleg-${i + 1}.jpg`, jpeg: [320 + i * 10, 420] }));

// Drops the photos on the page's test drop target and presses "Alle scannen" once all arrived.
export async function dropAndScan(page, files) {
  await drop(page, files);
  const intake = page.locator('dialog#intake-modal');
  await intake.waitFor();
  await page.waitForFunction((n) => document.querySelector('.intake-progress')?.textContent === `${n} / ${n} hochgeladen`,
    files.length);
  await intake.locator('button', { hasText: 'Alle scannen' }).click();
  return { intake };
}
