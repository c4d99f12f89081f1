// Writes the source map of a hand-written static script: every line maps to itself, so the
// browser's tools show the file as it is. Run after editing the script:
//
//   node scripts/sourcemap.mjs resources/static/intake.js
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

export function identityMap(file, source) {
  const lines = source.split('\n').length;
  // Line 1 column 0 maps to source 0 line 0; each later line one source line further.
  const mappings = lines > 0 ? ['AAAA', ...Array(lines - 1).fill('AACA')].join(';') : '';
  return `${JSON.stringify({ version: 3, file, sources: [file], names: [], mappings })}\n`;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  for (const script of process.argv.slice(2)) {
    const name = path.basename(script);
    writeFileSync(`${script}.map`, identityMap(name, readFileSync(script, 'utf8')));
  }
}
