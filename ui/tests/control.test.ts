// @vitest-environment happy-dom
// The control centre: key figures, port notices, start hints, the newest projects, and the page
// against a fake core (install card, design hero, one service action at a time).
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { liveState, refreshLiveState } from '../src/core/live';
import { toasts } from '../src/core/toasts';
import type { AppInfo, Overview, PortOwner, ProjectView, ServiceStatus } from '../src/core/types';
import { setDesign } from '../src/design/designs';
import { setLocale } from '../src/i18n';
import ControlCenter from '../src/screens/ControlCenter.vue';
import { keyFigures, portNotices, recentProjects, startHint } from '../src/screens/control/logic';
import { deferred, installBridge, type FakeBridge } from './bridge';
import { overviewOf, serviceStatus } from './fixtures';

const service = (over: Partial<ServiceStatus> = {}): ServiceStatus =>
  serviceStatus('nginx', 'stopped', { version: '1.22.1', sslPort: 8443, ...over });

const overview = (services: ServiceStatus[], over: Partial<Overview> = {}): Overview =>
  overviewOf(services, {
    php: [
      { kind: 'php', version: '8.3.1', dir: '', executable: '', supported: true },
      { kind: 'php', version: '8.2.0', dir: '', executable: '', supported: true },
      { kind: 'php', version: '7.4.0', dir: '', executable: '', supported: false },
    ],
    ...over,
  });

const project = (id: number, kind: ProjectView['kind'], createdAt: string) =>
  ({ id, name: `p${id}`, kind, createdAt, url: `http://p${id}.test`, phpEffective: '8.3.1', https: false }) as ProjectView;

beforeEach(() => setLocale('en'));

describe('key figures', () => {
  it('counts projects by kind, sums memory and processes and names the default PHP', () => {
    const now = Math.floor(Date.now() / 1000);
    const figures = keyFigures(
      overview([
        service({ state: 'running', stats: { memoryBytes: 3 * 1024 * 1024, processes: 3, startedAt: now - 7200 }, phpPool: { version: '8.3.1', alive: 2, total: 4 } }),
        service({ id: 'mariadb', state: 'running', stats: { memoryBytes: 1024 * 1024, processes: 1, startedAt: now - 600 } }),
      ]),
      [project(1, 'wordpress', ''), project(2, 'laravel', ''), project(3, 'php', ''), project(4, 'wordpress', '')],
      'running',
    );
    expect(figures.map((f) => [f.value, f.sub])).toEqual([
      ['4', 'WordPress 2 · Laravel 1 · PHP 1'],
      ['4 MB', '4 processes'],
      ['2 h 0 min', 'All services running'],
      ['2', 'Default: 8.3.1'],
    ]);
  });

  it('shows dashes without statistics, and the supported versions without a pool', () => {
    const figures = keyFigures(
      overview([service(), service({ id: 'mariadb', stats: { memoryBytes: 0, processes: 0, startedAt: 0 } })]),
      [],
      'stopped',
    );
    expect(figures.map((f) => [f.value, f.sub])).toEqual([
      ['0', 'WordPress 0 · Laravel 0 · PHP 0'],
      ['—', 'Stopped'],
      ['—', 'Services stopped'],
      ['2', '8.3.1, 8.2.0'],
    ]);
  });
});

