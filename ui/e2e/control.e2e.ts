// The control centre against the real core. A fresh home installs the stack from the fixture
// packages on a loopback server, following the core's progress; the services start and stop from
// the page, one action at a time; a foreign program on nginx's port is named on its card.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, describe, expect, it } from 'vitest';
import { bridgeProgram, closeBrowser, commandCalls, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

const bridges: Bridge[] = [];
afterAll(async () => {
  await closeBrowser();
  for (const bridge of bridges) await bridge.stop();
});
async function bridgeWith(options: Parameters<typeof startBridge>[0]) {
  const bridge = await startBridge(options);
  bridges.push(bridge);
  return bridge;
}

describe.each([
  ['tr', { done: 'Bileşenler kuruldu. Servisleri başlatabilirsiniz.', started: 'Servisler başlatıldı', stopped: 'Servisler durduruldu' }],
  ['en', { done: 'Components installed. You can start the services now.', started: 'Services started', stopped: 'Services stopped' }],
] as const)('%s', (language, text) => {
  it('installs a fresh home, starts everything once and stops it again', async (context) => {
    const bridge = await bridgeWith({ packages: true });
    await needCommands(bridge, context, ['list_projects', 'get_app_info']);
    const { page, errors, close } = await openPage(bridge, { language, ready: '.install-card' });
    await page.evaluate(() => {
      const seen = new Set<string>();
      (window as unknown as { __rows: Set<string> }).__rows = seen;
      new MutationObserver(() => {
        for (const row of document.querySelectorAll<HTMLElement>('.install-row')) {
          seen.add(`${row.dataset.package} ${row.querySelector<HTMLElement>('.install-row__fill')!.style.width}`);
        }
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    await page.click('.install-card .btn-primary');
    await page.locator('.toast--success', { hasText: text.done }).waitFor({ timeout: 120_000 });
    await page.locator('.install-card').waitFor({ state: 'detached' });
    const rows = await page.evaluate(() => [...(window as unknown as { __rows: Set<string> }).__rows]);
    // The biggest download went through shares between nothing and all.
    expect(rows.some((row) => /^php@8\.3\.30 (?:[1-9]|[1-9]\d)%$/.test(row))).toBe(true);
    expect(rows).toContain('php@8.3.30 100%');

    await page.locator('.control__start-all').waitFor({ state: 'visible' });
    await expect.poll(() => page.locator('.control__start-all').isEnabled()).toBe(true);
    await page.click('.control__start-all');
    // A second press while the action runs sends nothing.
    await page.locator('.control__start-all').click({ force: true }).catch(() => {});
    await page.locator('.toast--success', { hasText: text.started }).waitFor({ timeout: 60_000 });
    expect((await commandCalls(bridge, 'service_action')).length).toBe(1);
    for (const id of ['nginx', 'mariadb']) {
      const card = page.locator(`.ui-service[data-service=${id}]`);
      await expect.poll(() => card.getAttribute('class')).toContain('is-running');
      expect(await card.locator('.service-card__port').textContent()).toMatch(/^\d+$/);
      await expect.poll(() => card.locator('.service-card__memory').textContent()).toMatch(/\d/);
    }
    await expect.poll(() => page.locator('.service-card__alive').textContent()).toMatch(/^[1-9]\d*\/\d+$/);
    await screenshot(page, `control-running-${language}`);

    await page.click('.control__stop-all');
    await page.locator('.toast--success', { hasText: text.stopped }).waitFor({ timeout: 60_000 });
    await expect.poll(() => page.locator('.ui-service.is-running').count()).toBe(0);
    expect(errors).toEqual([]);
    await close();
  });
});

it('names a foreign program on the web server port and offers no start', async (context) => {
  const bridge = await bridgeWith({ debianServers: true });
  await needCommands(bridge, context, ['list_projects', 'get_app_info']);
  const overview = (await bridge.invoke('get_overview')).value as { services: { id: string; port: number }[] };
  const port = overview.services.find((s) => s.id === 'nginx')!.port;
  const listener = spawn(path.join(path.dirname(bridgeProgram), 'velnar-test-listener'), [String(port)], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  try {
    await new Promise((resolve) => createInterface({ input: listener.stdout! }).once('line', resolve));
    const { page, errors, close } = await openPage(bridge, { language: 'en', ready: '.ui-service' });
    const card = page.locator('.ui-service[data-service=nginx]');
    const notice = card.locator('.service-card__notice');
    await expect.poll(() => notice.textContent()).toContain(`Port ${port} is used by`);
    expect(await notice.textContent()).toContain(`(PID ${listener.pid})`);
    expect(await card.locator('.service-card__start').isDisabled()).toBe(true);
    expect(await card.locator('.service-card__hint').textContent()).toBe('Free the port or choose another one in Settings.');
    expect(errors).toEqual([]);
    await close();
  } finally {
    listener.kill('SIGKILL');
  }
});
