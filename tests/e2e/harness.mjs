// Browser-test harness: starts the built binary on a free port with its own database folder,
// and launches Debian's Chromium through playwright-core.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
export const binary = process.env.KAMVORAL_BIN || path.join(repo, 'build/kamvoral');

// Starts kamvoral; resolves once it logs "server listening" with the bound port.
export async function startServer({ args = [], env = {} } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-e2e-'));
  const child = spawn(binary, ['-port', '0', '-db', path.join(dir, 'kamvoral.db'), ...args], {
    cwd: dir,
    env: { ...process.env, OPEN_BROWSER: 'false', TZ: 'Europe/Zurich', ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log}`)), 20000);
    const onData = (chunk) => {
      log += chunk;
      const m = /msg="server listening" addr=\[::\]:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (c) => (log += c));
    child.on('exit', (code) => reject(new Error(`server exited with ${code}:\n${log}`)));
  });
  return {
    port,
    url: `http://localhost:${port}`,
    dir,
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

// Runs SQL on a started server's database with the sqlite3 shell; its output, trimmed.
export function sql(server, query) {
  return execFileSync('sqlite3', [path.join(server.dir, 'kamvoral.db'), query], { encoding: 'utf8' }).trim();
}

// Asks for a dialog as the page's button would: the opener route gets the tab's id and the tab's
// live stream brings the dialog `#id`. A dialog event published before the stream has subscribed
// is dropped, so the opener is asked again until the dialog is open. Resolves to the newest.
export async function openDialog(page, opener, id, { attempts = 5, wait = 1500 } = {}) {
  for (let attempt = 0; attempt < attempts; attempt++) {
    await page.evaluate(async (url) => {
      const ds = await import('/static/vendor/datastar.js');
      await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Datastar-Request': 'true' },
        body: JSON.stringify({ tabId: ds.signals.tabId }),
      });
    }, opener);
    try {
      await page.waitForSelector(`body > dialog#${id}[open]`, { timeout: wait });
      return page.locator(`body > dialog#${id}`).first();
    } catch {}
  }
  throw new Error(`the dialog #${id} did not open`);
}

export async function launchBrowser() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });
}

// Elements whose box leaves the viewport on the right, and whether the page scrolls sideways.
export async function pageOverflow(page) {
  return page.evaluate(() => {
    const vw = document.documentElement.clientWidth;
    const wide = document.documentElement.scrollWidth > vw;
    const past = [];
    for (const el of document.querySelectorAll('body *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0) continue;
      if (getComputedStyle(el).visibility === 'hidden') continue;
      if (r.right > vw + 0.5) past.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} right=${Math.round(r.right)}`);
    }
    return { wide, vw, past: past.slice(0, 10) };
  });
}

// Adds a virtual platform authenticator (CTAP2, resident keys, user verification) to the page's
// browser, holding the given credentials; stored() lists what it holds.
export async function virtualAuthenticator(context, page, credentials = []) {
  const cdp = await context.newCDPSession(page);
  await cdp.send('WebAuthn.enable');
  const { authenticatorId } = await cdp.send('WebAuthn.addVirtualAuthenticator', {
    options: {
      protocol: 'ctap2', transport: 'internal', hasResidentKey: true, hasUserVerification: true,
      isUserVerified: true, automaticPresenceSimulation: true,
    },
  });
  for (const credential of credentials) await cdp.send('WebAuthn.addCredential', { authenticatorId, credential });
  return { stored: async () => (await cdp.send('WebAuthn.getCredentials', { authenticatorId })).credentials };
}

// The two sizes every screenshot script takes: a desktop at 1280 px and a phone at 390 px.
export const screenshotViewports = [
  { name: 'desktop', width: 1280, height: 800 },
  { name: 'phone', width: 390, height: 844, isMobile: true, hasTouch: true, deviceScaleFactor: 2 },
];

// Whether the page scrolls sideways, and up to ten elements whose box reaches past the right
// edge of the viewport; elements inside `scroller` (a selector of boxes that scroll sideways on
// purpose, such as wide tables) are not counted.
export async function overflow(page, scroller = '') {
  return page.evaluate((skip) => {
    const vw = document.documentElement.clientWidth;
    const past = [];
    for (const el of document.querySelectorAll('body *')) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === 'hidden') continue;
      if (skip && el.closest(skip)) continue;
      if (r.right > vw + 0.5) past.push(`${el.tagName.toLowerCase()}.${[...el.classList].join('.')} right=${Math.round(r.right)}`);
    }
    return { wide: document.documentElement.scrollWidth > vw, vw, past: past.slice(0, 10) };
  }, scroller);
}
