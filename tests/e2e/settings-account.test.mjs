// The account tab of the settings page in Chromium against the built binary: a passkey added
// under a label with the virtual authenticator is listed after the reload and removed after the
// confirmation; a password set through the form comes back to the tab with the protected status.
import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { launchBrowser, startServer, virtualAuthenticator } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const ACCOUNT = '/settings?tab=account';

// A German page on the account tab; every browser dialog is recorded and accepted.
async function openAccount(server) {
  const context = await browser.newContext({ locale: 'de-CH', serviceWorkers: 'block' });
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', async (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    await d.accept();
  });
  const authenticator = await virtualAuthenticator(context, page);
  await page.goto(`${server.url}${ACCOUNT}`);
  return { context, page, dialogs, authenticator };
}

const status = (page) => page.locator('.settings-security-status').textContent();
const passkeyNames = (page) => page.locator('.settings-passkeys .charge-source-row .form-input').allTextContents();

describe('the account tab', () => {
  // A passkey or a password protects the profile for good: a server per test.
  let server;
  beforeEach(async () => { server = await startServer(); });
  afterEach(async () => { await server?.stop(); });

  test('a passkey is added under its label, listed, and removed after the confirmation', async () => {
    const { context, page, dialogs, authenticator } = await openAccount(server);
    assert.equal(await status(page), 'Dieses Profil hat kein Passwort: Wer Zugriff auf dieses Gerät hat, kann es öffnen.');
    assert.equal(await page.locator('.settings-passkeys .form-hint').textContent(), 'Noch keine Passkeys registriert.');

    await page.fill('#s-passkey-label', 'Laptop <Büro>');
    await Promise.all([page.waitForEvent('load'), page.click('.settings-passkey-add')]);
    assert.deepEqual(await passkeyNames(page), ['Laptop <Büro>']);
    assert.equal(await status(page), 'Dieses Profil ist geschützt.');
    assert.equal((await authenticator.stored()).length, 1);
    assert.deepEqual(dialogs, []);

    await Promise.all([page.waitForEvent('load'), page.click('.settings-passkeys .charge-source-del')]);
    assert.deepEqual(dialogs, [{ type: 'confirm', message: 'Passkey wirklich löschen?' }]);
    assert.deepEqual(await passkeyNames(page), []);
    assert.equal(await page.locator('.settings-passkeys .form-hint').textContent(), 'Noch keine Passkeys registriert.');
    await context.close();
  });

  test('a password set through the form protects the profile; a wrong current one comes back as a hint', async () => {
    const { context, page } = await openAccount(server);
    assert.equal(await page.locator('#s-current-password').count(), 0);
    await page.fill('#s-new-password', 'geheim-123');
    await Promise.all([
      page.waitForURL(`${server.url}${ACCOUNT}`),
      page.click('.settings-password-form button[type=submit]'),
    ]);
    assert.equal(await status(page), 'Dieses Profil ist geschützt.');
    assert.equal(await page.locator('#s-current-password').count(), 1);
    assert.equal(await page.locator('#s-clear-current-password').count(), 1);

    const change = page.locator('.settings-password-form').first();
    await change.locator('#s-current-password').fill('falsch-123');
    await change.locator('#s-new-password').fill('anders-456');
    await Promise.all([
      page.waitForURL(`${server.url}${ACCOUNT}&password_error=current`),
      change.locator('button[type=submit]').click(),
    ]);
    assert.equal(await page.locator('.settings-profile-hint').textContent(), 'Aktuelles Passwort ist falsch.');

    // The browser holds the session the password gave it; removing the password opens the profile.
    await page.fill('#s-clear-current-password', 'geheim-123');
    await Promise.all([
      page.waitForURL(`${server.url}${ACCOUNT}`),
      page.locator('.settings-password-form').nth(1).locator('button[type=submit]').click(),
    ]);
    assert.equal(await page.locator('#s-current-password').count(), 0);
    await context.close();
  });
});
