// The live channel in Chromium in every coding it asks for: the page's stream answers in the
// coding, sleeps, and still brings a dialog, a data change and a second dialog, decoded on the
// one connection it opened.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, sql } from './harness.mjs';

let server;
let browser;
let car;

before(async () => {
  server = await startServer({ args: ['-seed'] });
  browser = await launchBrowser();
  car = sql(server, 'select id from cars order by id limit 1');
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

describe('the live channel compressed', () => {
  // The empty coding is Chromium's own header (which gives br by the server's order).
  for (const coding of ['', 'br', 'zstd', 'gzip', 'deflate']) {
    test(`${coding || 'as Chromium asks'}: a sleeping stream wakes to dialogs and data`, async () => {
      const options = {};
      const { context, page } = await (async () => {
        const ctx = await browser.newContext({ locale: 'de-CH' });
        if (coding) await ctx.setExtraHTTPHeaders({ 'Accept-Encoding': coding });
        const streams = [];
        ctx.on('request', (r) => r.url().includes('/api/sse') && streams.push(r));
        const failed = [];
        ctx.on('requestfailed', (r) => failed.push(`${r.url()}: ${r.failure()?.errorText}`));
        const p = await ctx.newPage();
        p.errors = [];
        p.on('pageerror', (e) => p.errors.push(e.message));
        const live = p.waitForResponse((r) => r.url().includes('/api/sse'));
        await p.goto(`${server.url}/fahrzeuge`);
        options.response = await live;
        options.streams = streams;
        options.failed = failed;
        return { context: ctx, page: p };
      })();
      try {
        const encoding = (await options.response.allHeaders())['content-encoding'];
        assert.equal(encoding, coding || 'br');
        await page.waitForSelector('main#app');
        const tabId = await page.evaluate(() => JSON.parse(document.body.getAttribute('data-signals__ifmissing')).tabId);
        const open = async () => {
          const r = await page.evaluate(async (tab) => (await fetch('/api/tco-wizard', {
            method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ tabId: tab }),
          })).status, tabId);
          assert.equal(r, 204);
        };
        await sleep(300); // the stream sleeps
        await open();
        await page.waitForFunction(() => document.querySelectorAll('body > dialog#tco-wizard-modal').length === 1);
        await page.evaluate(() => document.querySelector('dialog#tco-wizard-modal').close());
        // A data change re-renders the list: its kilometres change.
        const before = await page.evaluate(() => document.querySelector('main#app').innerHTML);
        const w = await fetch(`${server.url}/api/cars/${car}/odometer`, {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ km: 400000 + Math.floor(Math.random() * 90000) }),
        });
        assert.equal(w.status, 204);
        await page.waitForFunction((b) => document.querySelector('main#app').innerHTML !== b, before);
        await sleep(300);
        await open();
        await page.waitForFunction(() => document.querySelectorAll('body > dialog#tco-wizard-modal').length === 2);
        assert.equal(options.streams.length, 1, 'one stream, never reconnected');
        assert.deepEqual(options.failed, []);
        assert.deepEqual(page.errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
