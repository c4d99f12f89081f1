// Object storage for the backup tests: s3rver on 127.0.0.1 with a free port.
//   node tests/fakes/s3rver.mjs DATA_DIR BUCKET...
// Prints "listening PORT" once it serves and stops when its standard input closes, so a test
// that dies never leaves it behind. With S3RVER_KEY and S3RVER_CERT (PEM files) it speaks TLS.
import { readFileSync } from 'node:fs';
import S3rver from 's3rver';

const [directory, ...buckets] = process.argv.slice(2);
if (!directory) {
  console.error('usage: s3rver.mjs DATA_DIR BUCKET...');
  process.exit(2);
}

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets.map((name) => ({ name, configs: [] })),
  ...(process.env.S3RVER_KEY && process.env.S3RVER_CERT
    ? { key: readFileSync(process.env.S3RVER_KEY), cert: readFileSync(process.env.S3RVER_CERT) }
    : {}),
});

const { port } = await server.run();
process.stdout.write(`listening ${port}\n`);

const stop = async () => {
  await server.close();
  process.exit(0);
};
process.stdin.on('end', stop);
process.stdin.on('close', stop);
process.stdin.resume();
process.on('SIGTERM', stop);
