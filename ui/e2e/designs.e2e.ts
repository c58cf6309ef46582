// The six designs on the page: the root's marks, the colour mode (only velnar follows the system),
// the chrome, square corners and the embedded font outside velnar, and the top menu of oneClick.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, openPage, reloadPage, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const marks = (page: import('playwright-core').Page) =>
  page.evaluate(async () => {
    await document.fonts.ready;
    const root = document.documentElement;
    const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
    return {
      ui: root.dataset.ui,
      layout: root.dataset.layout,
      dark: root.classList.contains('dark'),
      scheme: root.style.colorScheme,
      radius: style('.titlebar__search, .titlebar__search-square').borderTopLeftRadius,
      font: style('body').fontFamily.split(',')[0].replace(/["']/g, '').trim(),
      archivo: document.fonts.check('15px "Archivo Variable"'),
      chrome: style('.titlebar').backgroundColor,
      ground: style('body').backgroundColor,
    };
  });

describe.each([
  ['velnar', 'sidebar', false],
  ['modernist', 'rail', false],
  ['steel', 'sidebar', false],
  ['projects', 'projects', false],
  ['darkPro', 'rail', true],
  ['oneClick', 'topnav', false],
])('%s', (design, layout, dark) => {
  it('marks the root and draws its own shapes and font', async () => {
    const { page, close } = await openPage(bridge, { storage: { 'velnar.design': design } });
    const seen = await marks(page);
    expect(seen).toMatchObject({ ui: design, layout, dark, scheme: dark ? 'dark' : 'light' });
    if (design === 'velnar') {
      expect(seen.radius).not.toBe('0px');
      expect(seen.font).not.toBe('Archivo Variable');
    } else {
      expect(seen.radius).toBe('0px');
      expect(seen.font).toBe('Archivo Variable');
      expect(seen.archivo).toBe(true);
    }
    // A dark chrome stays dark on a light page; the others follow the page.
    if (design === 'steel') {
      expect(seen.chrome).toBe('rgb(38, 36, 36)');
      expect(seen.ground).toBe('rgb(243, 242, 242)');
    }
    if (design === 'modernist') expect(seen.chrome).toBe('rgb(234, 231, 231)');
    await close();
  });
});

it('velnar follows the system colour scheme live; darkPro never does', async () => {
  const { page, close } = await openPage(bridge, { storage: { 'velnar.design': 'velnar' } });
  expect((await marks(page)).dark).toBe(false);
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => document.documentElement.classList.contains('dark'));
  expect((await marks(page)).scheme).toBe('dark');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => !document.documentElement.classList.contains('dark'));
  await close();

  const other = await openPage(bridge, { storage: { 'velnar.design': 'darkPro' }, colorScheme: 'dark' });
  await other.page.emulateMedia({ colorScheme: 'light' });
  await other.page.waitForTimeout(200);
  expect(await marks(other.page)).toMatchObject({ dark: true, scheme: 'dark' });
  await other.close();
});

it('switches design from the palette and keeps it across a reload', async () => {
  const { page, close } = await openPage(bridge, { storage: { 'velnar.design': 'velnar' } });
  await page.keyboard.press('Control+k');
  await page.fill('.palette__field', 'görünüm çelik');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.documentElement.dataset.ui === 'steel');
  await reloadPage(page);
  expect((await marks(page)).ui).toBe('steel');
  await close();
});

it('the top menu closes on Escape, a press outside and navigation; one menu at a time', async () => {
  const { page, close } = await openPage(bridge, { storage: { 'velnar.design': 'oneClick', 'velnar.locale': 'tr' } });
  const group = (n: number) => page.locator('.topnav__toggle').nth(n);
  const openMenus = () => page.locator('.topnav__menu').count();

  await group(0).click();
  expect(await group(0).getAttribute('aria-expanded')).toBe('true');
  expect(await page.locator('.topnav__menu [role=menuitem]').allTextContents()).toEqual(['Yerel adresler', 'Yerel HTTPS']);
  await page.keyboard.press('Escape');
  expect(await openMenus()).toBe(0);

  await group(0).click();
  await group(1).click();
  expect(await openMenus()).toBe(1);
  expect(await group(1).getAttribute('aria-expanded')).toBe('true');
  await group(1).click();
  expect(await openMenus()).toBe(0);

  await group(0).click();
  await page.mouse.click(640, 500);
  expect(await openMenus()).toBe(0);

  await group(1).click();
  await page.locator('.topnav__menu [role=menuitem]').nth(2).click();
  await page.waitForFunction(() => location.hash === '#/gelistirici-araclari');
  expect(await openMenus()).toBe(0);
  expect(await group(1).getAttribute('class')).toContain('is-active');

  await group(0).click();
  await page.click('.topnav__link >> text=Ayarlar');
  await page.waitForFunction(() => location.hash === '#/ayarlar');
  expect(await openMenus()).toBe(0);
  await close();
});
