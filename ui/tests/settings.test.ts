// @vitest-environment happy-dom
// The settings screen: the port check, the updates card's look, progress text and last check, and
// the screen and card against a fake core (ports, autostart, language, a check, an installation).
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { liveState } from '../src/core/live';
import { toasts } from '../src/core/toasts';
import type { AppInfo, Overview, ServiceStatus, UpdateInfo, UpdateStatus } from '../src/core/types';
import { locale, setLocale } from '../src/i18n';
import SettingsView from '../src/screens/SettingsView.vue';
import UpdatesCard from '../src/screens/settings/UpdatesCard.vue';
import { barWidth, installLabel, lastCheckText, portValue, progressText, updateLook } from '../src/screens/settings/logic';
import { deferred, installBridge, type FakeBridge } from './bridge';

const offer: UpdateInfo = { version: '1.4.0', currentVersion: '1.3.2', notes: 'a\nb', date: 1_767_225_600 };
const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  currentVersion: '1.3.2',
  channel: 'stable',
  autoCheck: true,
  lastCheck: null,
  available: null,
  ...over,
});

afterEach(() => {
  vi.useRealTimers();
  setLocale('tr');
});

describe('rules', () => {
  it.each([
    ['', null],
    ['0', null],
    ['65536', null],
    ['80.5', null],
    ['abc', null],
    ['1', 1],
    [65535, 65535],
    ['8080', 8080],
  ])('port %j → %j', (input, port) => {
    expect(portValue(input)).toBe(port);
  });

  it.each([
    ['known total', { received: 37, total: 100 }, '%37', 'Downloading… %37', 37],
    ['rounded and capped', { received: 120, total: 100 }, '%100', 'Downloading… %100', 100],
    ['all bytes in', { received: 100, total: 100 }, '%100', 'Starting installer…', 100],
    ['unknown total', { received: 13_107_200, total: null }, '12.5 MB', 'Downloading… 12.5 MB', null],
    ['total 0', { received: 2048, total: 0 }, '2 KB', 'Downloading… 2 KB', null],
  ])('progress: %s', (_, progress, text, label, width) => {
    setLocale('en');
    expect(progressText(progress)).toBe(text);
    expect(installLabel(progress)).toBe(label);
    expect(barWidth(progress)).toBe(width);
  });

  it('reads the installer text and a full bar before any progress', () => {
    setLocale('en');
    expect(installLabel(null)).toBe('Starting installer…');
    expect(barWidth(null)).toBeNull();
  });

  it.each([
    ['an offer beats an error', offer, 'x', false, status(), 'sparkles', 'Velnar 1.4.0 is ready'],
    ['a failed check', null, 'x', true, status({ lastCheck: 5 }), 'alert', 'Could not reach the update server'],
    ['checked now', null, null, true, status(), 'checkCircle', 'Velnar is up to date'],
    ['checked before', null, null, false, status({ lastCheck: 5 }), 'checkCircle', 'Velnar is up to date'],
    ['never checked', null, null, false, status(), 'refresh', 'Updates'],
    ['nothing loaded', null, null, false, null, 'refresh', 'Updates'],
  ])('look: %s', (_, update, error, checked, loaded, icon, title) => {
    setLocale('en');
    const look = updateLook(update, error, checked, loaded);
    expect([look.icon, look.title]).toEqual([icon, title]);
  });

  it('writes the last check relative to now, or never', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T12:00:00Z'));
    setLocale('en');
    expect(lastCheckText(Date.parse('2026-01-01T09:00:00Z') / 1000)).toBe('3 hours ago');
    expect(lastCheckText(null)).toBe('Not checked yet');
  });
});

const service = (id: 'nginx' | 'mariadb', port: number, state: ServiceStatus['state']) =>
  ({ id, port, state, installed: true }) as ServiceStatus;
const info: AppInfo = {
  version: '1.3.2',
  schemaVersion: 4,
  paths: { home: '/h/Velnar', appData: '/h/.local/share/velnar', dbFile: '/h/.local/share/velnar/velnar.db', logs: '/h/Velnar/logs' } as AppInfo['paths'],
  homeExists: true,
  logsExists: false,
};

