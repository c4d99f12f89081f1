// The page shell on /dokumente, against the built binary: the document and its head, the
// navigation in the request's language, the demo banner, and the profile controls (avatar menu,
// profile switcher, language buttons) worked in Chromium with a profile whose name holds a quote
// and markup.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { binary, launchBrowser, startServer } from './harness.mjs';

const TRICKY = "O'Brien <b>";
const fixture = path.join(path.dirname(binary), 'internal/ui/ui_switcher_fixture');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

async function profiles(server) {
  return (await fetch(`${server.url}/api/profiles`)).json();
}

async function createProfile(server, name) {
  const res = await fetch(`${server.url}/api/profiles`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ name }),
  });
  assert.equal(res.status, 201);
  return res.json();
}

// A German browser page on /dokumente; dialogs (prompt, confirm, alert) are answered by `answer`.
async function openPage(server, { answer = () => undefined, locale = 'de-CH' } = {}) {
  const context = await browser.newContext({ locale });
  const page = await context.newPage();
  const dialogs = [];
  page.on('dialog', async (d) => {
    dialogs.push({ type: d.type(), message: d.message(), value: d.defaultValue() });
    const a = answer(d);
    if (a === false) await d.dismiss();
    else await d.accept(a);
  });
  await page.goto(`${server.url}/dokumente`);
  return { context, page, dialogs };
}

