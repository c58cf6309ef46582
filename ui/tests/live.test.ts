// The live state: one refresh in flight, three results or none, polling only while visible; one
// service action at a time; toasts that go away by themselves.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installBridge, type FakeBridge } from './bridge';

type Live = typeof import('../src/core/live');
type Toasts = typeof import('../src/core/toasts');
type Actions = typeof import('../src/core/actions');

let bridge: FakeBridge;
let live: Live;
let toasts: Toasts;
let actions: Actions;

const overview = (state = 'running') => ({
  services: [
    { id: 'nginx', installed: true, state, port: 8080, phpPool: null },
    { id: 'mariadb', installed: true, state: 'stopped', port: 3306, phpPool: null },
  ],
  php: [],
});

beforeEach(async () => {
  vi.useFakeTimers();
  vi.resetModules();
  bridge = installBridge();
  live = await import('../src/core/live');
  toasts = await import('../src/core/toasts');
  actions = await import('../src/core/actions');
  (await import('../src/i18n')).setLocale('en');
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

const count = (command: string) => bridge.calls.filter((c) => c.command === command).length;

describe('refreshLiveState', () => {
  it('shares a refresh in flight and takes the three results together', async () => {
    const projects = deferred<unknown>();
    bridge.answer('get_overview', () => overview());
    bridge.answer('list_projects', () => projects.promise);
    bridge.answer('recent_events', () => [{ id: 1 }]);

    const first = live.refreshLiveState();
    const second = live.refreshLiveState();
    expect(second).toBe(first);
    expect(count('list_projects')).toBe(1);
    await vi.advanceTimersByTimeAsync(0);
    expect(live.liveState.overview).toBeNull();
    projects.resolve([{ id: 4, name: 'blog' }]);
    await first;

    expect([count('get_overview'), count('list_projects'), count('recent_events')]).toEqual([1, 1, 1]);
    expect(bridge.calls.find((c) => c.command === 'recent_events')!.args).toEqual({ limit: 12 });
    expect(live.liveState.projects).toEqual([{ id: 4, name: 'blog' }]);
    expect(live.liveState.events).toEqual([{ id: 1 }]);
    expect(live.liveState.updatedAt).toBeInstanceOf(Date);

    // Once settled, the next refresh calls again.
    await live.refreshLiveState();
    expect(count('get_overview')).toBe(2);
  });

  it('keeps all three old results when one call fails, and clears the error on the next success', async () => {
    bridge.answer('get_overview', () => overview());
    bridge.answer('list_projects', () => [{ id: 1 }]);
    bridge.answer('recent_events', () => []);
    await live.refreshLiveState();
    const before = { ...live.liveState };

    bridge.answer('get_overview', () => overview('stopped'));
    bridge.answer('list_projects', () => {
      throw { code: 'db', detail: 'disk I/O error' };
    });
    bridge.answer('recent_events', () => [{ id: 9 }]);
    await live.refreshLiveState();
    expect(live.liveState.overview).toBe(before.overview);
    expect(live.liveState.projects).toBe(before.projects);
    expect(live.liveState.events).toBe(before.events);
    expect(live.liveState.updatedAt).toBe(before.updatedAt);
    expect(live.liveState.error).toBe('Database error: disk I/O error');

    bridge.answer('list_projects', () => []);
    await live.refreshLiveState();
    expect(live.liveState.error).toBeNull();
    expect(live.liveState.events).toEqual([{ id: 9 }]);
  });
});

describe('a refresh that brings the same data', () => {
  it('keeps the values the screens hold, replacing only what changed; the first always lands', async () => {
    bridge.answer('get_overview', () => overview());
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => [{ id: 1, detail: 'x' }]);
    live.liveState.updatedAt = null;
    live.liveState.projects = [];
    const empty = live.liveState.projects;
    await live.refreshLiveState();
    expect(live.liveState.projects).not.toBe(empty);
    const first = { ...live.liveState };

    await live.refreshLiveState();
    expect(live.liveState.overview).toBe(first.overview);
    expect(live.liveState.projects).toBe(first.projects);
    expect(live.liveState.events).toBe(first.events);
    expect(live.liveState.updatedAt).not.toBe(first.updatedAt);

    bridge.answer('recent_events', () => [{ id: 1, detail: 'y' }]);
    await live.refreshLiveState();
    expect(live.liveState.overview).toBe(first.overview);
    expect(live.liveState.events).toEqual([{ id: 1, detail: 'y' }]);
  });

  it.each([
    [{ a: [1, { b: null }] }, { a: [1, { b: null }] }, true],
    [[1, 2], [2, 1], false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: undefined }, false],
    [{ a: [] }, { a: {} }, false],
    ['1', 1, false],
  ])('sameData(%j, %j) is %s', (a, b, same) => {
    expect(live.sameData(a, b)).toBe(same);
    expect(live.sameData(b, a)).toBe(same);
  });
});

