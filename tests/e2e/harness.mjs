// Browser-test harness: starts the built binary on a free port with its own database folder,
// and launches Debian's Chromium through playwright-core, or over its DevTools pipe where a test
// needs tabs that really go to the background.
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
    // Stops the server; fails when any request of the run waited for the database on one of the
    // server's I/O threads, which would have held up every other connection of that thread.
    async stop() {
      if (child.exitCode === null) {
        const done = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await done;
      }
      rmSync(dir, { recursive: true, force: true });
      const waited = log.split('\n').filter((l) => l.includes('on an I/O thread'));
      if (waited.length) throw new Error(`the database was asked for on an I/O thread:\n${waited.slice(0, 5).join('\n')}`);
    },
  };
}

// Runs SQL on a started server's database with the sqlite3 shell; its output, trimmed.
export function sql(server, query) {
  return execFileSync('sqlite3', [path.join(server.dir, 'kamvoral.db'), query], { encoding: 'utf8' }).trim();
}

// A page of the server in a new German browser context (options add to or replace that), once
// its live stream has answered; page.errors collects the page's uncaught errors.
export async function openLivePage(browser, server, url, options = {}) {
  const context = await browser.newContext({ locale: 'de-CH', ...options });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  const live = page.waitForResponse((r) => r.url().includes('/api/sse'));
  await page.goto(`${server.url}${url}`);
  await live;
  return { context, page };
}

// A vehicle's page, as openLivePage opens it.
export const openCarPage = (browser, server, car, options = {}) => openLivePage(browser, server, `/fahrzeug/${car}`, options);

// The page's signals as a plain object (names beginning with "_" included).
export const signals = (page) => page.evaluate(async () => {
  const ds = await import('/static/vendor/datastar.js');
  return JSON.parse(JSON.stringify(ds.root));
});

// Asks for a dialog as the page's button would: the opener route gets the tab's id (and must
// answer 204), and the tab's live stream brings the dialog `#id`. The stream subscribes just
// after its answer began and a dialog event for a tab nobody listens to is dropped, so the
// opener is asked again until a new dialog has come. Resolves to it once it is the newest in
// the page and open.
export async function openDialog(page, opener, id, { attempts = 5, wait = 1500 } = {}) {
  const selector = `dialog#${id}`;
  const before = await page.locator(selector).count();
  for (let attempt = 0; attempt < attempts; attempt++) {
    const status = await page.evaluate(async (url) => {
      const ds = await import('/static/vendor/datastar.js');
      const r = await fetch(url, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'Datastar-Request': 'true' },
        body: JSON.stringify({ tabId: ds.root.tabId }),
      });
      return r.status;
    }, opener);
    if (status !== 204) throw new Error(`${opener} answered ${status}`);
    try {
      await page.waitForFunction(([n, sel]) => document.querySelectorAll(sel).length > n, [before, selector], { timeout: wait });
      break;
    } catch {}
  }
  await page.waitForFunction((i) => document.body.firstElementChild?.id === i && document.body.firstElementChild.open, id);
  return page.locator(`body > ${selector}`).first();
}

// Chromium as a person has it: the automation library turns the back/forward cache off unless it
// is told to leave it on, and with it a page left for another stays alive in that cache.
export async function launchBrowser() {
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
    ignoreDefaultArgs: ['--disable-back-forward-cache'] });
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

