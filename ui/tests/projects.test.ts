// @vitest-environment happy-dom
// The projects screen: search by Turkish rules, the stored view mode, the PHP choices, the query
// other screens send, and the two dialogs against a fake core.
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { liveState } from '../src/core/live';
import { toasts } from '../src/core/toasts';
import type { ProjectView, RuntimeEntry } from '../src/core/types';
import { setLocale } from '../src/i18n';
import AddFolderModal from '../src/screens/AddFolderModal.vue';
import NewProjectModal from '../src/screens/NewProjectModal.vue';
import ProjectsView from '../src/screens/ProjectsView.vue';
import { filterProjects, phpChoices, queryEffects, readViewMode } from '../src/screens/projects/logic';
import { deferred, installBridge, type FakeBridge } from './bridge';

const project = (id: number, name: string, kind: ProjectView['kind'], rootPath: string) =>
  ({ id, name, kind, domain: `${name}.test`, url: `http://${name}.test`, rootPath, phpEffective: '8.3.1', https: false, dbName: null, rootExists: true, processes: [] }) as unknown as ProjectView;

const list = [
  project(1, 'blog', 'wordpress', '/home/ayşe/İşler/blog'),
  project(2, 'shop', 'laravel', '/srv/IRMAK/shop'),
  project(3, 'demo', 'php', '/srv/ılık/demo'),
  project(4, 'irmak', 'php', '/srv/x/irmak'),
];

beforeEach(() => setLocale('en'));

describe('search and filter', () => {
  it.each([
    ['', 'all', [1, 2, 3, 4]],
    ['', 'php', [3, 4]],
    ['  SHOP ', 'all', [2]],
    ['shop.test', 'all', [2]],
    // A capital dotted İ finds the dotted i of a root path.
    ['İşler', 'all', [1]],
    // A capital dotless I finds a dotless ı, never a dotted i.
    ['ILIK', 'all', [3]],
    ['IRMAK', 'all', [2]],
    ['irmak', 'all', [4]],
    ['blog', 'laravel', []],
  ] as const)('%j in %s', (search, kind, ids) => {
    expect(filterProjects(list, kind, search).map((p) => p.id)).toEqual(ids);
  });
});

it.each([
  ['list', 'list'],
  ['grid', 'grid'],
  ['table', 'grid'],
  [null, 'grid'],
])('stored view %s gives %s', (stored, mode) => {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('velnar.projects.view', stored);
  expect(readViewMode()).toBe(mode);
});

it('offers installed, supported PHP versions and names the default', () => {
  const rows = [
    { kind: 'php', version: '8.4.0', installed: false, supported: true, active: false },
    { kind: 'php', version: '8.3.1', installed: true, supported: true, active: true },
    { kind: 'php', version: '7.4.0', installed: true, supported: false, active: false },
    { kind: 'node', version: '22.1.0', installed: true, supported: true, active: false },
    { kind: 'php', version: '8.2.0', installed: true, supported: true, active: false },
  ] as RuntimeEntry[];
  expect(phpChoices(rows)).toEqual({ versions: ['8.3.1', '8.2.0'], defaultPhp: '8.3.1' });
  expect(phpChoices([])).toEqual({ versions: [], defaultPhp: null });
});

describe('query parameters', () => {
  it.each([
    [{}, { open: null, warning: null, removed: false, clear: false }],
    [{ yeni: '1' }, { open: 'new', warning: null, removed: false, clear: true }],
    [{ yeni: '1', ekle: '1' }, { open: 'new', warning: null, removed: false, clear: true }],
    [{ ekle: '1' }, { open: 'add', warning: null, removed: false, clear: true }],
    [{ yeni: '' }, { open: null, warning: null, removed: false, clear: true }],
    [{ kaldirildi: '1' }, { open: null, warning: null, removed: true, clear: true }],
    [{ uyari: 'izin yok', kaldirildi: '1' }, { open: null, warning: 'izin yok', removed: false, clear: true }],
    [{ uyari: '' }, { open: null, warning: '', removed: false, clear: true }],
  ])('%o', (query, effects) => {
    expect(queryEffects(query)).toEqual(effects);
  });
});

