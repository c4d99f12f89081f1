import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

let server;
let browser;
before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('the health check answers in the browser', async () => {
  const page = await browser.newPage();
  const res = await page.goto(`${server.url}/health`);
  assert.equal(res.status(), 200);
  assert.equal((await page.textContent('body')).trim(), 'OK');
});