// A Chromium of its own, driven over its DevTools pipe without the automation library, whose
// tabs behave as a person's: they share one window and the browser's six connections to a host,
// only the tab in front is visible, and the back/forward cache is on. (The library keeps every
// page it drives visible, so it cannot show what a background tab does.)
//   const tabs = await launchTabs();
//   const tab = await tabs.open(url);       // a new tab in front, once its page has loaded
//   await tabs.open(url, {background: true}) // a new tab behind the others, as a middle click opens
//   await tab.evaluate('document.title');   // an expression's value (promises are awaited)
//   await tab.waitFor('cond', 5000);        // until the expression is true
//   await tab.front();                      // brings the tab to the front, hiding the others
//   await tab.close();
//   await tab.cdp('Fetch.enable', {...});   // any DevTools command; tab.on(event, fn) hears events
//   await tabs.close();
export async function launchTabs({ timeout = 15000 } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kamvoral-tabs-'));
  const args = ['--headless', '--remote-debugging-pipe', `--user-data-dir=${dir}`, '--disable-gpu', '--disable-quic',
    '--no-first-run', '--no-default-browser-check', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--disable-extensions', 'about:blank'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const child = spawn(process.env.CHROMIUM || '/usr/bin/chromium', args, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const [toBrowser, fromBrowser] = [child.stdio[3], child.stdio[4]];
  let nextId = 0;
  const waiting = new Map(); // message id -> {resolve, reject}
  const listeners = new Set(); // (message) => void, for events
  let buf = '';
  fromBrowser.setEncoding('utf8');
  fromBrowser.on('data', (chunk) => {
    buf += chunk;
    for (let end; (end = buf.indexOf('\0')) >= 0; ) {
      const msg = JSON.parse(buf.slice(0, end));
      buf = buf.slice(end + 1);
      const w = msg.id !== undefined && waiting.get(msg.id);
      if (w) {
        waiting.delete(msg.id);
        if (msg.error) w.reject(new Error(`${w.method}: ${msg.error.message}`));
        else w.resolve(msg.result);
      } else for (const l of [...listeners]) l(msg);
    }
  });
  const exited = new Promise((r) => child.once('exit', r));
  child.once('exit', () => {
    for (const w of waiting.values()) w.reject(new Error('the browser exited'));
    waiting.clear();
  });
  const send = (method, params = {}, sessionId) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      waiting.set(id, { resolve, reject, method });
      toBrowser.write(`${JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) })}\0`);
    });
  const event = (method, sessionId, ms) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        listeners.delete(on);
        reject(new Error(`no ${method} within ${ms} ms`));
      }, ms);
      const on = (msg) => {
        if (msg.method !== method || msg.sessionId !== sessionId) return;
        clearTimeout(timer);
        listeners.delete(on);
        resolve(msg.params);
      };
      listeners.add(on);
    });
  await send('Browser.getVersion');

  async function open(url, { init = '', background = false } = {}) {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank', background });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    await send('Page.enable', {}, sessionId);
    if (init) await send('Page.addScriptToEvaluateOnNewDocument', { source: init }, sessionId);
    const tab = {
      targetId,
      async evaluate(expression) {
        const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
        if (r.exceptionDetails) throw new Error(`${expression}: ${r.exceptionDetails.exception?.description || r.exceptionDetails.text}`);
        return r.result.value;
      },
      async waitFor(expression, ms = timeout) {
        const until = Date.now() + ms;
        for (;;) {
          if (await tab.evaluate(`!!(${expression})`).catch(() => false)) return;
          if (Date.now() > until) throw new Error(`not true within ${ms} ms: ${expression}`);
          await new Promise((r) => setTimeout(r, 25));
        }
      },
      // Loads a URL in the tab; resolves once its load event fired.
      async goto(to, ms = timeout) {
        const loaded = event('Page.loadEventFired', sessionId, ms);
        const nav = await send('Page.navigate', { url: to }, sessionId);
        if (nav.errorText) throw new Error(`${to}: ${nav.errorText}`);
        await loaded;
      },
      front: () => send('Target.activateTarget', { targetId }),
      close: () => send('Target.closeTarget', { targetId }),
      // A DevTools command for the tab, and a listener for its events of one kind.
      cdp: (method, params) => send(method, params, sessionId),
      on(method, fn) {
        listeners.add((msg) => msg.method === method && msg.sessionId === sessionId && fn(msg.params));
      },
    };
    await tab.goto(url);
    return tab;
  }

  return {
    open,
    async close() {
      if (child.exitCode === null) {
        send('Browser.close').catch(() => {});
        const killer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await exited;
        clearTimeout(killer);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
