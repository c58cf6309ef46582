// The size of the page with every screen against the empty shell: the Brotli-compressed script at
// most 1.6× and the stylesheet at most 2.0× those of the empty-shell build made in the same run.
// The sizes of the Windows form (88,427 and 11,585 bytes) are printed beside them for information.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { buildEmptyShell, buildShipped } from './builds';

const windowsForm = { js: 88_427, css: 11_585 };
const budgets = { js: 1.6, css: 2.0 };

/** The Brotli size (best quality) of every file of one kind in the build's assets. */
function compressed(dir: string, extension: 'js' | 'css'): number {
  const assets = path.join(dir, 'assets');
  return fs
    .readdirSync(assets)
    .filter((name) => name.endsWith(`.${extension}`))
    .reduce((sum, name) => {
      const data = fs.readFileSync(path.join(assets, name));
      return sum + zlib.brotliCompressSync(data, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    }, 0);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-bench-'));
let ok = true;
try {
  const shipped = await buildShipped(path.join(work, 'shipped'));
  const empty = await buildEmptyShell(path.join(work, 'empty-shell'));
  for (const kind of ['js', 'css'] as const) {
    const full = compressed(shipped, kind);
    const base = compressed(empty, kind);
    const ratio = full / base;
    const within = ratio <= budgets[kind];
    ok &&= within;
    console.log(
      `${within ? 'ok  ' : 'OVER'} page ${kind} (brotli): ${full} B / empty shell ${base} B = ${ratio.toFixed(2)}× ` +
        `(budget ${budgets[kind]}×; Windows form ${windowsForm[kind].toLocaleString('en')} B)`,
    );
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
if (!ok) process.exitCode = 1;
