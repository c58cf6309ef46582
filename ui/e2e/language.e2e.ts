// The interface language against the core's ui.language setting: the core's answer wins at start,
// only "tr" and "en" ever reach the page, and the status bar's switch reaches the setting.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, commandCalls, needCommands, openPage, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const shown = (page: import('playwright-core').Page) =>
  page.evaluate(() => ({
    lang: document.documentElement.lang,
    button: document.querySelector('.statusbar__language')?.textContent?.trim(),
    stored: localStorage.getItem('velnar.locale'),
    heading: document.querySelector('.page-header__title')?.textContent,
  }));

it('takes the core\'s "en" over a stored "tr"', async (context) => {
  await needCommands(bridge, context, ['get_ui_language', 'set_ui_language']);
  expect(await bridge.invoke('set_ui_language', { language: 'en' })).toMatchObject({ ok: true });
  const { page, close } = await openPage(bridge, { storage: { 'velnar.locale': 'tr' } });
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  expect(await shown(page)).toEqual({ lang: 'en', button: 'EN', stored: 'en', heading: 'Control center' });
  await close();
  await bridge.invoke('set_ui_language', { language: 'tr' });
});

it('starts in Turkish when the stored language is neither "tr" nor "en"', async () => {
  const { page, close } = await openPage(bridge, { storage: { 'velnar.locale': 'de' } });
  await page.waitForSelector('.page-header__title');
  const state = await shown(page);
  expect(state.lang).toBe('tr');
  expect(state.button).toBe('TR');
  expect(state.heading).toBe('Kontrol merkezi');
  await close();
});

it('takes only "en" and "tr" from the language event', async () => {
  const { page, close } = await openPage(bridge, { storage: { 'velnar.locale': 'tr' } });
  await expect.poll(async () => (await bridge.test<Record<string, number>>('listeners'))['velnar:language']).toBe(1);
  const emit = (payload: unknown) => bridge.test('emit', { event: 'velnar:language', payload });
  await emit('en');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  for (const payload of ['de', 'EN', '', null, { language: 'en' }]) {
    await emit('en');
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    await emit(payload);
    await page.waitForFunction(() => document.documentElement.lang === 'tr');
    expect(await shown(page), JSON.stringify(payload)).toMatchObject({ lang: 'tr', button: 'TR', stored: 'tr' });
  }
  await close();
});

it('switches TR ⇄ EN from the status bar and stores it in the core', async (context) => {
  await needCommands(bridge, context, ['get_ui_language', 'set_ui_language']);
  const { page, close } = await openPage(bridge, { storage: { 'velnar.locale': 'tr' } });
  await page.waitForFunction(() => document.querySelector('.statusbar__language')?.textContent?.trim() === 'TR');
  const setting = async () => (await bridge.invoke('get_ui_language')).value;

  await page.click('.statusbar__language');
  await page.waitForFunction(() => document.documentElement.lang === 'en');
  await expect.poll(setting).toBe('en');
  await page.click('.statusbar__language');
  await page.waitForFunction(() => document.documentElement.lang === 'tr');
  await expect.poll(setting).toBe('tr');
  const sent = (await commandCalls(bridge, 'set_ui_language')).map((call) => call.args);
  expect(sent.slice(-2)).toEqual([{ language: 'en' }, { language: 'tr' }]);
  await close();
});
