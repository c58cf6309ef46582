// The control centre's first meaningful paint (the first frame with one service card per service
// of the overview, each showing its state) takes at most 1.5× the empty shell's first frame that
// shows the first refresh's overall state in the status bar. Both builds are made here and served
// by the same bridge setup; the median of 9 cold loads each.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { closeBrowser, openPage, startBridge } from '../../ui/e2e/harness';
import { tr } from '../../ui/src/i18n/tr';
import { buildEmptyShell, buildShipped } from './builds';
import { median, report } from './measure';

const runs = 9;

/** Notes the time of the first frame at which `condition` (a function body) holds. */
const firstFrame = (condition: string) => `(() => {
  window.__firstFrame = null;
  const holds = () => { ${condition} };
  const check = () => {
    if (holds()) window.__firstFrame = performance.now();
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})();`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-bench-'));
try {
  const shipped = await buildShipped(path.join(work, 'shipped'));
  const empty = await buildEmptyShell(path.join(work, 'empty-shell'));
  const bridges = { shipped: await startBridge({ files: shipped }), empty: await startBridge({ files: empty }) };
  try {
    const missing = await bridges.shipped.missing(['get_app_info', 'list_projects', 'get_overview', 'recent_events']);
    if (missing.length > 0) {
      // Without these the live state never fills: there is no first meaningful paint to measure.
      console.log(`skip control centre first paint: the core has no ${missing.join(', ')} yet`);
    } else {
      const overview = (await bridges.shipped.invoke('get_overview')).value as { services: unknown[] };
      const cards = firstFrame(
        `const cards = document.querySelectorAll('.ui-service');
         return cards.length === ${overview.services.length} &&
           [...cards].every((card) => card.querySelector('.status-badge'));`,
      );
      const status = firstFrame(
        `const item = document.querySelector('.statusbar__item');
         return item !== null && item.textContent.trim() !== ${JSON.stringify(tr.statusbar.unknown)};`,
      );
      const once = async (which: 'shipped' | 'empty') => {
        const { page, close } = await openPage(bridges[which], { init: which === 'shipped' ? cards : status });
        await page.waitForFunction(() => (window as unknown as { __firstFrame: number | null }).__firstFrame !== null, null, {
          timeout: 30_000,
        });
        const at = await page.evaluate(() => (window as unknown as { __firstFrame: number }).__firstFrame);
        await close();
        return at;
      };
      const shippedTimes: number[] = [];
      const emptyTimes: number[] = [];
      for (let i = 0; i < runs; i++) {
        emptyTimes.push(await once('empty'));
        shippedTimes.push(await once('shipped'));
      }
      const ok = report('control centre first meaningful paint vs empty shell', median(shippedTimes), median(emptyTimes), 1.5);
      process.exitCode = ok ? 0 : 1;
    }
  } finally {
    await closeBrowser();
    await bridges.shipped.stop();
    await bridges.empty.stop();
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
