// @vitest-environment happy-dom
// The screens that read their own data on opening and again after their actions, against a fake
// core that answers out of order: a load asked for before an action and answered after the
// action's own load neither draws its older data nor its failure over the newer picture.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { toasts } from '../src/core/toasts';
import type { DoctorReport, ProjectView } from '../src/core/types';
import { setLocale } from '../src/i18n';
import DatabaseView from '../src/screens/DatabaseView.vue';
import DoctorView from '../src/screens/DoctorView.vue';
import DomainsView from '../src/screens/DomainsView.vue';
import ProjectDetail from '../src/screens/ProjectDetail.vue';
import { deferred, installBridge, type FakeBridge } from './bridge';

let bridge: FakeBridge;
const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
const mounted: VueWrapper[] = [];
function show(component: Parameters<typeof mount>[0], props: Record<string, unknown> = {}) {
  const wrapper = mount(component, { props, global: { plugins: [router] }, attachTo: document.body });
  mounted.push(wrapper);
  return wrapper;
}

beforeEach(() => {
  setLocale('en');
  toasts.splice(0);
  bridge = installBridge();
  for (const name of ['get_overview', 'list_projects', 'recent_events']) bridge.answer(name, () => []);
});
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  bridge.remove();
  vi.useRealTimers();
  document.body.innerHTML = '';
});

const project = (id: number, name: string, over: Partial<ProjectView> = {}): ProjectView =>
  ({
    id,
    name,
    kind: 'php',
    domain: `${name}.test`,
    url: `http://${name}.test/`,
    rootPath: `/srv/${name}`,
    webRoot: `/srv/${name}`,
    phpVersion: null,
    phpEffective: '8.2.0',
    nodeVersion: null,
    https: false,
    dbName: null,
    processes: [],
    ...over,
  }) as ProjectView;
const report = (id: string): DoctorReport => ({ checks: [{ id, severity: 'warn', detail: id, action: 'sync_hosts' }], findings: [], worst: 'warn' });
const vite = (running: boolean) => [{ projectId: 1, kind: 'vite', command: 'npm run dev', running, exitCode: null, uptimeSecs: running ? 1 : null, log: '' }];

/** Whether the case's action has reached the fake core, which answers from then on as it
 * stands after it. */
let changed = false;

interface Case {
  name: string;
  /** What the core answers, as it stands when asked. */
  answers: Record<string, (args: Record<string, unknown>) => unknown>;
  /** The call held back: `command`'s `call`th, counted from 0. Its answer is read when the call
   * is made, before the action, and handed over after the action's own load has drawn. */
  held: { command: string; call: number };
  /** Opens the screen and brings it to the held load. */
  open: () => Promise<VueWrapper>;
  /** The action, whose own load is answered at once. */
  act: (wrapper: VueWrapper) => Promise<void>;
  /** What the screen draws of the data. */
  drawn: (wrapper: VueWrapper) => unknown;
  /** Where the screen shows a failed load. */
  error: string;
}

