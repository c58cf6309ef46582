// The local domains and HTTPS screens against the real core: a temporary hosts file that lists one
// of two projects, a sync the core refuses, and the local authority made and trusted in the NSS
// store of the temporary home.
import fs from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, needCommands, openPage, screenshot, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const texts = {
  tr: { absent: "hosts'ta yok", present: "hosts'ta var", synced: 'hosts dosyası güncellendi.', unchanged: 'Değişiklik gerekmiyordu.', empty: 'Henüz proje yok.' },
  en: { absent: 'not in hosts', present: 'in hosts', synced: 'The hosts file was updated.', unchanged: 'No change was needed.', empty: 'No projects yet.' },
};

const hostsFile = () => bridge.env.VELNAR_HOSTS_FILE;

async function addProject(name: string) {
  const root = path.join(bridge.env.HOME, 'sites', name);
  fs.mkdirSync(root, { recursive: true });
  fs.writeFileSync(path.join(root, 'index.php'), '<?php echo "hi";\n');
  const reply = await bridge.invoke('add_project', { request: { root, name, phpVersion: null, https: false } });
  expect(reply.ok, JSON.stringify(reply.error)).toBe(true);
}

async function removeAllProjects() {
  const list = await bridge.invoke('list_projects');
  for (const project of (list.value ?? []) as { id: number }[]) await bridge.invoke('remove_project', { id: project.id });
}

describe.each(['tr', 'en'] as const)('%s', (language) => {
  const text = texts[language];

  it('shows the empty list without a counter', async (context) => {
    await needCommands(bridge, context, ['hosts_status', 'list_projects', 'remove_project']);
    await removeAllProjects();
    const { page, errors, close } = await openPage(bridge, { route: '/yerel-adresler', language: language, ready: '.domains__status' });
    expect(await page.locator('.domains__empty').textContent()).toBe(text.empty);
    expect(await page.locator('.domains__count').count()).toBe(0);
    expect(errors).toEqual([]);
    await close();
  });

  it('counts the project missing from the hosts file, syncs it, then finds nothing to change', async (context) => {
    await needCommands(bridge, context, ['hosts_status', 'list_projects', 'sync_hosts', 'add_project', 'remove_project']);
    await removeAllProjects();
    await addProject(`blog${language}`);
    await addProject(`shop${language}`);
    // Only the first is in the program's block of the hosts file.
    fs.writeFileSync(hostsFile(), '127.0.0.1 localhost\n');
    const synced = await bridge.invoke('sync_hosts');
    expect(synced.ok).toBe(true);
    const shopDomain = `shop${language}.test`;
    fs.writeFileSync(hostsFile(), fs.readFileSync(hostsFile(), 'utf8').split('\n').filter((line) => !line.includes(shopDomain)).join('\n'));

    const { page, errors, close } = await openPage(bridge, { route: '/yerel-adresler', language: language, ready: '.domains__count' });
    const count = page.locator('.domains__count');
    expect(await count.textContent()).toBe('1/2');
    expect(await count.getAttribute('data-short')).toBe('true');
    const shop = page.locator('.domain-row', { hasText: shopDomain });
    expect(await shop.locator('.domain-row__pill').textContent()).toBe(text.absent);
    await screenshot(page, `domains-short-${language}`);

    await page.click('.domains__sync');
    await page.locator('.toast--success', { hasText: text.synced }).waitFor();
    await expect.poll(() => count.textContent()).toBe('2/2');
    expect(await shop.locator('.domain-row__pill').textContent()).toBe(text.present);
    expect(fs.readFileSync(hostsFile(), 'utf8')).toContain(shopDomain);

    await page.click('.domains__sync');
    await page.locator('.toast--success', { hasText: text.unchanged }).waitFor();
    expect(errors).toEqual([]);
    await close();
  });
});