describe('the documents page', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  test('is a whole German document with the head in order and one active link', async () => {
    const res = await fetch(`${server.url}/dokumente`, { headers: { 'Accept-Language': '' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'text/html; charset=utf-8');
    const html = await res.text();
    assert.ok(html.startsWith('<!doctype html><html lang="de" data-profile="default">'), html.slice(0, 80));

    const head = html.slice(0, html.indexOf('</head>'));
    const order = [
      '<meta charset="UTF-8">', 'name="viewport"', 'name="description"', 'name="color-scheme"',
      '/static/favicon.svg', '/static/favicon.ico', '<title>Dokumente – Kamvoral</title>',
      'inter-latin-wght-normal.woff2', 'playfair-display-latin-wght-normal.woff2', '/static/kamvoral.css',
      '/static/vendor/datastar.js', '/static/tco-chart.js', '/static/webauthn.js', '/static/intake.js',
      '/static/page.js', "serviceWorker.register('/sw.js'",
    ];
    let at = 0;
    for (const part of order) {
      const i = head.indexOf(part, at);
      assert.ok(i >= 0, `head lacks ${part} after position ${at}`);
      at = i;
    }
    assert.ok(!head.includes('datastar-inspector'));

    const active = [...html.matchAll(/class="side-link side-link--active" href="([^"]*)"/g)];
    assert.deepEqual(active.map((m) => m[1]), ['/dokumente']);
    assert.ok(!html.includes('data-signals'), 'the documents page carries no signals');
    assert.ok(!html.includes('/api/sse'), 'and opens no live channel');

    const version = execFileSync(binary, ['-version']).toString().trim().split(' ').pop();
    const { context, page } = await openPage(server);
    assert.equal((await page.textContent('.footer-content')).trim(), `Kamvoral v${version} · Updates prüfen`);
    assert.equal(await page.getAttribute('.footer-link', 'target'), '_blank');
    await context.close();
  });

  test('speaks the language the browser asks for', async () => {
    const html = await (await fetch(`${server.url}/dokumente`, { headers: { 'Accept-Language': 'fr-CH, fr;q=0.9, en;q=0.5' } })).text();
    assert.ok(html.startsWith('<!doctype html><html lang="fr" data-profile="default">'));
    const labels = [...html.matchAll(/<span class="side-link__label">([^<]*)<\/span>/g)].map((m) => m[1]);
    assert.deepEqual(labels, ['Aperçu', 'Véhicules', 'Comparaison', 'Échéances', 'Documents', 'Paramètres']);
  });

  test('shows a profile name with a quote and markup as text, and switches to it', async () => {
    const tricky = await createProfile(server, TRICKY);
    const html = await (await fetch(`${server.url}/dokumente`)).text();
    assert.ok(html.includes('O&#39;Brien &lt;b&gt;'));
    assert.ok(!html.includes('<b>'), 'no markup from the name');

    const { context, page } = await openPage(server);
    const entry = page.locator('.avatar-menu__form button');
    await page.click('.avatar-menu__trigger');
    assert.equal((await entry.textContent()).trim(), `Zu ${TRICKY} wechseln`);
    // The switch answers with a redirect to the overview; the next page is the new profile's.
    await entry.click();
    await page.waitForURL(`${server.url}/`);
    await page.goto(`${server.url}/dokumente`);
    assert.equal(await page.getAttribute('.avatar-menu__trigger', 'title'), TRICKY);
    assert.equal(await page.textContent('.avatar-menu__name'), TRICKY);
    assert.equal(await page.textContent('.avatar'), 'O<');
    const cookies = await context.cookies();
    assert.equal(cookies.find((c) => c.name === 'profile_id')?.value, tricky.id);
    await context.close();
  });

  test('creates a profile from the avatar menu, and does nothing for a blank answer', async () => {
    let reply = '   ';
    const { context, page, dialogs } = await openPage(server, { answer: () => reply });
    const before = (await profiles(server)).length;
    await page.click('.avatar-menu__trigger');
    const create = page.locator('.avatar-menu__panel button.avatar-menu__item', { hasText: 'Neues Profil erstellen' });
    await create.click();
    await page.waitForTimeout(300);
    assert.equal((await profiles(server)).length, before, 'blanks send nothing');
    assert.equal(dialogs[0].message, 'Profilname:');

    reply = '  Zoë "Z" \\ `${x}`  ';
    await Promise.all([page.waitForEvent('load'), create.click()]);
    const names = (await profiles(server)).map((p) => p.name);
    assert.ok(names.includes('Zoë "Z" \\ `${x}`'), names.join(' | '));
    await context.close();
  });

  test('restores only a .db file, and only once confirmed', async () => {
    const { context, page, dialogs } = await openPage(server, { answer: (d) => (d.type() === 'confirm' ? false : undefined) });
    let posts = 0;
    page.on('request', (r) => { if (r.url().endsWith('/api/restore')) posts++; });
    const input = page.locator('#restore-input');

    await input.setInputFiles({ name: 'backup.sqlite', mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
    await page.waitForTimeout(200);
    assert.deepEqual(dialogs.map((d) => [d.type, d.message]), [['alert', 'Bitte wählen Sie eine .db Datei']]);
    assert.equal(await input.evaluate((el) => el.files.length), 0, 'the input is cleared');

    await input.setInputFiles({ name: 'kamvoral-backup.db', mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
    await page.waitForTimeout(200);
    assert.equal(dialogs.at(-1).type, 'confirm');
    assert.match(dialogs.at(-1).message, /^Möchten Sie wirklich die Datenbank wiederherstellen\?/);
    assert.equal(await input.evaluate((el) => el.files.length), 0);
    assert.equal(posts, 0);
    await context.close();
  });

  test('a refused restore is told in the page\'s language and empties the chooser', async () => {
    for (const [locale, text] of [['de-CH', 'Die Datenbank konnte nicht wiederhergestellt werden.'],
      ['en-GB', 'The database could not be restored.']]) {
      const { context, page, dialogs } = await openPage(server, { locale });
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(e.message));
      const answer = page.waitForResponse((r) => r.url().endsWith('/api/restore'));
      await page.locator('#restore-input').setInputFiles({ name: 'kamvoral.db', mimeType: 'application/octet-stream', buffer: Buffer.from('kein SQLite') });
      assert.equal((await answer).status(), 400);
      await page.waitForFunction(() => document.getElementById('restore-input').files.length === 0);
      await page.waitForTimeout(100);
      assert.deepEqual(dialogs.map((d) => d.type), ['confirm', 'alert'], locale);
      assert.equal(dialogs[1].message, text, locale);
      assert.deepEqual(page.errors, [], locale);
      await context.close();
    }
  });
});

describe('the profile switcher', { skip: !existsSync(fixture) && `${fixture} is not built` }, () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  // The switcher for the current profiles, placed into the page as the settings page will.
  async function withSwitcher(page, active = 'default') {
    const input = JSON.stringify({ profiles: await profiles(server), active, lang: 'de', demo: false });
    const markup = execFileSync(fixture, { input }).toString();
    await page.evaluate((m) => document.querySelector('#app').insertAdjacentHTML('afterbegin', m), markup);
    // The client library binds the new buttons once it has seen them.
    await page.waitForTimeout(100);
  }

  test('renames and deletes a profile named with a quote and markup', async () => {
    const tricky = await createProfile(server, TRICKY);
    const renamed = `${TRICKY} & "Söhne"`;
    const { context, page, dialogs } = await openPage(server, {
      answer: (d) => (d.type() === 'prompt' ? `  ${renamed}  ` : undefined),
    });

    // Rename the active profile: the prompt is filled with its exact name.
    await page.context().addCookies([{ name: 'profile_id', value: tricky.id, url: server.url }]);
    await page.reload();
    await withSwitcher(page, tricky.id);
    assert.equal((await page.textContent('.profile-switcher-active')).trim(), TRICKY);
    await Promise.all([page.waitForEvent('load'), page.click('.profile-switcher-rename')]);
    assert.equal(dialogs.at(-1).value, TRICKY);
    assert.equal(dialogs.at(-1).message, 'Neuer Profilname:');
    assert.equal(await page.getAttribute('.avatar-menu__trigger', 'title'), renamed);
    assert.ok((await profiles(server)).some((p) => p.id === tricky.id && p.name === renamed));

    // Delete it from the default profile's switcher: the confirmation names it exactly.
    await page.context().clearCookies();
    await page.reload();
    await withSwitcher(page, 'default');
    const del = page.locator('.profile-switcher-delete');
    assert.equal(await del.count(), 1, 'the default profile has no delete button');
    assert.equal(await del.getAttribute('title'), `${renamed} löschen`);
    await Promise.all([page.waitForEvent('load'), del.click()]);
    assert.equal(dialogs.at(-1).message, `Profil «${renamed}» wirklich löschen?`);
    assert.ok(!(await profiles(server)).some((p) => p.id === tricky.id));
    await context.close();
  });

  test('sends nothing when a prompt is cancelled or a confirmation refused', async () => {
    const anna = await createProfile(server, 'Anna');
    const { context, page } = await openPage(server, { answer: () => false });
    await withSwitcher(page, 'default');
    let requests = 0;
    page.on('request', (r) => { if (r.url().includes('/api/profiles')) requests++; });
    await page.click('.profile-switcher-rename');
    await page.click('.profile-switcher-delete');
    await page.click('.profile-switcher-add');
    await page.waitForTimeout(300);
    assert.equal(requests, 0);
    assert.ok((await profiles(server)).some((p) => p.id === anna.id && p.name === 'Anna'));
    await context.close();
  });
});

describe('the language buttons', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => { await server?.stop(); });

  test('store the language and reload the page in it', async () => {
    const { context, page } = await openPage(server);
    assert.equal(await page.getAttribute('html', 'lang'), 'de');
    const de = page.locator('.avatar-menu__lang', { hasText: 'DE' });
    assert.equal(await de.getAttribute('aria-current'), 'true');
    assert.ok(await de.isDisabled());

    await page.click('.avatar-menu__trigger');
    await Promise.all([page.waitForEvent('load'), page.click('.avatar-menu__lang >> text=FR')]);
    assert.equal(await page.getAttribute('html', 'lang'), 'fr');
    assert.equal(await page.textContent('.side-link--active .side-link__label'), 'Documents');
    assert.equal(await page.locator('.avatar-menu__lang--active').textContent(), 'FR');

    // The setting outranks the browser's own language, also for a fresh browser.
    const html = await (await fetch(`${server.url}/dokumente`, { headers: { 'Accept-Language': 'de-CH' } })).text();
    assert.ok(html.startsWith('<!doctype html><html lang="fr" data-profile="default">'));
    await context.close();
  });
});

describe('the demonstration server', () => {
  let server;
  before(async () => { server = await startServer({ args: ['-demo'] }); });
  after(async () => { await server?.stop(); });

  test('shows the banner before the shell and offers no profile creation', async () => {
    const { context, page } = await openPage(server);
    const first = await page.evaluate(() => [...document.body.children].map((e) => e.className));
    assert.deepEqual(first.slice(0, 2), ['demo-banner', 'app-shell']);
    assert.match(await page.textContent('.demo-banner'), /^Öffentliche Demo/);
    await page.click('.avatar-menu__trigger');
    assert.equal(await page.locator('text=Neues Profil erstellen').count(), 0);
    assert.equal(await page.locator('.avatar-menu__lang').count(), 4);
    assert.equal(await page.locator('a.avatar-menu__item[href="/api/backup"]').count(), 1);
    await context.close();
  });
});
