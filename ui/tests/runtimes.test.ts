// @vitest-environment happy-dom
// The runtimes screen: the settings it saves, a row's pill and progress figure, and the screen
// against a fake core (one action at a time, the removal dialog, the busy row's figure).
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { InstallProgress, PhpSettingsView, RuntimeEntry } from '../src/core/types';
import { setLocale } from '../src/i18n';
import RuntimesView from '../src/screens/RuntimesView.vue';
import { progressFigure, settingsPayload, statusPill, type SettingsForm } from '../src/screens/runtimes/logic';
import { deferred, installBridge, type FakeBridge } from './bridge';

const form: SettingsForm = {
  memoryLimit: ' 1G ',
  uploadMaxFilesize: '64M',
  maxExecutionTime: 120,
  displayErrors: false,
  timezone: 'UTC',
};

function view(over: Partial<PhpSettingsView> = {}, stored: { disabled?: string[]; extra?: string[] } = {}): PhpSettingsView {
  return {
    phpVersion: '8.3.1',
    settings: {
      memoryLimit: '512M',
      uploadMaxFilesize: '128M',
      maxExecutionTime: 300,
      displayErrors: true,
      timezone: 'Europe/Istanbul',
      disabledExtensions: stored.disabled ?? [],
      extraExtensions: stored.extra ?? [],
    },
    availableExtensions: ['curl', 'gd', 'intl', 'sodium', 'xsl'],
    enabledExtensions: ['curl', 'gd', 'intl'],
    defaultExtensions: ['curl', 'gd', 'intl', 'opcache'],
    ...over,
  };
}

describe('the saved settings', () => {
  it.each([
    ['every default ticked', view(), ['curl', 'gd', 'intl'], [], []],
    ['a default unticked goes to disabled', view(), ['curl', 'intl'], ['gd'], []],
    ['a non-default ticked goes to extra', view(), ['curl', 'gd', 'intl', 'xsl'], [], ['xsl']],
    // The default version lacks opcache and ffi: what was stored for them stays as it was.
    ['stored choices the version does not offer are kept', view({}, { disabled: ['opcache', 'gd'], extra: ['ffi', 'xsl'] }), ['curl', 'gd', 'intl'], ['opcache'], ['ffi']],
    ['an offered stored choice follows the ticks', view({}, { disabled: ['gd'], extra: ['sodium'] }), ['curl', 'gd', 'intl', 'sodium'], [], ['sodium']],
    ['no PHP installed sends the stored lists back', view({ phpVersion: null, availableExtensions: [], enabledExtensions: [] }, { disabled: ['gd'], extra: ['xsl'] }), [], ['gd'], ['xsl']],
  ])('%s', (_, loaded, ticked, disabled, extra) => {
    const payload = settingsPayload(loaded, form, ticked);
    expect(payload).toEqual({
      memoryLimit: '1G',
      uploadMaxFilesize: '64M',
      maxExecutionTime: 120,
      displayErrors: false,
      timezone: 'UTC',
      disabledExtensions: disabled,
      extraExtensions: extra,
    });
  });

  it('sends an emptied execution time as 0 for the core to refuse', () => {
    expect(settingsPayload(view(), { ...form, maxExecutionTime: '' }, []).maxExecutionTime).toBe(0);
  });
});

const row = (over: Partial<RuntimeEntry>): RuntimeEntry => ({
  kind: 'php',
  version: '8.3.1',
  installed: false,
  supported: true,
  active: false,
  available: true,
  size: null,
  usedBy: [],
  ...over,
});