describe('SettingsView', () => {
  let bridge: FakeBridge;
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  const show = () => mount(SettingsView, { global: { plugins: [router] }, attachTo: document.body });
  const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

  beforeEach(() => {
    setLocale('en');
    toasts.splice(0);
    liveState.overview = { services: [service('nginx', 8080, 'stopped'), service('mariadb', 3306, 'running')] } as Overview;
    liveState.update = null;
    bridge = installBridge();
    bridge.answer('get_app_info', () => info);
    bridge.answer('recent_events', () => []);
    bridge.answer('get_autostart', () => false);
    bridge.answer('update_status', () => status());
  });
  afterEach(() => {
    bridge.remove();
    liveState.overview = null;
    document.body.innerHTML = '';
  });

  it('checks a port before sending it, keeps a running service closed, and follows the overview after saving', async () => {
    const wrapper = show();
    await flushPromises();
    const nginx = wrapper.find('[data-service="nginx"]');
    const db = wrapper.find('[data-service="mariadb"]');
    expect((nginx.find('input').element as HTMLInputElement).value).toBe('8080');
    expect(nginx.find('button').attributes('disabled')).toBeDefined();
    expect(db.find('input').attributes('disabled')).toBeDefined();
    expect(db.find('button').attributes('disabled')).toBeDefined();
    expect(db.find('.port-form__hint').text()).toBe('The service is running; stop it before changing the port.');
    expect(nginx.find('.port-form__hint').text()).toBe('Default 80');

    await nginx.find('input').setValue('');
    await nginx.trigger('submit');
    expect(toasts.at(-1)).toMatchObject({ tone: 'error', detail: 'Invalid request: 1–65535' });
    expect(sent('set_service_port')).toEqual([]);

    const saved = deferred<null>();
    bridge.answer('set_service_port', () => saved.promise);
    await nginx.find('input').setValue('8081');
    await nginx.trigger('submit');
    // A poll during the save leaves the field being saved alone.
    liveState.overview = { services: [service('nginx', 8080, 'stopped'), service('mariadb', 3307, 'running')] } as Overview;
    await flushPromises();
    expect((nginx.find('input').element as HTMLInputElement).value).toBe('8081');
    expect((db.find('input').element as HTMLInputElement).value).toBe('3307');
    saved.resolve(null);
    await flushPromises();
    expect(sent('set_service_port')).toEqual([{ id: 'nginx', port: 8081 }]);
    expect(toasts.at(-1)).toMatchObject({ tone: 'success', title: 'Saved', detail: 'Nginx HTTP port: 8081' });
    // Until the next poll the overview holds the old port, and so does the field.
    expect((nginx.find('input').element as HTMLInputElement).value).toBe('8080');
    liveState.overview = { services: [service('nginx', 8081, 'stopped'), service('mariadb', 3307, 'running')] } as Overview;
    await flushPromises();
    expect((nginx.find('input').element as HTMLInputElement).value).toBe('8081');
    wrapper.unmount();
  });

  it('shows the storage rows, switches autostart by the answer and keeps the new language when the core fails', async () => {
    let events = 0;
    bridge.answer('recent_events', () => (events++ ? [{ id: 1, createdAt: '2026-01-01 00:00:00', level: 'info', source: 'app', code: 'autostart_enabled', detail: '' }] : []));
    bridge.answer('set_autostart', (args) => args.enabled);
    bridge.answer('set_ui_language', () => {
      throw { code: 'internal', detail: 'yazılamadı' };
    });
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('[data-dir="logs"] .path-row__missing').text()).toBe('Not created yet');
    expect(wrapper.find('[data-dir="home"] .path-row__open').exists()).toBe(true);
    expect(wrapper.find('[data-dir="dbFile"] button.path-row__open').exists()).toBe(false);
    expect(wrapper.find('[data-dir="dbFile"]').text()).toContain('Settings database · schema 4');
    expect(wrapper.find('.settings__no-events').exists()).toBe(true);

    await wrapper.find('.settings__autostart').trigger('click');
    await flushPromises();
    expect(sent('set_autostart')).toEqual([{ enabled: true }]);
    expect(wrapper.find('.settings__autostart').attributes('aria-checked')).toBe('true');
    expect(wrapper.findAll('.event-list__row')).toHaveLength(1);

    await wrapper.find('[data-language="tr"]').trigger('click');
    await flushPromises();
    expect(locale.value).toBe('tr');
    expect(wrapper.find('.settings__error').text()).toContain('yazılamadı');
    expect(wrapper.find('[data-language="tr"]').attributes('aria-pressed')).toBe('true');
    wrapper.unmount();
  });

  it('shows only the error when the first load fails', async () => {
    bridge.answer('get_autostart', () => {
      throw { code: 'internal', detail: 'okunamadı' };
    });
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.settings__error').text()).toContain('okunamadı');
    expect(wrapper.find('.app-card').exists()).toBe(false);
    expect(wrapper.find('#guncellemeler').exists()).toBe(false);
    wrapper.unmount();
  });
});

