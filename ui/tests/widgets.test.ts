// @vitest-environment happy-dom
// The shared widgets: installation rows, task log lines, initials, dialogs, menus, switches, icons
// and the task output runner.
import { mount, type VueWrapper } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { defineComponent, h, nextTick, shallowReactive } from 'vue';
import type { PackageInfo } from '../src/core/types';
import { setLocale } from '../src/i18n';
import AppIcon from '../src/icons/AppIcon.vue';
import DropdownMenu from '../src/widgets/DropdownMenu.vue';
import InstallCard from '../src/widgets/InstallCard.vue';
import { initials, lineClass } from '../src/widgets/logic';
import ModalDialog from '../src/widgets/ModalDialog.vue';
import TaskLog from '../src/widgets/TaskLog.vue';
import ToggleSwitch from '../src/widgets/ToggleSwitch.vue';
import { useTaskOutput, type TaskOutputRunner } from '../src/widgets/useTaskOutput';
import { deferred, installBridge, type FakeBridge } from './bridge';

const mounted: VueWrapper[] = [];
function track<T extends VueWrapper>(wrapper: T): T {
  mounted.push(wrapper);
  return wrapper;
}
beforeEach(() => setLocale('en'));
afterEach(() => {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
  document.body.innerHTML = '';
});

describe('InstallCard', () => {
  const pkg = (kind: string, size: number, installed = false) =>
    ({ kind, version: '1.0', size, installed }) as PackageInfo;
  const rows = (wrapper: VueWrapper) =>
    wrapper.findAll('.install-row').map((row) => ({
      status: row.find('.install-row__status').text(),
      tone: row.find('.install-row__status').classes().find((c) => c.startsWith('is-')),
      width: (row.find('.install-row__fill').element as HTMLElement).style.width,
      failed: row.find('.install-row__bar').classes().includes('is-failed'),
    }));

  it('shows full bars and the smallest total when everything is installed', () => {
    const wrapper = track(
      mount(InstallCard, {
        props: { packages: [pkg('nginx', 2e6, true), pkg('php', 3e7, true)], progress: {}, installing: false, home: '/h/Velnar' },
      }),
    );
    expect(wrapper.text()).toContain('Total download: 1 KB');
    expect(wrapper.text()).toContain('/h/Velnar');
    expect(rows(wrapper)).toEqual([
      { status: 'Installed', tone: 'is-done', width: '100%', failed: false },
      { status: 'Installed', tone: 'is-done', width: '100%', failed: false },
    ]);
  });

  it('follows each package by its progress entry', async () => {
    const packages = [pkg('cacert', 200_000), pkg('nginx', 2_097_152), pkg('php', 3e7), pkg('mariadb', 9e7), pkg('composer', 3e6)];
    const wrapper = track(
      mount(InstallCard, {
        props: {
          packages,
          progress: {
            'nginx@1.0': { kind: 'nginx', version: '1.0', phase: 'download', received: 0, total: 0 },
            'php@1.0': { kind: 'php', version: '1.0', phase: 'download', received: 1, total: 3 },
            'mariadb@1.0': { kind: 'mariadb', version: '1.0', phase: 'failed', received: 5, total: 9 },
            'composer@1.0': { kind: 'composer', version: '1.0', phase: 'extract', received: 0, total: 9 },
          },
          installing: true,
          home: '/h',
        },
      }),
    );
    expect(rows(wrapper)).toEqual([
      { status: '195 KB', tone: 'is-neutral', width: '0%', failed: false },
      { status: 'Downloading', tone: 'is-neutral', width: '0%', failed: false },
      { status: 'Downloading', tone: 'is-neutral', width: '33%', failed: false },
      { status: 'Failed', tone: 'is-failed', width: '100%', failed: true },
      { status: 'Extracting', tone: 'is-done', width: '100%', failed: false },
    ]);
    const button = wrapper.find('button');
    expect(button.attributes('disabled')).toBeDefined();
    expect(button.text()).toBe('Installing…');
    await wrapper.setProps({ installing: false });
    expect(button.text()).toBe('Install components');
    await button.trigger('click');
    expect(wrapper.emitted('install')).toHaveLength(1);
  });
});

