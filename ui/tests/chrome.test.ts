// @vitest-environment happy-dom
// The bars around every screen: the title bar's service indicators per design, the status bar's
// PHP item and its aggregate dot; and the word the page gives the desktop shell once its first
// screen shows the live state.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import StatusBar from '../src/app/StatusBar.vue';
import TitleBar from '../src/app/TitleBar.vue';
import { liveState } from '../src/core/live';
import type { InstalledRuntime, ServiceStatus } from '../src/core/types';
import { designs, setDesign, type DesignId } from '../src/design/designs';
import { setLocale } from '../src/i18n';
import { deferred, installBridge, type FakeBridge } from './bridge';
import { mountAt, overviewOf, serviceStatus as service, unmountAll } from './fixtures';

let bridge: FakeBridge;
async function show(bar: typeof TitleBar | typeof StatusBar) {
  const wrapper = await mountAt(bar, '/');
  await flushPromises();
  return wrapper;
}

const php = (version: string, supported: boolean) => ({ kind: 'php', version, supported }) as InstalledRuntime;
const overview = (services: ServiceStatus[], runtimes: InstalledRuntime[] = []) =>
  overviewOf(services, { php: runtimes });

beforeEach(() => {
  setLocale('en');
  bridge = installBridge();
  liveState.overview = null;
  liveState.projects = [];
  liveState.info = null;
  liveState.update = null;
});
afterEach(() => {
  unmountAll();
  bridge.remove();
  setDesign('velnar');
  vi.useRealTimers();
});

describe('title bar', () => {
  const expected: Record<DesignId, boolean> = {
    velnar: false,
    modernist: true,
    steel: true,
    projects: true,
    darkPro: true,
    oneClick: false,
  };

  it.each(designs.map((design) => [design.id, expected[design.id]] as const))(
    'design %s shows the service indicators: %s',
    async (id, shown) => {
      setDesign(id);
      liveState.overview = overview([service('nginx', 'running'), service('mariadb', 'portBlocked')]);
      const bar = await show(TitleBar);
      const indicators = bar.findAll('.titlebar__service').map((item) => ({
        name: item.text(),
        title: item.attributes('title'),
        square: item.find('.titlebar__square').classes().filter((c) => c.startsWith('is-')),
      }));
      expect(indicators).toEqual(
        shown
          ? [
              { name: 'Nginx', title: 'Running', square: ['is-running'] },
              { name: 'MariaDB', title: 'Port blocked', square: ['is-conflict'] },
            ]
          : [],
      );
    },
  );

  it('draws a stopped or uninstalled service as an empty outline', async () => {
    setDesign('steel');
    liveState.overview = overview([service('nginx', 'stopped'), service('mariadb', 'notInstalled')]);
    const bar = await show(TitleBar);
    expect(bar.findAll('.titlebar__square').map((square) => square.classes().filter((c) => c.startsWith('is-')))).toEqual([[], []]);
    expect(bar.findAll('.titlebar__service').map((item) => item.attributes('title'))).toEqual(['Stopped', 'Not installed']);
  });
});

describe('status bar', () => {
  const phpItem = (bar: VueWrapper) =>
    bar.findAll('.statusbar__item').map((item) => item.text()).find((text) => text.startsWith('PHP')) ?? null;

  it.each([
    ['the pool of the web server', overview([service('nginx', 'running', { phpPool: { version: '8.4.1', alive: 4, total: 4 } })], [php('8.3.2', true)]), 'PHP 8.4.1'],
    ['no pool: the first supported runtime', overview([service('nginx', 'stopped')], [php('7.4.33', false), php('8.2.7', true), php('8.1.0', true)]), 'PHP 8.2.7'],
    ['no pool and no supported runtime', overview([service('nginx', 'stopped')], [php('7.4.33', false)]), null],
    ['no pool and no runtime', overview([service('nginx', 'stopped')]), null],
    ['no overview yet', null, null],
  ])('PHP item with %s', async (_, state, item) => {
    liveState.overview = state;
    expect(phpItem(await show(StatusBar))).toBe(item);
  });

  it.each([
    ['before the first overview', null, 'is-idle', 'Checking status…'],
    ['all running', overview([service('nginx', 'running'), service('mariadb', 'running')]), 'is-running', 'All services running'],
    ['one running', overview([service('nginx', 'running'), service('mariadb', 'stopped')]), 'is-partial', 'Some services stopped'],
    ['all stopped', overview([service('nginx', 'stopped'), service('mariadb', 'stopped')]), 'is-idle', 'Services stopped'],
    ['a port conflict', overview([service('nginx', 'portConflict'), service('mariadb', 'running')]), 'is-conflict', 'Port conflict'],
    ['a blocked port', overview([service('nginx', 'running'), service('mariadb', 'portBlocked')]), 'is-conflict', 'Port conflict'],
    ['nothing installed', overview([service('nginx', 'notInstalled'), service('mariadb', 'notInstalled')]), 'is-idle', 'Components not installed'],
  ])('aggregate %s', async (_, state, dot, text) => {
    liveState.overview = state;
    const bar = await show(StatusBar);
    const first = bar.find('.statusbar__item');
    expect(first.find('.statusbar__dot').classes()).toContain(dot);
    expect(first.text()).toBe(text);
  });
});

describe('start-up', () => {
  it('tells the shell the page is ready once the first refresh is drawn, and only then', async () => {
    // The page's poll runs on Node's own timer and would outlive the test's DOM; a fake one does not.
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    vi.resetModules();
    localStorage.setItem('velnar.locale', 'en');
    const events = deferred<unknown>();
    bridge.answer('get_overview', () => overview([service('nginx', 'running'), service('mariadb', 'running')]));
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => events.promise);
    // What the page showed when it said so.
    const drawn: string[] = [];
    bridge.onReady(() => drawn.push(document.querySelector('.statusbar__item')?.textContent ?? ''));

    const { makeRouter } = await import('../src/router');
    const App = (await import('../src/App.vue')).default;
    const router = makeRouter();
    await router.push('/');
    const app = mount(App, { global: { plugins: [router] }, attachTo: document.body });
    await vi.waitFor(() => expect(bridge.calls.some((call) => call.command === 'recent_events')).toBe(true));
    await flushPromises();
    expect(drawn).toEqual([]);

    events.resolve([]);
    await vi.waitFor(() => expect(drawn).toHaveLength(1));
    expect(drawn[0]).toContain('All services running');
    app.unmount();
  });
});