describe('port notices', () => {
  const owner = (kind: PortOwner['kind'], name: string | null, pid = 42): PortOwner => ({ kind, name, pid });
  it.each([
    ['the system own process says nothing', { owners: [owner('velnar', 'nginx')] }, []],
    ['another program by name', { owners: [owner('other', 'apache2', 7)] }, [['warn', 'Port 8080 is used by apache2 (PID 7).']]],
    ['an unnamed program', { owners: [owner('other', null)] }, [['warn', 'Port 8080 is used by unknown process (PID 42).']]],
    ['a blocked port', { state: 'portBlocked' as const }, [['error', expect.stringContaining('Port 8080 cannot be used right now.')]]],
    [
      'the HTTPS port, owners on a second line',
      { sslOwners: [owner('velnar', 'nginx'), owner('xampp', 'httpd.exe', 9), owner('other', null, 10)] },
      [['warn', 'HTTPS port 8443 is also in use. Enabling local HTTPS will conflict.', 'Port 8443 is used by XAMPP (httpd.exe, PID 9). Quit XAMPP or choose another port for Velnar. Port 8443 is used by unknown process (PID 10).']],
    ],
    ['HTTPS owners of the system alone', { sslOwners: [owner('velnar', 'nginx')] }, []],
  ])('%s', (_, over, expected) => {
    expect(portNotices(service(over)).map((n) => [n.tone, ...n.lines])).toEqual(expected);
  });

  it.each([
    [{}, false, null],
    [{ state: 'notInstalled' as const, installed: false }, false, 'Install the components first.'],
    [{ state: 'portConflict' as const }, false, 'Free the port or choose another one in Settings.'],
    [{ state: 'portBlocked' as const }, false, 'Free the port or choose another one in Settings.'],
    [{ state: 'notInstalled' as const, installed: false }, true, 'Working…'],
  ])('start hint of %o (busy %s)', (over, busy, hint) => {
    expect(startHint(service(over), busy)).toBe(hint);
  });
});

it('takes the five newest projects by creation time', () => {
  const list = [
    project(1, 'php', '2026-01-05 10:00:00'),
    project(2, 'php', '2026-03-01 09:00:00'),
    project(3, 'php', '2025-12-31 23:59:59'),
    project(4, 'php', '2026-03-01 09:00:01'),
    project(5, 'php', '2026-02-10 00:00:00'),
    project(6, 'php', '2026-01-05 09:59:59'),
  ];
  expect(recentProjects(list).map((p) => p.id)).toEqual([4, 2, 5, 1, 6]);
});

