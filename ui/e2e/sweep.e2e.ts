// Every route in every design and both languages, against the real core: no console error, no
// policy violation, no catalogue key shown as text. One screenshot each, for review by eye.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { allModules } from '../src/core/modules';
import { designs } from '../src/design/designs';
import { tr } from '../src/i18n/tr';
import { closeBrowser, openPage, screenshot, startBridge, violations, type Bridge, type OpenedPage } from './harness';

let bridge: Bridge;
let routes: string[];
beforeAll(async () => {
  bridge = await startBridge();
  routes = allModules.map((module) => module.path);
  const projects = await bridge.invoke('list_projects');
  const first = projects.ok ? (projects.value as { id: number }[])[0] : undefined;
  routes.push(`/projeler/${first?.id ?? 1}`);
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const groups = Object.keys(tr).join('|');

describe.each(designs.map((design) => design.id))('%s', (design) => {
  describe.each(['tr', 'en'])('%s', (language) => {
    let opened: OpenedPage;
    beforeAll(async () => {
      opened = await openPage(bridge, { storage: { 'velnar.design': design, 'velnar.locale': language } });
    });
    afterAll(() => opened.close());

    it('shows every route cleanly', async () => {
      const { page, errors } = opened;
      for (const route of routes) {
        await page.evaluate((to) => {
          location.hash = `#${to}`;
        }, route);
        await page.waitForFunction((to) => location.hash === `#${to}`, route);
        await page.waitForTimeout(250);
        const keys = await page.evaluate((pattern) => {
          const key = new RegExp(`^(?:${pattern})\\.[\\w.]+$`);
          const found: string[] = [];
          const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            const text = node.textContent!.trim();
            if (key.test(text) && (node.parentElement?.offsetParent ?? null) !== null) found.push(text);
          }
          for (const el of document.querySelectorAll('[title], [placeholder], [aria-label]')) {
            for (const name of ['title', 'placeholder', 'aria-label']) {
              const value = el.getAttribute(name)?.trim();
              if (value && key.test(value)) found.push(`${name}=${value}`);
            }
          }
          return found;
        }, groups);
        expect(keys, route).toEqual([]);
        await screenshot(page, `${design}-${language}${route.replace(/\//g, '_')}`);
      }
      expect(errors).toEqual([]);
      expect(await violations(page)).toEqual([]);
    });
  });
});
