// Screenshots of the cost estimator in Chromium: light and dark, desktop and a phone width of
// 390 px, at the vehicle step, the financing step and the result (with an explanation open).
// Reports any element of the dialog that reaches past its right edge, and exits 1 then.
//
//   KAMVORAL_BIN=build-test/kamvoral node tests/e2e/wizard-screenshots.mjs [output folder]
//

import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { launchBrowser } from './harness.mjs';
import { openWizard, openWizardPage, startWizardServer } from './wizard-fixture.mjs';

const out = path.resolve(process.argv[2] || 'shots');
mkdirSync(out, { recursive: true });

const viewports = [
  { name: 'desktop', width: 1280, height: 860 },
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

// Elements inside the dialog whose box leaves the dialog on the right.
async function overflow(dialog) {
  return dialog.evaluate((d) => {
    const right = d.getBoundingClientRect().right;
    const past = [];
    for (const el of d.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      if (el.closest('.wiz-progress, .wiz-body')) {
        const box = el.closest('.wiz-progress, .wiz-body').getBoundingClientRect();
        if (r.right > box.right + 0.5 && !el.closest('.wiz-tooltip')) past.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
      } else if (r.right > right + 0.5) past.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`);
    }
    return past.slice(0, 10);
  });
}

const server = await startWizardServer();
const browser = await launchBrowser();
let failed = false;
try {
  for (const vp of viewports) {
    for (const scheme of ['light', 'dark']) {
      const { name, ...size } = vp;
      const { context, page } = await openWizardPage(browser, server, {
        viewport: { width: size.width, height: size.height }, ...size, colorScheme: scheme, locale: 'de-CH',
      });
      await page.evaluate(() => document.fonts.ready);
      const dialog = await openWizard(page);
      const base = path.join(out, `wizard-${name}-${scheme}`);
      const shot = async (step) => {
        await page.waitForTimeout(700);  // the dialog and the panels have faded in
        await page.screenshot({ path: `${base}-${step}.png` });
        const past = await overflow(dialog);
        if (past.length) {
          failed = true;
          console.error(`${name} ${scheme} ${step}: past the right edge: ${past.join(', ')}`);
        }
      };
      await dialog.locator('#wiz-make').fill('Škoda');
      await dialog.locator('#wiz-model').fill('Octavia Combi');
      await dialog.locator('#wiz-year').fill('2021');
      await dialog.locator('#wiz-current-km').fill('60000');
      await dialog.locator('#wiz-new-price').fill('42000');
      await shot('1-vehicle');
      await dialog.getByRole('button', { name: 'Weiter →' }).click();
      await dialog.locator('#wiz-purchase-price').fill('26000');
      await shot('2-financing');
      await dialog.getByRole('button', { name: 'Weiter →' }).click();
      await dialog.locator('#wiz-parking-month').fill('120');
      await shot('3-fixed');
      await dialog.getByRole('button', { name: 'Schätzen →' }).click();
      await dialog.locator('.wiz-comparison-row').first().waitFor();
      await page.waitForTimeout(1200);  // the bars have grown
      await dialog.locator('.wiz-tip-btn').nth(2).hover();
      await shot('4-result');
      await dialog.locator('.wiz-body').evaluate((b) => b.scrollTo(0, b.scrollHeight));
      await page.mouse.move(0, 0);
      await shot('4-result-compare');
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.stop();
}
console.log(`screenshots in ${out}`);
process.exit(failed ? 1 : 0);
