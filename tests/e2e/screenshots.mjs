// Screenshots of the page shell on /dokumente in Chromium: light and dark, desktop and a phone
// width of 390 px, each with the avatar menu closed and open. Reports any page that scrolls
// sideways or any element that reaches past the right edge of the viewport, and exits 1 then.
//
//   KAMVORAL_BIN=build/kamvoral node tests/e2e/screenshots.mjs [output folder]
//
// The default folder is shots/ in the working directory.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, pageOverflow as overflow, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const viewports = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];
const schemes = ['light', 'dark'];

const server = await startServer({ args: ['-seed'] });
const browser = await launchBrowser();
let failed = false;
try {
  // A second profile, so that the avatar menu has an entry to switch to.
  await fetch(`${server.url}/api/profiles`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Anna Keller' }),
  });
  for (const vp of viewports) {
    for (const scheme of schemes) {
      const { name, ...size } = vp;
      const context = await browser.newContext({
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      const page = await context.newPage();
      await page.goto(`${server.url}/dokumente`);
      await page.evaluate(() => document.fonts.ready);
      const base = path.join(out, `dokumente-${name}-${scheme}`);
      await page.screenshot({ path: `${base}.png`, fullPage: true, animations: 'disabled' });
      let o = await overflow(page);
      await page.click('.avatar-menu__trigger');
      await page.screenshot({ path: `${base}-menu.png`, fullPage: true, animations: 'disabled' });
      const open = await overflow(page);
      for (const [state, r] of [['closed', o], ['menu open', open]]) {
        if (r.wide || r.past.length) {
          failed = true;
          console.log(`${name} ${scheme} (${state}): overflow at width ${r.vw}: ${r.past.join(', ') || 'page scrolls sideways'}`);
        }
      }
      console.log(`${base}.png`);
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
