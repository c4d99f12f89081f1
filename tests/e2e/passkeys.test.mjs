// Passkeys against the built binary, in Chromium with its virtual authenticator (DevTools
// WebAuthn domain): registration through /static/webauthn.js from a stand-in for the settings
// page's security panel, then login with the same passkey in a fresh browser context, from the
// login page and from the profile switcher.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { binary, launchBrowser, startServer, virtualAuthenticator } from './harness.mjs';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const securityPage = readFileSync(path.join(repo, 'tests/fixtures/passkeys/security.html'), 'utf8');
const switcherFixture = path.join(path.dirname(binary), 'internal/ui/ui_switcher_fixture');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A browser context with a virtual platform authenticator (CTAP2, resident keys, user
// verification), holding the given credentials. The security page is served on the server's
// own origin at /__passkeys, so the origin the authenticator sees is the server's.
async function openBrowser(server, { credentials = [], cookies = [] } = {}) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  if (cookies.length) await context.addCookies(cookies.map((c) => ({ ...c, url: server.url })));
  const page = await context.newPage();
  await page.route((url) => url.pathname === '/__passkeys', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: securityPage }));
  const alerts = [];
  page.on('dialog', async (d) => {
    alerts.push(d.message());
    await d.accept();
  });
  const { stored } = await virtualAuthenticator(context, page, credentials);
  return { context, page, alerts, stored };
}

// Registers a passkey with the label from the security page; the page reloads on success.
async function register(server, b, profile, label) {
  await b.page.goto(`${server.url}/__passkeys?profile=${encodeURIComponent(profile)}`);
  await b.page.fill('#passkey-label', label);
  await Promise.all([b.page.waitForEvent('load'), b.page.click('#register')]);
}

// A JSON GET made by the page, with its cookies.
async function getJSON(page, url) {
  return page.evaluate(async (u) => (await fetch(u)).json(), url);
}

async function cookiesOf(context, server) {
  return Object.fromEntries((await context.cookies(server.url)).map((c) => [c.name, c.value]));
}

describe('passkeys', () => {
  // Each test has a server of its own: a passkey protects its profile for good.
  let server;
  beforeEach(async () => { server = await startServer(); });
  afterEach(async () => { await server?.stop(); });

  test('register in one browser, log in from the login page of another', async () => {
    // The options of the real server for the host it is reached under.
    const res = await fetch(`${server.url}/api/profiles/default/passkey/register/begin`, { method: 'POST' });
    assert.equal(res.status, 200);
    const pk = (await res.json()).publicKey;
    assert.deepEqual(pk.rp, { name: 'Kamvoral', id: 'localhost' });
    assert.equal(pk.timeout, 120000);
    assert.deepEqual(pk.pubKeyCredParams.map((p) => p.alg), [-7, -35, -36, -257, -258, -259, -37, -38, -39, -8]);
    assert.equal(Buffer.from(pk.challenge, 'base64url').length, 32);
    assert.equal(Buffer.from(pk.user.id, 'base64url').length, 64);

    const first = await openBrowser(server);
    // No passkey yet: the login script says so.
    await first.page.goto(`${server.url}/__passkeys`);
    await first.page.click('#login');
    await waitFor(() => first.alerts.length === 1);
    assert.deepEqual(first.alerts, ['No passkeys registered for this profile.']);

    await register(server, first, 'default', 'Laptop <neu>');
    assert.equal(first.alerts.length, 1, `no further alert: ${first.alerts}`);
    const [credential] = await first.stored();
    assert.equal(credential.rpId, 'localhost');
    const listed = await getJSON(first.page, '/api/profiles/default/passkeys');
    assert.equal(listed.length, 1);
    assert.equal(listed[0].name, 'Laptop <neu>');
    assert.equal(listed[0].last_used_at, undefined);
    const profiles = await getJSON(first.page, '/api/profiles');
    assert.equal(profiles.find((p) => p.id === 'default').protected, true);
    assert.ok((await cookiesOf(first.context, server)).session, 'registration gives the browser a session');
    await first.context.close();

    // A fresh browser that holds the same passkey meets the login page and logs in with it.
    const second = await openBrowser(server, { credentials: [credential] });
    await second.page.goto(`${server.url}/uebersicht`);
    const button = second.page.locator('button.btn--secondary');
    assert.equal(await button.count(), 1, 'the login page offers the passkey');
    await Promise.all([second.page.waitForURL(`${server.url}/`), button.click()]);
    assert.deepEqual(second.alerts, []);
    const cookies = await cookiesOf(second.context, server);
    assert.equal(cookies.profile_id, 'default');
    assert.ok(cookies.session);
    assert.equal(await second.page.locator('#login-password').count(), 0, 'past the login page');
    const used = await getJSON(second.page, '/api/profiles/default/passkeys');
    assert.match(used[0].last_used_at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z$/);
    await second.context.close();
  });

  test('log into a passkey profile from the profile switcher', { skip: !existsSync(switcherFixture) && `${switcherFixture} is not built` }, async () => {
    const created = await fetch(`${server.url}/api/profiles`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Anna' }),
    });
    assert.equal(created.status, 201);
    const anna = await created.json();

    // Anna protects her open profile with a passkey; the default profile stays open.
    const hers = await openBrowser(server, { cookies: [{ name: 'profile_id', value: anna.id }] });
    await register(server, hers, anna.id, '');
    const [credential] = await hers.stored();
    assert.equal((await getJSON(hers.page, `/api/profiles/${anna.id}/passkeys`))[0].name, 'Passkey');
    await hers.context.close();

    // Another browser on the default profile logs into Anna's with the switcher's passkey button.
    const other = await openBrowser(server, { credentials: [credential] });
    await other.page.goto(`${server.url}/dokumente`);
    const list = await (await fetch(`${server.url}/api/profiles`)).json();
    const markup = execFileSync(switcherFixture, {
      input: JSON.stringify({ profiles: list, active: 'default', lang: 'de', demo: false }),
    }).toString();
    await other.page.evaluate((m) => document.querySelector('#app').insertAdjacentHTML('afterbegin', m), markup);
    await other.page.waitForTimeout(100); // the client library binds the new buttons
    const key = other.page.locator('.profile-switcher-item button[title="Mit Passkey anmelden"]');
    assert.equal(await key.count(), 1);
    await Promise.all([other.page.waitForURL(`${server.url}/`), key.click()]);
    const cookies = await cookiesOf(other.context, server);
    assert.equal(cookies.profile_id, anna.id);
    assert.ok(cookies.session);
    assert.deepEqual(other.alerts, []);
    await other.context.close();
  });
});

async function waitFor(cond, ms = 5000) {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}
