// The runtimes screen against the real core: Debian's PHP in the home, a second PHP offered by
// the stack's fixture packages on a loopback server. The core's refusal reaches the toast, a
// settings choice is stored, and a version installs with its progress and becomes the default.
import fs from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, dialogButtonsReachable, needCommands, openPage, reloadPage, screenshot, startBridge, type Bridge } from './harness';

interface SettingsView {
  phpVersion: string | null;
  settings: { memoryLimit: string; disabledExtensions: string[] };
  availableExtensions: string[];
  defaultExtensions: string[];
}

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true, packages: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const route = '/calisma-zamanlari';
const texts = {
  tr: { failed: 'İşlem tamamlanamadı', saved: 'Kaydedildi', install: 'Kur', makeDefault: 'Varsayılan yap', active: 'Varsayılan' },
  en: { failed: 'The action could not be completed', saved: 'Saved', install: 'Install', makeDefault: 'Make default', active: 'Default' },
};

async function settings(): Promise<SettingsView> {
  const reply = await bridge.invoke('get_php_settings');
  expect(reply.ok).toBe(true);
  return reply.value as SettingsView;
}

describe.each(['tr', 'en'] as const)('%s', (language) => {
  const text = texts[language];

  it('shows the core refusal of a bad size and keeps the form; an unticked default extension is stored', async () => {
    const { page, errors, close } = await openPage(bridge, { route, language, ready: '.settings-form' });
    const memory = page.locator('input[name=memoryLimit]');
    await memory.fill('12X');
    await page.click('.settings-form__save');
    const toast = page.locator('.toast--error');
    await toast.waitFor();
    expect(await toast.locator('.toast__title').textContent()).toBe(text.failed);
    expect(await toast.locator('.toast__detail').textContent()).toContain('boyut 512M, 1G veya -1 biçiminde olmalı');
    expect(await memory.inputValue()).toBe('12X');
    expect((await settings()).settings.memoryLimit).not.toBe('12X');

    // A default extension this PHP offers, ticked now.
    const before = await settings();
    const name = before.defaultExtensions.find(
      (ext) => before.availableExtensions.includes(ext) && !before.settings.disabledExtensions.includes(ext),
    )!;
    expect(name).toBeTruthy();
    await memory.fill('256M');
    await page.locator(`[data-extension="${name}"] input`).uncheck();
    await page.click('.settings-form__save');
    await page.locator('.toast--success', { hasText: text.saved }).waitFor();
    const after = await settings();
    expect(after.settings.disabledExtensions).toContain(name);
    expect(after.settings.memoryLimit).toBe('256M');
    await reloadPage(page, '.settings-form');
    expect(await page.locator(`[data-extension="${name}"] input`).isChecked()).toBe(false);
    expect(await page.locator('input[name=memoryLimit]').inputValue()).toBe('256M');

    // Tick it again for the other language's run.
    await page.locator(`[data-extension="${name}"] input`).check();
    await page.click('.settings-form__save');
    await page.locator('.toast--success', { hasText: text.saved }).waitFor();
    expect((await settings()).settings.disabledExtensions).not.toContain(name);
    expect(errors).toEqual([]);
    await close();
  });
});

it('installs a second PHP with rising figures; it becomes the default, and the other can be made default again', async () => {
  // The figures come as the core's progress events: the screen hears them before the install.
  const { page, errors, close } = await openPage(bridge, { route, language: 'en', ready: '.runtime-row', listens: ['velnar:install-progress'] });
  const row = page.locator('[data-row="php@8.3.30"]');
  expect(await row.locator('.pill').textContent()).toBe('Not installed');
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __figures: string[] }).__figures = seen;
    new MutationObserver(() => {
      const figure = document.querySelector('[data-row="php@8.3.30"] .runtime-row__progress')?.textContent;
      if (figure && seen[seen.length - 1] !== figure) seen.push(figure);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await row.locator('.runtime-row__install').click();
  // No default was chosen: the newest installed version is the default.
  await expect.poll(() => row.locator('.pill').textContent(), { timeout: 60_000 }).toBe('Default');
  expect(await page.locator('.toast').count()).toBe(0);
  const figures = await page.evaluate(() => (window as unknown as { __figures: string[] }).__figures);
  const numbers = figures.map((figure) => {
    expect(figure).toMatch(/^%\d+$/);
    return Number(figure.slice(1));
  });
  expect(numbers.length).toBeGreaterThan(2);
  expect(numbers).toEqual([...numbers].sort((a, b) => a - b));
  expect(numbers[numbers.length - 1]).toBe(100);
  expect(await row.locator('.runtime-row__progress').count()).toBe(0);

  expect(await row.locator('button').count()).toBe(0);
  expect((await settings()).phpVersion).toBe('8.3.30');

  const older = page.locator('[data-row="php@8.2.30"]');
  await older.locator('.runtime-row__default').click();
  await page.locator('.toast--success', { hasText: 'Saved' }).waitFor();
  await expect.poll(() => older.locator('.pill').textContent()).toBe('Default');
  expect(await row.locator('.pill').textContent()).toBe('Installed');
  expect((await settings()).phpVersion).toBe('8.2.30');
  await screenshot(page, 'runtimes-installed');
  expect(errors).toEqual([]);
  await close();
});

// The version the install above left beside the default: only a version that is not the default
// offers Remove; its confirmation keeps its buttons in reach at the smallest window.
it('keeps Remove disabled for a version a project uses', async (context) => {
  await needCommands(bridge, context, ['add_project']);
  const { page, close } = await openPage(bridge, { route, language: 'en', ready: '.runtime-row', viewport: { width: 1024, height: 640 } });
  await page.locator('[data-row="php@8.3.30"] .runtime-row__remove').click();
  await page.locator('.dialog').waitFor();
  expect(await dialogButtonsReachable(page)).toBe(true);
  await page.keyboard.press('Escape');
  await page.locator('.dialog').waitFor({ state: 'detached' });
  const folder = `${bridge.env.HOME}/used-site`;
  fs.mkdirSync(folder, { recursive: true });
  const added = await bridge.invoke('add_project', { request: { root: folder, name: 'used-site', phpVersion: '8.3.30', https: false } });
  expect(added.ok).toBe(true);
  await reloadPage(page, '[data-row="php@8.3.30"]');
  const row = page.locator('[data-row="php@8.3.30"]');
  expect(await row.locator('.runtime-row__used').textContent()).toBe('used-site');
  expect(await row.locator('.runtime-row__remove').isDisabled()).toBe(true);
  await close();
});
