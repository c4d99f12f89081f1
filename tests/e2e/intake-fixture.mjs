// Helpers of the intake's browser tests: a vehicle page of the sample fleet with its live channel
// open, a drop target that hands drops to the intake script, and files to drop.
import { signals, sql } from './harness.mjs';

export { signals, sql };

// The id of a vehicle of the seeded sample fleet.
export function firstCarID(server) {
  return sql(server, 'select id from cars order by id limit 1');
}

// Opens the vehicle's journal tab, waits for its live channel and puts a drop target of our own
// (with the alert texts the page gives the script) into the page.
export async function openVehiclePage(browser, server, car, options = {}) {
  const context = await browser.newContext({ locale: 'de-CH', ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  page.alerts = [];
  page.on('dialog', (d) => {
    page.alerts.push(d.message());
    d.dismiss();
  });
  const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${server.url}/fahrzeug/${car}?tab=journal`);
  await live;
  await page.waitForFunction(() => typeof window.__intakeStart === 'function');
  await page.evaluate((carId) => {
    if (!document.getElementById('intake-i18n')) {
      const texts = document.createElement('div');
      texts.id = 'intake-i18n';
      texts.hidden = true;
      texts.dataset.empty = 'Keine unterstützten Dateien gefunden';
      texts.dataset.tooMany = 'Mehr als {n} Dateien — bitte weniger auf einmal';
      document.body.append(texts);
    }
    const target = document.createElement('div');
    target.className = 'dz-target test-drop';
    target.textContent = 'drop';
    target.addEventListener('dragover', (e) => e.preventDefault());
    target.addEventListener('drop', async (e) => {
      e.preventDefault();
      const ds = await import('/static/vendor/datastar.js');
      window.__intakeStart(carId, 'invoice', e.dataTransfer, ds.root.tabId);
    });
    document.querySelector('main').prepend(target);
  }, car);
  return { context, page };
}

// Drops files made in the page: {name, jpeg: [w, h] | text, type}. JPEGs are drawn on a canvas,
// so the server can make real thumbnails of them.
export async function drop(page, files, selector = '.test-drop') {
  await page.evaluate(async ([list, sel]) => {
    const dt = new DataTransfer();
    for (const f of list) {
      let blob;
      if (f.jpeg) {
        const c = document.createElement('canvas');
        [c.width, c.height] = f.jpeg;
        const g = c.getContext('2d');
        g.fillStyle = f.color || '#f4efe2';
        g.fillRect(0, 0, c.width, c.height);
        g.fillStyle = '#333';
        for (let y = 20; y < c.height - 20; y += 18) g.fillRect(16, y, c.width * (0.4 + ((y * 7) % 50) / 100), 6);
        blob = await new Promise((r) => c.toBlob(r, 'image/jpeg', 0.8));
      } else {
        blob = new Blob([f.text || 'x'], { type: f.type || '' });
      }
      dt.items.add(new File([blob], f.name, { type: f.jpeg ? 'image/jpeg' : f.type || '', lastModified: f.time ?? 1700000000000 }));
    }
    const target = document.querySelector(sel);
    target.dispatchEvent(new DragEvent('dragenter', { bubbles: true, dataTransfer: dt }));
    target.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
  }, [files, selector]);
}

