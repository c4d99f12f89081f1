// Uploads as a client on the network sends them: refusals that need only the vehicle, the profile
// and its settings answer from the head of the request, before the body has been sent; and an
// answer given early reaches a client that goes on sending its whole body without Expect, as
// browsers do, instead of a reset.
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { after, before, describe, test } from 'node:test';
import { sql, startServer } from './harness.mjs';

// Sends the head of a multipart POST that declares `declared` bytes of body and only `sent` of
// them, then reads until the server ends the connection (at most 10 s).
function partialPost(port, path, { declared, sent, headers = {} }) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let got = '';
    const timer = setTimeout(() => {
      sock.destroy();
      reject(new Error(`no answer to ${path} within 10 s:\n${got.slice(0, 300)}`));
    }, 10000);
    sock.setEncoding('utf8');
    sock.on('connect', () => {
      const extra = Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('');
      sock.write(`POST ${path} HTTP/1.1\r\nHost: localhost\r\nContent-Type: multipart/form-data; boundary=b0undary\r\n` +
        `Content-Length: ${declared}\r\n${extra}\r\n`);
      sock.write(Buffer.alloc(sent, 'x'));
    });
    sock.on('data', (d) => (got += d));
    sock.on('error', () => {});
    sock.on('close', () => {
      clearTimeout(timer);
      resolve(got);
    });
  });
}

// Posts `size` bytes of body to the route in 1 MiB writes without Expect and resolves with the
// status and text of the answer once the whole body went out.
function fullPost(port, path, size) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST',
      headers: { 'Content-Type': 'multipart/form-data; boundary=b0undary', 'Content-Length': size } });
    let answer;
    req.on('response', (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => (text += d));
      res.on('end', () => (answer = { status: res.statusCode, text, connection: res.headers.connection }));
    });
    req.on('error', (e) => reject(e));
    req.on('close', () => (answer ? resolve(answer) : reject(new Error('the connection closed without an answer'))));
    const chunk = Buffer.alloc(1 << 20, 'y');
    let left = size;
    const pump = () => {
      while (left > 0) {
        const n = Math.min(left, chunk.length);
        left -= n;
        if (!req.write(n === chunk.length ? chunk : chunk.subarray(0, n))) return req.once('drain', pump);
      }
      req.end();
    };
    pump();
  });
}

// This month's scan counter as the server names it (local time of the server's zone).
function usageKey() {
  const [y, m] = new Date().toLocaleDateString('sv-SE', { timeZone: 'Europe/Zurich' }).split('-');
  return `ocr_usage_${y}_${m}`;
}

describe('uploads under refusal', () => {
  let server;
  let car;
  const setting = (key, value, profile = 'default') =>
    sql(server, `insert or replace into settings (profile_id, key, value) values ('${profile}', '${key}', '${value}')`);
  before(async () => {
    server = await startServer({ args: ['-seed'] });
    car = sql(server, "select id from cars where coalesce(owner_profile_id, 'default') = 'default' order by id limit 1");
    sql(server, "insert into profiles (id, name) values ('vera', 'Vera')");
    sql(server, `insert into car_shares (id, car_id, profile_id, role) values ('s-vera', '${car}', 'vera', 'viewer')`);
  });
  after(async () => {
    await server?.stop();
  });

  test('a refusal that needs only the head answers before the body is sent', async () => {
    const declared = 150 * 1000 * 1000;
    const viewer = { Cookie: 'profile_id=vera' };
    // In this order: each case's settings stay for the next.
    const cases = [
      { name: 'a scan of a vehicle that does not exist', path: '/api/cars/nope/entries/scan', status: 404, text: 'Not found' },
      { name: 'a scan by a viewer', path: `/api/cars/${car}/entries/scan`, headers: viewer, status: 403, text: 'Forbidden' },
      { name: 'a photo by a viewer', path: `/api/cars/${car}/photo`, headers: viewer, status: 403, text: 'Forbidden' },
      { name: 'a fuel log by a viewer', path: `/api/cars/${car}/entries/import/tankbuch/file`, headers: viewer, status: 403, text: 'Forbidden' },
      { name: 'an invoice scan without a key', path: `/api/cars/${car}/entries/scan`, status: 200, text: 'Kein Mistral-API-Schlüssel' },
      { name: 'a registration scan without a key', path: '/api/cars/scan', status: 200, text: 'Kein Mistral-API-Schlüssel' },
      { name: 'a fuel log over 5 MB', path: `/api/cars/${car}/entries/import/tankbuch/file`, status: 200, text: 'Datei überschreitet 5 MB' },
      {
        name: 'a booklet scan in a month used up', path: `/api/cars/${car}/booklet/scan`, status: 200,
        text: 'Monatliches Scan-Limit erreicht (10/10)', setup: () => setting(usageKey(), '10'),
      },
      {
        name: 'an invoice scan with the AI switched off', path: `/api/cars/${car}/entries/scan`, status: 200,
        text: 'KI-Funktionen sind in den Einstellungen deaktiviert.', setup: () => setting('ai_enabled', 'false'),
      },
      { name: 'an intake upload with the AI switched off', path: `/api/cars/${car}/uploads`, status: 403, text: 'KI deaktiviert' },
    ];
    for (const c of cases) {
      if (c.name === 'a booklet scan in a month used up') {
        const saved = await fetch(`${server.url}/api/settings`, {
          method: 'POST', headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ ocr_api_key: 'test-key' }), redirect: 'manual',
        });
        assert.equal(saved.status, 303, await saved.text());
      }
      c.setup?.();
      const got = await partialPost(server.port, c.path, { declared, sent: 64 * 1024, headers: c.headers });
      assert.match(got, new RegExp(`^HTTP/1\\.1 ${c.status} `), `${c.name}: ${got.slice(0, 200)}`);
      assert.match(got, /\r\nConnection: close\r\n/i, c.name);
      assert.ok(got.includes(c.text), `${c.name}: ${got.slice(0, 600)}`);
    }
    // Nothing was staged or counted, and the server serves on.
    assert.equal(sql(server, 'select count(*) from upload_staging'), '0');
    assert.equal(sql(server, `select value from settings where profile_id = 'default' and key = '${usageKey()}'`), '10');
    assert.equal((await fetch(`${server.url}/health`)).status, 200);
  });

  test('an upload over its limit sent whole without Expect reads its 413', async () => {
    sql(server, "delete from settings where key = 'ai_enabled'");
    for (let i = 0; i < 3; i++) {
      const got = await fullPost(server.port, `/api/cars/${car}/photo`, 201 * 1024 * 1024);
      assert.equal(got.status, 413, JSON.stringify(got));
      assert.equal(got.text, 'Photo too large\n');
      assert.equal(got.connection, 'close');
    }
  });
});
