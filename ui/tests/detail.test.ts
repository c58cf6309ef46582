// @vitest-environment happy-dom
// The project detail screen: its tables by kind, a process's status line, and the screen against
// a fake core (the settings and task procedures, the poll, removal, a failed first load).
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import type { ProjectProcess, ProjectView } from '../src/core/types';
import { setLocale } from '../src/i18n';
import ProjectDetail from '../src/screens/ProjectDetail.vue';
import { logOptions, processKinds, processStatus, quickCommands, tabsFor, toolsFor } from '../src/screens/detail/logic';
import { deferred, installBridge, type FakeBridge } from './bridge';

beforeEach(() => setLocale('en'));

const process = (over: Partial<ProjectProcess>): ProjectProcess => ({
  projectId: 1,
  kind: 'vite',
  command: 'npm run dev',
  running: false,
  exitCode: null,
  uptimeSecs: null,
  log: '',
  ...over,
});

const project = (over: Partial<ProjectView> = {}): ProjectView =>
  ({
    id: 1,
    name: 'shop',
    kind: 'laravel',
    domain: 'shop.test',
    url: 'http://shop.test/',
    rootPath: '/srv/shop',
    webRoot: '/srv/shop/public',
    phpVersion: '8.2.0',
    phpEffective: '8.2.0',
    nodeVersion: null,
    https: false,
    dbName: 'shop',
    processes: [],
    ...over,
  }) as ProjectView;

describe('by kind', () => {
  it.each([
    ['php', ['general', 'commands', 'processes', 'logs'], ['composer', 'npm'], ['vite'], ['site']],
    ['wordpress', ['general', 'tools', 'commands', 'processes', 'logs'], ['wp', 'composer', 'npm'], ['vite'], ['site', 'framework']],
    ['laravel', ['general', 'tools', 'commands', 'processes', 'logs'], ['artisan', 'composer', 'npm'], ['queue', 'schedule', 'vite'], ['site', 'framework']],
  ] as const)('%s', (kind, tabs, tools, kinds, logs) => {
    expect(tabsFor(kind)).toEqual(tabs);
    expect(toolsFor(kind)).toEqual(tools);
    expect(processKinds(kind)).toEqual(kinds);
    expect(logOptions(project({ kind })).map((o) => o.value)).toEqual(logs);
  });

  it('puts the kind own quick commands before the common ones', () => {
    const lines = (kind: 'php' | 'wordpress' | 'laravel') => quickCommands(kind).map((q) => `${q.tool} ${q.line}`);
    const common = ['composer install', 'composer dump-autoload', 'npm install', 'npm run build'];
    expect(lines('php')).toEqual(common);
    expect(lines('wordpress')).toEqual(['wp plugin list', 'wp theme list', 'wp cache flush', 'wp core version', 'wp core update', ...common]);
    expect(lines('laravel').slice(0, 6)).toEqual(['artisan migrate', 'artisan optimize:clear', 'artisan key:generate', 'artisan storage:link', 'artisan route:list', 'artisan about']);
  });

  it.each([
    [undefined, 'Stopped'],
    [process({ running: true, uptimeSecs: 179 }), 'Running · 2 min'],
    [process({ exitCode: 137 }), 'Exited (code 137)'],
    [process({}), 'Exited (code ?)'],
  ])('process %o reads %s', (entry, text) => {
    expect(processStatus(entry)).toBe(text);
  });

  it('lists the log of every process the project holds, running or not', () => {
    const p = project({ kind: 'php', processes: [process({ kind: 'vite', exitCode: 1 })] });
    expect(logOptions(p).map((o) => [o.value, o.label])).toEqual([
      ['site', 'Nginx error log'],
      ['process:vite', 'Vite dev server (npm run dev)'],
    ]);
  });
});

