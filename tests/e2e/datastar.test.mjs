// The browser client in headless Chromium: signals, every attribute the pages use, and the
// actions with what they send and how a refusal leaves the page.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startServer, launchBrowser, openPage, signalsOf } from '../fixtures/datastar/server.mjs';

let server;
let browser;
let releaseSlow;

before(async () => {
  server = await startServer({
    '/api/echo': (req, res) => {
      res.writeHead(204);
      res.end();
    },
    '/api/refuse': (req, res) => {
      res.writeHead(400, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Gültiger Kilometerstand erforderlich\n');
    },
    // A refusal that carries a whole page (the login gate) must not be patched in.
    '/api/login-gate': (req, res) => {
      res.writeHead(401, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><html><body><main id="app">Anmelden</main></body></html>');
    },
    '/api/broken': (req, res) => {
      res.writeHead(500, { 'Content-Type': 'text/plain; charset=utf-8' });
      res.end('Internal server error\n');
    },
    '/api/refused-json': (req, res) => {
      res.writeHead(422, { 'Content-Type': 'application/json' });
      res.end('{"patched":"nein"}');
    },
    '/api/accepted-html': (req, res) => {
      res.writeHead(202, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<p id="content">angenommen</p>');
    },
    '/api/html': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<p id="content">vom Server</p>');
    },
    '/api/json': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"patched":"ja"}');
    },
    '/api/script': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/javascript' });
      res.end('window.scripted = (window.scripted || 0) + 1');
    },
    // A write whose connection breaks before any answer.
    '/api/drop': (req, res) => {
      res.socket.destroy();
    },
    '/api/slow': (req, res) => {
      releaseSlow = () => {
        res.writeHead(204);
        res.end();
      };
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe('signals and attributes', () => {
  let page;
  before(async () => {
    page = await openPage(browser, `${server.base}/fixtures/attrs.html`);
  });
  after(() => page.close());

  test('data-signals merges JSON, object literals and key forms; null removes; __ifmissing keeps', async () => {
    const s = await signalsOf(page);
    assert.equal(s.tabId, 'T1');
    assert.equal(s.title, 'Hallo');
    assert.equal('gone' in s, false);
    assert.equal(s.fromKey, 42);
    assert.equal(s.count, 1, 'an existing signal is not overwritten by __ifmissing');
    assert.equal(s.fresh, 'neu');
    assert.deepEqual(s.user, { name: 'Ada', _pin: '1234', age: 36 });
    assert.equal(s.inited, 2, 'data-init runs after the signals are in place');
  });

  test('data-text and data-computed follow their signals, nested and numeric paths included', async () => {
    assert.equal(await page.textContent('#title'), 'Hallo');
    assert.equal(await page.textContent('#double'), '2 / Ada');
    assert.equal(await page.textContent('#record'), 'ja');
    assert.equal(await page.textContent('#template'), 'Ada hat 1 $');
    await page.fill('#name', 'Grace');
    assert.equal(await page.textContent('#double'), '2 / Grace');
    await page.uncheck('#included');
    assert.equal(await page.textContent('#record'), 'nein');
    assert.equal((await signalsOf(page)).records[0].included, false);
  });

  test('number fields: a text signal gets the text ("" when empty), any other +value (empty is 0)', async () => {
    await page.fill('#count', '12.5');
    let s = await signalsOf(page);
    assert.equal(s.count, 12.5);
    assert.equal(s.double, 25);
    await page.fill('#count', '');
    s = await signalsOf(page);
    assert.equal(s.count, 0, 'an emptied field of a number signal gives 0');

    assert.equal(s.amount, 0, 'an empty field without a signal creates it as 0');
    assert.equal(s.km, 0, 'a null number signal comes back from its field as 0');
    await page.fill('#amount', '7');
    assert.equal((await signalsOf(page)).amount, 7);

    assert.equal(s.rate, '0.03', 'a text signal bound to a slider stays text');
    await page.$eval('#rate', (el) => {
      el.value = '0.05';
      el.dispatchEvent(new Event('input'));
    });
    assert.equal((await signalsOf(page)).rate, '0.05');
    assert.equal(s.angle, 0, 'a slider creates its missing signal as a number');

    await page.evaluate(() => window.__ds.mergePatch({ count: '' }));
    assert.equal(await page.inputValue('#count'), '', 'an empty text signal shows an empty field');
    await page.fill('#count', '1200');
    assert.equal((await signalsOf(page)).count, '1200', 'a text signal keeps the typed text');
    await page.fill('#count', '');
    assert.equal((await signalsOf(page)).count, '');
    await page.evaluate(() => window.__ds.mergePatch({ count: 1 }));
  });

  test('selects, checkboxes, radios and text areas bind both ways', async () => {
    assert.equal(await page.inputValue('#choice'), 'b', 'the binding selects the option equal to the signal');
    assert.equal((await signalsOf(page)).first, 'x', 'a missing signal starts from the selected option');
    await page.selectOption('#choice', 'a');
    assert.equal((await signalsOf(page)).choice, 'a');

    assert.equal(await page.isChecked('#leasing'), true);
    await page.check('#cash');
    assert.equal((await signalsOf(page)).fin, 'cash');

    assert.equal((await signalsOf(page)).flag, false);
    await page.check('#flag');
    assert.equal((await signalsOf(page)).flag, true);

    await page.fill('#csv', 'Datum;Betrag\n2024-01-01;12');
    assert.equal((await signalsOf(page)).csv, 'Datum;Betrag\n2024-01-01;12');

    await page.evaluate(() => {
      window.__ds.root.user.name = 'Lin';
      window.__ds.root.choice = 'b';
    });
    assert.equal(await page.inputValue('#name'), 'Lin');
    assert.equal(await page.inputValue('#choice'), 'b');
  });

  test('data-show, data-class, data-attr and data-style react to their signals', async () => {
    await page.evaluate(() => Object.assign(window.__ds.root, { count: 1, flag: false, busy: false }));
    assert.equal(await page.isVisible('#shown'), true);
    assert.equal(await page.getAttribute('#classes', 'class'), 'base');
    assert.equal(await page.getAttribute('#attrs', 'disabled'), '');
    assert.equal(await page.getAttribute('#attrs', 'aria-label'), 'Anzahl 1');
    assert.equal(await page.$eval('#styled', (el) => el.style.color), '');

    await page.evaluate(() => Object.assign(window.__ds.root, { count: 0 }));
    assert.equal(await page.isVisible('#shown'), false);
    await page.evaluate(() => Object.assign(window.__ds.root, { count: 9, flag: true, busy: true, angle: 45 }));
    assert.equal(await page.isVisible('#shown'), true);
    assert.equal(await page.getAttribute('#classes', 'class'), 'base is-big one two is-loading');
    assert.equal(await page.getAttribute('#attrs', 'disabled'), null);
    assert.equal(await page.$eval('#styled', (el) => el.style.transform), 'rotate(45deg)');
    assert.equal(await page.$eval('#styled', (el) => el.style.color), 'red');
  });

  test('data-on runs its expression with el and evt; __prevent and __stop act on the event', async () => {
    await page.click('#submit');
    await page.press('#field', 'Enter');
    let s = await signalsOf(page);
    assert.equal(s.saves, 2, 'the click and the implicit submit both run the handler');
    assert.equal(new URL(page.url()).pathname, '/fixtures/attrs.html', 'the form was not submitted');

    await page.click('#stopped');
    await page.click('#bubbles');
    s = await signalsOf(page);
    assert.equal(s.inner, 1);
    assert.equal(s.outer, 1, 'only the click without __stop reached the outer element');

    await page.click('#link');
    assert.equal((await signalsOf(page)).link, 'click:link');
    assert.equal(new URL(page.url()).hash, '');

    await page.evaluate(() => (window.__ds.root.angle = 0));
    await page.click('#nudge');
    assert.equal((await signalsOf(page)).angle, -90);

    await page.click('#open');
    await page.click('#dlg-content');
    assert.equal(await page.$eval('#dlg', (d) => d.open), true, 'a click inside the content keeps the dialog');
    await page.keyboard.press('Escape');
    assert.equal((await signalsOf(page)).escaped, true);
    await page.mouse.click(2, 2);
    assert.equal(await page.$eval('#dlg', (d) => d.open), false, 'a backdrop click closes it');
    assert.deepEqual(page.errors, []);
  });
});

describe('actions', () => {
  let page;
  before(async () => {
    page = await openPage(browser, `${server.base}/fixtures/actions.html`);
    // Every datastar-fetch event, with its element's id, as the page hears it.
    await page.evaluate(() => {
      window.fetches = [];
      document.addEventListener('datastar-fetch', (e) => {
        const { type, el, argsRaw } = e.detail;
        if (!type.startsWith('datastar-')) window.fetches.push({ type, el: el?.id, argsRaw });
      });
    });
  });
  after(() => page.close());

  const settled = () => page.waitForFunction(() => window.__ds.root.ends === window.__ds.root.starts);
  const clickAndWait = async (id, path = '/api/echo') => {
    const n = server.to(path).length;
    await page.click(`#${id}`);
    await settled();
    const reqs = server.to(path);
    assert.equal(reqs.length, n + 1);
    return reqs[n];
  };
  // The datastar-fetch events of one click, once its request has finished.
  const eventsOf = async (id) => {
    await page.evaluate(() => (window.fetches = []));
    await page.click(`#${id}`);
    await page.waitForFunction(() => window.fetches.some((f) => f.type === 'finished'));
    return page.evaluate(() => window.fetches);
  };

  test('the module exports what the library exports, nothing more', async () => {
    const names = await page.evaluate(() => Object.keys(window.__ds).sort());
    assert.deepEqual(names, ['action', 'actions', 'attribute', 'beginBatch', 'computed', 'effect', 'endBatch', 'filtered',
      'getPath', 'mergePatch', 'mergePaths', 'root', 'signal', 'startPeeking', 'stopPeeking', 'watcher']);
  });

  test('each action sends its method, the header and the signals without "_" names', async () => {
    const noPrivate = (v) => JSON.stringify(v).match(/"_/g) === null;
    for (const [id, method, where] of [
      ['get', 'GET', 'query'],
      ['post', 'POST', 'body'],
      ['put', 'PUT', 'body'],
      ['patch', 'PATCH', 'body'],
      ['delete', 'DELETE', 'query'],
      ['json', 'POST', 'body'],
    ]) {
      const r = await clickAndWait(id);
      assert.equal(r.method, method, id);
      assert.equal(r.headers['datastar-request'], 'true', id);
      assert.ok(noPrivate(r.signals), id);
      assert.deepEqual([r.signals.tabId, r.signals.km, r.signals.nested, r.signals.list], ['T1', 1200, { keep: 1 }, [{ included: true }]], id);
      if (where === 'query') {
        assert.equal(r.body.length, 0, id);
      } else {
        assert.equal(r.headers['content-type'], 'application/json', id);
        assert.equal(r.query.has('datastar'), false, id);
      }
    }
    const get = server.to('/api/echo').find((r) => r.method === 'GET');
    assert.equal(get.query.get('x'), '1', 'the query of the URL is kept');
    const del = server.to('/api/echo').find((r) => r.method === 'DELETE');
    assert.equal(del.query.get('batch'), 'B1');
  });

  test('filterSignals sends the signals whose paths it picks; form mode posts the selected form as multipart', async () => {
    let r = await clickAndWait('filtered');
    assert.deepEqual(r.signals, { tabId: 'T1', list: [{ included: true }] });

    await page.setInputFiles('#file', { name: 'rechnung.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4') });
    r = await clickAndWait('form');
    assert.match(r.headers['content-type'], /^multipart\/form-data; boundary=/);
    const text = r.body.toString();
    assert.match(text, /name="doc"; filename="rechnung.pdf"/);
    assert.match(text, /%PDF-1.4/);
    assert.match(text, /name="note"\r\n\r\nNotiz/);
    assert.equal(r.headers['datastar-request'], 'true');
  });

  test('an action after a declined confirmation is not sent', async () => {
    const n = server.to('/api/echo').length;
    page.once('dialog', (d) => d.dismiss());
    await page.click('#confirmed');
    page.once('dialog', (d) => d.accept());
    await page.click('#confirmed');
    await settled();
    const reqs = server.to('/api/echo').slice(n);
    assert.deepEqual(reqs.map((r) => r.method), ['DELETE']);
  });

  test('an action does not hold up its expression; data-indicator is true while it runs', async () => {
    assert.equal((await signalsOf(page)).busy, false);
    await page.click('#slow');
    await page.waitForFunction(() => window.__ds.root.busy === true);
    assert.equal((await signalsOf(page)).after, true, 'the statement after the action ran before the answer');
    assert.equal(await page.isVisible('#spinner'), true);
    releaseSlow();
    await page.waitForFunction(() => window.__ds.root.busy === false);
    assert.equal(await page.isVisible('#spinner'), false);
  });

  test('datastar-fetch tells started, error with the status, and finished after every request', async () => {
    assert.deepEqual(await eventsOf('saved'), [
      { type: 'started', el: 'saved', argsRaw: {} },
      { type: 'finished', el: 'saved', argsRaw: {} },
    ]);
    assert.deepEqual(await eventsOf('refused'), [
      { type: 'started', el: 'refused', argsRaw: {} },
      { type: 'error', el: 'refused', argsRaw: { status: '400' } },
      { type: 'finished', el: 'refused', argsRaw: {} },
    ]);
    assert.deepEqual((await eventsOf('server-error')).map((f) => [f.type, f.argsRaw.status]), [
      ['started', undefined], ['error', '500'], ['finished', undefined],
    ]);
    assert.deepEqual((await eventsOf('dropped')).map((f) => f.type), ['started', 'retries-failed', 'finished'],
      'a write that failed on the network is not sent again');
  });

  test('only a 200 answer is applied; 204, other 2xx and refusals leave the page alone', async () => {
    const content = () => page.textContent('#content');
    for (const id of ['login', 'accepted-html', 'nothing', 'refused-json']) {
      await eventsOf(id);
      assert.equal(await content(), 'unverändert', id);
    }
    assert.equal((await signalsOf(page)).patched, undefined, 'a refusal\'s JSON is not merged');
    await eventsOf('html-answer');
    assert.equal(await content(), 'vom Server');
    await eventsOf('json-answer');
    assert.equal((await signalsOf(page)).patched, 'ja');
    await eventsOf('script');
    assert.equal(await page.evaluate(() => window.scripted), 1);
    assert.deepEqual(page.errors, []);
  });

  test('a dialog that closes on its save\'s events: refusal keeps it open with the typed value, success closes it', async () => {
    await page.evaluate(() => document.getElementById('dlg').showModal());
    await page.fill('#dlg-amount', '30');
    await page.click('#dlg-refused');
    await page.waitForFunction(() => document.getElementById('dlg-error').textContent === '400');
    assert.equal(await page.$eval('#dlg', (d) => d.open), true, 'the dialog stays open');
    assert.equal(await page.inputValue('#dlg-amount'), '30', 'the typed value stays');

    await page.click('#dlg-saved');
    await page.waitForFunction(() => !document.getElementById('dlg').open);
    assert.equal(server.to('/api/echo').at(-1).signals.amount, 30);
    assert.deepEqual(page.errors, []);
  });
});
