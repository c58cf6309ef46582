// @vitest-environment happy-dom
// The database, local domains and HTTPS screens against a fake core: the start box, the create form,
// the deletion dialog, a silent cancelled picker; the hosts counter and a refused sync; one HTTPS
// action at a time.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { toasts } from '../src/core/toasts';
import type { ProjectView } from '../src/core/types';
import { setLocale } from '../src/i18n';
import DatabaseView from '../src/screens/DatabaseView.vue';
import DomainsView from '../src/screens/DomainsView.vue';
import HttpsView from '../src/screens/HttpsView.vue';
import { deferred, installBridge, type FakeBridge } from './bridge';

let bridge: FakeBridge;
beforeEach(() => {
  setLocale('en');
  toasts.splice(0);
  bridge = installBridge();
});
afterEach(() => {
  bridge.remove();
  document.body.innerHTML = '';
});
const sent = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

describe('DatabaseView', () => {
  let state = 'running';
  let installed = true;
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  const showDatabase = () => mount(DatabaseView, { global: { plugins: [router] }, attachTo: document.body });
  beforeEach(() => {
    state = 'running';
    installed = true;
    bridge.answer('get_overview', () => ({ services: [{ id: 'mariadb', port: 3307, state, installed }] }));
    bridge.answer('list_databases', () => [{ name: 'shop', sizeBytes: 49_152, tables: 3, project: null }]);
  });

  it('treats not_running as stopped, starts MariaDB, then lists', async () => {
    bridge.answer('list_databases', () => {
      throw { code: 'not_running', detail: 'MariaDB çalışmıyor' };
    });
    bridge.answer('service_action', () => {
      state = 'running';
      bridge.answer('list_databases', () => []);
      return null;
    });
    const wrapper = showDatabase();
    await flushPromises();
    expect(wrapper.find('.database__stopped').text()).toContain('MariaDB is not running.');
    expect(wrapper.find('.database__error').exists()).toBe(false);
    expect(wrapper.find('.database__card').exists()).toBe(false);
    expect(wrapper.find('.database__phpmyadmin').attributes('disabled')).toBeDefined();
    await wrapper.find('.database__start').trigger('click');
    await flushPromises();
    expect(sent('service_action')).toEqual([{ target: 'mariadb', action: 'start' }]);
    expect(wrapper.find('.database__stopped').exists()).toBe(false);
    expect(wrapper.find('.database__empty').text()).toBe('No user databases.');
    expect(wrapper.find('.database__connection').text()).toContain('127.0.0.1:3307');
    wrapper.unmount();
  });

  it('leads a MariaDB that is not installed to the installation, never to a start that can only fail', async () => {
    state = 'notInstalled';
    installed = false;
    await router.push('/veritabani');
    const wrapper = showDatabase();
    await flushPromises();
    expect(wrapper.find('.database__missing').text()).toContain('MariaDB is not installed.');
    expect(wrapper.find('.database__stopped').exists()).toBe(false);
    expect(wrapper.find('.database__start').exists()).toBe(false);
    expect(sent('list_databases')).toEqual([]);
    await wrapper.find('.database__install').trigger('click');
    await flushPromises();
    expect(router.currentRoute.value.path).toBe('/');
    wrapper.unmount();
  });

  it('creates with the trimmed name, exports, keeps a cancelled import silent, deletes only on an exact match', async () => {
    bridge.answer('create_database', () => null);
    bridge.answer('export_database', () => '/h/Velnar/backups/shop-2026.sql');
    bridge.answer('pick_sql_file', () => null);
    bridge.answer('drop_database', () => null);
    const wrapper = showDatabase();
    await flushPromises();
    await wrapper.find('.database__name').setValue('  blog_2 ');
    await wrapper.find('.database__create').trigger('submit');
    await flushPromises();
    expect(sent('create_database')).toEqual([{ name: 'blog_2' }]);
    expect(wrapper.find('.database__info').text()).toBe('blog_2 ✔');
    expect((wrapper.find('.database__name').element as HTMLInputElement).value).toBe('');

    await wrapper.find('.database-row__export').trigger('click');
    await flushPromises();
    expect(wrapper.find('.database__info').text()).toBe('Exported: /h/Velnar/backups/shop-2026.sql');

    const before = bridge.calls.length;
    await wrapper.find('.database-row__import').trigger('click');
    await flushPromises();
    expect(bridge.calls.slice(before).map((c) => c.command)).toEqual(['pick_sql_file']);
    expect(wrapper.find('.database__info').exists()).toBe(true);

    await wrapper.find('.database-row__drop').trigger('click');
    const input = () => document.querySelector('.database__confirm') as HTMLInputElement;
    const dropButton = () => document.querySelector('.database__confirm-drop') as HTMLButtonElement;
    input().value = 'SHOP';
    input().dispatchEvent(new Event('input'));
    await flushPromises();
    expect(dropButton().disabled).toBe(true);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(document.querySelector('.dialog')).toBeNull();
    await wrapper.find('.database-row__drop').trigger('click');
    expect(input().value).toBe('SHOP');
    input().value = 'shop';
    input().dispatchEvent(new Event('input'));
    await flushPromises();
    dropButton().click();
    await flushPromises();
    expect(sent('drop_database')).toEqual([{ name: 'shop', confirm: 'shop' }]);
    expect(document.querySelector('.dialog')).toBeNull();
    await wrapper.find('.database-row__drop').trigger('click');
    expect(input().value).toBe('');
    wrapper.unmount();
  });

  it('puts a refused action and a failed phpMyAdmin into the error box', async () => {
    bridge.answer('create_database', () => {
      throw { code: 'invalid', detail: '"mysql" bir sistem veritabanıdır' };
    });
    bridge.answer('open_phpmyadmin', () => {
      throw { code: 'not_found', detail: 'phpMyAdmin kurulu değil' };
    });
    const wrapper = showDatabase();
    await flushPromises();
    await wrapper.find('.database__name').setValue('mysql');
    await wrapper.find('.database__create').trigger('submit');
    await flushPromises();
    expect(wrapper.find('.database__error').text()).toContain('bir sistem veritabanıdır');
    await wrapper.find('.database__phpmyadmin').trigger('click');
    await flushPromises();
    expect(wrapper.find('.database__error').text()).toContain('phpMyAdmin kurulu değil');
    wrapper.unmount();
  });
});

