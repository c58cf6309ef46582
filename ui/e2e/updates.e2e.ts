// The updates card against the real core and a signed update feed on the loopback address: an
// unreachable feed, a found version with its badge and notes as text, an installation with real
// download figures whose new program fails at once, and a later check that finds nothing.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeBrowser, openPage, reloadPage, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge({ updateFeed: true });
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

const texts = {
  tr: { ready: 'Velnar 0.3.0 hazır', unreachable: 'Güncelleme sunucusuna ulaşılamadı', installing: 'Kurulum başlatılıyor…', upToDate: 'Velnar güncel' },
  en: { ready: 'Velnar 0.3.0 is ready', unreachable: 'Could not reach the update server', installing: 'Starting installer…', upToDate: 'Velnar is up to date' },
};

// A package large enough for several progress events, sent slowly enough to watch them; its
// program lives a moment (the card shows the installer step) and then fails.
const release = {
  offer: '0.3.0',
  notes: '<script>window.__hit=1</script>\nsecond line',
  program: '#!/bin/sh\nsleep 2\nexit 1\n',
  padding: 1_500_000,
  pieceDelay: 15,
};

describe.each(['tr', 'en'] as const)('%s', (language) => {
  const text = texts[language];

  it('checks, installs with download figures, survives a failed start and finds nothing later', async () => {
    await bridge.test('update-feed', { status: 503 });
    // The download figures come as the core's progress events: the card hears them from the start.
    const progress = ['velnar:update-progress'];
    const { page, errors, close } = await openPage(bridge, { route: '/ayarlar', language, ready: '.updates__check', listens: progress });
    const card = page.locator('#guncellemeler');

    // Unreachable: the amber look with the core's detail as the tooltip.
    await card.locator('.updates__check').click();
    await card.locator('.updates__status[data-look="amber"]').waitFor();
    expect(await card.locator('.updates__title').textContent()).toBe(text.unreachable);
    expect(await card.locator('.updates__body').getAttribute('title')).toContain('http status: 503');

    // A version on offer: the card, the badge and the notes as text.
    await bridge.test('update-feed', release);
    await card.locator('.updates__check').click();
    await card.locator('.updates__title', { hasText: text.ready }).waitFor();
    await page.locator('.statusbar__update', { hasText: '0.3.0' }).waitFor();
    expect(await card.locator('.updates__notes-text').textContent()).toBe(release.notes);
    expect(await card.locator('script').count()).toBe(0);

    // The installation: figures from the core's progress events, then the installer step, then
    // the failed start as an error toast and the button back.
    const install = card.locator('.updates__install');
    await install.click();
    await card.locator('.updates__install', { hasText: /%\d+/ }).waitFor();
    await card.locator('.updates__install', { hasText: text.installing }).waitFor();
    await page.locator('.toast--error').first().waitFor();
    await expect.poll(() => install.isEnabled(), { timeout: 15_000 }).toBe(true);
    expect(await card.locator('.updates__bar').count()).toBe(0);
    const events = (await bridge.invoke('recent_events', { limit: 3 })).value as { code: string }[];
    expect(events.slice(0, 2).map((event) => event.code)).toEqual(['update_failed', 'update_installing']);

    // Nothing newer any more: once the core knows, a fresh page has no badge and checks green.
    await bridge.test('update-feed', { offer: null });
    expect((await bridge.invoke('check_update')).value).toBeNull();
    // The card shows the version once it has the core's status, which would have put the badge up.
    await reloadPage(page, '#guncellemeler .updates__current', progress);
    expect(await page.locator('.statusbar__update').count()).toBe(0);
    await card.locator('.updates__check').click();
    await card.locator('.updates__status[data-look="green"]').waitFor();
    expect(await card.locator('.updates__title').textContent()).toBe(text.upToDate);
    expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();
    expect(errors).toEqual([]);
    await close();
  });
});