it('polls every 5 s only while the document is visible', async () => {
  let hidden = false;
  vi.stubGlobal('document', { get hidden() { return hidden; } });
  bridge.answer('get_app_info', () => ({ version: '0.2.0' }));
  bridge.answer('update_status', () => ({ available: { version: '0.3.0' } }));
  bridge.answer('get_overview', () => overview());
  bridge.answer('list_projects', () => []);
  bridge.answer('recent_events', () => []);

  await live.startLiveState();
  await live.startLiveState();
  expect(count('get_app_info')).toBe(1);
  expect(count('get_overview')).toBe(1);
  expect(live.liveState.info).toEqual({ version: '0.2.0' });
  expect(live.liveState.update).toEqual({ version: '0.3.0' });

  await vi.advanceTimersByTimeAsync(5_000);
  expect(count('get_overview')).toBe(2);
  hidden = true;
  await vi.advanceTimersByTimeAsync(15_000);
  expect(count('get_overview')).toBe(2);
  hidden = false;
  await vi.advanceTimersByTimeAsync(5_000);
  expect(count('get_overview')).toBe(3);
  vi.unstubAllGlobals();
});

it('goes on when the application information cannot be read', async () => {
  bridge.answer('get_overview', () => overview());
  bridge.answer('list_projects', () => []);
  bridge.answer('recent_events', () => []);
  // get_app_info and update_status are unknown to this bridge.
  await live.startLiveState();
  expect(live.liveState.info).toBeNull();
  expect(live.liveState.update).toBeNull();
  // The first good refresh clears the failure's text.
  expect(live.liveState.error).toBeNull();
  expect(live.liveState.overview).not.toBeNull();
});

it('takes from the application information whether closing the window quits', async () => {
  const i18n = await import('../src/i18n');
  bridge.answer('get_app_info', () => ({ version: '0.2.0', trayHost: false }));
  bridge.answer('get_overview', () => overview());
  bridge.answer('list_projects', () => []);
  bridge.answer('recent_events', () => []);
  expect(i18n.catalogueText('en', 'shell.close', 'linux')).toBe('Close (Velnar keeps running in the background)');
  await live.startLiveState();
  expect(i18n.catalogueText('en', 'shell.close', 'linux')).toBe('Close (Velnar quits; services keep running)');
  expect(i18n.catalogueText('en', 'shell.close', 'windows')).toBe('Close (Velnar keeps running in the background)');
});

describe('servicesAggregate', () => {
  it.each([
    [null, 'unknown'],
    [[{ installed: true, state: 'portBlocked' }, { installed: false, state: 'notInstalled' }], 'conflict'],
    [[{ installed: false, state: 'notInstalled' }], 'notInstalled'],
    [[], 'notInstalled'],
    // A running web server with no database installed is no running stack.
    [[{ installed: true, state: 'running' }, { installed: false, state: 'notInstalled' }], 'notInstalled'],
    [[{ installed: true, state: 'stopped' }, { installed: false, state: 'notInstalled' }], 'notInstalled'],
    [[{ installed: true, state: 'running' }, { installed: true, state: 'stopped' }], 'partial'],
    [[{ installed: true, state: 'stopped' }], 'stopped'],
  ])('%j', (services, aggregate) => {
    live.liveState.overview = services === null ? null : ({ services } as never);
    expect(live.servicesAggregate()).toBe(aggregate);
  });
});