const project = (id: number, name: string, https = false): ProjectView =>
  ({ id, name, kind: 'php', domain: `${name}.test`, url: `${https ? 'https' : 'http'}://${name}.test/`, https }) as ProjectView;

describe('DomainsView', () => {
  it('counts present projects, syncs, and keeps the status when the core refuses', async () => {
    let present = ['blog.test'];
    bridge.answer('list_projects', () => [project(1, 'blog'), project(2, 'shop')]);
    bridge.answer('hosts_status', () => ({ path: '/etc/hosts', readable: true, present, wanted: [], inSync: present.length === 2 }));
    bridge.answer('sync_hosts', () => {
      const answer = present.length === 2 ? 'unchanged' : 'updated';
      present = ['blog.test', 'shop.test'];
      return answer;
    });
    const wrapper = mount(DomainsView, { attachTo: document.body });
    await flushPromises();
    expect(wrapper.find('.domains__count').text()).toBe('1/2');
    expect(wrapper.find('.domains__count').classes()).toContain('text--amber');
    expect(wrapper.find('[data-project="2"] .domain-row__pill').text()).toBe('not in hosts');
    expect(wrapper.find('[data-project="2"] .domain-row__line').text()).toBe('shop · 127.0.0.1 shop.test');
    await wrapper.find('.domains__sync').trigger('click');
    await flushPromises();
    expect(toasts.at(-1)?.title).toBe('The hosts file was updated.');
    expect(wrapper.find('.domains__count').text()).toBe('2/2');
    expect(wrapper.find('.domains__state').text()).toBe('The hosts file is up to date.');
    await wrapper.find('.domains__sync').trigger('click');
    await flushPromises();
    expect(toasts.at(-1)?.title).toBe('No change was needed.');

    bridge.answer('sync_hosts', () => {
      throw { code: 'elevation', detail: 'yönetici izni verilmedi' };
    });
    bridge.answer('hosts_status', () => {
      throw { code: 'io', detail: 'okunamadı' };
    });
    await wrapper.find('.domains__sync').trigger('click');
    await flushPromises();
    expect(toasts.at(-1)?.detail).toContain('yönetici izni verilmedi');
    expect(wrapper.find('.domains__count').text()).toBe('2/2');
    expect(wrapper.find('.domains__error').exists()).toBe(false);
    wrapper.unmount();
  });
});

describe('HttpsView', () => {
  it('disables every switch and the CA button until a switch returns, then shows the reloaded state', async () => {
    let https = false;
    bridge.answer('ca_status', () => ({ exists: false, trusted: false, thumbprint: null, path: '/x' }));
    bridge.answer('list_projects', () => [project(1, 'blog', https), project(2, 'shop')]);
    bridge.answer('get_overview', () => ({ services: [] }));
    bridge.answer('recent_events', () => []);
    const done = deferred<null>();
    bridge.answer('set_project_https', () => done.promise);
    const wrapper = mount(HttpsView, { attachTo: document.body });
    await flushPromises();
    expect(wrapper.find('.https__state').text()).toContain('Not created yet');
    expect(wrapper.find('.https__thumbprint').exists()).toBe(false);
    expect(wrapper.find('.https__count').text()).toBe('0/2 HTTPS');
    await wrapper.find('[data-project="1"] .https-row__switch').trigger('click');
    await flushPromises();
    expect(wrapper.findAll('.https-row__switch').every((s) => s.attributes('disabled') !== undefined)).toBe(true);
    expect(wrapper.find('.https__trust').attributes('disabled')).toBeDefined();
    expect(wrapper.find('[data-project="1"] .https-row__switch').attributes('aria-checked')).toBe('false');
    https = true;
    done.resolve(null);
    await flushPromises();
    expect(sent('set_project_https')).toEqual([{ id: 1, enabled: true }]);
    expect(wrapper.find('[data-project="1"] .https-row__switch').attributes('aria-checked')).toBe('true');
    expect(wrapper.find('[data-project="1"] .https-row__url').text()).toBe('https://blog.test/');
    expect(wrapper.find('.https__trust').attributes('disabled')).toBeUndefined();
    expect(toasts).toHaveLength(0);
    wrapper.unmount();
  });
});
