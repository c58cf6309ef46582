// What the page tells the user about the desktop it runs on and what to do about errors, against
// the real core: a desktop without tray icons (closing quits), an address nothing can open (the
// toast names what is missing and keeps the address to copy), the tray's failed actions as their
// category and the core's whole message, the way past a privileged port included, and the Linux
// texts of the settings and the doctor; the runtimes screen's modules that every php.ini loads.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, designIds, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ debianServers: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const texts = {
  tr: {
    quits: 'Pencereyi kapatınca Velnar kapanır',
    close: 'Kapat (Velnar kapanır, servisler çalışmaya devam eder)',
    tray: 'Velnar arka planda çalışır',
    noBrowser: 'Bulunamadı: bulunamadı: bu adresi açacak bir tarayıcı: ',
    download: 'İndirme başarısız: ',
    privileged: 'Ayrıcalıklı port: ',
    portsHint: "1024'ün altındaki portlar yönetici izni gerektirir",
  },
  en: {
    quits: 'Closing the window quits Velnar',
    close: 'Close (Velnar quits; services keep running)',
    tray: 'Velnar keeps running in the background',
    noBrowser: 'Not found: bulunamadı: bu adresi açacak bir tarayıcı: ',
    download: 'Download failed: ',
    privileged: 'Privileged port: ',
    portsHint: 'Ports below 1024 need administrator permission',
  },
};

describe.each(['tr', 'en'] as const)('%s', (language) => {
  const text = texts[language];

  it('says that closing quits where no panel shows tray icons, and promises the tray where one does', async (context) => {
    await needCommands(bridge, context, ['get_app_info', 'dismiss_notice']);
    await bridge.test('tray-host', { present: false });
    let shown = await openPage(bridge, { language, ready: '.control__background' });
    expect(await shown.page.locator('.control__background').textContent()).toContain(text.quits);
    expect(await shown.page.locator('.window-button--close').getAttribute('title')).toBe(text.close);
    if (language === 'en') {
      for (const design of designIds) {
        // The project-centric design opens the first project's page: the notice is on "/".
        const other = await openPage(bridge, { language, storage: { 'velnar.design': design }, ready: '.app' });
        await other.page.evaluate(() => (location.hash = '#/'));
        await other.page.locator('.control__background').waitFor();
        await other.page.waitForTimeout(400);
        await screenshot(other.page, `no-tray-control-${design}`);
        await other.close();
      }
    }
    expect(shown.errors).toEqual([]);
    await shown.close();

    await bridge.test('tray-host', { present: true });
    shown = await openPage(bridge, { language, ready: '.control__background' });
    expect(await shown.page.locator('.control__background').textContent()).toContain(text.tray);
    await shown.close();
  }, 420_000);

  it('names the missing browser when nothing opens a site, and keeps the address to copy', async (context) => {
    await needCommands(bridge, context, ['add_project', 'open_project', 'list_projects']);
    const name = `open-${language}`;
    const root = path.join(bridge.env.HOME, 'sites', name);
    fs.mkdirSync(root, { recursive: true });
    const added = await bridge.invoke('add_project', { request: { root, name, phpVersion: null, https: false } });
    expect(added.ok, JSON.stringify(added.error)).toBe(true);
    const url = (added.value as { url: string }).url;
    await bridge.test('opener', { fail: 'xdg-open ended with exit code 3', noHandler: true });
    try {
      const { page, errors, close } = await openPage(bridge, { route: '/projeler', language, ready: `.project-card[data-project="${name}"]` });
      await page.click(`.project-card[data-project="${name}"] .project-card__url`);
      const detail = page.locator('.toast--error .toast__detail');
      await detail.waitFor();
      expect(await detail.textContent()).toBe(`${text.noBrowser}${url}`);
      expect(await detail.evaluate((el) => getComputedStyle(el).userSelect)).not.toBe('none');
      await screenshot(page, `no-browser-${language}`);
      expect(errors).toEqual([]);
      await close();
    } finally {
      await bridge.test('opener', { fail: null });
    }
  });

  it('shows a failed action as its category and the whole message of the core, the way past a privileged port included', async (context) => {
    await needCommands(bridge, context, ['get_app_info']);
    const { page, errors, close } = await openPage(bridge, { language, ready: '.app' });
    const fail = (error: { code: string; detail: string }) =>
      bridge.test('emit', { event: 'velnar:action-result', payload: { ok: false, error } });
    const download = 'indirme başarısız: https://deb.example/nginx.deb: HTTP 404';
    const privileged =
      'port 80 için yönetici izni gerekiyor: yükseltilmiş işlem başlatılamadı (pkexec bulunamadı); ' +
      'Ayarlar ekranında 1024 veya üstü bir port seçin, izin gerekmez';
    await fail({ code: 'download', detail: download });
    await fail({ code: 'port_privileged', detail: privileged });
    const details = page.locator('.toast--error .toast__detail');
    await expect.poll(() => details.count()).toBe(2);
    expect(await details.allTextContents()).toEqual([text.download + download, text.privileged + privileged]);
    await screenshot(page, `error-toasts-${language}`);
    expect(errors).toEqual([]);
    await close();
  });

  it('gives the Linux texts of the port settings and of a PHP extension that fails to load', async (context) => {
    await needCommands(bridge, context, ['get_app_info', 'run_doctor']);
    const info = await bridge.invoke('get_app_info');
    const logs = (info.value as { paths: { logs: string } }).paths.logs;
    fs.mkdirSync(logs, { recursive: true });
    fs.writeFileSync(
      path.join(logs, 'php-8.2-error.log'),
      "PHP Warning:  PHP Startup: Unable to load dynamic library 'redis.so' (tried: /x/ext/redis.so (libhiredis.so.0.14: cannot open shared object file))\n",
    );
    const { page, errors, close } = await openPage(bridge, { route: '/ayarlar', language, ready: '.settings__network' });
    const hint = await page.locator('.settings__network .card__description').textContent();
    expect(hint).toContain(text.portsHint);
    expect(hint).not.toMatch(/WampServer|IIS/);
    await page.evaluate(() => (location.hash = '#/doktor'));
    const finding = page.locator('[data-rule="php_ext_load"]');
    await finding.waitFor({ timeout: 60_000 });
    const advice = `${await finding.locator('.doctor-finding__explanation').textContent()} ${await finding.locator('.doctor-finding__fix').textContent()}`;
    expect(advice).toContain('.so');
    expect(advice).not.toMatch(/DLL|Visual C\+\+/);
    expect(errors).toEqual([]);
    await close();
  });
});

