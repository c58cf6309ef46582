// Services driven from the grouped sidebar against Debian's real servers in the temporary home:
// while one action runs every toggle waits, and only the acting service spins; the running dot
// pulses and the devtools cursor blinks for as long as they show.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, needCommands, openPage, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

it('disables both toggles while nginx starts and spins only nginx', async (context) => {
  await needCommands(bridge, context, ['list_projects', 'get_app_info']);
  const { page, close } = await openPage(bridge, { storage: { 'velnar.design': 'velnar' } });
  const toggle = (id: string) => page.locator(`.sidebar__service[data-service=${id}] .sidebar__toggle`);
  await expect.poll(() => toggle('nginx').isEnabled()).toBe(true);
  await expect.poll(() => toggle('mariadb').isEnabled()).toBe(true);

  // Record every state of the two toggles while the action runs.
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __seen: string[] }).__seen = seen;
    const record = () => {
      const state = ['nginx', 'mariadb'].map((id) => {
        const button = document.querySelector(`.sidebar__service[data-service=${id}] .sidebar__toggle`) as HTMLButtonElement;
        return `${id}:${button.disabled ? 'off' : 'on'}:${button.querySelector('.spin') ? 'spin' : 'still'}`;
      });
      seen.push(state.join(' '));
    };
    new MutationObserver(record).observe(document.querySelector('.sidebar__services')!, {
      subtree: true,
      attributes: true,
      childList: true,
    });
  });
  await toggle('nginx').click();
  // The toast itself, read at the end: it leaves after a few seconds, which the waits between may
  // take on a busy machine.
  const outcome = await page.waitForSelector('.toast--success, .toast--error');
  const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
  expect(seen).toContain('nginx:off:spin mariadb:off:still');
  await expect.poll(() => toggle('nginx').isEnabled()).toBe(true);
  expect(await outcome.$eval('.toast__title', (title) => title.textContent)).toBe('Servisler başlatıldı');
  await expect
    .poll(() => page.getAttribute('.sidebar__service[data-service=nginx] .sidebar__dot', 'class'))
    .toContain('is-running');
  await close();
});

it('pulses the running dot and blinks the cursor for as long as they show, in steps, and moves nothing with reduced motion', async (context) => {
  await needCommands(bridge, context, ['list_projects', 'get_app_info']);
  expect((await bridge.invoke('service_action', { target: 'nginx', action: 'start' })).ok).toBe(true);
  const { page, close } = await openPage(bridge, { storage: { 'velnar.design': 'velnar' } });
  // The animations running now: their names, " loops" after one that repeats without end,
  // " moves" after one that lasts long enough to be seen, and " steps" after one whose element
  // changes in steps.
  const animations = () =>
    page.evaluate(() =>
      document.getAnimations().map((a) => {
        const timing = (a.effect as KeyframeEffect).getComputedTiming();
        const target = (a.effect as KeyframeEffect).target!;
        const stepped = getComputedStyle(target).animationTimingFunction.startsWith('steps(');
        return `${(a as CSSAnimation).animationName}${timing.iterations === Infinity ? ' loops' : ''}${Number(timing.duration) > 1 ? ' moves' : ''}${stepped ? ' steps' : ''}`;
      }),
    );
  const card = page.locator('.ui-service[data-service=nginx]');
  await card.locator('.status-badge--running').waitFor();
  // The running dot pulses without end, a few steps a second (each step one redraw), and still
  // does a while later.
  await expect.poll(animations).toEqual(['pulse loops moves steps']);
  await page.waitForTimeout(5_000);
  expect(await animations()).toEqual(['pulse loops moves steps']);

  // While the restart runs its icon spins as well; once it is over only the dot moves.
  await card.locator('.service-card__restart').click();
  await expect.poll(animations).toContain('spin loops moves');
  await page.waitForSelector('.toast--success, .toast--error');
  await expect.poll(animations).toEqual(['pulse loops moves steps']);

  // The devtools screen's cursor blinks without end, in steps too.
  await page.goto(`${bridge.url}/#/gelistirici-araclari`);
  await page.locator('.terminal-panel__cursor').waitFor();
  await expect.poll(animations).toContain('blink loops moves steps');
  await page.waitForTimeout(12_000);
  expect(await animations()).toContain('blink loops moves steps');

  // Asked for reduced motion, nothing moves, not even while an action runs.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.goto(`${bridge.url}/#/`);
  await card.locator('.status-badge--running').waitFor();
  const seen: string[][] = [];
  await card.locator('.service-card__restart').click();
  while ((await page.locator('.toast').count()) === 0) seen.push(await animations());
  seen.push(await animations());
  expect(seen.flat().filter((a) => a.includes(' loops') || a.includes(' moves'))).toEqual([]);
  await page.goto(`${bridge.url}/#/gelistirici-araclari`);
  await page.locator('.terminal-panel__cursor').waitFor();
  expect((await animations()).filter((a) => a.includes(' loops') || a.includes(' moves'))).toEqual([]);
  await close();
});