describe('ProjectDetail', () => {
  let bridge: FakeBridge;
  let shown: ProjectView;
  const mounted: VueWrapper[] = [];
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  async function show(id = '1') {
    const wrapper = mount(ProjectDetail, { props: { id }, global: { plugins: [router] }, attachTo: document.body });
    mounted.push(wrapper);
    await flushPromises();
    return wrapper;
  }
  const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

  beforeEach(() => {
    bridge = installBridge();
    shown = project();
    bridge.answer('get_project', () => shown);
    bridge.answer('list_runtimes', () => [
      { kind: 'php', version: '8.3.1', installed: true, supported: true, active: true },
      { kind: 'php', version: '8.2.0', installed: true, supported: true, active: false },
      { kind: 'node', version: '22.1.0', installed: true, supported: true, active: false },
    ]);
    for (const name of ['get_overview', 'list_projects', 'recent_events']) bridge.answer(name, () => []);
  });
  afterEach(() => {
    for (const wrapper of mounted.splice(0)) wrapper.unmount();
    bridge.remove();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  it('sends null for the first entry of both version lists and reloads after each', async () => {
    bridge.answer('set_project_php', () => null);
    bridge.answer('set_project_node', () => null);
    const wrapper = await show();
    await wrapper.find('select[name=phpVersion]').setValue('');
    await flushPromises();
    await wrapper.find('.detail__node').setValue('22.1.0');
    await flushPromises();
    await wrapper.find('.detail__node').setValue('');
    await flushPromises();
    expect(calls('set_project_php')).toEqual([{ id: 1, version: null }]);
    expect(calls('set_project_node')).toEqual([{ id: 1, version: '22.1.0' }, { id: 1, version: null }]);
    expect(calls('get_project')).toHaveLength(4);
  });

  it('runs the line as typed, shows the exit code by colour and keeps a failure readable', async () => {
    const wrapper = await show();
    await wrapper.find('[data-tab=commands]').trigger('click');
    expect(wrapper.find('.detail__line').attributes('placeholder')).toBe('Command (e.g. make:model Post -m)');
    const run = deferred<number>();
    bridge.answer('run_project_command', () => run.promise);
    await wrapper.find('.detail__line').setValue(' about ');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    const sent = calls('run_project_command')[0];
    expect(sent).toMatchObject({ id: 1, tool: 'artisan', line: ' about ' });
    expect(wrapper.find('.detail__run').text()).toBe('Running…');
    bridge.emit('velnar:task-output', { taskId: sent.taskId, line: '<img src=x onerror=alert(1)>' });
    run.resolve(3);
    await flushPromises();
    expect(wrapper.find('.task-log').text()).toBe('<img src=x onerror=alert(1)>');
    expect(wrapper.find('.task-log img').exists()).toBe(false);
    expect(wrapper.find('.detail__exit').classes()).toContain('is-failed');
    expect(wrapper.find('.detail__exit').text()).toBe('Exit code: 3');

    bridge.answer('run_project_command', () => {
      throw { code: 'command_failed', detail: 'composer install\nexit 1' };
    });
    await wrapper.find('.detail__line').setValue('');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    expect(calls('run_project_command')[1]).toMatchObject({ line: '' });
    expect(wrapper.find('.detail__exit').exists()).toBe(false);
    expect(wrapper.find('.detail__error .keep-lines').text()).toBe('Command failed: composer install\nexit 1');
  });

  it('reads and switches the WordPress debug state and fills the search with the address', async () => {
    shown = project({ kind: 'wordpress' });
    let state = false;
    const status = deferred<boolean>();
    bridge.answer('wp_debug_status', () => status.promise);
    bridge.answer('set_wp_debug', (args) => {
      state = args.enabled as boolean;
      return null;
    });
    const wrapper = await show();
    await wrapper.find('[data-tab=tools]').trigger('click');
    expect(wrapper.find('.detail__debug-toggle').attributes('disabled')).toBeDefined();
    expect((wrapper.find('input[name=from]').element as HTMLInputElement).value).toBe('http://shop.test');
    status.resolve(false);
    await flushPromises();
    bridge.answer('wp_debug_status', () => state);
    await wrapper.find('.detail__debug-toggle').trigger('click');
    await flushPromises();
    expect(calls('set_wp_debug')).toEqual([{ id: 1, enabled: true }]);
    expect(wrapper.find('.detail__debug .card__title').text()).toBe('Debugging (WP_DEBUG): On');
  });

  it('polls every 3 s only on the processes and logs tabs while visible', async () => {
    vi.useFakeTimers();
    bridge.answer('project_log', () => ({ path: '/srv/shop/storage/logs/laravel.log', exists: true, text: 'a\n<b>b</b>' }));
    const wrapper = mount(ProjectDetail, { props: { id: '1' }, global: { plugins: [router] }, attachTo: document.body });
    mounted.push(wrapper);
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(9_000);
    expect(calls('get_project')).toHaveLength(1);
    await wrapper.find('[data-tab=processes]').trigger('click');
    await vi.advanceTimersByTimeAsync(6_000);
    expect(calls('get_project')).toHaveLength(3);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    await vi.advanceTimersByTimeAsync(6_000);
    expect(calls('get_project')).toHaveLength(3);
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => false });
    await wrapper.find('[data-tab=logs]').trigger('click');
    await vi.advanceTimersByTimeAsync(3_000);
    expect(calls('project_log')).toEqual([{ id: 1, which: 'site' }, { id: 1, which: 'site' }]);
    expect(wrapper.findAll('.task-log__line').map((l) => l.text())).toEqual(['a', '<b>b</b>']);
    wrapper.unmount();
    mounted.pop();
    await vi.advanceTimersByTimeAsync(9_000);
    expect(calls('project_log')).toHaveLength(2);
  });

  it.each([
    ['izin yok', { uyari: 'izin yok' }],
    [null, { kaldirildi: '1' }],
  ])('removal with hosts error %j lands on the projects with %o', async (hostsError, query) => {
    bridge.answer('remove_project', () => hostsError);
    const wrapper = await show();
    await wrapper.find('.detail__remove button').trigger('click');
    (document.querySelector('.detail__confirm-remove') as HTMLButtonElement).click();
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/projeler');
    expect(router.currentRoute.value.query).toEqual(query);
  });

  it.each(['abc', '99'])('leaves only the breadcrumb and the error for id %s', async (id) => {
    bridge.answer('get_project', () => {
      throw { code: 'not_found', detail: 'proje yok' };
    });
    const wrapper = await show(id);
    expect(wrapper.find('.breadcrumb__current').text()).toBe('…');
    expect(wrapper.find('.detail__error').text()).toBe('Not found: proje yok');
    expect(wrapper.find('.tabs').exists()).toBe(false);
  });
});
