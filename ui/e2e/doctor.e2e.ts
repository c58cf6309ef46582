// The doctor screen against the real core: the checks run on opening, sorted; a hosts file out of
// step offers its fix, which syncs and runs the checks again; the health report's toast names a
// file that exists; a log line holding markup stays text.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, commandCalls, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['run_doctor', 'write_health_report', 'sync_hosts', 'add_project', 'get_app_info'];
const rank = { error: 0, warn: 1, info: 2, ok: 3 } as const;
const texts = {
  tr: { saved: 'Rapor kaydedildi: ', hostsFix: 'hosts dosyasını eşitle' },
  en: { saved: 'Report saved: ', hostsFix: 'Sync hosts file' },
};

describe.each(['tr', 'en'] as const)('%s', (language) => {
  it('runs on opening with the rows sorted; the hosts fix syncs and the check turns ok; the report exists', async (context) => {
    await needCommands(bridge, context, needs);
    const name = `doc${language}`;
    const root = path.join(bridge.env.HOME, 'sites', name);
    fs.mkdirSync(root, { recursive: true });
    const added = await bridge.invoke('add_project', { request: { root, name, phpVersion: null, https: false } });
    expect(added.ok, JSON.stringify(added.error)).toBe(true);
    // The hosts file loses the program's block.
    fs.writeFileSync(bridge.env.VELNAR_HOSTS_FILE, '127.0.0.1 localhost\n');

    const { page, errors, close } = await openPage(bridge, { route: '/doktor', language: language, ready: '.doctor-check' });
    const severities = await page.locator('.doctor-check').evaluateAll((rows) => rows.map((row) => row.getAttribute('data-severity') as keyof typeof rank));
    const ranks = severities.map((severity) => rank[severity]);
    expect(ranks).toEqual([...ranks].sort((a, b) => a - b));
    const hosts = page.locator('[data-check="hosts"]');
    expect(await hosts.getAttribute('data-severity')).not.toBe('ok');
    const fix = hosts.locator('.doctor-check__fix');
    expect(await fix.textContent()).toContain(texts[language].hostsFix);
    const runs = (await commandCalls(bridge, 'run_doctor')).length;
    await fix.click();
    await expect.poll(() => hosts.getAttribute('data-severity'), { timeout: 60_000 }).toBe('ok');
    expect((await commandCalls(bridge, 'run_doctor')).length).toBe(runs + 1);
    expect(await hosts.locator('.doctor-check__fix').count()).toBe(0);

    await page.click('.doctor__report');
    const toast = page.locator('.toast--success .toast__detail');
    await toast.waitFor();
    const report = (await toast.textContent())!.replace(texts[language].saved, '');
    expect(fs.existsSync(report)).toBe(true);
    await screenshot(page, `doctor-${language}`);
    expect(errors).toEqual([]);
    await close();
  });
});

it('shows a log line holding markup as text', async (context) => {
  await needCommands(bridge, context, needs);
  const info = await bridge.invoke('get_app_info');
  const logs = (info.value as { paths: { logs: string } }).paths.logs;
  fs.mkdirSync(logs, { recursive: true });
  const line = 'PHP Fatal error:  Allowed memory size of 134217728 bytes exhausted <img src=x onerror="window.__hit=1">';
  fs.writeFileSync(path.join(logs, 'php-8.2-error.log'), `${line}\n`);
  const { page, errors, close } = await openPage(bridge, { route: '/doktor', language: 'en', ready: '.doctor-finding' });
  const finding = page.locator('[data-rule="php_memory"]');
  expect(await finding.locator('.doctor-finding__line').textContent()).toBe(line);
  expect(await finding.locator('img').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
  expect(errors).toEqual([]);
  await close();
});
