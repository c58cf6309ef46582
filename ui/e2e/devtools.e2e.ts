// The developer tools screen against the real core: the terminal button reaches the core's
// terminal launcher (a stand-in terminal on PATH that notes its arguments), a project's folder
// reaches the opener, and the tools card counts the overview's tools.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
const stand = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-term-'));
const noted = path.join(stand, 'terminal.log');
beforeAll(async () => {
  // Found before any terminal of the machine: the core takes x-terminal-emulator from PATH.
  fs.writeFileSync(path.join(stand, 'x-terminal-emulator'), `#!/bin/sh\nprintf '%s\\n' "$PWD" "$@" >> '${noted}'\n`, { mode: 0o755 });
  const before = process.env.PATH;
  process.env.PATH = `${stand}:${before}`;
  try {
    bridge = await startBridge();
  } finally {
    process.env.PATH = before;
  }
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
  fs.rmSync(stand, { recursive: true, force: true });
});

it('opens the terminal through the core without a word', async (context) => {
  await needCommands(bridge, context, ['open_global_terminal']);
  const { page, errors, close } = await openPage(bridge, { route: '/gelistirici-araclari', language: 'en', ready: '.devtools__terminal' });
  await page.click('.devtools__terminal');
  await expect.poll(() => fs.existsSync(noted) && fs.readFileSync(noted, 'utf8'), { timeout: 15_000 }).toContain('-T');
  // Opened in the projects folder of the home.
  expect(fs.readFileSync(noted, 'utf8').split('\n')[0]).toBe(path.join(bridge.env.VELNAR_HOME, 'www'));
  expect(await page.locator('.toast').count()).toBe(0);
  await screenshot(page, 'devtools');
  expect(errors).toEqual([]);
  await close();
});

it('opens a project folder through the core, and counts the tools', async (context) => {
  await needCommands(bridge, context, ['open_project', 'add_project', 'list_projects', 'get_app_info']);
  const root = path.join(bridge.env.HOME, 'sites', 'tools');
  fs.mkdirSync(root, { recursive: true });
  const added = await bridge.invoke('add_project', { request: { root, name: 'tools', phpVersion: null, https: false } });
  expect(added.ok, JSON.stringify(added.error)).toBe(true);

  const { page, errors, close } = await openPage(bridge, { route: '/gelistirici-araclari', language: 'en', ready: '.devtools__tools' });
  const overview = (await bridge.invoke('get_overview')).value as { tools: { found: boolean }[] };
  const found = overview.tools.filter((tool) => tool.found).length;
  expect(await page.locator('.devtools__count').textContent()).toBe(`${found}/${overview.tools.length}`);
  expect(await page.locator('.tool-cell').count()).toBe(overview.tools.length);

  await page.locator('.devtools-project', { hasText: 'tools' }).locator('[data-open="folder"]').click();
  await expect.poll(() => bridge.test<string[]>('opener')).toContain(root);
  expect(await page.locator('.toast--error').count()).toBe(0);
  await screenshot(page, 'devtools-projects');
  expect(errors).toEqual([]);
  await close();
});
