// Starts the estimator's test server (features/tco/wizard_fixture.cpp, built beside the binary
// in a test build) on a free port with its own database, seeded with the sample fleet.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { binary } from './harness.mjs';

export const wizardFixture = path.join(path.dirname(binary), 'features/tco/tco_wizard_fixture');
export const wizardFixtureMissing = !existsSync(wizardFixture) && `${wizardFixture} is not built`;

export async function startWizardServer({ seed = true } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-wizard-'));
  const args = ['-port', '0', '-db', path.join(dir, 'kamvoral.db'), ...(seed ? ['-seed'] : [])];
  const child = spawn(wizardFixture, args, {
    cwd: dir,
    env: { ...process.env, TZ: 'Europe/Zurich' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`wizard server did not start:\n${log}`)), 20000);
    child.stdout.on('data', (chunk) => {
      log += chunk;
      const m = /msg="server listening" addr=\[::\]:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.stderr.on('data', (c) => (log += c));
    child.on('exit', (code) => reject(new Error(`wizard server exited with ${code}:\n${log}`)));
  });
  return {
    url: `http://localhost:${port}`,
    log: () => log,
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await done;
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Opens /wizard and waits until its live stream is connected.
export async function openWizardPage(browser, server, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  // The shell links page scripts that this server does not serve; only the dialog's errors count.
  const foreign = /^Failed to load resource|tco-chart\.js|bad HTTP response code \(404\) was received when fetching the script/;
  page.on('console', (m) => m.type() === 'error' && !foreign.test(m.text()) && page.errors.push(m.text()));
  const live = page.waitForResponse((r) => r.url().includes('/api/wizard-live'));
  await page.goto(`${server.url}/wizard`);
  await live;
  return { context, page };
}

// Clicks the estimator button until a new dialog has been inserted (the stream subscribes to the
// bus just after its answer began, and a dialog event for a tab nobody listens to is dropped).
export async function openWizard(page) {
  const before = await page.locator('dialog#tco-wizard-modal').count();
  for (let attempt = 0; attempt < 5; attempt++) {
    await page.click('#open-wizard');
    try {
      await page.waitForFunction((n) => document.querySelectorAll('dialog#tco-wizard-modal').length > n, before, { timeout: 1000 });
      break;
    } catch {}
  }
  await page.waitForFunction(() => document.body.firstElementChild?.id === 'tco-wizard-modal' && document.body.firstElementChild.open);
  return page.locator('body > dialog#tco-wizard-modal').first();
}
