// A stand-in for the AI service in browser tests, as tests/fakes/fake_ai.h is for the unit
// tests: an HTTP server on 127.0.0.1 that records every request and answers each path from a
// script the test writes first. A path with nothing left in its script answers 500.
import http from 'node:http';

export async function startFakeAI() {
  const scripts = new Map();
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body });
      const next = scripts.get(req.url)?.shift();
      const { status, json, delay = 0 } = next ?? { status: 500, json: { error: { message: `nothing scripted for ${req.url}` } } };
      setTimeout(() => {
        res.writeHead(status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(json));
      }, delay);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const script = (p, ...answers) => scripts.set(p, [...(scripts.get(p) ?? []), ...answers]);
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    requests,
    // One document's answers: its OCR pages (held back for delay ms) and the extraction's content.
    answer(markdowns, content, delay = 0) {
      script('/v1/ocr', { status: 200, delay, json: { pages: markdowns.map((markdown, index) => ({ index, markdown })) } });
      script('/v1/chat/completions', {
        status: 200,
        json: { choices: [{ index: 0, message: { role: 'assistant', content: JSON.stringify(content) } }] },
      });
    },
    fail(p, status, message) {
      script(p, { status, json: { error: { message } } });
    },
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}
