// A stand-in for the desktop shell's bridge in unit tests: commands answered by a table of
// handlers, events delivered by hand. Browser tests run the real core instead.
import { vi } from 'vitest';

type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  answer(command: string, handler: Handler): void;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  /** Runs `handler` whenever the page says its first screen is ready. */
  onReady(handler: () => void): void;
  remove(): void;
}

export function installBridge(): FakeBridge {
  const handlers = new Map<string, Handler>();
  const listeners = new Map<string, Set<(e: unknown) => void>>();
  const calls: FakeBridge['calls'] = [];
  const ready: (() => void)[] = [];
  const bridge = {
    invoke: vi.fn(async (command: string, args: Record<string, unknown>) => {
      calls.push({ command, args });
      const handler = handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    }),
    ready: vi.fn(async () => {
      for (const handler of ready) handler();
      return null;
    }),
    listen: vi.fn(async (event: string, handler: (e: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return async () => {
        listeners.get(event)!.delete(handler);
      };
    }),
    window: {
      minimize: vi.fn(async () => null),
      toggleMaximize: vi.fn(async () => null),
      close: vi.fn(async () => null),
      isMaximized: vi.fn(async () => false),
      startDragging: vi.fn(async () => null),
      onResized: vi.fn(async () => async () => {}),
    },
  };
  (globalThis as { __VELNAR__?: unknown }).__VELNAR__ = bridge;
  return {
    calls,
    answer: (command, handler) => handlers.set(command, handler),
    emit: (event, payload) => {
      for (const handler of listeners.get(event) ?? []) handler({ event, id: 1, payload });
    },
    listeners: (event) => listeners.get(event)?.size ?? 0,
    onReady: (handler) => ready.push(handler),
    remove: () => {
      delete (globalThis as { __VELNAR__?: unknown }).__VELNAR__;
    },
  };
}

/** A promise and the functions that settle it. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
