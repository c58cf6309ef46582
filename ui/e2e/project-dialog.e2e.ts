// The new-project dialog keeps its shape against the real core: it fits the window at 1280×820 and
// at the smallest window, 1024×640, once its job prints output (the body scrolls, the buttons stay
// in view); no empty console shows before the first line; an error of one template goes when
// another is chosen; Dark Pro's disabled buttons stay readable. Screenshots show the waiting dialog
// in every design.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, designIds, holdCommand, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['list_projects', 'get_app_info', 'create_project', 'add_project', 'list_runtimes'];

/** The dialog inside the viewport, its create button visible, its body the part that scrolls. */
async function fitsTheWindow(page: Page) {
  const viewport = page.viewportSize()!;
  const dialog = (await page.locator('.dialog').boundingBox())!;
  const submit = (await page.locator('.project-form__submit').boundingBox())!;
  expect(dialog.y + dialog.height).toBeLessThanOrEqual(viewport.height);
  expect(submit.y + submit.height).toBeLessThanOrEqual(viewport.height);
  expect(await page.locator('.dialog-backdrop').evaluate((el) => el.scrollHeight <= el.clientHeight)).toBe(true);
}

/** WCAG contrast of an element's text against its own background. */
function contrast(page: Page, selector: string) {
  return page.locator(selector).evaluateAll((elements) =>
    elements.map((el) => {
      const style = getComputedStyle(el);
      const channels = (color: string) => color.match(/[\d.]+/g)!.slice(0, 3).map(Number);
      const luminance = (color: string) => {
        const [r, g, b] = channels(color).map((c) => {
          const v = c / 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const [a, b] = [luminance(style.color), luminance(style.backgroundColor)].sort((x, y) => y - x);
      return { ratio: (a + 0.05) / (b + 0.05), opacity: Number(style.opacity) };
    }),
  );
}

it('clears an error of one template when another template is chosen', async (context) => {
  await needCommands(bridge, context, needs);
  const root = path.join(bridge.env.HOME, 'sites', 'taken');
  fs.mkdirSync(root, { recursive: true });
  const added = await bridge.invoke('add_project', { request: { root, name: 'taken', phpVersion: null, https: false } });
  expect(added.ok, JSON.stringify(added.error)).toBe(true);
  const { page, errors, close } = await openPage(bridge, { route: '/projeler?yeni=1', language: 'en', ready: '.dialog' });
  await page.click('[data-template=blank]');
  await page.fill('.project-name', 'taken');
  await page.click('.project-form__submit');
  const error = page.locator('.project-form__error');
  await error.waitFor();
  expect(await error.textContent()).toContain('taken');
  await page.click('[data-template=blank]');
  expect(await error.count()).toBe(1);
  await page.click('[data-template=wordpress]');
  await error.waitFor({ state: 'detached' });
  expect(errors).toEqual([]);
  await close();
});

it('shows no console while it waits, and Dark Pro keeps the disabled buttons readable; every design shown', async (context) => {
  await needCommands(bridge, context, needs);
  for (const design of designIds) {
    const { page, errors, close } = await openPage(bridge, {
      route: '/projeler?yeni=1',
      language: 'en',
      storage: { 'velnar.design': design },
      ready: '.dialog',
      // The core never gets the request: the dialog stays as it is while it waits.
      prepare: async (browser) => void (await holdCommand(browser, 'create_project')),
    });
    await page.click('[data-template=blank]');
    await page.fill('.project-name', `wait-${design.toLowerCase()}`);
    await page.click('.project-form__submit');
    await expect.poll(() => page.locator('.project-form__submit').textContent()).toContain('Creating…');
    expect(await page.locator('.task-log').count()).toBe(0);
    if (design === 'darkPro') {
      const buttons = await contrast(page, '.dialog .btn:disabled');
      expect(buttons.length).toBeGreaterThanOrEqual(3);
      for (const button of buttons) {
        expect(button.opacity).toBe(1);
        expect(button.ratio).toBeGreaterThanOrEqual(4.5);
      }
    }
    await page.waitForTimeout(300);
    await screenshot(page, `new-project-waiting-${design}`);
    expect(errors).toEqual([]);
    await close();
  }
});

it('fits the window once output appears, at 1280×820 and at the smallest window', async (context) => {
  await needCommands(bridge, context, needs);
  // Laravel's creation prints its first step at once and then works for a while: the dialog is
  // measured while it runs with its log showing.
  const { page, errors, close } = await openPage(bridge, { route: '/projeler?yeni=1', language: 'en', ready: '.dialog' });
  await fitsTheWindow(page);
  await page.click('[data-template=laravel]');
  await page.fill('.project-name', 'shape');
  await page.click('.project-form__submit');
  await page.locator('.task-log .task-log__line').first().waitFor({ timeout: 60_000 });
  await fitsTheWindow(page);
  await page.waitForTimeout(300);
  await screenshot(page, 'new-project-output-1280x820');

  await page.setViewportSize({ width: 1024, height: 640 });
  await fitsTheWindow(page);
  const body = page.locator('.dialog__body');
  expect(await body.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  await body.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  const log = (await page.locator('.task-log').boundingBox())!;
  const shown = (await body.boundingBox())!;
  expect(log.y + log.height).toBeLessThanOrEqual(shown.y + shown.height + 1);
  await screenshot(page, 'new-project-output-1024x640');
  // The creation ends (here without Composer or the network, with its error) before the home goes.
  await page.locator('.project-form__error, .project-result').first().waitFor({ timeout: 300_000 });
  if (await page.locator('.project-form__error').count()) await fitsTheWindow(page);
  await screenshot(page, 'new-project-ended-1024x640');
  expect(errors).toEqual([]);
  await close();
}, 420_000);