describe('UpdatesCard', () => {
  let bridge: FakeBridge;
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  const show = () => mount(UpdatesCard, { global: { plugins: [router] }, attachTo: document.body });

  beforeEach(() => {
    setLocale('en');
    toasts.splice(0);
    liveState.update = null;
    bridge = installBridge();
  });
  afterEach(() => {
    bridge.remove();
    liveState.update = null;
    document.body.innerHTML = '';
  });

  it('installs with the figures of the progress events, stays installing on success, and unsubscribes', async () => {
    bridge.answer('update_status', () => status({ available: { ...offer, notes: '<script>window.__hit=1</script>\nline two' } }));
    const install = deferred<null>();
    bridge.answer('install_update', () => install.promise);
    const wrapper = show();
    await flushPromises();
    expect(liveState.update?.version).toBe('1.4.0');
    expect(wrapper.find('.updates__title').text()).toBe('Velnar 1.4.0 is ready');
    expect(wrapper.find('.updates__notes-text').text()).toBe('<script>window.__hit=1</script>\nline two');
    expect(wrapper.find('.updates__notes script').exists()).toBe(false);
    expect(wrapper.find('.updates__notes-head').text()).toContain('Released: 01/01/2026');

    await wrapper.find('.updates__install').trigger('click');
    expect(wrapper.find('.updates__install').text()).toBe('Starting installer…');
    expect(wrapper.find('.updates__fill').classes()).toContain('is-pulsing');
    bridge.emit('velnar:update-progress', { received: 37, total: 100 });
    await flushPromises();
    expect(wrapper.find('.updates__install').text()).toBe('Downloading… %37');
    expect(wrapper.find('.updates__fill').attributes('style')).toContain('width: 37%');
    bridge.emit('velnar:update-progress', { received: 100, total: 100 });
    install.resolve(null);
    await flushPromises();
    expect(wrapper.find('.updates__install').text()).toBe('Starting installer…');
    expect(wrapper.find('.updates__install').attributes('disabled')).toBeDefined();
    wrapper.unmount();
    await flushPromises();
    expect(bridge.listeners('velnar:update-progress')).toBe(0);
  });

  it('clears installing after a failure', async () => {
    liveState.update = offer;
    bridge.answer('update_status', () => status({ available: offer, lastCheck: 1 }));
    bridge.answer('install_update', () => {
      throw { code: 'update', detail: 'kurulum başlatılamadı' };
    });
    const wrapper = show();
    await flushPromises();
    await wrapper.find('.updates__install').trigger('click');
    await flushPromises();
    expect(toasts.at(-1)?.detail).toContain('kurulum başlatılamadı');
    expect(wrapper.find('.updates__install').text()).toBe('Install and restart');
    expect(wrapper.find('.updates__bar').exists()).toBe(false);
    wrapper.unmount();
  });

  it("puts a check's answer into the live state, and a failed check turns amber with its tooltip", async () => {
    liveState.update = offer;
    bridge.answer('update_status', () => status());
    bridge.answer('check_update', () => null);
    const wrapper = show();
    await flushPromises();
    // An offer that the tray announced: a check from elsewhere found nothing since.
    liveState.update = null;
    await flushPromises();
    expect(wrapper.find('.updates__title').text()).toBe('Updates');
    await wrapper.find('.updates__check').trigger('click');
    await flushPromises();
    expect(liveState.update).toBeNull();
    expect(wrapper.find('.updates__title').text()).toBe('Velnar is up to date');

    bridge.answer('check_update', () => {
      throw { code: 'network', detail: 'bağlanılamadı' };
    });
    await wrapper.find('.updates__check').trigger('click');
    await flushPromises();
    expect(wrapper.find('.updates__title').text()).toBe('Could not reach the update server');
    expect(wrapper.find('.updates__body').attributes('title')).toContain('bağlanılamadı');

    bridge.answer('check_update', () => offer);
    await wrapper.find('.updates__check').trigger('click');
    await flushPromises();
    expect(liveState.update).toEqual(offer);
    expect(wrapper.find('.updates__title').text()).toBe('Velnar 1.4.0 is ready');
    expect(wrapper.find('.updates__body').attributes('title')).toBeUndefined();
    wrapper.unmount();
  });
});
