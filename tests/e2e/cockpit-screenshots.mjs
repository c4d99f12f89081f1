// Screenshots of a section page (the cockpit unless told) over the sample fleet in Chromium: light and dark, at 1280 px and
// at a phone width of 390 px. Reports a page that scrolls sideways or an element that reaches
// past the right edge of the viewport, and console errors, and exits 1 then.
//
//   KAMVORAL_BIN=build/kamvoral node tests/e2e/cockpit-screenshots.mjs [output folder] [path]
//
// The default folder is shots/ in the working directory, the default path /uebersicht.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, overflow, screenshotViewports, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
const target = process.argv[3] || '/uebersicht';
mkdirSync(out, { recursive: true });

const server = await startServer({ args: ['-seed'] });
const browser = await launchBrowser();
let failed = false;
try {
  for (const vp of screenshotViewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const context = await browser.newContext({
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      const page = await context.newPage();
      const errors = [];
      // Routes other parts serve (the live channel, photos, the scan script) may still answer 404 or 501.
      page.on('console', (m) => m.type() === 'error' && !/status of (404|501)/.test(m.text()) && errors.push(m.text()));
      await page.goto(`${server.url}${target}`);
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(1500);  // charts drawn, entry animations over
      const slug = target.replace(/[^a-z0-9]+/gi, '-').replace(/^-|-$/g, '') || 'root';
      await page.screenshot({ path: path.join(out, `${slug}-${name}-${scheme}.png`), fullPage: true });
      const o = await overflow(page, '.table-scroll');  // tables scroll sideways in their box
      if (o.wide || o.past.length) {
        failed = true;
        console.log(`${name} ${scheme}: overflow (viewport ${o.vw}):`, o.past.join(', '));
      }
      if (errors.length) {
        failed = true;
        console.log(`${name} ${scheme}: console errors:`, errors.join(' | '));
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