it('shows the core refusal of a sync in the toast and keeps the status', async (context) => {
  await needCommands(bridge, context, ['hosts_status', 'list_projects', 'sync_hosts', 'add_project', 'remove_project']);
  await removeAllProjects();
  await addProject('refused');
  const { page, close } = await openPage(bridge, { route: '/yerel-adresler', language: 'en', ready: '.domains__count' });
  const before = await page.locator('.domains__count').textContent();
  // A hosts file that is a folder: the core can neither read nor write it (root may write any file).
  const kept = fs.readFileSync(hostsFile(), 'utf8');
  fs.rmSync(hostsFile());
  fs.mkdirSync(hostsFile());
  try {
    await page.click('.domains__sync');
    const toast = page.locator('.toast--error');
    await toast.waitFor();
    expect((await toast.locator('.toast__detail').textContent())!.length).toBeGreaterThan(0);
  } finally {
    fs.rmSync(hostsFile(), { recursive: true });
    fs.writeFileSync(hostsFile(), kept);
  }
  expect(await page.locator('.domains__count').textContent()).toBe(before);
  expect(await page.locator('.domains__error').count()).toBe(0);
  await close();
});

it('makes and trusts the local authority, shows its thumbprint, switches HTTPS per project, and untrusts', async (context) => {
  await needCommands(bridge, context, ['ca_status', 'trust_ca', 'untrust_ca', 'list_projects', 'set_project_https', 'add_project', 'get_app_info']);
  await removeAllProjects();
  await addProject('secure');
  await addProject('plain');
  const { page, errors, close } = await openPage(bridge, { route: '/https', language: 'en', ready: '.https__ca' });
  expect(await page.locator('.https__ca').getAttribute('data-look')).toBe('neutral');
  expect(await page.locator('.https__state').textContent()).toContain('Not created yet');
  expect(await page.locator('.https__thumbprint').count()).toBe(0);

  await page.click('.https__trust');
  await page.locator('.https__untrust').waitFor({ timeout: 60_000 });
  expect(await page.locator('.https__ca').getAttribute('data-look')).toBe('green');
  expect(await page.locator('.https__thumbprint').textContent()).toMatch(/^[0-9a-f]{40}$/);
  // Trusted in the temporary home's own NSS store.
  expect(fs.existsSync(path.join(bridge.env.HOME, '.pki', 'nssdb'))).toBe(true);

  const row = page.locator('.https-row', { hasText: 'secure' });
  await page.evaluate(() => {
    const seen: boolean[] = [];
    (window as unknown as { __allOff: boolean[] }).__allOff = seen;
    const observer = new MutationObserver(() => {
      const switches = [...document.querySelectorAll<HTMLButtonElement>('.https-row__switch')];
      if (switches.some((s) => s.disabled)) seen.push(switches.every((s) => s.disabled) && document.querySelector<HTMLButtonElement>('.https__untrust')!.disabled);
    });
    observer.observe(document.body, { subtree: true, attributes: true });
    (window as unknown as { __allOffObserver: MutationObserver }).__allOffObserver = observer;
  });
  await row.locator('.https-row__switch').click();
  await expect.poll(() => row.locator('.https-row__url').textContent(), { timeout: 60_000 }).toContain('https://');
  // Only the switch's own run is watched: the untrust below takes its button away.
  const seen = await page.evaluate(() => {
    const w = window as unknown as { __allOff: boolean[]; __allOffObserver: MutationObserver };
    w.__allOffObserver.disconnect();
    return w.__allOff;
  });
  expect(seen.length).toBeGreaterThan(0);
  expect(seen.every(Boolean)).toBe(true);
  expect(await row.locator('.https-row__switch').getAttribute('aria-checked')).toBe('true');
  expect(await page.locator('.https__count').textContent()).toBe('1/2 HTTPS');
  await screenshot(page, 'https-trusted');

  await page.click('.https__untrust');
  await page.locator('.https__trust').waitFor();
  expect(await page.locator('.https__ca').getAttribute('data-look')).toBe('amber');
  expect(errors).toEqual([]);
  await close();
});