describe('a row', () => {
  it.each([
    [{ active: true, installed: true }, 'runtimes.active', 'green'],
    [{ installed: true, supported: false }, 'runtimes.unsupported', 'amber'],
    [{ installed: true }, 'runtimes.installed', 'blue'],
    [{ supported: false }, 'runtimes.notInstalled', 'neutral'],
  ])('%o has the pill %s', (over, key, tone) => {
    expect(statusPill(row(over))).toEqual({ key, tone });
  });

  const progress = (phase: InstallProgress['phase'], received: number, total: number) => ({
    'php@8.3.1': { kind: 'php', version: '8.3.1', phase, received, total },
  });
  it.each([
    ['download, known size', progress('download', 1, 3), 'php@8.3.1', '%33'],
    ['download, size not known yet', progress('download', 50, 0), 'php@8.3.1', '%100'],
    ['extracting', progress('extract', 0, 0), 'php@8.3.1', '%100'],
    ['another row is busy', progress('download', 1, 3), 'php@8.2.0', null],
    ['no action runs', progress('download', 1, 3), null, null],
    ['no entry for the row', {}, 'php@8.3.1', null],
  ])('figure: %s', (_, entries, busy, figure) => {
    expect(progressFigure(row({}), busy, entries)).toBe(figure);
  });
});

