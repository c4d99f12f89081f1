// The service worker and its offline page in Chromium: with the server gone, a navigation shows
// the offline page in the visitor's language; once /health answers again, the page returns to /.
// The files are served straight from resources/static by a small server of the test's own, so
// that it can be stopped and started again on the same port.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { launchBrowser } from './harness.mjs';

const staticDir = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../resources/static');
const HOME = '<!DOCTYPE html><html><head><title>Start</title></head><body><h1 id="home">Start</h1>' +
  '<script>navigator.serviceWorker.register("/sw.js", { scope: "/" });</script></body></html>';

function handler(req, res) {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/health') return res.writeHead(200, { 'Content-Type': 'text/plain' }).end('OK');
  if (url.pathname === '/') return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(HOME);
  if (url.pathname === '/sw.js') {
    return res.writeHead(200, { 'Content-Type': 'application/javascript', 'Service-Worker-Allowed': '/', 'Cache-Control': 'no-cache' })
      .end(readFileSync(path.join(staticDir, 'sw.js')));
  }
  if (url.pathname === '/static/offline.html') {
    return res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-cache' })
      .end(readFileSync(path.join(staticDir, 'offline.html')));
  }
  res.writeHead(404).end('404 page not found\n');
}

// A server that can be stopped and brought back on the same port.
function makeServer() {
  let srv = null;
  let port = 0;
  const sockets = new Set();
  return {
    get port() { return port; },
    async start() {
      srv = http.createServer(handler);
      srv.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
      await new Promise((resolve) => srv.listen(port, '127.0.0.1', resolve));
      port = srv.address().port;
    },
    async stop() {
      if (!srv) return;
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => srv.close(resolve));
      srv = null;
    },
  };
}

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function goOffline(context, server) {
  const page = await context.newPage();
  await page.goto(`http://localhost:${server.port}/`);
  await page.evaluate(() => navigator.serviceWorker.ready.then(() => true));
  await server.stop();
  await page.goto(`http://localhost:${server.port}/fahrzeuge`);
  await page.waitForSelector('#retry');
  return page;
}

const cases = [
  { name: 'browser language French', locale: 'fr-CH', cookie: null, lang: 'fr',
    title: 'Serveur injoignable', retry: 'Réessayer', offline: 'Hors ligne' },
  { name: 'locale cookie wins over the browser', locale: 'en-US', cookie: 'it', lang: 'it',
    title: 'Server non raggiungibile', retry: 'Riprova', offline: 'Non in linea' },
  { name: 'an unknown language falls back to German', locale: 'ja-JP', cookie: null, lang: 'de',
    title: 'Server nicht erreichbar', retry: 'Erneut versuchen', offline: 'Offline' },
];

for (const c of cases) {
  test(`offline page: ${c.name}`, async () => {
    const server = makeServer();
    await server.start();
    const context = await browser.newContext({ locale: c.locale });
    try {
      if (c.cookie) {
        await context.addCookies([{ name: 'kamvoral_locale', value: c.cookie, url: `http://localhost:${server.port}` }]);
      }
      const page = await goOffline(context, server);
      assert.equal(await page.getAttribute('html', 'lang'), c.lang);
      assert.equal((await page.textContent('h1')).trim(), c.title);
      assert.equal(await page.title(), `${c.title} – Kamvoral`);
      assert.equal((await page.textContent('#retry')).trim(), c.retry);
      assert.equal((await page.textContent('#status-text')).trim(), c.offline);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}

test('offline page counts down after a failed probe and returns to / when the server is back', async () => {
  const server = makeServer();
  await server.start();
  const context = await browser.newContext({ locale: 'de-CH' });
  try {
    const page = await goOffline(context, server);
    // The first probe runs 1.5 s after load and fails; the next one is 2 s away.
    await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Nächster Versuch in'),
      null, { timeout: 6000 });
    assert.match(await page.textContent('#status-text'), /^Nächster Versuch in [12]s$/);
    assert.equal(await page.getAttribute('#status', 'data-state'), 'offline');

    await server.start();
    await page.waitForSelector('#home', { timeout: 10000 });
    assert.equal(new URL(page.url()).pathname, '/');
  } finally {
    await context.close();
    await server.stop();
  }
});

test('offline page probes at once when asked to retry', async () => {
  const server = makeServer();
  await server.start();
  const context = await browser.newContext({ locale: 'en-GB' });
  try {
    const page = await goOffline(context, server);
    await server.start();
    await page.click('#retry');
    await page.waitForFunction(() => document.getElementById('status').dataset.state === 'online', null, { timeout: 3000 });
    assert.equal((await page.textContent('#status-text')).trim(), 'Connection restored – reloading …');
    await page.waitForSelector('#home', { timeout: 5000 });
  } finally {
    await context.close();
    await server.stop();
  }
});

test('offline page backs off 2, 3.2, 5.12 … up to 30 s between failed probes', async () => {
  const server = makeServer();
  await server.start();
  const context = await browser.newContext({ locale: 'de-CH' });
  try {
    const page = await context.newPage();
    let probes = 0;
    await page.route('**/health', (route) => { probes++; route.abort('connectionrefused'); });
    await page.clock.install({ time: new Date('2026-03-01T08:00:00Z') });
    await page.clock.pauseAt(new Date('2026-03-01T08:00:00Z'));
    await page.goto(`http://localhost:${server.port}/static/offline.html`);

    const waitProbes = async (n) => {
      for (let i = 0; i < 200 && probes < n; i++) await new Promise((r) => setTimeout(r, 10));
      assert.equal(probes, n);
    };
    const countdown = async () => {
      await page.waitForFunction(() => document.getElementById('status-text').textContent.startsWith('Nächster'));
      return Number(/in (\d+)s/.exec(await page.textContent('#status-text'))[1]);
    };

    await page.clock.runFor(1499);
    assert.equal(probes, 0);
    await page.clock.runFor(1);
    await waitProbes(1);
    const delays = [2000, 3200, 5120, 8192, 13107, 20971, 30000, 30000];
    const shown = [2, 3, 5, 8, 13, 21, 30, 30];
    for (let i = 0; i < delays.length; i++) {
      assert.equal(await countdown(), shown[i], `countdown before probe ${i + 2}`);
      await page.clock.runFor(1000);
      if (shown[i] > 1) assert.equal(await countdown(), shown[i] - 1);
      await page.clock.runFor(delays[i] - 1001);
      assert.equal(probes, i + 1, `no probe before ${delays[i]} ms`);
      await page.clock.runFor(1);
      await waitProbes(i + 2);
    }
  } finally {
    await context.close();
    await server.stop();
  }
});
