// @vitest-environment happy-dom
// The doctor screen: counts, overall look, bar widths and order of the checks, and the screen
// against a fake core (fixes, a failed run or fix, the report toast, core text kept as text).
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { toasts } from '../src/core/toasts';
import type { DoctorCheck, DoctorReport, Severity } from '../src/core/types';
import { setLocale } from '../src/i18n';
import DoctorView from '../src/screens/DoctorView.vue';
import {
  barSegments,
  checkFix,
  checkProblem,
  checkTitle,
  countChecks,
  overall,
  sortChecks,
  vcRedistUrl,
} from '../src/screens/doctor/logic';
import { installBridge, type FakeBridge } from './bridge';

const check = (id: string, severity: Severity, action: string | null = null): DoctorCheck => ({
  id,
  severity,
  detail: `${id} detail`,
  action,
});
const severities = (...list: Severity[]) => list.map((severity, index) => check(`c${index}`, severity));

describe('counting and order', () => {
  it.each([
    ['all ok and info', severities('ok', 'info', 'ok'), 'ok', { ok: 2, info: 1, warn: 0, error: 0 }],
    ['a warning', severities('ok', 'warn', 'info'), 'warn', { ok: 1, info: 1, warn: 1, error: 0 }],
    ['an error beats warnings', severities('warn', 'error', 'warn'), 'error', { ok: 0, info: 0, warn: 2, error: 1 }],
    ['no checks', [], 'ok', { ok: 0, info: 0, warn: 0, error: 0 }],
  ])('%s', (_, checks, look, counts) => {
    expect(countChecks(checks)).toEqual(counts);
    expect(overall(countChecks(checks))).toBe(look);
  });

  it('gives each severity its share of the bar, most serious first, and none without checks', () => {
    expect(barSegments(countChecks(severities('ok', 'ok', 'info', 'error')))).toEqual([
      { severity: 'error', width: 25 },
      { severity: 'warn', width: 0 },
      { severity: 'info', width: 25 },
      { severity: 'ok', width: 50 },
    ]);
    expect(barSegments(countChecks([])).map((s) => s.width)).toEqual([0, 0, 0, 0]);
  });

  it('sorts by severity and keeps the core order within one', () => {
    const checks = [check('a', 'ok'), check('b', 'warn'), check('c', 'info'), check('d', 'warn'), check('e', 'error'), check('f', 'ok')];
    expect(sortChecks(checks).map((c) => c.id)).toEqual(['e', 'b', 'd', 'c', 'a', 'f']);
  });

  it.each([
    ['known id, warning', check('hosts', 'warn', 'sync_hosts'), 'hosts file', 'Some project addresses are missing from the hosts file.', 'sync_hosts'],
    ['known id, ok with an action', check('hosts', 'ok', 'sync_hosts'), 'hosts file', null, null],
    ['warning without an action', check('disk', 'warn'), 'Disk space', 'Little free space on the component drive.', null],
    ['unknown id', check('mystery_check', 'error', 'install'), 'mystery_check', null, 'install'],
  ])('row: %s', (_, row, title, problem, fix) => {
    setLocale('en');
    expect(checkTitle(row)).toBe(title);
    expect(checkProblem(row)).toBe(problem);
    expect(checkFix(row)).toBe(fix);
  });
});