describe('ControlCenter', () => {
  let bridge: FakeBridge;
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  const show = () => mount(ControlCenter, { global: { plugins: [router] }, attachTo: document.body });
  const packages = (installed: boolean) => [
    { kind: 'nginx', version: '1.0', size: 10, installed },
    { kind: 'php', version: '8.3.1', size: 10, installed: true },
  ];

  beforeEach(() => {
    bridge = installBridge();
    setDesign('velnar');
    Object.assign(liveState, {
      overview: overview([service(), service({ id: 'mariadb', sslPort: null, state: 'running' })]),
      projects: [],
      events: [],
      info: { paths: { home: '/h/Velnar' } },
      error: null,
      busy: null,
    });
    toasts.splice(0);
  });
  afterEach(() => {
    bridge.remove();
    document.body.innerHTML = '';
  });

  it('shows the install card only while a package is missing and the information is there', async () => {
    bridge.answer('get_packages', () => packages(false));
    let wrapper = show();
    await flushPromises();
    expect(wrapper.find('.install-card').exists()).toBe(true);
    liveState.info = null;
    await flushPromises();
    expect(wrapper.find('.install-card').exists()).toBe(false);
    wrapper.unmount();

    liveState.info = { paths: { home: '/h/Velnar' } } as unknown as AppInfo;
    bridge.answer('get_packages', () => packages(true));
    wrapper = show();
    await flushPromises();
    // The overview still says not installed; the packages decide.
    expect(wrapper.find('.install-card').exists()).toBe(false);
    wrapper.unmount();

    bridge.answer('get_packages', () => {
      throw { code: 'io', detail: 'okunamadı' };
    });
    wrapper = show();
    await flushPromises();
    expect(wrapper.find('.install-card').exists()).toBe(false);
    expect(toasts.map((t) => t.detail)).toEqual(['File system error: okunamadı']);
    wrapper.unmount();
  });

  it('holds the place of the install card while the package list comes, for a stack missing a service', async () => {
    // nginx runs, MariaDB is not installed: no "all good", and no empty screen while apt answers.
    liveState.overview = overview([
      service({ state: 'running' }),
      service({ id: 'mariadb', installed: false, version: null, state: 'notInstalled', sslPort: null }),
    ]);
    const answer = deferred<ReturnType<typeof packages>>();
    bridge.answer('get_packages', () => answer.promise);
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.health__title').text()).toBe('Ready to set up');
    expect(wrapper.find('.health__buttons button').attributes('disabled')).toBeUndefined();
    const card = wrapper.find('.install-card');
    expect(card.classes()).toContain('is-loading');
    expect(card.findAll('.install-row.is-placeholder').length).toBeGreaterThan(0);
    expect(card.find('.btn-primary').attributes('disabled')).toBeDefined();
    answer.resolve(packages(false));
    await flushPromises();
    expect(wrapper.find('.install-card').classes()).not.toContain('is-loading');
    expect(wrapper.findAll('.install-row').map((row) => row.attributes('data-package'))).toEqual(['nginx@1.0', 'php@8.3.1']);
    expect(wrapper.find('.install-card .btn-primary').attributes('disabled')).toBeUndefined();
    wrapper.unmount();

    // Every service installed: nothing to hold a place for.
    liveState.overview = overview([service(), service({ id: 'mariadb', sslPort: null })]);
    bridge.answer('get_packages', () => deferred<never>().promise);
    const installed = show();
    await flushPromises();
    expect(installed.find('.install-card').exists()).toBe(false);
    installed.unmount();
  });

  it('installs while a service action runs, leaving the refusal to the core, and keeps progress', async () => {
    bridge.answer('get_packages', () => packages(false));
    const install = deferred<number>();
    bridge.answer('install_components', () => install.promise);
    bridge.answer('get_overview', () => liveState.overview);
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => []);
    liveState.busy = 'all';
    const wrapper = show();
    await flushPromises();
    await wrapper.find('.install-card button').trigger('click');
    bridge.emit('velnar:install-progress', { kind: 'nginx', version: '1.0', phase: 'download', received: 5, total: 10 });
    await flushPromises();
    expect(bridge.calls.filter((c) => c.command === 'install_components')).toHaveLength(1);
    expect((wrapper.find('[data-package="nginx@1.0"] .install-row__fill').element as HTMLElement).style.width).toBe('50%');
    bridge.answer('get_packages', () => packages(true));
    install.resolve(2);
    await flushPromises();
    expect(toasts.map((t) => t.title)).toContain('Components installed. You can start the services now.');
    expect(wrapper.find('.install-card').exists()).toBe(false);
    wrapper.unmount();
    await flushPromises();
    expect(bridge.listeners('velnar:install-progress')).toBe(0);
  });

  it('sends one service action at a time and spins the acting card', async () => {
    bridge.answer('get_packages', () => []);
    const action = deferred<null>();
    bridge.answer('service_action', () => action.promise);
    bridge.answer('get_overview', () => liveState.overview);
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => []);
    const wrapper = show();
    await flushPromises();
    const start = wrapper.find('[data-service=nginx] .service-card__start');
    await start.trigger('click');
    expect(wrapper.find('[data-service=nginx] .service-card__hint').text()).toBe('Working…');
    expect(start.attributes('disabled')).toBeDefined();
    expect(wrapper.find('.control__start-all').attributes('disabled')).toBeDefined();
    await wrapper.find('[data-service=mariadb] .service-card__stop').trigger('click');
    expect(bridge.calls.filter((c) => c.command === 'service_action').map((c) => c.args)).toEqual([
      { target: 'nginx', action: 'start' },
    ]);
    action.resolve(null);
    await flushPromises();
    expect(toasts.map((t) => t.title)).toEqual(['Services started']);
    wrapper.unmount();
  });

  it('shows the hero in place of the header and health card with the one-click design', async () => {
    bridge.answer('get_packages', () => []);
    setDesign('oneClick');
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.page-header').exists()).toBe(false);
    expect(wrapper.find('.health').exists()).toBe(false);
    expect(wrapper.find('.hero__toggle').text()).toBe('Start all');
    liveState.overview = overview([service({ state: 'running' }), service({ id: 'mariadb', state: 'running' })]);
    await flushPromises();
    expect(wrapper.find('.hero__toggle').text()).toBe('Stop all');
    wrapper.unmount();
  });

  it('shows a failed refresh with its line breaks as text, and loading only before anything', async () => {
    bridge.answer('get_packages', () => []);
    Object.assign(liveState, { overview: null, error: null });
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.control__loading').exists()).toBe(true);
    liveState.error = 'Unexpected error: <b>one</b>\ntwo';
    await flushPromises();
    expect(wrapper.find('.control__loading').exists()).toBe(false);
    expect(wrapper.find('.control__error .keep-lines').text()).toBe('Unexpected error: <b>one</b>\ntwo');
    expect(wrapper.find('.control__error b').exists()).toBe(false);
    wrapper.unmount();
  });

  it('tells where a damaged settings database was set aside until the notice is dismissed', async () => {
    bridge.answer('get_packages', () => []);
    bridge.answer('dismiss_notice', () => null);
    bridge.answer('get_overview', () => liveState.overview);
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => []);
    const path = '/home/u/.local/share/Velnar/velnar.sqlite.damaged-20260601-120000';
    liveState.overview = overview([service()], { notices: { backgroundDismissed: true, appDatabaseDamaged: path } });
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.control__damaged').text()).toContain(path);
    expect(wrapper.find('.control__damaged').text()).toContain("Velnar's settings database was damaged");
    bridge.answer('get_overview', () => overview([service()], { notices: { backgroundDismissed: true, appDatabaseDamaged: null } }));
    await wrapper.find('.control__damaged button').trigger('click');
    await flushPromises();
    expect(bridge.calls.filter((c) => c.command === 'dismiss_notice').map((c) => c.args)).toEqual([{ id: 'appDatabaseDamaged' }]);
    expect(wrapper.find('.control__damaged').exists()).toBe(false);
    wrapper.unmount();
  });

  it('leaves the page untouched when a refresh brings the same data, and shows what changed', async () => {
    bridge.answer('get_packages', () => []);
    const now = Math.floor(Date.now() / 1000);
    const running = (memoryBytes: number) =>
      overview([
        service({ state: 'running', stats: { memoryBytes, processes: 3, startedAt: now - 600 }, phpPool: { version: '8.3.1', alive: 4, total: 4 } }),
        service({ id: 'mariadb', sslPort: null, state: 'running', stats: { memoryBytes: 1 << 20, processes: 1, startedAt: now - 600 } }),
      ]);
    let memory = 30 << 20;
    // Every answer is a new copy, as the bridge's JSON gives it.
    bridge.answer('get_overview', () => structuredClone(running(memory)));
    bridge.answer('list_projects', () => [project(1, 'wordpress', '2026-01-01 10:00:00')]);
    bridge.answer('recent_events', () => [{ id: 1, createdAt: '2026-06-01 11:00:00', level: 'info', source: 'app', code: 'app_started', detail: 'v0.2.0' }]);
    liveState.updatedAt = new Date();
    await refreshLiveState();
    const wrapper = show();
    await flushPromises();
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(wrapper.element, { subtree: true, childList: true, attributes: true, characterData: true });
    // The DOM hands its records over on a timer of its own, which a flush need not outlast: what
    // changed is what was handed over and what is still pending.
    const changed = () => [...changes, ...observer.takeRecords()];

    await refreshLiveState();
    await refreshLiveState();
    await flushPromises();
    expect(changed()).toEqual([]);

    memory = 40 << 20;
    await refreshLiveState();
    await flushPromises();
    expect(changed().length).toBeGreaterThan(0);
    expect(wrapper.find('[data-service=nginx] .service-card__memory').text()).toBe('40 MB');
    observer.disconnect();
    wrapper.unmount();
  });

  it('shows an unknown event code as it is', async () => {
    bridge.answer('get_packages', () => []);
    vi.setSystemTime(new Date('2026-06-01T12:00:00Z'));
    liveState.events = [{ id: 1, createdAt: '2026-06-01 11:00:00', level: 'warn', source: 'x', code: 'odd_code', detail: '' }];
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.activity__row').text()).toContain('odd_code');
    expect(wrapper.find('.activity__detail').exists()).toBe(false);
    vi.useRealTimers();
    wrapper.unmount();
  });
});
