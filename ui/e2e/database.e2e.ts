// The database screen against Debian's MariaDB started by the core: create from the keyboard while
// the first list is still on its way, a name the browser stops, export to a file, import through an
// answered file dialog, a cancelled picker, the deletion dialog's exact match, and the start box
// while MariaDB is stopped.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { closeBrowser, commandCalls, dialogButtonsReachable, holdAnswer, needCommands, openPage, screenshot, startBridge, type Bridge, type HeldAnswer } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['list_databases', 'create_database', 'export_database', 'import_database', 'drop_database', 'pick_sql_file'];
const route = '/veritabani';

async function mariadb(action: 'start' | 'stop') {
  const reply = await bridge.invoke('service_action', { target: 'mariadb', action });
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
}

describe.each(['tr', 'en'] as const)('%s', (language) => {
  it('creates, exports, imports and deletes from the keyboard', async (context) => {
    await needCommands(bridge, context, needs);
    await mariadb('start');
    // The card shows before the screen's first list has come, and the core answers commands in
    // any order: the first list, read before the create, reaches the page only after the create's
    // own list has drawn the new row, and must not draw the older rows over it.
    let firstList!: (page: Page) => HeldAnswer;
    const { page, errors, close } = await openPage(bridge, {
      route,
      language: language,
      ready: '.database__card',
      prepare: async (context) => {
        firstList = await holdAnswer(context, 'list_databases');
      },
    });
    const held = firstList(page);
    await held.answered();
    const name = `shop_${language}`;

    // Keyboard only: the field, then Enter.
    await page.locator('.database__name').focus();
    await page.keyboard.type(name);
    await page.keyboard.press('Enter');
    await page.locator(`[data-database="${name}"]`).waitFor();
    await held.release();
    expect(await page.locator(`[data-database="${name}"]`).count()).toBe(1);
    expect(await page.locator('.database__info').textContent()).toContain(`${name} ✔`);
    expect(await page.locator('.database__name').inputValue()).toBe('');
    expect((await commandCalls(bridge, 'create_database')).at(-1)?.args).toEqual({ name });

    // A hyphen breaks the pattern: the browser stops the form, nothing is sent.
    const sent = (await commandCalls(bridge, 'create_database')).length;
    await page.locator('.database__name').fill('shop-x');
    await page.locator('.database__name').press('Enter');
    await page.waitForTimeout(300);
    expect(await page.locator('.database__name').evaluate((input: HTMLInputElement) => input.validity.patternMismatch)).toBe(true);
    expect(await commandCalls(bridge, 'create_database')).toHaveLength(sent);
    await page.locator('.database__name').fill('');

    const row = page.locator(`[data-database="${name}"]`);
    await row.locator('.database-row__export').click();
    const info = page.locator('.database__info');
    await expect.poll(() => info.textContent(), { timeout: 60_000 }).toMatch(language === 'en' ? /^Exported: / : /^Dışa aktarıldı: /);
    const dump = (await info.textContent())!.replace(/^[^:]+: /, '').trim();
    expect(fs.existsSync(dump)).toBe(true);

    // A cancelled picker ends the import without a word.
    await bridge.test('dialog', { choice: null });
    // The export's reload has ended (the row's buttons come back once it has): what follows is the
    // import's alone. The text shows before the reload asks for the list, so it is no sign of its own.
    await expect.poll(() => row.locator('.database-row__import').isEnabled()).toBe(true);
    await expect.poll(async () => (await bridge.test<{ ended: number | null }[]>('commands')).every((c) => c.ended !== null)).toBe(true);
    const before = (await bridge.test<unknown[]>('commands')).length;
    // The calls since the click only: the other language's case ran its own picker on this bridge.
    const since = async () => (await bridge.test<{ command: string; ended: number | null }[]>('commands')).slice(before);
    await row.locator('.database-row__import').click();
    await expect.poll(async () => (await since()).some((c) => c.command === 'pick_sql_file' && c.ended !== null)).toBe(true);
    await page.waitForTimeout(200);
    const after = (await since()).map((c) => c.command);
    expect(after.filter((c) => c !== 'get_overview' && c !== 'list_projects' && c !== 'recent_events')).toEqual(['pick_sql_file']);
    expect(await page.locator('.database__error').count()).toBe(0);

    const sql = path.join(bridge.root, `import-${language}.sql`);
    fs.writeFileSync(sql, 'CREATE TABLE notes (id INT PRIMARY KEY);\nINSERT INTO notes VALUES (1);\n');
    await bridge.test('dialog', { choice: sql });
    await row.locator('.database-row__import').click();
    await expect.poll(() => info.textContent(), { timeout: 60_000 }).toContain(name);
    await expect.poll(() => row.locator('td').nth(2).textContent()).toBe('1');
    await screenshot(page, `database-${language}`);

    // Deletion: another case keeps the button off; Escape keeps the text; the exact name deletes.
    await row.locator('.database-row__drop').focus();
    await page.keyboard.press('Enter');
    await page.locator('.database__confirm').waitFor();
    await page.keyboard.type(name.toUpperCase());
    expect(await page.locator('.database__confirm-drop').isDisabled()).toBe(true);
    await page.keyboard.press('Escape');
    await page.locator('.dialog').waitFor({ state: 'detached' });
    await row.locator('.database-row__drop').click();
    expect(await page.locator('.database__confirm').inputValue()).toBe(name.toUpperCase());
    await page.setViewportSize({ width: 1024, height: 640 });
    expect(await dialogButtonsReachable(page)).toBe(true);
    await page.locator('.database__confirm').fill(name);
    await page.locator('.database__confirm-drop').click();
    await row.waitFor({ state: 'detached' });
    expect(errors).toEqual([]);
    await close();
  });
});

it('shows the start box while MariaDB is stopped, starts it, and lists', async (context) => {
  await needCommands(bridge, context, needs);
  await mariadb('stop');
  const { page, errors, close } = await openPage(bridge, { route, language: 'en', ready: '.database__stopped' });
  expect(await page.locator('.database__error').count()).toBe(0);
  expect(await page.locator('.database__card').count()).toBe(0);
  expect(await page.locator('.database__phpmyadmin').isDisabled()).toBe(true);
  await page.click('.database__start');
  await page.locator('.database__card').waitFor({ timeout: 60_000 });
  expect(await page.locator('.database__stopped').count()).toBe(0);
  expect(errors).toEqual([]);
  await close();
});