describe('TaskLog', () => {
  it.each([
    ['$ composer install --no-interaction', 'command'],
    ['$ echo failed', 'command'],
    ['▸ Veritabanı oluşturuluyor', 'step'],
    ['✔ Hazır', 'ok'],
    ['✖ kurulum başarısız', 'error'],
    ['PHP Fatal error: x', 'error'],
    ['ERROR 1045 (28000)', 'error'],
    ['Build failed.', 'error'],
    ['⚠ hosts', 'warn'],
    ['Warning: deprecated', 'warn'],
    ['0 errors', 'plain'],
    ['terror', 'plain'],
    ['warnings were muted', 'plain'],
    ['Installing laravel/framework', 'plain'],
  ])('%s', (line, expected) => {
    expect(lineClass(line)).toBe(expected);
  });

  it('appends each line once as text and starts afresh for a new list', async () => {
    const lines = shallowReactive<string[]>(['$ npm run <b>build</b>']);
    const wrapper = track(mount(TaskLog, { props: { lines } }));
    const shown = () => [...wrapper.element.querySelectorAll('.task-log__line')];
    const first = shown()[0];
    expect(first.textContent).toBe('$ npm run <b>build</b>\n');
    expect(first.childNodes).toHaveLength(1);
    expect(first.querySelector('b')).toBeNull();
    expect(first.className).toContain('is-command');

    lines.push('<img src=x onerror=alert(1)> Error');
    await nextTick();
    expect(shown()).toHaveLength(2);
    // The first line's element is the one appended first: nothing is drawn twice.
    expect(shown()[0]).toBe(first);
    expect(wrapper.element.querySelector('img')).toBeNull();
    expect(shown()[1].className).toContain('is-error');

    // Long logs are kept whole, in groups of lines.
    for (let i = 0; i < 450; i++) lines.push(`line ${i}`);
    await nextTick();
    expect(shown()).toHaveLength(452);
    expect(shown()[0]).toBe(first);
    expect(wrapper.element.querySelectorAll('.task-log__section > .task-log__group')).toHaveLength(3);

    await wrapper.setProps({ lines: ['✔ Hazır'] });
    expect(shown().map((line) => line.textContent)).toEqual(['✔ Hazır\n']);
  });
});

it.each([
  ['shop-api', 'SA'],
  ['blog', 'BL'],
  ['x', 'X'],
  ['a-b-c', 'AB'],
  ['wp', 'WP'],
])('initials of %s', (name, expected) => {
  expect(initials(name)).toBe(expected);
});

describe('ModalDialog', () => {
  function open(closable: boolean) {
    return track(
      mount(ModalDialog, {
        props: { title: 'Remove blog?', closable },
        slots: { default: '<p class="inside">body</p>' },
        attachTo: document.body,
      }),
    );
  }
  const backdrop = () => document.querySelector('.dialog-backdrop') as HTMLElement;
  const press = (key: string) => window.dispatchEvent(new KeyboardEvent('keydown', { key }));

  it.each([
    [true, 3],
    [false, 0],
  ])('closable %s: close button, backdrop, Escape; never the dialog itself', async (closable, closes) => {
    const wrapper = open(closable);
    const dialog = document.querySelector('[role=dialog]')!;
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)!.textContent).toBe('Remove blog?');
    const close = document.querySelector('.dialog__close') as HTMLElement | null;
    expect(close !== null).toBe(closable);
    close?.click();
    (document.querySelector('.inside') as HTMLElement).click();
    dialog.dispatchEvent(new MouseEvent('click', { bubbles: true }));
    backdrop().dispatchEvent(new MouseEvent('click', { bubbles: true }));
    press('Escape');
    press('Enter');
    expect(wrapper.emitted('close') ?? []).toHaveLength(closes);
    // Its footer shows only when the parent fills it.
    expect(document.querySelector('.dialog__footer')).toBeNull();
  });

  it('stops listening for Escape once removed', () => {
    const wrapper = open(true);
    const emitted = () => wrapper.emitted('close') ?? [];
    wrapper.unmount();
    mounted.splice(mounted.indexOf(wrapper), 1);
    press('Escape');
    expect(emitted()).toHaveLength(0);
  });
});

