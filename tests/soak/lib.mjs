// What both soaks share: starting the built server on a database folder and reading the
// process's figures from /proc.
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the server on db (bin run with `prefix` before the server's own arguments: a wrapper
// such as prlimit); resolves with the child, its port and its log once it listens.
export function startServer(bin, db, args = [], prefix = []) {
  const child = spawn(bin, [...prefix, '-port', '0', '-db', db, ...args], {
    env: { ...process.env, OPEN_BROWSER: 'false', TZ: 'Europe/Zurich' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  let bytes = 0;
  const keep = (c) => {
    bytes += c.length;
    log += c;
    if (log.length > 1 << 20) log = log.slice(-65536);
  };
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${log.slice(-4000)}`)), 30000);
    child.stdout.on('data', (c) => {
      keep(c);
      const m = /msg="server listening" addr=\[::\]:(\d+)/.exec(log);
      if (m && timer) {
        clearTimeout(timer);
        resolve({ child, port: Number(m[1]), log: () => log, logBytes: () => bytes });
      }
    });
    child.stderr.on('data', keep);
    child.once('exit', (code, sig) => reject(new Error(`server exited (${code ?? sig}):\n${log.slice(-4000)}`)));
  });
}

// The first column of every row of a query, through the sqlite3 shell.
export function sql(db, query) {
  const out = execFileSync('sqlite3', ['-batch', db, query], { encoding: 'utf8' });
  return out.split('\n').filter((l) => l !== '');
}

export function rssMB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]) / 1024;
}

// Stops the server with SIGTERM, waits for it to end and removes its folder.
export async function stopServer(server, dir) {
  const exited = new Promise((r) => server.child.once('exit', r));
  server.child.kill('SIGTERM');
  await exited;
  rmSync(dir, { recursive: true, force: true });
}
