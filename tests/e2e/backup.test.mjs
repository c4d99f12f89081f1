// The database download and restore of the avatar menu on the settings page, in Chromium against
// the built binary: while another profile has a password and the default profile has none, both
// are refused with the text that says what to do, in the page's language, where the controls
// are; once the default profile is protected, its session downloads and restores.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { launchBrowser, startServer } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const REFUSAL = {
  'de-CH': 'Ein anderes Profil ist geschützt: Schützen Sie zuerst das Standardprofil mit einem Passwort.',
  'en-GB': 'Another profile is protected: protect the default profile with a password first.',
};

// The settings page in a new context; every browser dialog is recorded and accepted.
async function openSettings(server, locale) {
  const context = await browser.newContext({ locale, serviceWorkers: 'block', acceptDownloads: true });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  const dialogs = [];
  page.on('dialog', async (d) => {
    dialogs.push({ type: d.type(), message: d.message() });
    await d.accept();
  });
  await page.goto(`${server.url}/settings`);
  return { context, page, dialogs };
}

async function clickDownload(page) {
  await page.click('.avatar-menu__trigger');
  await page.click('a.avatar-menu__item[href="/api/backup"]');
}

// Chooses the file in the restore control and waits for the server's answer.
async function restore(page, bytes) {
  const answer = page.waitForResponse((r) => r.url().endsWith('/api/restore'));
  await page.locator('#restore-input').setInputFiles({ name: 'kamvoral-backup.db', mimeType: 'application/octet-stream', buffer: bytes });
  const res = await answer;
  await page.waitForFunction(() => document.getElementById('restore-input').files.length === 0);
  await page.waitForTimeout(100);
  return res.status();
}

describe('backup and restore beside a protected profile', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  test('are refused until the default profile is protected, then taken by its session', async () => {
    const backup = Buffer.from(await (await fetch(`${server.url}/api/backup`)).arrayBuffer());
    const anna = await (await fetch(`${server.url}/api/profiles`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name: 'Anna' }),
    })).json();
    const set = await fetch(`${server.url}/api/profiles/${anna.id}/password`, {
      method: 'POST', redirect: 'manual',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', Cookie: `profile_id=${anna.id}` },
      body: 'new_password=annas-geheimnis',
    });
    assert.equal(set.status, 303);

    for (const locale of ['de-CH', 'en-GB']) {
      const { context, page, dialogs } = await openSettings(server, locale);
      // The download is a plain link: its refusal is the page it opens.
      const [refused] = await Promise.all([page.waitForNavigation(), clickDownload(page)]);
      assert.equal(refused.status(), 403, locale);
      assert.equal((await page.textContent('body')).trim(), REFUSAL[locale], locale);
      // The settings page comes back from the back/forward cache, which fires no load event.
      await page.goBack({ waitUntil: 'commit' });
      await page.waitForFunction(() => document.readyState === 'complete');
      // A plain text page takes no part in the pages' cross-document transition, which the
      // browser reports as aborted; nothing of the page's own.
      page.errors = page.errors.filter((e) => !e.includes('ViewTransition opt-in disabled'));

      assert.equal(await restore(page, backup), 403, locale);
      assert.deepEqual(dialogs.map((d) => d.type), ['confirm', 'alert'], locale);
      assert.equal(dialogs[1].message, REFUSAL[locale], locale);
      assert.deepEqual(page.errors, [], locale);
      await context.close();
    }

    // A password on the default profile gives this browser its session.
    const { context, page, dialogs } = await openSettings(server, 'de-CH');
    await page.goto(`${server.url}/settings?tab=account`);
    await page.fill('#s-new-password', 'standard-geheim');
    await Promise.all([page.waitForURL(`${server.url}/settings?tab=account`), page.click('.settings-password-form button[type=submit]')]);
    assert.equal(await page.locator('.settings-security-status').textContent(), 'Dieses Profil ist geschützt.');

    const [download] = await Promise.all([page.waitForEvent('download'), clickDownload(page)]);
    assert.equal(download.suggestedFilename(), 'kamvoral-backup.db');
    assert.equal(page.url(), `${server.url}/settings?tab=account`, 'the page stays');
    assert.equal(await restore(page, backup), 200);
    assert.deepEqual(dialogs.map((d) => d.type), ['confirm']);
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