describe('DropdownMenu', () => {
  it('opens without disturbing its row, closes outside, on Escape and on a choice', async () => {
    const ran: string[] = [];
    let rowClicks = 0;
    const Row = defineComponent(() => () =>
      h('div', { class: 'row', onClick: () => rowClicks++ }, [
        h(DropdownMenu, {
          items: [
            { label: 'Open', icon: 'external', run: () => ran.push('open') },
            { label: 'Remove', icon: 'trash', run: () => ran.push('remove'), danger: true, separator: true },
          ],
        }),
      ]),
    );
    const first = track(mount(Row, { attachTo: document.body }));
    const second = track(mount(Row, { attachTo: document.body }));
    const toggle = (w: VueWrapper) => w.find('.dropdown__button');
    const isOpen = (w: VueWrapper) => w.find('[role=menu]').exists();

    await toggle(first).trigger('click');
    expect(rowClicks).toBe(0);
    expect(isOpen(first)).toBe(true);
    expect(toggle(first).attributes('aria-expanded')).toBe('true');
    expect(first.findAll('.menu__separator')).toHaveLength(1);
    expect(first.find('.is-danger').text()).toBe('Remove');

    // Pressing the other row's button is a press outside the first menu.
    toggle(second).element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await toggle(second).trigger('click');
    expect(isOpen(first)).toBe(false);
    expect(isOpen(second)).toBe(true);

    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await nextTick();
    expect(isOpen(second)).toBe(false);

    await toggle(first).trigger('click');
    await first.findAll('[role=menuitem]')[1].trigger('click');
    expect(isOpen(first)).toBe(false);
    expect(ran).toEqual(['remove']);
    expect(rowClicks).toBe(0);
  });
});

it('ToggleSwitch asks for the other state and shows only what its parent passes', async () => {
  const wrapper = track(mount(ToggleSwitch, { props: { modelValue: false, label: 'HTTPS' } }));
  const button = wrapper.find('[role=switch]');
  expect(button.attributes('aria-label')).toBe('HTTPS');
  await button.trigger('click');
  expect(wrapper.emitted('update:modelValue')).toEqual([[true]]);
  expect(button.attributes('aria-checked')).toBe('false');
  await wrapper.setProps({ disabled: true });
  expect(button.attributes('disabled')).toBeDefined();
});

it('AppIcon draws the named paths, and nothing for an unknown name', () => {
  const icon = track(mount(AppIcon, { props: { name: 'refresh', stroke: 2.5 } }));
  expect(icon.findAll('path')).toHaveLength(4);
  expect(icon.attributes('stroke-width')).toBe('2.5');
  expect(icon.attributes('viewBox')).toBe('0 0 24 24');
  expect(icon.attributes('aria-hidden')).toBe('true');
  const unknown = track(mount(AppIcon, { props: { name: 'nope' as 'x' } }));
  expect(unknown.findAll('path')).toHaveLength(0);
  expect(unknown.attributes('viewBox')).toBe('0 0 24 24');
});

describe('useTaskOutput', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installBridge();
  });
  afterEach(() => bridge.remove());

  function host(): { runner: TaskOutputRunner; wrapper: VueWrapper } {
    let runner!: TaskOutputRunner;
    const Host = defineComponent(() => {
      runner = useTaskOutput();
      return () => h('div');
    });
    const wrapper = track(mount(Host));
    return { runner, wrapper };
  }
  const line = (taskId: string, text: string) => bridge.emit('velnar:task-output', { taskId, line: text });

  it('collects the lines of its own job, late ones too, and appends when asked', async () => {
    const { runner } = host();
    const job = deferred<number>();
    let firstId = '';
    const run = runner.run((taskId) => {
      firstId = taskId;
      line(taskId, '$ composer install');
      line('someone-else', 'not ours');
      return job.promise;
    });
    await vi_waitFor(() => firstId !== '');
    expect(runner.running.value).toBe(true);
    job.resolve(0);
    await expect(run).resolves.toBe(0);
    expect(runner.running.value).toBe(false);
    line(firstId, 'late line');
    expect([...runner.lines.value]).toEqual(['$ composer install', 'late line']);

    let secondId = '';
    await runner.run(async (taskId) => {
      secondId = taskId;
      line(taskId, 'second job');
    }, true);
    expect(secondId).not.toBe(firstId);
    line(firstId, 'from the old job');
    expect([...runner.lines.value]).toEqual(['$ composer install', 'late line', 'second job']);

    await expect(
      runner.run(async (taskId) => {
        line(taskId, 'fresh');
        throw { code: 'command_failed', detail: 'x' };
      }),
    ).rejects.toEqual({ code: 'command_failed', detail: 'x' });
    expect([...runner.lines.value]).toEqual(['fresh']);
    expect(runner.running.value).toBe(false);
  });

  it('ends its subscription with its owner', async () => {
    const { wrapper } = host();
    await vi_waitFor(() => bridge.listeners('velnar:task-output') === 1);
    wrapper.unmount();
    mounted.splice(mounted.indexOf(wrapper), 1);
    await vi_waitFor(() => bridge.listeners('velnar:task-output') === 0);
  });
});

async function vi_waitFor(condition: () => boolean) {
  for (let i = 0; i < 50 && !condition(); i++) await new Promise((r) => setTimeout(r, 1));
  expect(condition()).toBe(true);
}
