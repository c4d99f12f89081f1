// The browser client reading the server's answers in headless Chromium: event streams in the
// wire format the server writes, every patch mode, HTML and JSON answers, a reconnecting live
// channel, streams of a page out of sight, and the cost of a signal patch over many bound
// elements.
import { test, before, after, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import path from 'node:path';
import { startServer, launchBrowser, openPage, signalsOf, sse, repo, clientPath } from '../fixtures/datastar/server.mjs';
import { launchTabs } from './harness.mjs';

const fixture = (name) => fs.readFile(path.join(repo, 'tests/fixtures/datastar', name), 'utf8');

let server;
let browser;
let live = [];
// Streams that stay open until the page lets them go: each request's record learns when its
// connection closed.
let held = [];

before(async () => {
  const stream = await fixture('stream.txt');
  const redirect = await fixture('redirect.txt');
  server = await startServer({
    // stream.txt and redirect.txt are byte for byte what the server's writers produce
    // (internal/http/datastar_test.cpp checks the same files).
    '/api/stream': (req, res) => sse(res)(stream) && res.end(),
    '/api/redirect': (req, res) => sse(res)(redirect) && res.end(),
    '/api/html': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<li id="b" class="neu">B2</li>');
    },
    '/api/save': (req, res) => {
      res.writeHead(303, { Location: '/doc' });
      res.end();
    },
    '/doc': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>Gespeichert</title></head>
<body data-signals__ifmissing='{"tabId":"T9","q":""}'><main id="app"><h1 id="heading">Gespeichert</h1></main>
<script>window.docScript = (window.docScript || 0) + 1</script></body></html>`);
    },
    '/api/json': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Datastar-Only-If-Missing': 'true' });
      res.end('{"fromJson":5,"tabId":"nicht"}');
    },
    // The live channel: the first connection breaks after one event, the second stays open.
    '/api/live': (req, res, rec) => {
      live.push(rec);
      const send = sse(res);
      if (live.length === 1) {
        send('retry: 200\nevent: datastar-patch-signals\ndata: signals {"round":1}\n\n');
        setTimeout(() => res.destroy(), 50);
      } else {
        send(`event: datastar-patch-elements\ndata: elements <main id="app"><p id="round">${live.length}</p></main>\n\n`);
      }
    },
    '/api/held': (req, res, rec) => {
      rec.as = rec.query.get('as');
      rec.open = true;
      held.push(rec);
      res.on('close', () => (rec.open = false));
      sse(res)(`event: datastar-patch-signals\ndata: signals {"${rec.as}":${held.filter((r) => r.as === rec.as).length}}\n\n`);
    },
    '/perf': (req, res) => {
      const rows = Array.from({ length: 500 }, (_, i) => `<li><input data-bind="rows.${i}.v"><span data-text="$rows.${i}.v"></span></li>`);
      const signals = JSON.stringify({ rows: Array.from({ length: 500 }, (_, i) => ({ v: `r${i}` })) });
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><meta charset="utf-8">
<script type="module">import * as ds from '/static/vendor/datastar.js'; window.__ds = ds; window.__patch = (elements, args = {}) => document.dispatchEvent(new CustomEvent('datastar-fetch', { detail: { type: 'datastar-patch-elements', el: document.body, argsRaw: { elements, ...args } } }));</script></head>
<body data-signals='${signals}'><ul>${rows.join('')}</ul></body></html>`);
    },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

describe('patches', () => {
  let page;
  before(async () => {
    page = await openPage(browser, `${server.base}/fixtures/patch.html`);
  });
  after(() => page.close());

  test('a server stream patches #app by id, prepends a dialog, patches signals and runs a script', async () => {
    await page.fill('#typing', 'Golf');
    const run = () => page.evaluate(() => document.getElementById('stream').click());
    await run();
    await page.waitForFunction(() => window.opened === 1 && window.ran === 1 && document.getElementById('heading').textContent === 'Neu');
    await page.evaluate(() => document.getElementById('odo-modal').close());
    await run();
    await page.waitForFunction(() => window.opened === 2 && window.ran === 2);

    assert.equal(await page.textContent('#heading'), 'Neu');
    assert.equal(await page.inputValue('#typing'), 'Golf', 'what was typed stays');
    assert.equal(await page.getAttribute('#typing', 'placeholder'), 'Suche');
    assert.equal(await page.textContent('#chart'), 'gezeichnet', 'data-ignore-morph is left alone');
    assert.equal(await page.getAttribute('#chart', 'data-config'), 'alt');

    const dialogs = await page.$$eval('body > dialog', (ds) => ds.map((d) => [d.id, d.open, d === document.body.firstElementChild]));
    assert.deepEqual(dialogs, [['odo-modal', true, true], ['odo-modal', false, false]], 'the newest dialog is first and open');
    assert.equal(await page.inputValue('#odo-km'), '1200');
    const s = await signalsOf(page);
    assert.deepEqual([s.km, s.saved, s.count], [1200, true, 3]);
    assert.equal(await page.$$eval('script[data-effect]', (x) => x.length), 0, 'the executed script removed itself');
    assert.deepEqual(page.errors, []);
  });

  test('every patch mode', async () => {
    const cases = [
      ['outer by id, several elements', '<li id="b">B2</li><li id="a">A2</li>', {}, '<li id="a">A2</li><li id="b">B2</li>'],
      ['inner', '<li id="c">C</li>', { selector: '#list', mode: 'inner' }, '<li id="c">C</li>'],
      ['replace', '<li id="a" class="x">A3</li>', { selector: '#a', mode: 'replace' }, '<li id="a" class="x">A3</li><li id="b">B</li>'],
      ['prepend', '<li>0</li>', { selector: '#list', mode: 'prepend' }, '<li>0</li><li id="a">A</li><li id="b">B</li>'],
      ['append', '<li>9</li>', { selector: '#list', mode: 'append' }, '<li id="a">A</li><li id="b">B</li><li>9</li>'],
      ['before', '<li>1</li>', { selector: '#b', mode: 'before' }, '<li id="a">A</li><li>1</li><li id="b">B</li>'],
      ['after', '<li>2</li>', { selector: '#a', mode: 'after' }, '<li id="a">A</li><li>2</li><li id="b">B</li>'],
      ['remove by selector', '', { selector: '#a', mode: 'remove' }, '<li id="b">B</li>'],
      ['remove by id', '<li id="b"></li>', { mode: 'remove' }, '<li id="a">A</li>'],
      ['outer by selector', '<li id="a" data-k="1">A4</li>', { selector: '#list > li:first-child' }, '<li id="a" data-k="1">A4</li><li id="b">B</li>'],
    ];
    for (const [name, html, opts, want] of cases) {
      const got = await page.evaluate(
        ([html, opts]) => {
          document.getElementById('list').innerHTML = '<li id="a">A</li><li id="b">B</li>';
          window.__patch(html, opts);
          return document.getElementById('list').innerHTML;
        },
        [html, opts],
      );
      assert.equal(got, want, name);
    }
  });

  test('a morph keeps elements, focus, typed and bound values and attribute state; a kept script does not run again', async () => {
    await page.evaluate(() => document.getElementById('odo-modal')?.close());
    await page.fill('#typing', 'Kombi');
    await page.evaluate(() => window.__patch('<main id="app"><h2>Zwischentitel</h2><input id="typing" value="vom Server"><div id="chart" data-ignore-morph></div></main>'));
    assert.equal(await page.evaluate(() => document.activeElement.id), 'typing', 'the focused field keeps the focus');
    assert.equal(await page.inputValue('#typing'), 'Kombi', 'and what is being typed into it');
    await page.keyboard.type('!');
    assert.equal(await page.inputValue('#typing'), 'Kombi!');

    await page.fill('#query', 'Reifen');
    const before = await page.evaluate(() => {
      window.kept = document.getElementById('box');
      return document.getElementById('hint').style.display;
    });
    assert.equal(before, '', 'the hint shows for a long query');
    await page.evaluate(() => {
      const patchElements = window.__patch;
      patchElements('<div id="box" class="box box--neu"><p>Neu</p><script>window.boxRuns = (window.boxRuns || 0) + 1</script></div>');
      patchElements('<div id="box" class="box box--neu"><p>Neuer</p><script>window.boxRuns = (window.boxRuns || 0) + 1</script></div>');
      patchElements('<section id="bound"><input id="query" data-bind="q" value="server"><p id="hint" style="display:none" data-show="$q.length > 2">lang</p></section>');
    });
    assert.equal(await page.evaluate(() => window.kept === document.getElementById('box')), true, 'the element itself was kept');
    assert.equal(await page.textContent('#box p'), 'Neuer');
    assert.equal(await page.getAttribute('#box', 'class'), 'box box--neu');
    assert.equal(await page.evaluate(() => window.boxRuns), 1, 'an unchanged script runs once');
    assert.equal(await page.inputValue('#query'), 'Reifen', 'a bound field shows its signal, not the markup');
    assert.equal(await page.isVisible('#hint'), true, 'data-show wins over the style in the markup');
  });

  test('HTML answers patch elements, also a whole document after a redirect; JSON answers patch signals', async () => {
    await page.click('#html');
    await page.waitForSelector('#b.neu');
    assert.equal(await page.textContent('#b'), 'B2');

    await page.click('#json');
    await page.waitForFunction(() => window.__ds.root.fromJson === 5);
    assert.equal((await signalsOf(page)).tabId, 'T9', 'onlyIfMissing keeps the existing signal');

    await page.click('#doc');
    await page.waitForFunction(() => document.title === 'Gespeichert');
    assert.equal(await page.textContent('#heading'), 'Gespeichert');
    assert.equal(await page.$('#list'), null, 'the body follows the new document');
    assert.equal(await page.evaluate(() => window.docScript), 1);
    assert.equal(new URL(page.url()).pathname, '/fixtures/patch.html', 'the address stays');
    assert.equal(server.to('/api/save').at(-1).headers['datastar-request'], 'true');
  });

  test('a redirect event navigates', async () => {
    const p = await openPage(browser, `${server.base}/fixtures/patch.html`);
    await Promise.all([p.waitForURL(/moved=1/), p.click('#redirect')]);
    assert.equal(new URL(p.url()).search, '?moved=1&to=%22x%22');
    await p.close();
  });
});

test('the live channel reconnects after a broken stream and sends the signals it holds then', async () => {
  live = [];
  const page = await openPage(browser, `${server.base}/fixtures/live.html`);
  await page.waitForFunction(() => document.getElementById('round')?.textContent === '2');
  assert.equal(live.length, 2);
  assert.deepEqual(live[0].signals, { tabId: 'T5' });
  assert.deepEqual(live[1].signals, { tabId: 'T5', round: 1 });
  assert.equal(live[1].headers['datastar-request'], 'true');
  const types = await page.evaluate(() => window.__fetches);
  assert.ok(types.includes('retrying'), types.join(','));
  assert.equal(types.includes('finished'), false, 'the open stream has not finished');
  await page.close();
});

describe('a page out of sight', () => {
  // What the page's streams are doing: how often each was opened, and which are open now.
  const streams = () => {
    const by = {};
    for (const r of held) {
      const s = (by[r.as] ??= { opened: 0, open: 0, signals: [] });
      s.opened++;
      s.open += r.open;
      s.signals.push(r.signals);
    }
    return by;
  };
  const until = async (cond, what, ms = 10000) => {
    for (const end = Date.now() + ms; !cond(); ) {
      if (Date.now() > end) assert.fail(`${what}: ${JSON.stringify(streams())}`);
      await new Promise((r) => setTimeout(r, 25));
    }
  };

  test('a hidden tab closes its GET stream and opens it again with the signals of then; POST and openWhenHidden stay open', async () => {
    held = [];
    const tabs = await launchTabs();
    try {
      const first = await tabs.open(`${server.base}/fixtures/hidden.html`);
      await until(() => streams().get?.open === 1 && streams().post?.open === 1 && streams().kept?.open === 1, 'all three open');
      await first.evaluate('window.__ds.mergePatch({n: 5})');
      // A second tab in front hides the first.
      const second = await tabs.open(`${server.base}/fixtures/patch.html`);
      assert.equal(await first.evaluate('document.visibilityState'), 'hidden');
      await until(() => streams().get.open === 0, 'the GET stream closes');
      assert.equal(streams().post.open, 1, 'a POST stream stays open');
      assert.equal(streams().kept.open, 1, 'openWhenHidden keeps a GET open');
      await second.evaluate('1');
      await first.front();
      await until(() => streams().get.open === 1, 'the GET stream opens again');
      const s = streams();
      assert.deepEqual([s.get.opened, s.post.opened, s.kept.opened], [2, 1, 1]);
      assert.equal(s.get.signals[1].n, 5, 'sent with the signals of now');
      await first.waitFor('window.__ds.root.get === 2');
      // Hiding and showing is no failure and no new request: the page hears of neither (its
      // listener came after the first start), only of what each stream brought.
      const fetches = await first.evaluate('window.__fetches');
      assert.deepEqual(fetches.filter((f) => f.startsWith('get:')), ['get:datastar-patch-signals', 'get:datastar-patch-signals']);
    } finally {
      await tabs.close();
    }
  });

  test('a page opened in a background tab opens its GET stream once it comes to the front', async () => {
    held = [];
    const tabs = await launchTabs();
    try {
      await tabs.open(`${server.base}/fixtures/patch.html`);
      const tab = await tabs.open(`${server.base}/fixtures/hidden.html`, { background: true });
      assert.equal(await tab.evaluate('document.visibilityState'), 'hidden');
      await until(() => streams().post?.open === 1 && streams().kept?.open === 1, 'the streams that stay open while hidden open');
      assert.equal(streams().get, undefined, 'no GET stream while the page was never shown');
      await tab.front();
      await until(() => streams().get?.open === 1, 'the GET stream opens in front');
    } finally {
      await tabs.close();
    }
  });

  test('a page left for another closes its GET stream and opens it again when it comes back from the back/forward cache', async () => {
    held = [];
    const page = await openPage(browser, `${server.base}/fixtures/hidden.html`);
    await until(() => streams().get?.open === 1, 'the stream opens');
    await Promise.all([page.waitForURL(/patch\.html/), page.click('#away')]);
    await until(() => streams().get.open === 0, 'a page in the cache holds no GET stream');
    await page.goBack({ waitUntil: 'commit' });
    await page.waitForFunction(() => window.__restored === true);
    await until(() => streams().get.open === 1, 'the restored page opens its stream again');
    await page.waitForFunction(() => window.__ds.root.get === 2);
    assert.equal(streams().get.opened, 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

test('a signal patch over 500 rows of bound fields and texts (measured, not a timing test)', async () => {
  const page = await openPage(browser, `${server.base}/perf`);
  const ms = await page.evaluate(() => {
    const runs = [];
    for (let round = 0; round < 12; round++) {
      const rows = Array.from({ length: 500 }, (_, i) => ({ v: `p${round}-${i}` }));
      const t0 = performance.now();
      window.__ds.mergePatch({ rows });
      runs.push(performance.now() - t0);
    }
    return runs.slice(2).sort((a, b) => a - b);
  });
  assert.equal(await page.inputValue('li:nth-child(500) input'), 'p11-499');
  assert.equal(await page.textContent('li:nth-child(500) span'), 'p11-499');
  console.log(`datastar: signal patch over 500 bound fields and 500 bound texts: median ${ms[5].toFixed(2)} ms, best ${ms[0].toFixed(2)} ms`);
  await page.close();
});

test('the client module stays small', async () => {
  const src = await fs.readFile(clientPath, 'utf8');
  // Comments and indentation are what a minifier takes out first.
  const stripped = src.replace(/^\s*\/\/.*$/gm, '').replace(/^\s+/gm, '').replace(/\n+/g, '\n');
  console.log(`datastar: ${src.length} bytes, ${stripped.length} without comments and indentation`);
  assert.ok(stripped.length < 40 * 1024);
});
