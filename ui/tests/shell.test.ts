// The page's calls reach the bridge the desktop shell injects, and fail with the shell's text
// where there is none.
import { afterEach, expect, it, vi } from 'vitest';
import { appWindow, invoke, listen } from '../src/shell';

const global = globalThis as { __VELNAR__?: unknown };

afterEach(() => {
  delete global.__VELNAR__;
});

it('rejects with a text when no shell is there', async () => {
  await expect(invoke('get_overview')).rejects.toBe('the desktop shell is not available');
  await expect(listen('velnar:navigate', () => {})).rejects.toBe(
    'the desktop shell is not available',
  );
  await expect(appWindow.isMaximized()).rejects.toBe('the desktop shell is not available');
});

it('sends a command without arguments with an empty object', async () => {
  const unlisten = async () => {};
  const bridge = {
    invoke: vi.fn(async () => ({ ok: 1 })),
    listen: vi.fn(async () => unlisten),
    window: {
      minimize: vi.fn(async () => null),
      toggleMaximize: vi.fn(async () => null),
      close: vi.fn(async () => null),
      isMaximized: vi.fn(async () => true),
      startDragging: vi.fn(async () => null),
      onResized: vi.fn(async () => unlisten),
    },
  };
  global.__VELNAR__ = bridge;

  await expect(invoke('get_project', { id: 3 })).resolves.toEqual({ ok: 1 });
  expect(bridge.invoke).toHaveBeenCalledWith('get_project', { id: 3 });
  await invoke('get_overview');
  expect(bridge.invoke).toHaveBeenLastCalledWith('get_overview', {});

  const handler = () => {};
  await expect(listen('velnar:language', handler)).resolves.toBe(unlisten);
  expect(bridge.listen).toHaveBeenCalledWith('velnar:language', handler);

  await expect(appWindow.isMaximized()).resolves.toBe(true);
});
