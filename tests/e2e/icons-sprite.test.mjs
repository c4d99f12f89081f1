// The committed sprite is what scripts/build-icons.mjs makes from the npm drawings and ours.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');

test('icons.svg is up to date with its build script', () => {
  const run = spawnSync(process.execPath, [path.join(repo, 'scripts/build-icons.mjs'), '--check'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
});
