// The page's road to the desktop shell. The shell injects its bridge (window.__VELNAR__) into the
// application's own pages before any script runs; this module gives it types. Nothing here knows a
// command: the command client builds on invoke.

/** An event from the core: its name, the subscription's id and the data. */
export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** Ends a subscription. */
export type Unlisten = () => Promise<void>;

/** The window's size as its resize notification reports it. */
export interface WindowSize {
  width: number;
  height: number;
  maximized: boolean;
}

interface Bridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  ready(): Promise<null>;
  listen(event: string, handler: (event: ShellEvent) => void): Promise<Unlisten>;
  window: {
    minimize(): Promise<null>;
    toggleMaximize(): Promise<null>;
    close(): Promise<null>;
    isMaximized(): Promise<boolean>;
    startDragging(): Promise<null>;
    onResized(handler: (event: ShellEvent<WindowSize>) => void): Promise<Unlisten>;
  };
}

const missing = 'the desktop shell is not available';

function bridge(): Bridge | undefined {
  return (globalThis as { __VELNAR__?: Bridge }).__VELNAR__;
}

/**
 * Runs a core command with one object of named arguments. Rejects with the core's error object
 * ({code, detail}) or with the shell's own text.
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = bridge();
  return shell ? (shell.invoke(command, args) as Promise<T>) : Promise.reject(missing);
}

/**
 * Tells the desktop shell that the first screen shows its state: the window's first show waits
 * for this (at most a moment), so that it never appears with an unfinished picture.
 */
export function pageReady(): Promise<null> {
  const shell = bridge();
  return shell ? shell.ready() : Promise.reject(missing);
}

/** Subscribes to a core event; resolves to the operation that ends the subscription. */
export function listen<T = unknown>(
  event: string,
  handler: (event: ShellEvent<T>) => void,
): Promise<Unlisten> {
  const shell = bridge();
  return shell
    ? shell.listen(event, handler as (event: ShellEvent) => void)
    : Promise.reject(missing);
}

/**
 * The page's own window. Title-bar elements marked with the attribute data-drag-region move the
 * window when pressed and maximise or restore it on a double click.
 */
export const appWindow = {
  minimize: () => bridge()?.window.minimize() ?? Promise.reject(missing),
  toggleMaximize: () => bridge()?.window.toggleMaximize() ?? Promise.reject(missing),
  close: () => bridge()?.window.close() ?? Promise.reject(missing),
  isMaximized: (): Promise<boolean> => bridge()?.window.isMaximized() ?? Promise.reject(missing),
  onResized: (handler: (event: ShellEvent<WindowSize>) => void): Promise<Unlisten> =>
    bridge()?.window.onResized(handler) ?? Promise.reject(missing),
};
