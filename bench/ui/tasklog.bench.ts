// Task log paint time: 20,000 output lines, one core event each, shown by TaskLog take at most 3×
// as long to paint as the same lines appended as plain text nodes in the same run; 40,000 lines
// take at most 2.5× as long as 20,000 (the log grows linearly, never re-rendering what it shows).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { closeBrowser, openPage, startBridge } from '../../ui/e2e/harness';
import { buildEmptyShell, buildTaskLogPage } from './builds';
import { median, report } from './measure';

const runs = 5;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-bench-'));
try {
  const pageDir = await buildTaskLogPage(path.join(work, 'tasklog'));
  // The empty shell is built here too, so a broken variant shows in every run.
  await buildEmptyShell(path.join(work, 'empty-shell'));

  const bridge = await startBridge({ files: pageDir });
  try {
    const once = async (mode: 'taskLog' | 'plain', count: number) => {
      const { page, close } = await openPage(bridge, { ready: '.screen' });
      const took = await page.evaluate(
        ([m, n]) => (window as unknown as { bench: Record<string, (n: number) => Promise<number>> }).bench[m](n),
        [mode, count] as const,
      );
      await close();
      return took;
    };
    // The three measurements take turns, so a machine busy with other work slows them alike.
    const plain: number[] = [];
    const log20: number[] = [];
    const log40: number[] = [];
    for (let i = 0; i < runs; i++) {
      plain.push(await once('plain', 20_000));
      log20.push(await once('taskLog', 20_000));
      log40.push(await once('taskLog', 40_000));
    }
    const [plain20, taskLog20, taskLog40] = [median(plain), median(log20), median(log40)];
    const ok = [
      report('task log, 20,000 lines vs plain text nodes', taskLog20, plain20, 3),
      report('task log, 40,000 lines vs 20,000', taskLog40, taskLog20, 2.5),
    ].every(Boolean);
    process.exitCode = ok ? 0 : 1;
  } finally {
    await closeBrowser();
    await bridge.stop();
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
