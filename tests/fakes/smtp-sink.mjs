// An SMTP server for the mail tests, on loopback, built on smtp-server.
//   node tests/fakes/smtp-sink.mjs EVENTS_FILE [--host 127.0.0.1] [--port 0] [--starttls]
//        [--tls] [--key KEY.pem --cert CERT.pem] [--auth] [--reject-rcpt] [--reject-data]
//        [--hang]
// Prints "listening PORT" once it serves (or "error CODE" and exits 1 when it cannot listen)
// and stops when its standard input closes, so a test that dies never leaves it behind. Every
// step of every session is appended to EVENTS_FILE as one JSON object per line, before the
// client gets its answer: {"type":"command","line":"EHLO localhost"}, {"type":"secure"},
// {"type":"auth","method":"PLAIN","authzid":"","username":"user","password":"pass"},
// {"type":"mail","address":"..."}, {"type":"rcpt","address":"..."}, {"type":"data","raw":"..."}.
//   --starttls      offer STARTTLS (with --key and --cert)
//   --tls           TLS from the first byte (with --key and --cert)
//   --auth          offer AUTH PLAIN and LOGIN; any credentials are accepted and recorded
//   --reject-rcpt   answer every RCPT TO with 550
//   --reject-data   answer the end of every message with 554
//   --hang          accept connections and never greet
import { appendFileSync, readFileSync } from 'node:fs';
import { SMTPServer } from 'smtp-server';

const [events, ...rest] = process.argv.slice(2);
if (!events) {
  console.error('usage: smtp-sink.mjs EVENTS_FILE [options]');
  process.exit(2);
}
const opt = { host: '127.0.0.1', port: 0 };
for (let i = 0; i < rest.length; i++) {
  const name = rest[i].replace(/^--/, '');
  if (['host', 'port', 'key', 'cert'].includes(name)) opt[name] = rest[++i];
  else opt[name] = true;
}

const record = (event) => appendFileSync(events, JSON.stringify(event) + '\n');
const tls = opt.key && opt.cert ? { key: readFileSync(opt.key), cert: readFileSync(opt.cert) } : {};
const quiet = () => {};

const server = new SMTPServer({
  ...tls,
  secure: Boolean(opt.tls),
  hideSTARTTLS: !opt.starttls,
  disabledCommands: opt.auth ? [] : ['AUTH'],
  authMethods: ['PLAIN', 'LOGIN'],
  authOptional: true,
  allowInsecureAuth: true,
  disableReverseLookup: true,
  banner: 'kamvoral test sink',
  logger: {
    info: quiet,
    warn: quiet,
    error: quiet,
    trace: quiet,
    fatal: quiet,
    debug(meta, format, line) {
      if (meta && meta.tnx === 'command' && typeof line === 'string') record({ type: 'command', line });
    },
  },
  onConnect(session, callback) {
    record({ type: 'connect', secure: session.secure });
    if (!opt.hang) callback();
  },
  onSecure(socket, session, callback) {
    record({ type: 'secure' });
    callback();
  },
  onAuth(auth, session, callback) {
    record({
      type: 'auth',
      method: auth.method,
      authzid: auth.authzid ?? '',
      username: auth.username,
      password: auth.password,
    });
    callback(null, { user: auth.username });
  },
  onMailFrom(address, session, callback) {
    record({ type: 'mail', address: address.address });
    callback();
  },
  onRcptTo(address, session, callback) {
    record({ type: 'rcpt', address: address.address });
    if (opt['reject-rcpt']) {
      const err = new Error('5.1.1 mailbox unavailable in the test sink');
      err.responseCode = 550;
      return callback(err);
    }
    callback();
  },
  onData(stream, session, callback) {
    const chunks = [];
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => {
      record({ type: 'data', raw: Buffer.concat(chunks).toString('utf8') });
      if (opt['reject-data']) {
        const err = new Error('5.6.0 message refused by the test sink');
        err.responseCode = 554;
        return callback(err);
      }
      callback(null, 'queued');
    });
  },
});

server.on('error', () => {});
server.server.once('error', (err) => {
  process.stdout.write(`error ${err.code || err.message}\n`);
  process.exit(1);
});
server.listen(Number(opt.port), opt.host, () => {
  process.stdout.write(`listening ${server.server.address().port}\n`);
});

const stop = () => process.exit(0);
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
