// The project detail screen against the real core with Debian's servers, composer and npm: a
// plain PHP project's versions, commands, processes, logs and removal, from the page, and the
// stored HTTPS flag shown after a switch-on that failed to apply.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, dialogButtonsReachable, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = [
  'list_projects', 'get_app_info', 'add_project', 'get_project', 'set_project_php', 'run_project_command',
  'project_log', 'start_process', 'stop_process', 'remove_project',
];

/** A plain PHP project whose npm "dev" script runs until stopped or until a "stop-dev" file appears. */
async function addSite(name: string): Promise<number> {
  const root = path.join(bridge.env.HOME, 'sites', name);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'index.php'), '<?php echo "ok";\n');
  fs.writeFileSync(
    path.join(root, 'package.json'),
    JSON.stringify({
      name,
      private: true,
      scripts: { dev: 'node -e "console.log(\'dev up\'); setInterval(() => { if (require(\'fs\').existsSync(\'stop-dev\')) process.exit(3); }, 200)"' },
    }),
  );
  const reply = await bridge.invoke('add_project', { request: { root, name, phpVersion: null, https: false } });
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
  return (reply.value as { project: { id: number } }).project.id;
}

it('works a plain PHP project from versions to removal', async (context) => {
  await needCommands(bridge, context, needs);
  const id = await addSite('plain');
  const { page, errors, close } = await openPage(bridge, { route: `/projeler/${id}`, language: 'en', ready: '.tabs' });
  expect(await page.locator('[data-tab]').evaluateAll((tabs) => tabs.map((t) => (t as HTMLElement).dataset.tab))).toEqual([
    'general', 'commands', 'processes', 'logs',
  ]);

  // The first PHP entry stores null.
  const versions = await page.locator('select[name=phpVersion] option').evaluateAll((o) => o.map((x) => (x as HTMLOptionElement).value));
  await page.selectOption('select[name=phpVersion]', versions[1]);
  await page.locator('.toast--success', { hasText: 'Saved' }).first().waitFor();
  expect(((await bridge.invoke('get_project', { id })).value as { phpVersion: string | null }).phpVersion).toBe(versions[1]);
  await page.selectOption('select[name=phpVersion]', '');
  await expect.poll(async () => ((await bridge.invoke('get_project', { id })).value as { phpVersion: string | null }).phpVersion).toBeNull();

  // Commands from the keyboard: Enter in the field runs the line as typed.
  await page.click('[data-tab=commands]');
  await page.selectOption('.detail__tool', 'composer');
  await page.focus('.detail__line');
  await page.keyboard.type('--version');
  await page.keyboard.press('Enter');
  await page.locator('.detail__exit').waitFor({ timeout: 60_000 });
  expect(await page.locator('.detail__exit').textContent()).toContain('Exit code: 0');
  expect(await page.locator('.detail__exit').getAttribute('class')).toContain('is-ok');
  expect(await page.locator('.task-log').textContent()).toMatch(/Composer/i);
  await page.fill('.detail__line', 'no-such-command-here');
  await page.keyboard.press('Enter');
  await expect.poll(() => page.locator('.detail__exit').getAttribute('class'), { timeout: 60_000 }).toContain('is-failed');
  expect(await page.locator('.detail__exit').textContent()).not.toContain('Exit code: 0');

  // A site log line that looks like markup stays text.
  const log = (await bridge.invoke('project_log', { id, which: 'site' })).value as { path: string };
  fs.mkdirSync(path.dirname(log.path), { recursive: true });
  fs.appendFileSync(log.path, '2026/01/01 [error] <img src=x onerror=alert(1)>\n');
  await page.click('[data-tab=logs]');
  await expect.poll(() => page.locator('.task-log').textContent()).toContain('<img src=x onerror=alert(1)>');
  expect(await page.locator('.task-log img').count()).toBe(0);

  // The vite process starts with its uptime; stopped from the page its entry goes (no code, no
  // log); ended by itself it stays listed with its code, and its log stays offered.
  await page.click('[data-tab=processes]');
  const status = page.locator('[data-process=vite] .detail__process-status');
  await page.click('[data-process=vite] .detail__start');
  await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^Running · \d+ min$/);
  await page.click('[data-process=vite] .detail__stop');
  await expect.poll(() => status.textContent(), { timeout: 30_000 }).toBe('Stopped');
  expect(await page.locator('[data-process=vite] .detail__process-log').count()).toBe(0);
  await page.click('[data-process=vite] .detail__start');
  await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^Running · \d+ min$/);
  fs.writeFileSync(path.join(bridge.env.HOME, 'sites', 'plain', 'stop-dev'), '');
  await expect.poll(() => status.textContent(), { timeout: 30_000 }).toMatch(/^Exited \(code .+\)$/);
  await page.click('[data-process=vite] .detail__process-log');
  expect(await page.locator('.detail__log-choice').inputValue()).toBe('process:vite');
  await expect.poll(() => page.locator('.task-log').textContent()).toContain('dev up');
  expect(await page.locator('.task-log').getAttribute('class')).toContain('selectable');
  await screenshot(page, 'detail-logs-en');

  // Removal: Escape closes the confirmation; confirmed, it lands on the projects.
  await page.click('[data-tab=general]');
  await page.click('.detail__remove button');
  await page.locator('.dialog').waitFor();
  await page.keyboard.press('Escape');
  await page.locator('.dialog').waitFor({ state: 'detached' });
  await page.click('.detail__remove button');
  await page.setViewportSize({ width: 1024, height: 640 });
  expect(await dialogButtonsReachable(page)).toBe(true);
  await page.click('.detail__confirm-remove');
  await page.waitForFunction(() => location.hash === '#/projeler');
  await page.locator('.toast--success', { hasText: 'Project removed.' }).waitFor();
  expect(errors).toEqual([]);
  await close();
});

