// The control centre against the real core. A fresh home installs the stack from the fixture
// packages on a loopback server, following the core's progress; the services start and stop from
// the page, one action at a time; a foreign program on nginx's port is named on its card. A stack
// without MariaDB is not "all good", and the installation card holds its place while the package
// list is on its way.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  bridgeProgram,
  closeBrowser,
  commandCalls,
  designIds,
  holdCommand,
  needCommands,
  openPage,
  screenshot,
  startBridge,
  type Bridge,
  type OpenedPage,
} from './harness';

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
  // One home and one page through the install, the start and the stop. The install and the start
  // with the stop are cases of their own: on a busy two-core machine the install alone takes most
  // of a case's time.
  let bridge: Bridge;
  let opened: OpenedPage;
  beforeAll(async () => {
    bridge = await bridgeWith({ packages: true });
  });

  it('installs a fresh home, following the progress of the core', async (context) => {
    await needCommands(bridge, context, ['list_projects', 'get_app_info']);
    // The shares come as the core's progress events: the screen hears them before the install.
    opened = await openPage(bridge, { language, ready: '.install-card', listens: ['velnar:install-progress'] });
    const { page } = opened;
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
  });

  it('starts everything once and stops it again', async (context) => {
    await needCommands(bridge, context, ['list_projects', 'get_app_info']);
    const { page, errors, close } = opened;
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

describe.each([
  ['tr', { health: 'Kuruluma hazır', status: 'Bileşenler kurulu değil', missing: 'MariaDB kurulu değil.' }],
  ['en', { health: 'Ready to set up', status: 'Components not installed', missing: 'MariaDB is not installed.' }],
] as const)('%s', (language, text) => {
  it('keeps a running web server without MariaDB at not installed, and the database screen leads to the installation', async (context) => {
    const bridge = await bridgeWith({ debianServers: true });
    await needCommands(bridge, context, ['list_projects', 'get_app_info']);
    fs.rmSync(path.join(bridge.env.VELNAR_HOME, 'bin', 'mariadb'), { recursive: true, force: true });
    const started = await bridge.invoke('service_action', { target: 'nginx', action: 'start' });
    expect(started.ok, JSON.stringify(started.error)).toBe(true);

    const { page, errors, close } = await openPage(bridge, { language, ready: '.health' });
    await expect.poll(() => page.locator('.health__title').textContent()).toBe(text.health);
    expect(await page.locator('.statusbar__item').first().textContent()).toBe(text.status);
    // The local site answers while nginx runs; phpMyAdmin needs the database.
    expect(await page.locator('.health__buttons button', { hasText: 'localhost' }).isEnabled()).toBe(true);
    expect(await page.locator('.health__buttons button', { hasText: 'phpMyAdmin' }).isDisabled()).toBe(true);

    await page.evaluate(() => (location.hash = '#/veritabani'));
    const missing = page.locator('.database__missing');
    await missing.waitFor();
    expect(await missing.textContent()).toContain(text.missing);
    expect(await page.locator('.database__start').count()).toBe(0);
    await page.click('.database__install');
    await page.waitForFunction(() => location.hash === '#/');
    expect(errors).toEqual([]);
    await close();

    if (language !== 'en') return;
    for (const design of designIds) {
      for (const route of ['/', '/veritabani']) {
        const shown = await openPage(bridge, { language, route, storage: { 'velnar.design': design }, ready: route === '/' ? '.ui-service' : '.database__missing' });
        await shown.page.waitForTimeout(400);
        await screenshot(shown.page, `no-database-${route === '/' ? 'control' : 'database'}-${design}`);
        await shown.close();
      }
    }
  }, 420_000);
});

it('holds the place of the installation card while the package list is on its way', async (context) => {
  const bridge = await bridgeWith({ packages: true });
  await needCommands(bridge, context, ['list_projects', 'get_app_info']);
  let release = () => {};
  const { page, errors, close } = await openPage(bridge, {
    language: 'en',
    ready: '.install-card',
    prepare: async (browser) => {
      release = await holdCommand(browser, 'get_packages');
    },
  });
  const card = page.locator('.install-card');
  expect(await card.getAttribute('class')).toContain('is-loading');
  expect(await card.locator('.install-row.is-placeholder').count()).toBeGreaterThan(0);
  expect(await card.locator('.btn-primary').isDisabled()).toBe(true);
  await screenshot(page, 'install-card-loading-en');
  release();
  await expect.poll(() => card.getAttribute('class')).not.toContain('is-loading');
  expect(await card.locator('.install-row[data-package^="php@"]').count()).toBeGreaterThan(0);
  expect(await card.locator('.btn-primary').isEnabled()).toBe(true);
  expect(errors).toEqual([]);
  await close();
});
