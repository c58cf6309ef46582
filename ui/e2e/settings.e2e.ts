// The settings screen against the real core with Debian's servers in the home: the logs row of a
// fresh home, the port forms (the client check, a running service, a saved port after the next
// poll), the language round trip and autostart through the fake shell, an open button, and the
// update badge that opens the updates card.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, commandCalls, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['get_app_info', 'list_projects', 'get_autostart'];
const route = '/ayarlar';
const texts = {
  tr: { notCreated: 'Henüz oluşturulmadı', running: 'Servis çalışıyor; değiştirmek için önce durdurun.', saved: 'Kaydedildi' },
  en: { notCreated: 'Not created yet', running: 'The service is running; stop it before changing the port.', saved: 'Saved' },
};

async function service(target: 'nginx' | 'mariadb', action: 'start' | 'stop') {
  const reply = await bridge.invoke('service_action', { target, action });
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
}

async function freePort(): Promise<number> {
  const net = await import('node:net');
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

it('shows the logs folder as not created on a fresh home, and an open button reaches the opener', async (context) => {
  await needCommands(bridge, context, [...needs, 'open_known_dir']);
  const { page, errors, close } = await openPage(bridge, { route, language: 'en', ready: '.settings__storage' });
  expect(await page.locator('[data-dir="logs"] .path-row__missing').textContent()).toBe(texts.en.notCreated);
  const appData = await page.locator('[data-dir="appData"] .path-row__path').textContent();
  await page.click('[data-dir="appData"] .path-row__open');
  await expect.poll(() => bridge.test<string[]>('opener')).toContain(appData);
  expect(errors).toEqual([]);
  await close();
});

describe.each(['tr', 'en'] as const)('%s', (language) => {
  const text = texts[language];

  it('checks a port before sending it, closes a running service, and saves a stopped one from the keyboard', async (context) => {
    await needCommands(bridge, context, needs);
    await service('mariadb', 'start');
    await service('nginx', 'stop');
    const { page, errors, close } = await openPage(bridge, { route, language: language, ready: '.port-form__running' });

    const db = page.locator('[data-service="mariadb"]');
    expect(await db.locator('input').isDisabled()).toBe(true);
    expect(await db.locator('.port-form__save').isDisabled()).toBe(true);
    expect(await db.locator('.port-form__hint').textContent()).toContain(text.running);

    const web = page.locator('[data-service="nginx"]');
    const sent = (await commandCalls(bridge, 'set_service_port')).length;
    await web.locator('input').fill('');
    await web.locator('input').press('Enter');
    await page.locator('.toast--error', { hasText: '1–65535' }).waitFor();
    expect(await commandCalls(bridge, 'set_service_port')).toHaveLength(sent);

    const port = await freePort();
    await web.locator('input').fill(String(port));
    await web.locator('input').press('Enter');
    await page.locator('.toast--success', { hasText: text.saved }).waitFor();
    expect((await commandCalls(bridge, 'set_service_port')).at(-1)?.args).toEqual({ id: 'nginx', port });
    await expect.poll(() => web.locator('input').inputValue(), { timeout: 15_000 }).toBe(String(port));
    expect(await web.locator('.port-form__save').isDisabled()).toBe(true);
    expect(errors).toEqual([]);
    await close();
  });
});

it('switches the language from the keyboard and back, and autostart on and off with new event rows', async (context) => {
  await needCommands(bridge, context, [...needs, 'set_autostart', 'set_ui_language', 'get_ui_language']);
  const { page, errors, close } = await openPage(bridge, { route, language: 'tr', ready: '.settings__general' });
  await page.locator('[data-language="tr"]').focus();
  await page.keyboard.press('Tab');
  await page.keyboard.press('Space');
  await expect.poll(() => page.locator('.page-header__title').textContent()).toBe('Settings');
  await expect.poll(async () => (await bridge.invoke('get_ui_language')).value).toBe('en');
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Space');
  await expect.poll(() => page.locator('.page-header__title').textContent()).toBe('Ayarlar');
  await expect.poll(async () => (await bridge.invoke('get_ui_language')).value).toBe('tr');

  // A design from the keyboard as well.
  const design = page.locator('[data-design]').nth(1);
  await design.focus();
  await page.keyboard.press('Space');
  await expect.poll(() => page.evaluate(() => localStorage.getItem('velnar.design'))).toBe(await design.getAttribute('data-design'));

  const rows = () => page.locator('.event-list__row').count();
  const before = await rows();
  const toggle = page.locator('.settings__autostart');
  await toggle.click();
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('true');
  await expect.poll(rows).toBe(before + 1);
  expect(await page.locator('.event-list__row').first().getAttribute('data-code')).toBe('autostart_enabled');
  await toggle.click();
  await expect.poll(() => toggle.getAttribute('aria-checked')).toBe('false');
  await expect.poll(rows).toBe(before + 2);
  expect(await page.locator('.event-list__row').first().getAttribute('data-code')).toBe('autostart_disabled');
  await screenshot(page, 'settings');
  expect(errors).toEqual([]);
  await close();
});

it('opens the updates card from the badge, scrolled to it, with the notes as text', async (context) => {
  await needCommands(bridge, context, [...needs, 'update_status']);
  const { page, errors, close } = await openPage(bridge, { route: '/', language: 'en' });
  const notes = '<script>window.__hit=1</script>\nsecond line';
  await bridge.test('emit', { event: 'velnar:update-available', payload: { version: '9.9.9', currentVersion: '0.1.0', notes, date: null } });
  const badge = page.locator('.statusbar__update');
  await badge.waitFor();
  await badge.click();
  await page.waitForFunction(() => location.hash === '#/ayarlar#guncellemeler');
  const card = page.locator('#guncellemeler');
  await expect.poll(() => card.evaluate((el) => Math.abs(el.getBoundingClientRect().top - (el.closest('main') ?? document.body).getBoundingClientRect().top)), { timeout: 5_000 }).toBeLessThan(40);
  expect(await card.locator('.updates__title').textContent()).toBe('Velnar 9.9.9 is ready');
  expect(await card.locator('.updates__notes-text').textContent()).toBe(notes);
  expect(await card.locator('script').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
  expect(errors).toEqual([]);
  await close();
});
