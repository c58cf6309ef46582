// The shell against the real core: the palette key everywhere, the palette's search, the core's
// events (action results, navigation, updates) and the window's own buttons.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  closeBrowser,
  commandCalls,
  openPage,
  startBridge,
  violations,
  type Bridge,
  type OpenedPage,
} from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

async function open(storage: Record<string, string> = {}) {
  return openPage(bridge, { storage: { 'velnar.locale': 'tr', ...storage } });
}
const emit = (event: string, payload: unknown) => bridge.test('emit', { event, payload });

describe('palette', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await open({ 'velnar.design': 'projects' });
  });
  afterAll(() => opened.close());

  it('opens and closes with Ctrl+K (and Meta+K), also while a text field has the focus', async () => {
    const { page } = opened;
    await page.focus('.project-list__search input');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.palette');
    expect(await page.evaluate(() => document.activeElement?.className)).toContain('palette__field');
    await page.keyboard.press('Control+K');
    await page.waitForSelector('.palette', { state: 'detached' });
    await page.keyboard.press('Meta+k');
    await page.waitForSelector('.palette');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.palette', { state: 'detached' });
  });

  it.each([
    ['node php', ['m:php']],
    ['PHP NODE', ['m:php']],
    ['teşhis', ['m:diagnostics']],
    ['TEŞHİS', ['m:diagnostics']],
    ['TESHIS', ['m:diagnostics']],
    ['gelıstırıcı', ['m:devtools']],
    ['GELİŞTİRİCİ', ['m:devtools']],
    ['yerel adres', ['m:domains']],
    ['görünüm modernist', ['d:modernist']],
    ['zzzz', []],
  ])('finds %j', async (query, expected) => {
    const { page } = opened;
    await page.keyboard.press('Control+k');
    await page.fill('.palette__field', query);
    const found = await page.$$eval('[data-entry]', (els) => els.map((el) => el.getAttribute('data-entry')));
    expect(found).toEqual(expected);
    if (expected.length === 0) expect(await page.textContent('.palette__empty')).toBe('Sonuç bulunamadı.');
    await page.keyboard.press('Escape');
  });

  it('runs the chosen entry after closing: arrows select, Enter opens', async () => {
    const { page } = opened;
    await page.keyboard.press('Control+k');
    // "ayarlar" is the settings page's title and part of the runtimes page's description.
    await page.fill('.palette__field', 'ayarlar');
    const found = await page.$$eval('[data-entry]', (els) => els.map((el) => el.getAttribute('data-entry')));
    expect(found).toEqual(['m:php', 'm:settings']);
    const selected = () => page.getAttribute('[aria-selected=true]', 'data-entry');
    await page.keyboard.press('ArrowUp');
    expect(await selected()).toBe('m:php');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await selected()).toBe('m:settings');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.palette', { state: 'detached' });
    await page.waitForFunction(() => location.hash === '#/ayarlar');
  });
});

describe('events of the core', () => {
  let opened: OpenedPage;
  beforeAll(async () => {
    opened = await open();
  });
  afterAll(() => opened.close());

  // The refreshes begun so far, once none is running: a refresh asked while one runs shares it, so
  // an action's refresh only shows as a new call when it finds none in flight.
  async function settledRefreshes() {
    for (;;) {
      const calls = await commandCalls(bridge, 'get_overview');
      if (calls.every((call) => call.ended !== null)) return calls.length;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  const refreshes = async () => (await commandCalls(bridge, 'get_overview')).length;
  const toastTitles = () => opened.page.$$eval('.toast__title', (els) => els.map((el) => el.textContent));

  it('a failed tray action shows an error toast, a successful one none; both refresh', async () => {
    const { page } = opened;
    // The success first: the error toast stays for 9 s and would hide a toast that should not be.
    const toasts = (await toastTitles()).length;
    let before = await settledRefreshes();
    await emit('velnar:action-result', { ok: true, target: 'all', action: 'stop' });
    await expect.poll(refreshes).toBeGreaterThan(before);
    await page.waitForTimeout(300);
    expect(await toastTitles()).toHaveLength(toasts);

    before = await settledRefreshes();
    await emit('velnar:action-result', {
      ok: false,
      target: 'nginx',
      action: 'start',
      error: { code: 'port_in_use', detail: 'port 8080 kullanımda' },
    });
    await page.waitForSelector('.toast--error');
    expect(await page.textContent('.toast--error .toast__title')).toBe('İşlem tamamlanamadı');
    expect(await page.textContent('.toast--error .toast__detail')).toBe('Port kullanımda: port 8080 kullanımda');
    await expect.poll(refreshes).toBeGreaterThan(before);
  });

  it('goes where a navigation asks only for module and project paths', async () => {
    const { page } = opened;
    await emit('velnar:navigate', '/doktor');
    await page.waitForFunction(() => location.hash === '#/doktor');
    await emit('velnar:navigate', '/projeler/7');
    await page.waitForFunction(() => location.hash === '#/projeler/7');
    for (const foreign of ['/elsewhere', 'https://example.com/', '//doktor', '/doktor/x', { path: '/ayarlar' }]) {
      await emit('velnar:navigate', foreign);
    }
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => location.hash)).toBe('#/projeler/7');
    await emit('velnar:navigate', '/projeler');
    await page.waitForFunction(() => location.hash === '#/projeler');
  });

  it('shows an update on offer as text, whatever its version holds', async () => {
    const { page } = opened;
    const version = '<img src=x onerror="window.__pwned=1">';
    await emit('velnar:update-available', { version, currentVersion: '0.2.0', notes: '<b>x</b>', date: null });
    await page.waitForSelector('.toast--info');
    expect(await page.textContent('.toast--info .toast__title')).toBe(`Velnar ${version} yayınlandı`);
    expect(await page.textContent('.statusbar__update')).toContain(`Güncelleme: ${version}`);
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => document.querySelectorAll('img[src="x"], b').length)).toBe(0);
    expect(await page.evaluate(() => (window as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(await violations(page)).toEqual([]);
  });
});

describe('window', () => {
  it('its buttons reach the window; operations outside the page\'s capability are refused', async () => {
    const { page, close } = await open();
    // The title bar asks whether the window is maximised when it mounts and after each resize;
    // the actions are what matters here.
    const calls = async () =>
      (await bridge.test<{ operations: string[] }>('window')).operations.filter(
        (operation) => operation !== 'is_maximized',
      );
    const maximise = page.locator('.window-button').nth(1);
    expect(await maximise.getAttribute('aria-label')).toBe('Ekranı kapla');
    await page.click('.window-button >> nth=0');
    await maximise.click();
    await expect.poll(() => maximise.getAttribute('aria-label')).toBe('Önceki boyut');
    await page.click('.window-button--close');
    await expect.poll(calls).toEqual(['minimize', 'toggle_maximize', 'close']);

    const refusal = await page.evaluate(() =>
      (window as unknown as { __VELNAR__: { operate(op: string, args: unknown): Promise<unknown> } }).__VELNAR__
        .operate('window.set_title', { title: 'x' })
        .then(() => 'allowed', (error: unknown) => String(error)),
    );
    expect(refusal).toMatch(/window\.set_title|set_title/);
    expect(refusal).not.toBe('allowed');
    await close();
  });
});
