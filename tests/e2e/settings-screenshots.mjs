// Screenshots of the settings page in Chromium: every tab, light and dark, desktop and a phone
// width of 390 px. Reports any page that scrolls sideways or any element that reaches past the
// right edge of the viewport, and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/settings-screenshots.mjs [output folder]
//
// The default folder is shots/ in the working directory.
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, pageOverflow, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const viewports = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];
const schemes = ['light', 'dark'];
const tabs = ['calc', 'ocr', 'energie', 'notifications', 'server', 'account'];

const server = await startServer();
const browser = await launchBrowser();
let failed = false;
try {
  // A second profile for the switcher, and a stored SMTP password for the server tab.
  await fetch(`${server.url}/api/profiles`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Anna Keller' }),
  });
  await fetch(`${server.url}/api/settings`, {
    method: 'POST', body: JSON.stringify({ smtp_host: 'smtp.example.ch', smtp_password: 'pw' }),
  });
  for (const vp of viewports) {
    for (const scheme of schemes) {
      const { name, ...size } = vp;
      const context = await browser.newContext({
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      const page = await context.newPage();
      for (const tab of tabs) {
        await page.goto(`${server.url}/settings?tab=${tab}`);
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(out, `settings-${tab}-${name}-${scheme}.png`);
        await page.screenshot({ path: file, fullPage: true, animations: 'disabled' });
        const r = await pageOverflow(page);
        if (r.wide || r.past.length) {
          failed = true;
          console.log(`${tab} ${name} ${scheme}: overflow at width ${r.vw}: ${r.past.join(', ') || 'page scrolls sideways'}`);
        }
        console.log(file);
      }
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
process.exit(failed ? 1 : 0);