describe('DoctorView', () => {
  let bridge: FakeBridge;
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:any(.*)*', component: { template: '<div/>' } }] });
  const report = (checks: DoctorCheck[], findings: DoctorReport['findings'] = []): DoctorReport => ({ checks, findings, worst: 'ok' });
  const show = () => mount(DoctorView, { global: { plugins: [router] }, attachTo: document.body });

  beforeEach(() => {
    setLocale('en');
    toasts.splice(0);
    bridge = installBridge();
  });
  afterEach(() => {
    bridge.remove();
    document.body.innerHTML = '';
  });

  it('shows placeholders until the first report, then the summary, tiles and sorted rows', async () => {
    let answer!: (value: DoctorReport) => void;
    bridge.answer('run_doctor', () => new Promise((resolve) => (answer = resolve)));
    const wrapper = show();
    await flushPromises();
    expect(wrapper.findAll('.placeholder-bar')).toHaveLength(4);
    expect(wrapper.find('.doctor__run').attributes('disabled')).toBeDefined();
    answer(report([check('disk', 'ok'), check('hosts', 'warn', 'sync_hosts'), check('ca', 'info'), check('port_http', 'error', 'settings_ports')]));
    await flushPromises();
    expect(wrapper.find('.placeholder-bar').exists()).toBe(false);
    expect(wrapper.find('.doctor-summary__headline').text()).toBe('Needs attention: 2');
    expect(wrapper.find('.doctor-summary__body').text()).toBe('1/4 checks passed. Suggested fixes are below.');
    expect(wrapper.findAll('.doctor-check').map((row) => row.attributes('data-check'))).toEqual(['port_http', 'hosts', 'ca', 'disk']);
    expect(wrapper.findAll('.doctor-tile__count').map((tile) => tile.text())).toEqual(['1', '1', '1', '1']);
    expect(wrapper.find('.doctor__no-findings').text()).toContain('No known error pattern');
    wrapper.unmount();
  });

  it('runs each fix: routes, the two core fixes with a new run, the download address; a failed fix runs nothing', async () => {
    let runs = 0;
    bridge.answer('run_doctor', () => {
      runs++;
      return report([
        check('vc_runtime', 'error', 'open_vc_download'),
        check('hosts', 'warn', 'sync_hosts'),
        check('ca', 'warn', 'trust_ca'),
        check('components', 'warn', 'install'),
        check('port_db', 'warn', 'settings_ports'),
      ]);
    });
    bridge.answer('sync_hosts', () => 'updated');
    bridge.answer('open_url', () => null);
    bridge.answer('trust_ca', () => {
      throw { code: 'elevation', detail: 'sertifika otoritesi güvenilenlere eklenmedi' };
    });
    const wrapper = show();
    await flushPromises();
    expect(runs).toBe(1);
    const fix = async (id: string) => {
      await wrapper.find(`[data-check="${id}"] .doctor-check__fix`).trigger('click');
      await flushPromises();
    };
    await fix('hosts');
    expect(runs).toBe(2);
    await fix('ca');
    expect(runs).toBe(2);
    expect(toasts.at(-1)?.detail).toContain('sertifika otoritesi güvenilenlere eklenmedi');
    await fix('vc_runtime');
    expect(bridge.calls.find((c) => c.command === 'open_url')?.args).toEqual({ url: vcRedistUrl });
    await fix('port_db');
    expect(router.currentRoute.value.path).toBe('/ayarlar');
    await fix('components');
    expect(router.currentRoute.value.path).toBe('/');
    expect(wrapper.find('[data-check="vc_runtime"] .doctor-check__fix').text()).toBe('Download Visual C++');
    wrapper.unmount();
  });

  it('keeps the last report under a failed run, shows core text as text and names the health report', async () => {
    const line = '<img src=x onerror="window.__hit=1"> PHP Fatal error';
    bridge.answer('run_doctor', () =>
      report([check('disk', 'ok')], [
        { rule: 'php_fatal', log: '/home/u/logs/php.log', severity: 'error', title: 'PHP <b>fatal</b>', explanation: 'x', fix: 'y', count: 3, line },
      ]),
    );
    bridge.answer('write_health_report', () => '/home/u/velnar-rapor.md');
    const wrapper = show();
    await flushPromises();
    expect(wrapper.find('.doctor-finding__line').text()).toBe(line);
    expect(wrapper.find('.doctor-finding img').exists()).toBe(false);
    expect(wrapper.find('.doctor-finding__title').text()).toBe('PHP <b>fatal</b>');
    expect(wrapper.find('.doctor-finding').text()).toContain('3 times');

    bridge.answer('run_doctor', () => {
      throw { code: 'internal', detail: 'bozuk' };
    });
    await wrapper.find('.doctor__run').trigger('click');
    await flushPromises();
    expect(wrapper.find('.doctor__error').text()).toContain('bozuk');
    expect(wrapper.find('.doctor-summary__headline').text()).toBe('Environment is healthy');

    await wrapper.find('.doctor__report').trigger('click');
    await flushPromises();
    expect(toasts.at(-1)).toMatchObject({ tone: 'success', title: 'Create health report', detail: 'Report saved: /home/u/velnar-rapor.md' });
    wrapper.unmount();
  });
});