describe('screens', () => {
  let bridge: FakeBridge;
  const mounted: VueWrapper[] = [];
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/projeler', component: ProjectsView },
      { path: '/wordpress', component: ProjectsView, props: { kind: 'wordpress' } },
      { path: '/projeler/:id', component: { template: '<div/>' } },
    ],
  });
  const body = () => document.body.textContent ?? '';
  const $ = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T>(selector);
  async function showRoute(path: string) {
    await router.push(path);
    const wrapper = mount({ template: '<RouterView />' }, { global: { plugins: [router] }, attachTo: document.body });
    mounted.push(wrapper);
    await flushPromises();
    return wrapper;
  }
  async function fill(selector: string, value: string) {
    const el = $<HTMLInputElement | HTMLSelectElement>(selector)!;
    el.value = value;
    el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input'));
    await flushPromises();
  }
  async function click(selector: string) {
    $(selector)!.click();
    await flushPromises();
  }
  async function submitForm() {
    $<HTMLFormElement>('.project-form')!.requestSubmit();
    await flushPromises();
  }
  function dialog(component: typeof NewProjectModal | typeof AddFolderModal, props: Record<string, unknown>) {
    const wrapper = mount(component as typeof NewProjectModal, { props: props as never, attachTo: document.body });
    mounted.push(wrapper);
    return wrapper;
  }

  beforeEach(() => {
    bridge = installBridge();
    bridge.answer('list_runtimes', () => []);
    bridge.answer('get_overview', () => liveState.overview);
    bridge.answer('list_projects', () => liveState.projects);
    bridge.answer('recent_events', () => []);
    Object.assign(liveState, { projects: list, info: null, overview: null });
    toasts.splice(0);
    localStorage.clear();
  });
  afterEach(() => {
    for (const wrapper of mounted.splice(0)) wrapper.unmount();
    bridge.remove();
    document.body.innerHTML = '';
  });

  it('opens only the new-project dialog for yeni and ekle, focuses its name and leaves a bare address', async () => {
    await showRoute('/projeler?yeni=1&ekle=1');
    expect(document.querySelectorAll('.dialog')).toHaveLength(1);
    expect($('.dialog__title')!.textContent).toBe('New project');
    expect(document.activeElement?.classList.contains('project-name')).toBe(true);
    expect(router.currentRoute.value.fullPath).toBe('/projeler');
  });

  it('shows the removal warning as text, and only it', async () => {
    await showRoute('/projeler?uyari=%3Cb%3Eizin%3C%2Fb%3E%0Ayok&kaldirildi=1');
    expect(toasts.map((t) => [t.tone, t.title])).toEqual([
      ['error', 'The project was removed but the hosts file could not be updated: <b>izin</b>\nyok. Retry from the Local domains screen.'],
    ]);
    expect(router.currentRoute.value.fullPath).toBe('/projeler');
  });

  it('shows the empty state of a kind, and no match once a search is typed', async () => {
    liveState.projects = [list[1]];
    const wrapper = await showRoute('/wordpress');
    expect(body()).toContain('No projects of this type.');
    await wrapper.find('.projects__search input').setValue('zzz');
    expect(body()).toContain('No project matches the search.');
    expect(wrapper.find('.projects__filters').exists()).toBe(false);
  });

  it('switches between grid and table and keeps the choice', async () => {
    const wrapper = await showRoute('/projeler');
    expect(wrapper.findAll('.project-card')).toHaveLength(4);
    await wrapper.find('[aria-label="List view"]').trigger('click');
    expect(wrapper.findAll('.project-row')).toHaveLength(4);
    expect(localStorage.getItem('velnar.projects.view')).toBe('list');
    await wrapper.find('[data-filter=php]').trigger('click');
    expect(wrapper.findAll('.project-row').map((r) => r.attributes('data-project'))).toEqual(['demo', 'irmak']);
  });

  describe('new project', () => {
    const props = { phpVersions: ['8.3.1', '8.2.0'], defaultPhp: '8.3.1', projectsRoot: '/h/Velnar/www' };
    const submit = () => $<HTMLButtonElement>('.project-form__submit')!;
    const typeName = (_: VueWrapper, name: string) => fill('.project-name', name);

    it.each([
      ['', false, 'Lowercase letters, digits and hyphens. Address: ….test'],
      ['shop-1', true, 'Lowercase letters, digits and hyphens. Address: shop-1.test'],
      ['-shop', false, 'Use lowercase letters'],
      ['Shop', false, 'Use lowercase letters'],
      ['a'.repeat(64), false, 'Use lowercase letters'],
      ['phpmyadmin', false, 'Use lowercase letters'],
    ])('name %j: create enabled %s', async (name, enabled, hint) => {
      const wrapper = dialog(NewProjectModal, props);
      await typeName(wrapper, name);
      expect(submit().disabled).toBe(!enabled);
      expect($('.field .help')!.textContent).toContain(hint);
    });

    it('streams the lines, keeps them with the error, then shows the credentials once', async () => {
      const wrapper = dialog(NewProjectModal, props);
      expect($('.project-form__path')!.textContent).toBe('/h/Velnar/www/…');
      await typeName(wrapper, ' demo ');
      expect($('.project-form__path')!.textContent).toBe('/h/Velnar/www/demo');
      const first = deferred<unknown>();
      bridge.answer('create_project', () => first.promise);
      await submitForm();
      const call = bridge.calls.find((c) => c.command === 'create_project')!;
      expect(call.args.request).toEqual({ name: 'demo', template: 'wordpress', https: false, parent: null, phpVersion: null, locale: 'tr_TR' });
      // The log shows from the start of the run, before its first line.
      expect(submit().textContent).toContain('Creating…');
      expect($('.task-log')!.textContent).toBe('');
      bridge.emit('velnar:task-output', { taskId: call.args.taskId, line: '▸ indiriliyor' });
      bridge.emit('velnar:task-output', { taskId: 'other', line: 'not ours' });
      await flushPromises();
      expect($('.task-log')!.textContent).toBe('▸ indiriliyor\n');
      expect(submit().textContent).toContain('Creating…');
      expect($('.dialog__close')).toBeNull();
      bridge.emit('velnar:task-output', { taskId: call.args.taskId, line: '✖ <b>db</b> yok' });
      first.reject({ code: 'command_failed', detail: 'veritabanı yok' });
      await flushPromises();
      expect($('.task-log')!.textContent).toContain('✖ <b>db</b> yok');
      expect($('.project-form__error')!.textContent!.trim()).toBe('Command failed: veritabanı yok');
      expect(wrapper.emitted('created')).toBeUndefined();
      // The error was the WordPress template's: choosing another clears it, choosing the same
      // template again does not.
      await click('[data-template=wordpress]');
      expect($('.project-form__error')).not.toBeNull();
      await click('[data-template=laravel]');
      expect($('.project-form__error')).toBeNull();
      await click('[data-template=wordpress]');

      bridge.answer('create_project', () => ({
        project: { id: 5, domain: 'demo.test' },
        url: 'http://demo.test',
        adminUser: 'admin',
        adminPassword: 's3cret',
        hostsError: 'izin yok',
      }));
      await submitForm();
      expect(wrapper.emitted('created')).toHaveLength(1);
      expect(body()).toContain('demo.test is ready');
      expect(body()).toContain('hosts file could not be updated: izin yok');
      expect($('.credentials__password')!.textContent).toBe('s3cret');
      expect($('.credentials__user')!.textContent).toBe('admin');
    });

    it('shows no credentials for a blank project', async () => {
      const wrapper = dialog(NewProjectModal, props);
      await click('[data-template=blank]');
      await typeName(wrapper, 'demo');
      bridge.answer('create_project', () => ({ project: { id: 5, domain: 'demo.test' }, url: 'http://demo.test', adminUser: null, adminPassword: null, hostsError: null }));
      await submitForm();
      expect(bridge.calls.find((c) => c.command === 'create_project')!.args.request).toMatchObject({ template: 'blank' });
      expect(body()).toContain('demo.test is ready');
      expect($('.credentials')).toBeNull();
      // The result view keeps the run's log, empty when the run printed nothing.
      expect($('.task-log')!.textContent).toBe('');
    });
  });

  describe('add folder', () => {
    const props = { phpVersions: ['8.3.1'], defaultPhp: '8.3.1' };
    it('keeps everything when the picker is cancelled, and sends the inspected root', async () => {
      const wrapper = dialog(AddFolderModal, props);
      bridge.answer('pick_folder', () => null);
      await click('.add-folder__pick');
      expect(bridge.calls.map((c) => c.command)).not.toContain('inspect_folder');
      expect($<HTMLButtonElement>('.add-folder__submit')!.disabled).toBe(true);

      bridge.answer('pick_folder', () => '/srv/site');
      bridge.answer('inspect_folder', () => ({ root: '/srv/site', kind: 'laravel', webRoot: '/srv/site/public', suggestedName: 'site', asciiPath: false }));
      await click('.add-folder__pick');
      expect(body()).toContain('non-ASCII');
      bridge.answer('pick_folder', () => null);
      await click('.add-folder__pick');
      expect(($('.project-name') as HTMLInputElement).value).toBe('site');
      await fill('select', '8.3.1');
      bridge.answer('add_project', () => ({ project: { id: 9, domain: 'site.test' }, url: 'http://site.test', hostsError: null }));
      await submitForm();
      expect(bridge.calls.find((c) => c.command === 'add_project')!.args.request).toEqual({ root: '/srv/site', name: 'site', phpVersion: '8.3.1', https: false });
      expect(wrapper.emitted('added')).toHaveLength(1);
    });
  });
});