describe('requestServiceAction', () => {
  beforeEach(() => {
    bridge.answer('get_overview', () => overview());
    bridge.answer('list_projects', () => []);
    bridge.answer('recent_events', () => []);
  });

  it('refuses a second action while one runs, and refreshes after either outcome', async () => {
    const done = deferred<null>();
    bridge.answer('service_action', () => done.promise);
    const first = live.requestServiceAction('nginx', 'start');
    expect(live.liveState.busy).toBe('nginx');
    await expect(live.requestServiceAction('all', 'stop')).resolves.toBe(false);
    expect(count('service_action')).toBe(1);
    expect(bridge.calls[0]).toEqual({ command: 'service_action', args: { target: 'nginx', action: 'start' } });

    done.resolve(null);
    await expect(first).resolves.toBe(true);
    expect(live.liveState.busy).toBeNull();
    expect(count('get_overview')).toBe(1);
    expect(toasts.toasts.map((t) => [t.tone, t.title])).toEqual([['success', 'Services started']]);

    bridge.answer('service_action', () => {
      throw { code: 'busy', detail: 'başka bir işlem sürüyor' };
    });
    await expect(live.requestServiceAction('all', 'restart')).resolves.toBe(false);
    expect(live.liveState.busy).toBeNull();
    expect(count('get_overview')).toBe(2);
    expect(toasts.toasts.at(-1)).toMatchObject({
      tone: 'error',
      title: 'The action could not be completed',
      detail: 'Another operation is in progress: başka bir işlem sürüyor',
    });
  });
});

describe('toasts and actions', () => {
  it('remove a toast after 4.5 s, an error toast after 9 s, or when dismissed', () => {
    toasts.notify.success('a');
    toasts.notify.error('b', 'why');
    toasts.notify.info('c');
    expect(toasts.toasts.map((t) => t.id)).toEqual([1, 2, 3]);
    toasts.dismissToast(3);
    vi.advanceTimersByTime(4_499);
    expect(toasts.toasts.map((t) => t.title)).toEqual(['a', 'b']);
    vi.advanceTimersByTime(1);
    expect(toasts.toasts.map((t) => t.title)).toEqual(['b']);
    vi.advanceTimersByTime(4_500);
    expect(toasts.toasts).toEqual([]);
    toasts.notify.info('d');
    expect(toasts.toasts[0].id).toBe(4);
  });

  it('performAction toasts a success only with a text, a failure always, and never throws', async () => {
    await expect(actions.performAction(async () => 1)).resolves.toBe(true);
    expect(toasts.toasts).toHaveLength(0);
    await expect(actions.performAction(async () => 1, 'Saved')).resolves.toBe(true);
    await expect(
      actions.performAction(() => {
        throw new Error('sync failure');
      }),
    ).resolves.toBe(false);
    await expect(actions.performAction(() => Promise.reject('Command x not found'))).resolves.toBe(false);
    expect(toasts.toasts.map((t) => [t.tone, t.title, t.detail])).toEqual([
      ['success', 'Saved', undefined],
      ['error', 'The action could not be completed', 'Unexpected error: sync failure'],
      ['error', 'The action could not be completed', 'Unexpected error: Command x not found'],
    ]);
  });

  it('copyToClipboard says what it copied, or why it could not', async () => {
    const writeText = vi.fn(async () => {});
    vi.stubGlobal('navigator', { clipboard: { writeText } });
    await actions.copyToClipboard('http://blog.test/');
    expect(writeText).toHaveBeenCalledWith('http://blog.test/');
    writeText.mockRejectedValueOnce(new Error('denied'));
    await actions.copyToClipboard('x');
    expect(toasts.toasts.map((t) => [t.tone, t.title, t.detail])).toEqual([
      ['success', 'Copied to clipboard', 'http://blog.test/'],
      ['error', 'The action could not be completed', 'Unexpected error: denied'],
    ]);
    vi.unstubAllGlobals();
  });
});