describe('RuntimesView', () => {
  let bridge: FakeBridge;
  const rows = [
    row({ version: '8.3.1', installed: true, active: true, usedBy: ['blog', 'shop'] }),
    row({ version: '8.2.0', installed: true, usedBy: ['old'] }),
    row({ version: '7.4.0', installed: true, supported: false }),
    row({ version: '8.4.0', size: 31_457_280 }),
    row({ kind: 'node', version: '22.1.0', installed: true }),
  ];
  beforeEach(() => {
    setLocale('en');
    bridge = installBridge();
    bridge.answer('list_runtimes', () => rows);
    bridge.answer('get_php_settings', () => view());
  });
  afterEach(() => {
    bridge.remove();
    document.body.innerHTML = '';
  });

  const buttons = (wrapper: ReturnType<typeof mount>, key: string) =>
    wrapper.findAll(`[data-row="${key}"] button`).map((b) => `${b.text()}${b.attributes('disabled') === undefined ? '' : ' (off)'}`);

  it('offers per row what it can do, and nothing while an install runs', async () => {
    const wrapper = mount(RuntimesView, { attachTo: document.body });
    await flushPromises();
    expect(buttons(wrapper, 'php@8.3.1')).toEqual([]);
    expect(buttons(wrapper, 'php@8.2.0')).toEqual(['Make default', 'Remove (off)']);
    expect(buttons(wrapper, 'php@7.4.0')).toEqual(['Remove']);
    expect(buttons(wrapper, 'php@8.4.0')).toEqual(['Install']);
    expect(buttons(wrapper, 'node@22.1.0')).toEqual(['Remove']);
    expect(wrapper.find('[data-row="php@8.3.1"] .runtime-row__used').text()).toBe('blog, shop');
    expect(wrapper.find('[data-row="php@8.4.0"]').text()).toContain('30 MB');

    const install = deferred<null>();
    bridge.answer('install_package', () => install.promise);
    await wrapper.find('[data-row="php@8.4.0"] button').trigger('click');
    bridge.emit('velnar:install-progress', { kind: 'php', version: '8.4.0', phase: 'download', received: 1, total: 4 });
    bridge.emit('velnar:install-progress', { kind: 'node', version: '22.1.0', phase: 'download', received: 1, total: 4 });
    await flushPromises();
    expect(buttons(wrapper, 'php@8.4.0')).toEqual(['Installing… (off)']);
    expect(buttons(wrapper, 'php@8.2.0')).toEqual(['Make default (off)', 'Remove (off)']);
    expect(wrapper.find('.settings-form__save').attributes('disabled')).toBeDefined();
    expect(wrapper.find('[data-row="php@8.4.0"] .runtime-row__progress').text()).toBe('%25');
    expect(wrapper.find('[data-row="node@22.1.0"] .runtime-row__progress').exists()).toBe(false);
    install.resolve(null);
    await flushPromises();
    expect(bridge.calls.filter((c) => c.command === 'list_runtimes')).toHaveLength(2);
    expect(wrapper.find('.runtime-row__progress').exists()).toBe(false);
    wrapper.unmount();
    await flushPromises();
    expect(bridge.listeners('velnar:install-progress')).toBe(0);
  });

  it('shows the modules every php.ini loads ticked and fixed, and keeps them out of the saved choice', async () => {
    bridge.answer('get_php_settings', () =>
      view({ availableExtensions: ['curl', 'dom', 'gd', 'pdo', 'xml'], alwaysLoadedExtensions: ['pdo', 'xml', 'dom'] }),
    );
    bridge.answer('set_php_settings', () => null);
    const wrapper = mount(RuntimesView, { attachTo: document.body });
    await flushPromises();
    const box = (name: string) => wrapper.find(`[data-extension=${name}] input`).element as HTMLInputElement;
    expect(['dom', 'pdo', 'xml'].map((name) => [box(name).checked, box(name).disabled])).toEqual([
      [true, true],
      [true, true],
      [true, true],
    ]);
    expect([box('curl').disabled, box('gd').disabled]).toEqual([false, false]);
    expect(wrapper.find('[data-extension=xml]').attributes('title')).toBe('Velnar always loads this module.');
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    const sent = bridge.calls.find((c) => c.command === 'set_php_settings')!.args.settings as { disabledExtensions: string[]; extraExtensions: string[] };
    expect([sent.disabledExtensions, sent.extraExtensions]).toEqual([[], []]);
    wrapper.unmount();
  });

  it('says so in a table with no version, once the list has come', async () => {
    const list = deferred<RuntimeEntry[]>();
    bridge.answer('list_runtimes', () => list.promise);
    const wrapper = mount(RuntimesView, { attachTo: document.body });
    await flushPromises();
    expect(wrapper.find('.runtimes__none').exists()).toBe(false);
    list.resolve(rows.filter((r) => r.kind === 'php'));
    await flushPromises();
    expect(wrapper.find('[data-kind=node] .runtimes__none').text()).toBe('No Node.js version is installed or offered.');
    expect(wrapper.find('[data-kind=php] .runtimes__none').exists()).toBe(false);
    wrapper.unmount();
  });

  it('removes only after confirmation, and Escape cancels', async () => {
    bridge.answer('remove_runtime', () => null);
    const wrapper = mount(RuntimesView, { attachTo: document.body });
    await flushPromises();
    await wrapper.find('[data-row="php@7.4.0"] .runtime-row__remove').trigger('click');
    expect(document.body.textContent).toContain('Remove PHP 7.4.0? Its files will be deleted.');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await flushPromises();
    expect(document.querySelector('.dialog')).toBeNull();
    await wrapper.find('[data-row="node@22.1.0"] .runtime-row__remove').trigger('click');
    expect(document.body.textContent).toContain('Remove Node.js 22.1.0?');
    (document.querySelector('.runtimes__confirm') as HTMLButtonElement).click();
    await flushPromises();
    expect(document.querySelector('.dialog')).toBeNull();
    expect(bridge.calls.filter((c) => c.command === 'remove_runtime').map((c) => c.args)).toEqual([
      { kind: 'node', version: '22.1.0' },
    ]);
    wrapper.unmount();
  });

  it('keeps the form and the lists when an action fails, and shows a failed load', async () => {
    bridge.answer('set_php_settings', () => {
      throw { code: 'invalid', detail: 'boyut 512M, 1G veya -1 biçiminde olmalı' };
    });
    const wrapper = mount(RuntimesView, { attachTo: document.body });
    await flushPromises();
    await wrapper.find('input[name=memoryLimit]').setValue('12X');
    await wrapper.find('[data-extension=gd] input').setValue(false);
    await wrapper.find('form').trigger('submit');
    await flushPromises();
    const sent = bridge.calls.find((c) => c.command === 'set_php_settings')!.args.settings as { memoryLimit: string; disabledExtensions: string[] };
    expect(sent.memoryLimit).toBe('12X');
    expect(sent.disabledExtensions).toEqual(['gd']);
    expect((wrapper.find('input[name=memoryLimit]').element as HTMLInputElement).value).toBe('12X');
    expect(wrapper.find('.settings-form__save').attributes('disabled')).toBeUndefined();

    bridge.answer('set_active_php', () => null);
    bridge.answer('get_php_settings', () => {
      throw { code: 'io', detail: 'okunamadı' };
    });
    await wrapper.find('[data-row="php@8.2.0"] .runtime-row__default').trigger('click');
    await flushPromises();
    expect(wrapper.find('.runtimes__error').text()).toContain('okunamadı');
    expect(wrapper.findAll('.runtime-row')).toHaveLength(5);
    wrapper.unmount();
  });
});
