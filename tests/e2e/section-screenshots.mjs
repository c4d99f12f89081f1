// Screenshots of the vehicle section pages of a fresh database in Chromium: the welcome of
// /fahrzeuge without and with the registration scan (AI key stored), and the not-found section
// of /fahrzeug/{id}, each light and dark, at 1280 px and at a phone width of 390 px. Exits 1 when
// a page scrolls sideways or an element reaches past the right edge.
//
//   KAMVORAL_BIN=build/kamvoral node tests/e2e/section-screenshots.mjs [output folder]
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser, overflow, screenshotViewports, startServer } from './harness.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const server = await startServer();
const browser = await launchBrowser();
let failed = false;
try {
  const shots = [
    ['welcome', '/fahrzeuge'],
    ['not-found', '/fahrzeug/nope'],
  ];
  const run = async (label) => {
    for (const vp of screenshotViewports) {
      for (const scheme of ['light', 'dark']) {
        const { name, ...size } = vp;
        const context = await browser.newContext({
          viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
        });
        const page = await context.newPage();
        for (const [what, url] of shots) {
          await page.goto(server.url + url);
          await page.evaluate(() => document.fonts.ready);
          await page.screenshot({ path: path.join(out, `${what}${label}-${name}-${scheme}.png`), fullPage: true, animations: 'disabled' });
          const o = await overflow(page);
          if (o.wide || o.past.length) {
            failed = true;
            console.error(`${what}${label} ${name} ${scheme}: overflow`, o.past.join(', '));
          }
        }
        await context.close();
      }
    }
  };
  await run('');
  const saved = await fetch(`${server.url}/api/settings`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ ocr_api_key: 'sk-screenshot' }), redirect: 'manual',
  });
  if (saved.status !== 303) throw new Error(`settings: ${saved.status} ${await saved.text()}`);
  shots.pop();
  await run('-scan');
} finally {
  await browser.close();
  await server.stop();
}
console.log(`screenshots in ${out}`);
process.exit(failed ? 1 : 0);