const cases: Case[] = [
  {
    name: 'database: a database created while the first list is out',
    answers: {
      get_overview: () => ({ services: [{ id: 'mariadb', port: 3306, state: 'running', installed: true }] }),
      list_databases: () => ['shop', ...(changed ? ['blog'] : [])].map((name) => ({ name, sizeBytes: 1, tables: 0, project: null })),
      create_database: () => ((changed = true), null),
    },
    held: { command: 'list_databases', call: 0 },
    open: async () => show(DatabaseView),
    act: async (wrapper) => {
      await wrapper.find('.database__name').setValue('blog');
      await wrapper.find('.database__create').trigger('submit');
    },
    drawn: (wrapper) => wrapper.findAll('.database-row').map((row) => row.attributes('data-database')),
    error: '.database__error',
  },
  {
    name: 'domains: a sync while the first status is out',
    answers: {
      list_projects: () => [project(1, 'blog'), project(2, 'shop')],
      hosts_status: () => ({ path: '/etc/hosts', readable: true, present: changed ? ['blog.test', 'shop.test'] : ['blog.test'], wanted: [], inSync: changed }),
      sync_hosts: () => ((changed = true), 'updated'),
    },
    held: { command: 'hosts_status', call: 0 },
    open: async () => show(DomainsView),
    act: async (wrapper) => {
      await wrapper.find('.domains__sync').trigger('click');
    },
    drawn: (wrapper) => [wrapper.find('.domains__count').text(), wrapper.find('.domains__state').text()],
    error: '.domains__error',
  },
  {
    name: 'project: a process started while the poll is out',
    answers: {
      get_project: () => project(1, 'shop', { processes: changed ? vite(true) : [] } as Partial<ProjectView>),
      list_runtimes: () => [],
      start_process: () => ((changed = true), null),
    },
    held: { command: 'get_project', call: 1 },
    open: async () => {
      vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
      const wrapper = show(ProjectDetail, { id: '1' });
      await flushPromises();
      await wrapper.find('[data-tab=processes]').trigger('click');
      vi.advanceTimersByTime(3_000);
      return wrapper;
    },
    act: async (wrapper) => {
      await wrapper.find('[data-process="vite"] .detail__start').trigger('click');
    },
    drawn: (wrapper) => wrapper.find('[data-process="vite"] .detail__process-status').text(),
    error: '.detail__error',
  },
  {
    name: 'project: another log chosen while the first is out',
    answers: {
      get_project: () => project(1, 'shop', { kind: 'laravel' }),
      list_runtimes: () => [],
      project_log: (args) => ((changed ||= args.which === 'framework'), { path: `/logs/${String(args.which)}.log`, exists: true, text: String(args.which) }),
    },
    held: { command: 'project_log', call: 0 },
    open: async () => {
      const wrapper = show(ProjectDetail, { id: '1' });
      await flushPromises();
      await wrapper.find('[data-tab=logs]').trigger('click');
      return wrapper;
    },
    act: async (wrapper) => {
      await wrapper.find('.detail__log-choice').setValue('framework');
    },
    drawn: (wrapper) => [wrapper.find('.detail__log-path').text(), wrapper.findAll('.task-log__line').map((line) => line.text())],
    error: '.detail__error',
  },
  {
    name: 'doctor: a fix while a run is out',
    answers: {
      run_doctor: () => report(changed ? 'fixed' : 'unfixed'),
      sync_hosts: () => ((changed = true), 'updated'),
    },
    held: { command: 'run_doctor', call: 1 },
    open: async () => {
      const wrapper = show(DoctorView);
      await flushPromises();
      await wrapper.find('.doctor__run').trigger('click');
      return wrapper;
    },
    act: async (wrapper) => {
      await wrapper.find('.doctor-check__fix').trigger('click');
    },
    drawn: (wrapper) => [wrapper.findAll('.doctor-check').map((row) => row.attributes('data-check')), wrapper.find('.doctor__run').attributes('disabled')],
    error: '.doctor__error',
  },
];

describe.each(cases)('$name', (c) => {
  it.each(['answered', 'failed'] as const)('keeps the newer picture when the older load is %s last', async (outcome) => {
    changed = false;
    for (const [command, answer] of Object.entries(c.answers)) bridge.answer(command, answer);
    const release = deferred<void>();
    let calls = 0;
    const answer = c.answers[c.held.command];
    bridge.answer(c.held.command, async (args) => {
      if (calls++ !== c.held.call) return answer(args);
      const older = answer(args);
      await release.promise;
      if (outcome === 'failed') throw { code: 'io', detail: 'eski okuma' };
      return older;
    });

    const wrapper = await c.open();
    await flushPromises();
    expect(calls).toBe(c.held.call + 1);
    await c.act(wrapper);
    await flushPromises();
    expect(changed).toBe(true);
    const newer = c.drawn(wrapper);
    release.resolve();
    await flushPromises();
    expect(c.drawn(wrapper)).toEqual(newer);
    expect(wrapper.find(c.error).exists()).toBe(false);
  });
});
