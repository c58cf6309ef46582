// @vitest-environment happy-dom
// The four navigation layouts against the live state and the route: which module each marks, the
// project list's search, order and rows, the count badges, and the sidebar's service toggles.
import type { VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Component } from 'vue';
import { liveState } from '../src/core/live';
import { isModuleActive, type ModuleId } from '../src/core/modules';
import type { ProjectView, ServiceState, ServiceTarget } from '../src/core/types';
import { setLocale } from '../src/i18n';
import AppRail from '../src/layouts/AppRail.vue';
import AppSidebar from '../src/layouts/AppSidebar.vue';
import ProjectsSidebar from '../src/layouts/ProjectsSidebar.vue';
import TopNav from '../src/layouts/TopNav.vue';
import { mountAt as show, overviewOf, serviceStatus as service, unmountAll } from './fixtures';

const project = (id: number, name: string, kind: ProjectView['kind'], over: Partial<ProjectView> = {}) =>
  ({ id, name, kind, domain: `${name.toLowerCase()}.test`, https: false, phpEffective: '8.3.12', ...over }) as ProjectView;

beforeEach(() => {
  setLocale('en');
  liveState.projects = [];
  liveState.overview = null;
  liveState.busy = null;
});
afterEach(unmountAll);

describe('isModuleActive', () => {
  it.each<[ModuleId, string, boolean]>([
    ['control', '/', true],
    ['control', '/projeler', false],
    ['projects', '/projeler', true],
    ['projects', '/projeler/5', true],
    ['projects', '/projelerx', false],
    ['projects', '/', false],
    ['https', '/https', true],
    ['https', '/httpsx', false],
    ['settings', '/ayarlar', true],
    ['diagnostics', '/ayarlar', false],
  ])('%s on %s: %s', (id, path, active) => {
    expect(isModuleActive(id, path)).toBe(active);
  });
});

describe('project list', () => {
  const projects = [
    project(1, 'shop', 'php', { https: true }),
    project(2, 'Blog', 'wordpress', { phpEffective: null }),
    project(3, 'news', 'wordpress', { phpEffective: '8.2.0' }),
    project(4, 'wordy', 'php'),
    project(5, 'api', 'laravel', { domain: 'backend.test' }),
  ];
  const names = (list: VueWrapper) => list.findAll('.project-list__name').map((n) => n.text());

  it.each([
    ['', ['api', 'Blog', 'news', 'shop', 'wordy']],
    // Part of a kind: every project of that kind, and the one whose name holds it.
    ['wor', ['Blog', 'news', 'wordy']],
    // Trimmed, and capitals match as if typed in lower case.
    ['  WOR ', ['Blog', 'news', 'wordy']],
    ['BLOG', ['Blog']],
    ['lara', ['api']],
    ['backend', ['api']],
    ['zzz', []],
  ])('query %j lists %j', async (query, expected) => {
    liveState.projects = projects;
    const list = await show(ProjectsSidebar, '/');
    await list.find('input[type=search]').setValue(query);
    expect(names(list)).toEqual(expected);
    expect(list.find('.project-list__empty').exists()).toBe(expected.length === 0);
    if (expected.length === 0) expect(list.find('.project-list__empty').text()).toBe('No matching projects.');
  });

  it('shows each row with its HTTPS mark, domain and kind, and its PHP cut to two parts or "—"', async () => {
    liveState.projects = projects;
    const list = await show(ProjectsSidebar, '/projeler/2');
    const rows = list.findAll('.project-list__row').map((row) => ({
      href: row.attributes('href'),
      https: row.find('.project-list__https').classes('is-on'),
      title: row.find('.project-list__https').attributes('title'),
      meta: row.find('.project-list__meta').text(),
      php: row.find('.project-list__php').text(),
      active: row.classes('is-active'),
    }));
    expect(rows).toEqual([
      { href: '/projeler/5', https: false, title: 'HTTP', meta: 'backend.test · Laravel', php: '8.3', active: false },
      { href: '/projeler/2', https: false, title: 'HTTP', meta: 'blog.test · WordPress', php: '—', active: true },
      { href: '/projeler/3', https: false, title: 'HTTP', meta: 'news.test · WordPress', php: '8.2', active: false },
      { href: '/projeler/1', https: true, title: 'HTTPS', meta: 'shop.test · PHP', php: '8.3', active: false },
      { href: '/projeler/4', https: false, title: 'HTTP', meta: 'wordy.test · PHP', php: '8.3', active: false },
    ]);
    expect(list.find('.project-list__sites').text()).toBe('Projects · 5');
  });

  it('without projects says so, counts 0 and reads "0/0" before the first overview', async () => {
    const list = await show(ProjectsSidebar, '/');
    expect(list.find('.project-list__empty').text()).toBe('No projects yet.');
    expect(list.find('.project-list__sites').text()).toBe('Projects · 0');
    expect(list.find('.project-list__count').text()).toBe('0/0');
  });

  it.each([
    [[service('nginx', 'running'), service('mariadb', 'stopped')], '1/2'],
    [[service('nginx', 'running'), service('mariadb', 'notInstalled')], '1/1'],
    [[service('nginx', 'portConflict'), service('mariadb', 'running')], '1/2'],
  ])('counts the installed services that run: %#', async (services, count) => {
    liveState.overview = overviewOf(services);
    const list = await show(ProjectsSidebar, '/');
    expect(list.find('.project-list__count').text()).toBe(count);
  });
});

