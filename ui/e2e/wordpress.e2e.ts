// WordPress against the real core with Debian's servers in the home and a stand-in for WP-CLI
// (Debian packages none) that writes and reads wp-config.php: a WordPress project created from the
// new-project dialog, its release served over https by a loopback server whose certificate the
// core is told to trust; and the tools of the project detail screen: the debug switch, the
// search-replace's live output and the one-click login.
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, commandCalls, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
let release: https.Server;
let work: string;
const requests: string[] = [];

/** A WordPress-shaped release (wordpress/ with wp-load.php) as a zip, with its SHA-1. */
function releaseArchive(): { zip: Buffer; sha1: string } {
  const top = path.join(work, 'wordpress');
  fs.mkdirSync(path.join(top, 'wp-content'), { recursive: true });
  fs.writeFileSync(path.join(top, 'wp-load.php'), "<?php\ndefine('ABSPATH', __DIR__ . '/');\n");
  fs.writeFileSync(path.join(top, 'index.php'), '<?php\necho "stub wordpress";\n');
  fs.writeFileSync(path.join(top, 'wp-config-sample.php'), '<?php\n');
  fs.writeFileSync(path.join(top, 'wp-content', 'index.php'), '<?php\n');
  execFileSync('zip', ['-qr', 'release.zip', 'wordpress'], { cwd: work });
  const zip = fs.readFileSync(path.join(work, 'release.zip'));
  return { zip, sha1: crypto.createHash('sha1').update(zip).digest('hex') };
}

beforeAll(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-wp-release-'));
  const key = path.join(work, 'key.pem');
  const cert = path.join(work, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost'], { stdio: 'ignore' });
  const { zip, sha1 } = releaseArchive();
  release = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    requests.push(req.url ?? '');
    const base = `https://localhost:${(release.address() as AddressInfo).port}`;
    const archive = '/release/wordpress-6.8.1-tr_TR.zip';
    if (req.url === '/core/version-check/1.7/?locale=tr_TR') {
      res.end(JSON.stringify({ offers: [{ locale: 'tr_TR', download: base + archive, version: '6.8.1' }] }));
    } else if (req.url === archive) {
      res.end(zip);
    } else if (req.url === `${archive}.sha1`) {
      res.end(sha1);
    } else {
      res.statusCode = 404;
      res.end();
    }
  });
  await new Promise<void>((resolve) => release.listen(0, '127.0.0.1', resolve));
  // Read by the core of a test build only: where WordPress comes from, and whom to trust there.
  process.env.VELNAR_TEST_WORDPRESS_BASE = `https://localhost:${(release.address() as AddressInfo).port}`;
  process.env.VELNAR_TEST_CA_FILE = cert;
  bridge = await startBridge({ debianServers: true });
  const wpCliDir = path.join(bridge.env.VELNAR_HOME, 'bin', 'wp-cli');
  fs.mkdirSync(wpCliDir, { recursive: true });
  fs.writeFileSync(path.join(wpCliDir, 'wp-cli.phar'), wpCli);
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
  release?.close();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

const needs = ['list_projects', 'get_app_info', 'add_project', 'get_project', 'wp_debug_status', 'set_wp_debug', 'wp_search_replace', 'wp_login'];

/** Records its arguments beside itself; `config create/get/set` write and read the constants'
 * lines; `core install` succeeds. */
const wpCli = String.raw`<?php
$args = array_slice($argv, 1);
file_put_contents(__DIR__ . '/calls.log', json_encode($args, JSON_UNESCAPED_SLASHES) . "\n", FILE_APPEND);
$config = substr($args[0], strlen('--path=')) . '/wp-config.php';
$text = (string) @file_get_contents($config);
if ($args[1] === 'config' && $args[2] === 'create') {
    file_put_contents($config, "<?php\ndefine( 'WP_DEBUG', false );\n");
    exit(0);
}
if ($args[1] === 'core' && $args[2] === 'install') {
    echo "Success: WordPress installed successfully.\n";
    exit(0);
}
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
  expect(calls.filter((c) => c[1] === 'search-replace').at(-1)).toEqual([`--path=${root}`, 'search-replace', site.replace(/\/+$/, ''), 'https://press.example', '--all-tables', '--precise', '--report-changed-only', '--dry-run']);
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

it('creates a WordPress project from the dialog and shows its administrator once', async (context) => {
  await needCommands(bridge, context, ['list_projects', 'get_app_info', 'create_project', 'list_runtimes']);
  const { page, errors, close } = await openPage(bridge, { route: '/projeler?yeni=1', language: 'en', ready: '.dialog' });
  // WordPress is the template chosen first.
  expect(await page.getAttribute('[data-template=wordpress]', 'aria-checked')).toBe('true');
  await page.fill('.project-name', 'shop-blog');
  await page.click('.project-form__submit');
  await page.locator('.project-result').waitFor({ timeout: 180_000 });
  expect(await page.locator('.project-result').textContent()).toContain('shop-blog.test is ready');
  expect(await page.locator('.credentials__user').textContent()).toBe('admin');
  const password = (await page.locator('.credentials__password').textContent())!;
  expect(password).toMatch(/^[A-HJ-NP-Za-km-z2-9]{16}$/);
  const log = (await page.locator('.task-log').textContent())!;
  expect(log).toContain('WordPress 6.8.1 (tr_TR)');
  expect(log).toContain('SHA-1 doğrulandı');
  // The password goes to WP-CLI on its input, so the echoed command line never holds it.
  expect(log).toContain('--prompt=admin_password');
  expect(log).not.toContain(password);
  expect(log).toContain('✔ Hazır');
  expect(requests).toContain('/release/wordpress-6.8.1-tr_TR.zip');
  const created = (await commandCalls(bridge, 'create_project')).at(-1)!;
  expect(created.args).toMatchObject({ request: { name: 'shop-blog', template: 'wordpress', locale: 'tr_TR' } });
  await screenshot(page, 'wordpress-created-en');
  expect(errors).toEqual([]);
  await close();
});
