// The estimator's browser tests run against the real server over the sample fleet: the header
// button of /uebersicht opens the dialog through the tab's live stream.
import { startServer } from './harness.mjs';

export async function startWizardServer({ seed = true } = {}) {
  return startServer({ args: seed ? ['-seed'] : [] });
}

// Opens /uebersicht and waits until its live stream is connected.
export async function openWizardPage(browser, server, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  // The shell links page scripts that this server does not serve; only the dialog's errors count.
  const foreign = /^Failed to load resource|tco-chart\.js|bad HTTP response code \(404\) was received when fetching the script/;
  page.on('console', (m) => m.type() === 'error' && !foreign.test(m.text()) && page.errors.push(m.text()));
  const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${server.url}/uebersicht`);
  await live;
  return { context, page };
}

// Clicks the estimator button until a new dialog has been inserted (the stream subscribes to the
// bus just after its answer began, and a dialog event for a tab nobody listens to is dropped).
export async function openWizard(page) {
  const before = await page.locator('dialog#tco-wizard-modal').count();
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.click('.header-actions-right .btn--primary');
    try {
      await page.waitForFunction((n) => document.querySelectorAll('dialog#tco-wizard-modal').length > n, before, { timeout: 1000 });
      break;
    } catch {}
  }
  await page.waitForFunction(() => document.body.firstElementChild?.id === 'tco-wizard-modal' && document.body.firstElementChild.open);
  return page.locator('body > dialog#tco-wizard-modal').first();
}
