// Starts the review dialogs' test server (features/tco/components/review_fixture.cpp, built
// beside the binary in a test build) on a free port, and opens its page.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { binary, signals } from './harness.mjs';

export { signals };

export const reviewFixture = path.join(path.dirname(binary), 'features/tco/components/tco_review_fixture');
export const reviewFixtureMissing = !existsSync(reviewFixture) && `${reviewFixture} is not built`;

export async function startReviewServer() {
  const child = spawn(reviewFixture, ['-port', '0'], {
    env: { ...process.env, TZ: 'Europe/Zurich' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`review server did not start:\n${log}`)), 20000);
    child.stdout.on('data', (chunk) => {
      log += chunk;
      const m = /msg="server listening" addr=\[::\]:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.stderr.on('data', (c) => (log += c));
    child.on('exit', (code) => reject(new Error(`review server exited with ${code}:\n${log}`)));
  });
  const url = `http://localhost:${port}`;
  const post = (p, body) =>
    fetch(`${url}${p}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  return {
    url,
    log: () => log,
    // The next answer of the save routes.
    answer: (status, text = '') => post('/api/review/answer', { status, text }),
    saved: async () => (await fetch(`${url}/api/review/saved`)).json(),
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await done;
      }
    },
  };
}

export async function openReviewPage(browser, server, options = {}) {
  const context = await browser.newContext({ locale: 'de-CH', ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await page.goto(`${server.url}/review`);
  await page.waitForFunction(() => window.__intakeStart && document.querySelector('#show-review'));
  return { context, page };
}

// Asks the server for a dialog rendered from data and waits until it is open in front.
export async function showDialog(page, dialog, data, id) {
  await page.evaluate(async (review) => {
    const ds = await import('/static/vendor/datastar.js');
    ds.patchSignals({ review: null });
    ds.patchSignals({ review });
  }, { dialog, data });
  const before = await page.locator(`dialog#${id}`).count();
  await page.click('#show-review');
  await page.waitForFunction(([sel, n]) => document.querySelectorAll(sel).length > n && document.querySelector(sel).open,
    [`dialog#${id}`, before]);
  return page.locator(`dialog#${id}`).first();
}