it('shows the modules every php.ini loads ticked and fixed; the changed screens in every design', async (context) => {
  await needCommands(bridge, context, ['get_php_settings', 'list_runtimes']);
  const view = (await bridge.invoke('get_php_settings')).value as { availableExtensions: string[]; alwaysLoadedExtensions: string[] };
  expect(view.alwaysLoadedExtensions).toEqual(expect.arrayContaining(['xml', 'ctype', 'dom', 'tokenizer']));
  for (const design of designIds) {
    const { page, errors, close } = await openPage(bridge, { route: '/calisma-zamanlari', language: 'en', storage: { 'velnar.design': design }, ready: '.settings-form' });
    if (design === 'velnar') {
      for (const name of view.alwaysLoadedExtensions) {
        const box = page.locator(`[data-extension="${name}"] input`);
        expect([await box.isChecked(), await box.isDisabled()], name).toEqual([true, true]);
      }
    }
    await page.locator('.settings-form__extensions').scrollIntoViewIfNeeded();
    await page.waitForTimeout(400);
    await screenshot(page, `runtimes-${design}`);
    await page.evaluate(() => (location.hash = '#/ayarlar'));
    await page.locator('.settings__network').waitFor();
    await page.waitForTimeout(400);
    await screenshot(page, `settings-${design}`);
    expect(errors).toEqual([]);
    await close();
  }
}, 420_000);
