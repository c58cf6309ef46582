// The projects grid and the command palette grow at most linearly with the project list: with
// 1,000 fixture projects each costs at most 2.5× what it costs with 500, both measured in the same
// run on a fresh page each time.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { closeBrowser, openPage, startBridge } from '../../ui/e2e/harness';
import { buildProjectsPage } from './builds';
import { median, report } from './measure';

const runs = 9;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-bench-'));
try {
  const pageDir = await buildProjectsPage(path.join(work, 'projects'));
  const bridge = await startBridge({ files: pageDir });
  try {
    const once = async (what: 'grid' | 'filter', count: number) => {
      const { page, close } = await openPage(bridge, { ready: '.bench-ready' });
      const took = await page.evaluate(
        ([w, n]) => (window as unknown as { bench: Record<string, (n: number) => Promise<number>> }).bench[w](n),
        [what, count] as const,
      );
      await close();
      return took;
    };
    const times: Record<string, number[]> = { grid500: [], grid1000: [], filter500: [], filter1000: [] };
    // The measurements take turns, so a machine busy with other work slows them alike.
    for (let i = 0; i < runs; i++) {
      times.grid500.push(await once('grid', 500));
      times.grid1000.push(await once('grid', 1000));
      times.filter500.push(await once('filter', 500));
      times.filter1000.push(await once('filter', 1000));
    }
    const ok = [
      report('projects grid, 1,000 projects vs 500', median(times.grid1000), median(times.grid500), 2.5),
      report('palette filter, 1,000 projects vs 500', median(times.filter1000), median(times.filter500), 2.5),
    ].every(Boolean);
    process.exitCode = ok ? 0 : 1;
  } finally {
    await closeBrowser();
    await bridge.stop();
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
