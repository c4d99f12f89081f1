// A walk over the sample fleet in Chromium: every section page and every tab of a vehicle whose
// id has a dash in it ("9-5") loads without a console error, an uncaught error or a failed
// request, and shows no catalogue key in place of its text.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const keys = Object.keys(JSON.parse(readFileSync(path.join(repo, 'resources/i18n/de.json'), 'utf8')));

describe('the sample fleet in the browser', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  const tabs = ['overview', 'journal', 'energie', 'fixkosten', 'wartung', 'serviceheft'];
  const pages = ['/', '/fahrzeuge', '/vergleich', '/termine', '/dokumente', '/settings',
    ...tabs.map((t) => `/fahrzeug/9-5?tab=${t}`)];

  for (const lang of ['de-CH', 'fr-CH']) {
    test(`every page loads cleanly (${lang})`, async () => {
      const context = await browser.newContext({ locale: lang });
      const page = await context.newPage();
      const faults = [];
      let at = '';
      page.on('console', (m) => m.type() === 'error' && faults.push(`${at}: console: ${m.text().split('\n')[0]}`));
      page.on('pageerror', (e) => faults.push(`${at}: ${e.message}`));
      page.on('response', (r) => r.status() >= 400 && faults.push(`${at}: ${r.status()} ${r.url()}`));
      for (const url of pages) {
        at = url;
        await page.goto(`${server.url}${url}`);
        await page.waitForTimeout(300);
        const raw = await page.evaluate((keys) => {
          const text = document.body.innerText;
          return keys.filter((k) => text.includes(k));
        }, keys);
        assert.deepEqual(raw, [], `${url} shows catalogue keys`);
      }
      assert.deepEqual(faults, []);
      await context.close();
    });
  }
});
