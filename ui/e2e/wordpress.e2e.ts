// The WordPress tools of the project detail screen against the real core with Debian's PHP in the
// home: a WordPress folder added as a project, and a stand-in for WP-CLI (Debian packages none)
// that keeps WP_DEBUG in wp-config.php and answers a search-replace. The debug switch, the
// search-replace's live output and the one-click login, from the page.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, commandCalls, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const needs = ['list_projects', 'get_app_info', 'add_project', 'get_project', 'wp_debug_status', 'set_wp_debug', 'wp_search_replace', 'wp_login'];

/** Records its arguments beside itself; `config get/set` read and write the constant's line. */
const wpCli = String.raw`<?php
$args = array_slice($argv, 1);
file_put_contents(__DIR__ . '/calls.log', json_encode($args, JSON_UNESCAPED_SLASHES) . "\n", FILE_APPEND);
$config = substr($args[0], strlen('--path=')) . '/wp-config.php';
$text = (string) file_get_contents($config);
if ($args[1] === 'config' && $args[2] === 'get') {
    if (!preg_match("/define\\( '" . $args[3] . "', (\\w+) \\);/", $text, $m)) exit(1);
    echo $m[1], "\n";
    exit(0);
}
if ($args[1] === 'config' && $args[2] === 'set') {
    $line = "define( '" . $args[3] . "', " . $args[4] . " );";
    $count = 0;
    $text = preg_replace("/define\\( '" . $args[3] . "', \\w+ \\);/", $line, $text, 1, $count);
    file_put_contents($config, $count ? $text : $text . $line . "\n");
    exit(0);
}
if ($args[1] === 'search-replace') {
    echo "Success: 2 replacements to be made.\n";
    exit(0);
}
exit(1);
`;

it('switches debugging, runs a dry search-replace and opens a one-time login', async (context) => {
  await needCommands(bridge, context, needs);
  const wpCliDir = path.join(bridge.env.VELNAR_HOME, 'bin', 'wp-cli');
  fs.mkdirSync(wpCliDir, { recursive: true });
  fs.writeFileSync(path.join(wpCliDir, 'wp-cli.phar'), wpCli);
  const root = path.join(bridge.env.HOME, 'sites', 'press');
  fs.mkdirSync(path.join(root, 'wp-content'), { recursive: true });
  fs.writeFileSync(path.join(root, 'wp-config.php'), "<?php\ndefine( 'WP_DEBUG', false );\n");
  fs.writeFileSync(path.join(root, 'index.php'), '<?php\n');
  const added = await bridge.invoke('add_project', { request: { root, name: 'press', phpVersion: null, https: false } });
  expect(added.ok, JSON.stringify(added.error)).toBe(true);
  const project = (added.value as { project: { id: number; kind: string } }).project;
  expect(project.kind).toBe('wordpress');
  const site = (added.value as { url: string }).url;

  const { page, errors, close } = await openPage(bridge, { route: `/projeler/${project.id}`, language: 'en', ready: '.tabs' });
  await page.click('[data-tab=tools]');
  const debugTitle = page.locator('.detail__debug .card__title');
  await expect.poll(() => debugTitle.textContent()).toBe('Debugging (WP_DEBUG): Off');
  // The search field starts as the site's address without the trailing slash.
  expect(await page.locator('input[name=from]').inputValue()).toBe(site.replace(/\/+$/, ''));

  await page.click('.detail__debug-toggle');
  await expect.poll(() => debugTitle.textContent()).toBe('Debugging (WP_DEBUG): On');
  const config = fs.readFileSync(path.join(root, 'wp-config.php'), 'utf8');
  expect(config).toContain("define( 'WP_DEBUG', true );");
  expect(config).toContain("define( 'WP_DEBUG_LOG', true );");
  expect(config).toContain("define( 'WP_DEBUG_DISPLAY', false );");

  // A dry run: the command line and WP-CLI's answer arrive in the tools tab's log.
  await page.fill('input[name=to]', 'https://press.example');
  await page.click('.detail__dry-run');
  await expect.poll(() => page.locator('.task-log').textContent()).toContain('Success: 2 replacements to be made.');
  await page.locator('.detail__dry-run:not([disabled])').waitFor();
  expect(await page.locator('.task-log').textContent()).toContain('search-replace');
  const calls = fs.readFileSync(path.join(wpCliDir, 'calls.log'), 'utf8').trim().split('\n').map((l) => JSON.parse(l) as string[]);
  expect(calls.at(-1)).toEqual([`--path=${root}`, 'search-replace', site.replace(/\/+$/, ''), 'https://press.example', '--all-tables', '--precise', '--report-changed-only', '--dry-run']);
  await screenshot(page, 'wordpress-tools-en');

  // The login opens the login page with a fresh token; beside the plug-in only its hash is kept.
  await page.click('.detail__wp-login');
  await expect.poll(async () => (await bridge.test<string[]>('opener')).length).toBe(1);
  const [opened] = await bridge.test<string[]>('opener');
  const prefix = `${site.replace(/\/+$/, '')}/wp-login.php?velnar_login=`;
  expect(opened.startsWith(prefix), opened).toBe(true);
  expect(opened.slice(prefix.length)).toMatch(/^[0-9a-f]{48}$/);
  expect(fs.readFileSync(path.join(root, 'wp-content', 'velnar-login.token'), 'utf8')).toMatch(/^[0-9a-f]{64}$/);
  expect(fs.existsSync(path.join(root, 'wp-content', 'mu-plugins', 'velnar-login.php'))).toBe(true);
  expect((await commandCalls(bridge, 'wp_login')).length).toBe(1);
  expect(errors).toEqual([]);
  await close();
});
