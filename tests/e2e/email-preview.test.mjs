// The reminder digest's preview page in Chromium, in each language and in light and dark
// colour scheme: the logo decodes from its inline data address, the palette follows the
// scheme, the overdue item carries its red border and upper-case label, and nothing reaches
// past a phone's width. Screenshots go to KAMVORAL_SHOTS (default: a temporary folder).
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

const shots = process.env.KAMVORAL_SHOTS || mkdtempSync(path.join(tmpdir(), 'kamvoral-mail-shots-'));
mkdirSync(shots, { recursive: true });

const overdue = { de: 'überfällig', fr: null, it: null, en: 'overdue' };

describe('the digest preview', () => {
  let server;
  let browser;
  before(async () => {
    server = await startServer({ env: { KAMVORAL_EMAIL_PREVIEW: '1' } });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  for (const lang of ['de', 'fr', 'it', 'en']) {
    for (const scheme of ['light', 'dark']) {
      test(`${lang} in ${scheme}`, async () => {
        const context = await browser.newContext({ viewport: { width: 390, height: 844 }, colorScheme: scheme });
        const page = await context.newPage();
        const res = await page.goto(`${server.url}/_email/preview/digest-${lang}`);
        assert.equal(res.status(), 200);
        const seen = await page.evaluate(() => {
          const logo = document.querySelector('img[alt="Kamvoral"]');
          const audi = [...document.querySelectorAll('td.panel-n')].find((td) => td.textContent.includes('Audi Q4 e-tron'));
          const golf = [...document.querySelectorAll('td.panel-n')].filter((td) => td.textContent.includes('VW Golf'));
          const label = audi?.querySelector('.crit');
          const button = document.querySelector('a.btn-a');
          return {
            lang: document.documentElement.lang,
            logo: logo && logo.complete ? logo.naturalWidth : 0,
            page: getComputedStyle(document.body).backgroundColor,
            card: getComputedStyle(document.querySelector('.bg-card')).backgroundColor,
            audiBorder: audi && getComputedStyle(audi).borderLeftColor,
            golfBorders: golf.map((td) => getComputedStyle(td).borderLeftColor),
            golfLabels: golf.map((td) => td.querySelector('.crit') !== null),
            label: label?.textContent,
            labelCase: label && getComputedStyle(label).textTransform,
            button: button && getComputedStyle(button).color,
            buttonHref: button?.getAttribute('href'),
            wide: document.documentElement.scrollWidth > document.documentElement.clientWidth,
          };
        });
        assert.equal(seen.lang, lang);
        assert.equal(seen.logo, 128, 'the logo decodes from its data address');
        const dark = scheme === 'dark';
        assert.equal(seen.page, dark ? 'rgb(20, 19, 15)' : 'rgb(250, 249, 245)');
        assert.equal(seen.card, dark ? 'rgb(28, 27, 22)' : 'rgb(255, 255, 255)');
        assert.equal(seen.audiBorder, 'rgb(179, 38, 30)');
        assert.deepEqual(seen.golfBorders, ['rgb(182, 121, 42)', 'rgb(182, 121, 42)']);
        assert.deepEqual(seen.golfLabels, [false, false]);
        if (overdue[lang]) assert.equal(seen.label, overdue[lang]);
        assert.ok(seen.label, 'the overdue item has its label');
        assert.equal(seen.labelCase, 'uppercase');
        assert.equal(seen.button, 'rgb(250, 249, 245)', 'the button text stays light on its green');
        assert.equal(seen.buttonHref, 'https://kamvoral.example.org/termine');
        assert.equal(seen.wide, false, 'the mail fits a phone without scrolling sideways');

        const file = path.join(shots, `digest-${lang}-${scheme}.png`);
        await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
        assert.ok(statSync(file).size > 5000);
        await context.close();
      });
    }
  }
});
