// Services driven from the grouped sidebar against Debian's real servers in the temporary home:
// while one action runs every toggle waits, and only the acting service spins.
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
  await page.waitForSelector('.toast--success, .toast--error');
  const seen = await page.evaluate(() => (window as unknown as { __seen: string[] }).__seen);
  expect(seen).toContain('nginx:off:spin mariadb:off:still');
  await expect.poll(() => toggle('nginx').isEnabled()).toBe(true);
  expect(await page.textContent('.toast__title')).toBe('Servisler başlatıldı');
  await expect
    .poll(() => page.getAttribute('.sidebar__service[data-service=nginx] .sidebar__dot', 'class'))
    .toContain('is-running');
  await close();
});
