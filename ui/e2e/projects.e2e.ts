// The projects screen against the real core with Debian's servers in the home: a blank project
// created from the keyboard with its live output, the query other screens send, and a folder
// added through answered folder dialogs.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, commandCalls, dialogButtonsReachable, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['list_projects', 'get_app_info', 'create_project', 'add_project', 'inspect_folder', 'pick_folder', 'list_runtimes'];

describe.each([
  ['tr', { title: 'Yeni proje', ready: 'demo-tr.test hazır' }],
  ['en', { title: 'New project', ready: 'demo-en.test is ready' }],
] as const)('%s', (language, text) => {
  it('creates a blank project from the keyboard with its lines as they come', async (context) => {
    await needCommands(bridge, context, needs);
    const { page, errors, close } = await openPage(bridge, {
      route: '/projeler?yeni=1&ekle=1',
      language,
      ready: '.dialog',
    });
    // Only the new-project dialog, and the address is bare again.
    expect(await page.locator('.dialog').count()).toBe(1);
    expect(await page.locator('.dialog__title').textContent()).toBe(text.title);
    await page.waitForFunction(() => location.hash === '#/projeler');

    // Keyboard only: the name field has the focus from the start; the blank template is the
    // control before it; Enter in the name field creates.
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains('project-name'))).toBe(true);
    await page.keyboard.type(`demo-${language}`);
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    expect(await page.getAttribute('[data-template=blank]', 'aria-checked')).toBe('true');
    await page.keyboard.press('Tab');
    // Kept in the page: what the page has drawn is all there when the test reads it.
    await page.evaluate(() => {
      const lines: string[] = [];
      (window as unknown as { __lines: string[] }).__lines = lines;
      new MutationObserver((changes) => {
        for (const change of changes) {
          for (const node of change.addedNodes) {
            if (node instanceof HTMLElement && node.classList.contains('task-log__line')) lines.push(node.textContent!.trim());
          }
        }
      }).observe(document.body, { subtree: true, childList: true });
    });
    await page.keyboard.press('Enter');
    await page.locator('.project-result').waitFor({ timeout: 60_000 });
    expect(await page.locator('.project-result').textContent()).toContain(text.ready);
    const lines = await page.evaluate(() => (window as unknown as { __lines: string[] }).__lines);
    // The lines arrived one by one, before the reply, and end with the core's own last line.
    expect(lines.length).toBeGreaterThan(1);
    expect(lines[lines.length - 1]).toMatch(/^✔ Hazır/);
    expect(await page.locator('.credentials').count()).toBe(0);
    // The bridge serves both languages' runs: this run's call is the last one.
    const created = (await commandCalls(bridge, 'create_project')).at(-1)!;
    expect(created.args).toMatchObject({ request: { name: `demo-${language}`, template: 'blank', parent: null, phpVersion: null, https: false, locale: 'tr_TR' } });
    await screenshot(page, `projects-created-${language}`);
    await page.keyboard.press('Escape');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    await page.locator(`.project-card[data-project="demo-${language}"]`).waitFor();
    expect(errors).toEqual([]);
    await close();
  });
});

it('adds a folder through answered dialogs; a cancelled picker changes nothing', async (context) => {
  await needCommands(bridge, context, needs.filter((command) => command !== 'create_project'));
  const folder = path.join(bridge.env.HOME, 'sites', 'added-site');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'index.php'), '<?php echo "added";\n');
  const { page, errors, close } = await openPage(bridge, { route: '/projeler?ekle=1', language: 'en', ready: '.dialog' });
  expect(await page.locator('.dialog__title').textContent()).toBe('Add folder');

  await bridge.test('dialog', { choice: null });
  await page.click('.add-folder__pick');
  await expect.poll(async () => (await commandCalls(bridge, 'pick_folder')).length).toBe(1);
  expect(await commandCalls(bridge, 'inspect_folder')).toEqual([]);
  expect(await page.locator('.inspection').count()).toBe(0);
  expect(await page.locator('.add-folder__submit').isDisabled()).toBe(true);

  await bridge.test('dialog', { choice: folder });
  await page.click('.add-folder__pick');
  await page.locator('.inspection').waitFor();
  expect(await page.locator('.inspection__root').textContent()).toBe(folder);
  expect(await page.locator('.project-name').inputValue()).toBe('added-site');
  // At the smallest window the dialog's buttons are still in reach.
  await page.setViewportSize({ width: 1024, height: 640 });
  expect(await dialogButtonsReachable(page)).toBe(true);
  await page.click('.add-folder__submit');
  await page.locator('.toast--success', { hasText: 'added-site.test is ready' }).waitFor();
  await page.locator('.dialog').waitFor({ state: 'detached' });
  await page.locator('.project-card[data-project="added-site"]').waitFor();
  expect(errors).toEqual([]);
  await close();
});