it('shows only the breadcrumb and the error for an id that is no project', async (context) => {
  await needCommands(bridge, context, ['list_projects', 'get_app_info', 'get_project']);
  for (const id of ['abc', '987654']) {
    const { page, close } = await openPage(bridge, { route: `/projeler/${id}`, language: 'tr', ready: '.detail__error' });
    expect(await page.locator('.breadcrumb__current').textContent()).toBe('…');
    expect(await page.locator('.tabs').count()).toBe(0);
    await close();
  }
});

// A switch-on whose configuration cannot be applied (nginx runs and another program holds the
// HTTPS port) stores the flag and answers with the error: both screens show the stored state.
it('shows HTTPS on after a switch-on that stored the flag but failed to apply it, here and on the HTTPS screen', async (context) => {
  await needCommands(bridge, context, [...needs, 'set_project_https', 'get_overview', 'service_action']);
  const first = await addSite('held-first');
  const second = await addSite('held-second');
  const https = async (id: number) => ((await bridge.invoke('get_project', { id })).value as { https: boolean }).https;
  const started = await bridge.invoke('service_action', { target: 'nginx', action: 'start' });
  expect(started.ok, JSON.stringify(started.error)).toBe(true);
  const overview = (await bridge.invoke('get_overview')).value as { services: { id: string; sslPort: number | null }[] };
  const sslPort = overview.services.find((service) => service.id === 'nginx')!.sslPort!;
  const net = await import('node:net');
  const holder = net.createServer();
  await new Promise<void>((resolve) => holder.listen(sslPort, '127.0.0.1', resolve));
  try {
    let { page, errors, close } = await openPage(bridge, { route: `/projeler/${first}`, language: 'en', ready: '.detail__https' });
    const detailSwitch = page.locator('.detail__https [role=switch]');
    expect(await detailSwitch.getAttribute('aria-checked')).toBe('false');
    await detailSwitch.click();
    await page.locator('.detail__error').waitFor({ timeout: 60_000 });
    expect(await page.locator('.detail__error').textContent()).toContain(String(sslPort));
    expect(await https(first)).toBe(true);
    await expect.poll(() => detailSwitch.getAttribute('aria-checked')).toBe('true');
    expect(await detailSwitch.isEnabled()).toBe(true);
    await screenshot(page, 'detail-https-failed-en');
    expect(errors).toEqual([]);
    await close();

    ({ page, errors, close } = await openPage(bridge, { route: '/https', language: 'en', ready: '.https-row' }));
    const row = page.locator(`.https-row[data-project="${second}"]`);
    expect(await row.locator('.https-row__switch').getAttribute('aria-checked')).toBe('false');
    await row.locator('.https-row__switch').click();
    await page.locator('.toast--error').waitFor({ timeout: 60_000 });
    expect(await https(second)).toBe(true);
    await expect.poll(() => row.locator('.https-row__switch').getAttribute('aria-checked')).toBe('true');
    expect(await page.locator(`.https-row[data-project="${first}"] .https-row__switch`).getAttribute('aria-checked')).toBe('true');
    await screenshot(page, 'https-switch-failed-en');
    expect(errors).toEqual([]);
    await close();
  } finally {
    await new Promise((resolve) => holder.close(resolve));
    await bridge.invoke('service_action', { target: 'nginx', action: 'stop' });
  }
}, 300_000);