describe('count badges', () => {
  it.each<[string, Component, string]>([
    ['grouped sidebar', AppSidebar, '.sidebar__count'],
    ['rail', AppRail, '.rail__badge'],
  ])('%s: the number of projects, none without projects', async (_, layout, badge) => {
    const empty = await show(layout, '/');
    expect(empty.find(badge).exists()).toBe(false);
    liveState.projects = [project(1, 'shop', 'php'), project(2, 'blog', 'php')];
    expect((await show(layout, '/')).find(badge).text()).toBe('2');
  });
});

describe('the module in use', () => {
  const marked = (view: VueWrapper, selector: string) =>
    view.findAll(selector).filter((item) => item.classes('is-active')).map((item) => item.text() || item.attributes('aria-label'));

  it.each<[string, string, Component, string, string[]]>([
    // On a project's detail page the rail and the top menu mark Projects; the grouped sidebar
    // marks only the route it links to, so nothing.
    ['rail', '/projeler/5', AppRail, '.rail__item', ['Projects']],
    ['top menu', '/projeler/5', TopNav, '.topnav__link', ['Projects']],
    ['grouped sidebar', '/projeler/5', AppSidebar, '.sidebar__item', []],
    ['grouped sidebar', '/projeler', AppSidebar, '.sidebar__item', ['Projects']],
    ['rail', '/', AppRail, '.rail__item', ['Control center']],
    ['top menu', '/', TopNav, '.topnav__link', ['Home']],
    ['grouped sidebar', '/', AppSidebar, '.sidebar__item', ['Control center']],
    // A group of the top menu looks active while one of its modules is.
    ['top menu', '/https', TopNav, '.topnav__link', ['Network']],
  ])('%s on %s', async (_, path, layout, selector, expected) => {
    const view = await show(layout, path);
    expect(marked(view, selector)).toEqual(expected);
    for (const item of view.findAll(`${selector}.is-active[aria-current]`)) {
      expect(item.attributes('aria-current')).toBe('page');
    }
  });
});

describe('service toggles', () => {
  const toggles = async () => {
    const sidebar = await show(AppSidebar, '/');
    return sidebar.findAll('.sidebar__service').map((row) => ({
      id: row.attributes('data-service'),
      disabled: row.find('.sidebar__toggle').attributes('disabled') !== undefined,
      spinning: row.find('.sidebar__toggle .spin').exists(),
    }));
  };

  it.each<[string, ServiceState, ServiceState, ServiceTarget | null, boolean[], boolean[]]>([
    ['both installed', 'running', 'stopped', null, [false, false], [false, false]],
    ['MariaDB not installed', 'running', 'notInstalled', null, [false, true], [false, false]],
    ['a port taken by another program', 'portConflict', 'stopped', null, [true, false], [false, false]],
    ['a blocked port', 'stopped', 'portBlocked', null, [false, true], [false, false]],
    ['nginx being started', 'stopped', 'stopped', 'nginx', [true, true], [true, false]],
    ['all being restarted', 'running', 'running', 'all', [true, true], [true, true]],
  ])('%s', async (_, nginx, mariadb, busy, disabled, spinning) => {
    liveState.overview = overviewOf([service('nginx', nginx), service('mariadb', mariadb)]);
    liveState.busy = busy;
    const rows = await toggles();
    expect(rows.map((row) => row.id)).toEqual(['nginx', 'mariadb']);
    expect(rows.map((row) => row.disabled)).toEqual(disabled);
    expect(rows.map((row) => row.spinning)).toEqual(spinning);
  });

  it('has no rows before the first overview', async () => {
    expect(await toggles()).toEqual([]);
  });
});
