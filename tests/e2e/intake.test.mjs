// The intake of dropped documents in Chromium on a vehicle page of the sample fleet: a drop opens
// the dialog through the live channel and the cards turn ready as their uploads arrive; the
// script walks folders, filters and de-duplicates, keeps to 100 files and 3 uploads at a time;
// the editor turns, zooms, pans and crops; the dialog closes only by discarding.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';
import { drop, firstCarID, openVehiclePage, signals, sql } from './intake-fixture.mjs';
import { identityMap } from '../../scripts/sourcemap.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const until = async (ok, ms = 10000) => {
  for (const end = Date.now() + ms; !ok(); ) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
};
const jpegs = (n) => Array.from({ length: n }, (_, i) => ({ name: `beleg-${i + 1}.jpg`, jpeg: [300 + i * 10, 400] }));

// The body of the page's open request, once it was sent.
function openRequests(page) {
  const bodies = [];
  page.on('request', (r) => r.method() === 'POST' && r.url().endsWith('/intake') && bodies.push(r.postDataJSON()));
  return bodies;
}

test('the intake script ships with its current source map', () => {
  const source = readFileSync(path.join(repo, 'resources/static/intake.js'), 'utf8');
  assert.equal(readFileSync(path.join(repo, 'resources/static/intake.js.map'), 'utf8'), identityMap('intake.js', source),
    'run node scripts/sourcemap.mjs resources/static/intake.js');
  assert.match(source, /\/\/# sourceMappingURL=intake\.js\.map\n$/);
});

describe('the intake', () => {
  let server;
  let browser;
  let car;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
    car = firstCarID(server);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  test('two dropped photos open the dialog and turn ready', async () => {
    const { context, page } = await openVehiclePage(browser, server, car);
    const opens = openRequests(page);
    await drop(page, jpegs(2));
    const dialog = page.locator('dialog#intake-modal');
    await dialog.waitFor();
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(await dialog.locator('.intake-card').count(), 2);
    await page.waitForFunction(() => document.querySelector('.intake-progress')?.textContent === '2 / 2 hochgeladen');
    assert.deepEqual(await dialog.locator('.intake-chip').allTextContents(), ['bereit', 'bereit']);
    const scan = dialog.locator('button[data-indicator="scanning"]');
    assert.equal(await scan.getAttribute('disabled'), null);
    assert.equal(await dialog.locator('.intake-card__thumb img').count(), 2, 'thumbnails of both photos');

    const [open] = opens;
    assert.equal(open.kind, 'invoice');
    assert.ok(open.tabId && open.batchId);
    assert.deepEqual(open.files, [{ slot: 0, name: 'beleg-1.jpg', type: 'image/jpeg' }, { slot: 1, name: 'beleg-2.jpg', type: 'image/jpeg' }]);
    assert.equal(sql(server, `select count(*) from upload_staging where batch_id='${open.batchId}' and length(bytes) > 0`), '2');
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('150 files: the alert, 100 slots, and never more than 3 uploads at a time', async () => {
    const { context, page } = await openVehiclePage(browser, server, car);
    const opens = openRequests(page);
    let inFlight = 0;
    let most = 0;
    const slots = [];
    await page.route('**/uploads', async (route) => {
      inFlight++;
      most = Math.max(most, inFlight);
      slots.push(route.request().postData().match(/name="slot"\r\n\r\n(\d+)/)[1]);
      // Long enough that the first three are all held before any is answered, on a busy machine too.
      await new Promise((r) => setTimeout(r, 120));
      inFlight--;
      await route.fulfill({ status: 204 });
    });
    const files = Array.from({ length: 150 }, (_, i) => ({ name: `scan-${i}.PDF`, text: `%PDF-${i}`, type: 'application/pdf' }));
    await drop(page, files);
    await page.locator('dialog#intake-modal').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('#intake-modal .intake-card').length === 100);
    await page.waitForFunction(() => performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/uploads')).length >= 100);
    assert.deepEqual(page.alerts, ['Mehr als 100 Dateien — bitte weniger auf einmal']);
    assert.equal(opens[0].files.length, 100);
    assert.equal(opens[0].files[99].name, 'scan-99.PDF');
    assert.equal(sql(server, `select count(*) from upload_staging where batch_id='${opens[0].batchId}'`), '100');
    assert.equal(most, 3);
    assert.deepEqual(slots.slice(0, 3).sort(), ['0', '1', '2']);
    assert.equal(new Set(slots).size, 100);
    await context.close();
  });

  test('folders are walked, other files skipped, duplicates sent once', async () => {
    const { context, page } = await openVehiclePage(browser, server, car);
    const opens = openRequests(page);
    await page.route('**/intake', (route) => route.fulfill({ status: 409 }));
    const names = await page.evaluate(async () => {
      const ds = await import('/static/vendor/datastar.js');
      const file = (name, size = 3, time = 1) => new File(['x'.repeat(size)], name, { lastModified: time });
      const fileEntry = (f) => ({ isFile: true, isDirectory: false, file: (ok) => ok(f) });
      const broken = { isFile: true, isDirectory: false, file: (ok, fail) => fail(new Error('gone')) };
      // A folder read in chunks of two; the last read comes back empty.
      const folder = (children) => ({
        isFile: false, isDirectory: true,
        createReader() {
          let at = 0;
          return { readEntries: (ok) => { ok(children.slice(at, at + 2)); at += 2; } };
        },
      });
      const same = file('rechnung.jpg', 5, 7);
      const tree = folder([
        fileEntry(file('a.jpeg')), fileEntry(file('notes.txt')), folder([fileEntry(file('tief.HEIC')), fileEntry(file('scan.tiff'))]),
        broken, fileEntry(same), fileEntry(file('b.webp')),
      ]);
      const item = (entry, direct) => ({ kind: 'file', webkitGetAsEntry: () => entry, getAsFile: () => direct });
      const transfer = { items: [item(null, file('direkt.png')), item(tree), item(fileEntry(same)), item(fileEntry(file('rechnung.jpg', 9, 7)))] };
      window.__intakeStart('CAR', 'booklet', transfer, ds.root.tabId);
      // A page without a tab ignores drops.
      window.__intakeStart('CAR', 'booklet', transfer, '');
      return true;
    });
    assert.ok(names);
    await page.waitForFunction(() => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/intake')));
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(opens.length, 1);
    assert.equal(opens[0].kind, 'booklet');
    assert.deepEqual(opens[0].files.map((f) => f.name), ['direkt.png', 'a.jpeg', 'tief.HEIC', 'rechnung.jpg', 'b.webp', 'rechnung.jpg']);
    assert.deepEqual(opens[0].files.map((f) => f.slot), [0, 1, 2, 3, 4, 5]);

    // Only files the intake does not take: the empty-drop alert and no request.
    await drop(page, [{ name: 'liste.txt', text: 'x' }, { name: 'scan.tif', text: 'x' }]);
    await until(() => page.alerts.length > 0);
    assert.deepEqual(page.alerts, ['Keine unterstützten Dateien gefunden']);
    assert.equal(opens.length, 1);
    await context.close();
  });

  test('the editor turns, zooms, pans and crops, and Apply stores the turn', async () => {
    const { context, page } = await openVehiclePage(browser, server, car, { viewport: { width: 1280, height: 900 } });
    const opens = openRequests(page);
    await drop(page, jpegs(2));
    const dialog = page.locator('dialog#intake-modal');
    await page.waitForFunction(() => document.querySelector('.intake-progress')?.textContent === '2 / 2 hochgeladen');
    const editor = dialog.locator('#intake-editor');
    assert.equal(await editor.isVisible(), false);

    await dialog.locator('#intake-card-0').click();
    await editor.waitFor({ state: 'visible' });
    assert.match(await dialog.locator('#intake-card-0').getAttribute('class'), /intake-card--sel/);
    await page.waitForFunction(() => document.getElementById('intake-edit-img').src.startsWith('blob:'));

    const plus = editor.getByRole('button', { name: '+90°' });
    await plus.click();
    await plus.click();
    assert.equal(await editor.locator('.intake-edit-angle').textContent(), '-180°');
    await editor.getByRole('button', { name: '-90°' }).click();
    assert.equal(await editor.locator('.intake-edit-angle').textContent(), '90°');
    await editor.getByRole('button', { name: '+90°' }).click();
    assert.match(await editor.locator('#intake-edit-img').getAttribute('style'), /rotate\(-180deg\)/);

    // Zoom: buttons by 1.25 between 100 % and 600 %, the wheel by 1.1 about the cursor.
    const label = editor.locator('#intake-edit-zoomlabel');
    await editor.getByRole('button', { name: 'Zoom out' }).click();
    assert.equal(await label.textContent(), '100%');
    for (let i = 0; i < 10; i++) await editor.getByRole('button', { name: 'Zoom in' }).click();
    assert.equal(await label.textContent(), '600%');
    for (let i = 0; i < 10; i++) await editor.getByRole('button', { name: 'Zoom out' }).click();
    assert.equal(await label.textContent(), '100%');
    assert.match(await editor.locator('#intake-edit-zoom').getAttribute('style'), /translate\(0px, 0px\) scale\(1\)/);
    const stage = await editor.locator('#intake-edit-stage').boundingBox();
    const cx = stage.x + stage.width / 2;
    const cy = stage.y + stage.height / 2;
    await page.mouse.move(cx + 40, cy);
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => document.getElementById('intake-edit-zoomlabel').textContent === '110%');
    // The point under the cursor stays: pan = 40 − 40 × 1.1 = −4.
    const [, tx, ty] = (await editor.locator('#intake-edit-zoom').getAttribute('style')).match(/translate\(([-\d.]+)px, ([-\d.]+)px\) scale\(1\.1\)/);
    assert.ok(Math.abs(Number(tx) + 4) < 0.2 && Math.abs(Number(ty)) < 0.2, `pan ${tx}, ${ty}`);
    await page.mouse.wheel(0, 100);
    await page.waitForFunction(() => document.getElementById('intake-edit-zoomlabel').textContent === '100%');

    // Crop: a drag over the image draws the frame and writes $editCrop; a tap clears it.
    const img = await editor.locator('#intake-edit-img').boundingBox();
    await page.mouse.move(img.x + img.width * 0.25, img.y + img.height * 0.25);
    await page.mouse.down();
    await page.mouse.move(img.x + img.width * 0.75, img.y + img.height * 0.5, { steps: 4 });
    await page.mouse.up();
    const crop = JSON.parse((await signals(page)).editCrop);
    assert.deepEqual(Object.keys(crop), ['x', 'y', 'w', 'h']);
    assert.ok(Math.abs(crop.x - 0.25) < 0.02 && Math.abs(crop.w - 0.5) < 0.02 && Math.abs(crop.h - 0.25) < 0.02, JSON.stringify(crop));
    await page.waitForFunction(() => !document.getElementById('intake-crop').hidden);
    const frame = await editor.locator('#intake-crop').boundingBox();
    assert.ok(Math.abs(frame.width - img.width * 0.5) < 3, `frame ${frame.width} of ${img.width}`);
    await page.mouse.click(img.x + 10, img.y + 10);
    assert.equal((await signals(page)).editCrop, '');
    await page.waitForFunction(() => document.getElementById('intake-crop').hidden);

    // Pan mode: the grab hand, and a drag moves the zoomed image.
    await editor.getByRole('button', { name: 'Zuschneiden' }).click();
    assert.doesNotMatch(await editor.locator('#intake-crop-toggle').getAttribute('class'), /is-active/);
    await editor.getByRole('button', { name: 'Zoom in' }).click();
    await page.mouse.move(cx, cy);
    await page.mouse.down();
    await page.mouse.move(cx + 30, cy + 20, { steps: 3 });
    await page.mouse.up();
    assert.match(await editor.locator('#intake-edit-zoom').getAttribute('style'), /translate\(30px, 20px\) scale\(1\.25\)/);
    await editor.getByRole('button', { name: 'Zurücksetzen' }).click();
    assert.equal(await editor.locator('.intake-edit-angle').textContent(), '0°');
    assert.equal(await label.textContent(), '100%');

    // Apply stores the turn of slot 0; the refreshed card shows the mark.
    await plus.click();
    await plus.click();
    await editor.getByRole('button', { name: 'Anwenden' }).click();
    await editor.waitFor({ state: 'hidden' });
    const mark = dialog.locator('#intake-card-0 span.intake-card__edited');
    await mark.waitFor();
    assert.equal(await mark.textContent(), '↻');
    assert.equal(await mark.getAttribute('title'), 'bearbeitet');
    assert.equal(sql(server, `select angle from upload_staging where batch_id='${opens[0].batchId}' and slot=0`), '180.0');
    assert.match(await dialog.locator('#intake-card-0').getAttribute('data-on:click'), /\$editAngle = 180;/);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('Escape and the backdrop ask first; discarding removes the dialog and the batch', async () => {
    const { context, page } = await openVehiclePage(browser, server, car);
    const opens = openRequests(page);
    await drop(page, jpegs(1));
    const dialog = page.locator('dialog#intake-modal');
    await page.waitForFunction(() => document.querySelector('.intake-progress')?.textContent === '1 / 1 hochgeladen');
    const confirm = dialog.locator('.intake-footer__confirm');
    const main = dialog.locator('.intake-footer__main');

    await page.keyboard.press('Escape');
    await confirm.waitFor({ state: 'visible' });
    assert.equal(await dialog.evaluate((d) => d.open), true);
    assert.equal(await confirm.locator('.intake-confirm-msg').textContent(), 'Hochgeladene Belege verwerfen?');
    assert.equal(await main.isVisible(), false);
    await confirm.getByRole('button', { name: 'Zurück' }).click();
    await main.waitFor({ state: 'visible' });

    await page.mouse.click(3, 3);
    await confirm.waitFor({ state: 'visible' });
    assert.equal(await dialog.evaluate((d) => d.open), true);
    await confirm.getByRole('button', { name: 'Verwerfen' }).click();
    await page.waitForFunction(() => !document.getElementById('intake-modal'));
    assert.equal(sql(server, `select count(*) from upload_staging where batch_id='${opens[0].batchId}'`), '0');
    await context.close();
  });
});
