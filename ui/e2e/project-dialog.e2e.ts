// The new-project dialog against the real core: taller than the window once its job prints
// output, it scrolls on its backdrop and its buttons can be reached, at 1280×820 and at the
// smallest window, 1024×640; its log shows from the start of the run; an error of one template
// goes when another is chosen; disabled buttons are at half opacity in every design and stay
// readable in Dark Pro. Screenshots show the waiting dialog in every design.
import fs from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, designIds, dialogButtonsReachable, holdCommand, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['list_projects', 'get_app_info', 'create_project', 'add_project', 'list_runtimes'];

/**
 * WCAG contrast of each element's text against its fill as the eye sees them: fill and text laid
 * over the dialog's ground, then the element's opacity mixing both with that ground.
 */
function seenContrast(page: Page, selector: string) {
  return page.locator(selector).evaluateAll((elements) =>
    elements.map((el) => {
      const style = getComputedStyle(el);
      const rgba = (color: string) => {
        const [r, g, b, a = 1] = color.match(/[\d.]+/g)!.map(Number);
        return { rgb: [r, g, b], a };
      };
      const over = (color: string, ground: number[]) => {
        const { rgb, a } = rgba(color);
        return rgb.map((c, i) => c * a + ground[i] * (1 - a));
      };
      const mix = (top: number[], ground: number[], amount: number) => top.map((c, i) => c * amount + ground[i] * (1 - amount));
      const luminance = (rgb: number[]) => {
        const [r, g, b] = rgb.map((c) => {
          const v = c / 255;
          return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ground = rgba(getComputedStyle(el.closest('.dialog')!).backgroundColor).rgb;
      const fill = over(style.backgroundColor, ground);
      const text = over(style.color, fill);
      const opacity = Number(style.opacity);
      const [a, b] = [luminance(mix(text, ground, opacity)), luminance(mix(fill, ground, opacity))].sort((x, y) => y - x);
      return { button: `${el.className}: ${el.textContent!.trim()}`, ratio: (a + 0.05) / (b + 0.05), opacity };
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

// One case per design: each opens its own page, and six of them in one case would share one
// case's time on a busy machine.
it.for(designIds)('%s: shows the log while it waits, and its disabled buttons at half opacity, readable in Dark Pro', async (design, context) => {
  await needCommands(bridge, context, needs);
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
  expect(await page.locator('.task-log').count()).toBe(1);
  expect(await page.locator('.task-log .task-log__line').count()).toBe(0);
  // Measured once the buttons' colour transitions have ended.
  await page.waitForFunction(() => document.getAnimations().every((a) => !(a instanceof CSSTransition)));
  const buttons = await seenContrast(page, '.dialog .btn:disabled');
  expect(buttons.length).toBeGreaterThanOrEqual(3);
  for (const button of buttons) {
    expect(button.opacity, `${design} ${button.button}`).toBe(0.5);
    if (design === 'darkPro') expect(button.ratio, button.button).toBeGreaterThanOrEqual(4.5);
  }
  await page.waitForTimeout(300);
  await screenshot(page, `new-project-waiting-${design}`);
  expect(errors).toEqual([]);
  await close();
});

it('scrolls on its backdrop once output appears, its buttons in reach, at 1280×820 and at the smallest window', async (context) => {
  await needCommands(bridge, context, needs);
  // Laravel's creation prints its first step at once and then works for a while: the dialog is
  // measured while it runs with its log showing.
  const { page, errors, close } = await openPage(bridge, { route: '/projeler?yeni=1', language: 'en', ready: '.dialog' });
  expect(await dialogButtonsReachable(page)).toBe(true);
  await page.click('[data-template=laravel]');
  await page.fill('.project-name', 'shape');
  await page.click('.project-form__submit');
  await page.locator('.task-log .task-log__line').first().waitFor({ timeout: 60_000 });
  expect(await dialogButtonsReachable(page)).toBe(true);
  await page.waitForTimeout(300);
  await screenshot(page, 'new-project-output-1280x820');

  await page.setViewportSize({ width: 1024, height: 640 });
  const backdrop = page.locator('.dialog-backdrop');
  expect(await backdrop.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  await backdrop.evaluate((el) => el.scrollTo(0, 0));
  await screenshot(page, 'new-project-output-1024x640-top');
  expect(await dialogButtonsReachable(page)).toBe(true);
  await screenshot(page, 'new-project-output-1024x640');
  // The creation ends (here without Composer or the network, with its error) before the home goes.
  await page.locator('.project-form__error, .project-result').first().waitFor({ timeout: 300_000 });
  expect(await dialogButtonsReachable(page)).toBe(true);
  await screenshot(page, 'new-project-ended-1024x640');
  expect(errors).toEqual([]);
  await close();
}, 420_000);
