// Browser tests against the real core. Each test file starts one velnar-ui-bridge: the real
// dispatcher and command table on the fake desktop shell, in a temporary home that stands in for
// the user's (HOME, XDG folders, Velnar's home, data and hosts file), serving the embedded page.
// Debian's chromium shows the page; a stand-in for WebKit's message handler carries the page's
// messages to the bridge, and the real bridge script the shell injects runs on top of it, so the
// page talks to the core exactly as it does in the window.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { coreEvents } from '../src/core/commands';

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const repoRoot = path.resolve(uiRoot, '..');

/** The bridge program: named by the test's environment, else the default build folder's. */
export const bridgeProgram =
  process.env.VELNAR_UI_BRIDGE ?? path.join(repoRoot, 'build', 'bin', 'velnar-ui-bridge');
/** Where screenshots go: for review by eye, never compared. */
export const screensDir = process.env.VELNAR_UI_SCREENS ?? path.join(repoRoot, 'build', 'ui-screens');
const chromiumPath = process.env.VELNAR_CHROMIUM ?? '/usr/bin/chromium';

export interface BridgeOptions {
  /** Copies of Debian's nginx, php-cgi and MariaDB in the home, on free ports. */
  debianServers?: boolean;
  /** Install from the stack's fixture packages on a loopback server (with free service and pool
   * ports) instead of the publishers. */
  packages?: boolean;
  /** Serve the files of this folder instead of the embedded page (benchmarks). */
  files?: string;
  /** A signed HTTPS update feed on the loopback address, steered with `test('update-feed', …)`. */
  updateFeed?: boolean;
}

export interface Reply {
  ok: boolean;
  value?: unknown;
  error?: unknown;
}

export interface CommandLogEntry {
  command: string;
  args: unknown;
  /** Milliseconds since the bridge started. */
  started: number;
  ended: number | null;
  ok: boolean | null;
}

export interface Bridge {
  url: string;
  /** Whether it serves the embedded page (not a folder of the benchmarks'). */
  servesApp: boolean;
  port: number;
  token: string;
  pid: number;
  /** The temporary folder holding HOME and everything Velnar writes. */
  root: string;
  env: Record<string, string>;
  /** A /__test/ endpoint: GET without a body, POST with one. */
  test<T = unknown>(name: string, body?: unknown): Promise<T>;
  /** Runs a command through the dispatcher, outside any page. */
  invoke(command: string, args?: Record<string, unknown>): Promise<Reply>;
  /** The commands the dispatcher does not know, of those named. */
  missing(commands: string[]): Promise<string[]>;
  stop(): Promise<void>;
}

function tempRoot(): { root: string; env: Record<string, string> } {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-ui-'));
  const dir = (...parts: string[]) => {
    const full = path.join(root, ...parts);
    fs.mkdirSync(full, { recursive: true });
    return full;
  };
  const home = dir('home');
  fs.chmodSync(root, 0o700);
  const hosts = path.join(root, 'hosts');
  fs.writeFileSync(hosts, '127.0.0.1 localhost\n');
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: dir('home', '.config'),
    XDG_DATA_HOME: dir('home', '.local', 'share'),
    XDG_CACHE_HOME: dir('home', '.cache'),
    XDG_STATE_HOME: dir('home', '.local', 'state'),
    XDG_RUNTIME_DIR: dir('run'),
    VELNAR_HOME: path.join(home, 'Velnar'),
    VELNAR_DATA: dir('data'),
    VELNAR_HOSTS_FILE: hosts,
  };
  return { root, env };
}

/** Starts a bridge in a fresh temporary home; it prints its port and token on its first line. */
export async function startBridge(options: BridgeOptions = {}): Promise<Bridge> {
  if (!fs.existsSync(bridgeProgram)) throw new Error(`${bridgeProgram} is missing: build the test build first`);
  const { root, env } = tempRoot();
  const args: string[] = [];
  if (options.debianServers) args.push('--debian-servers');
  if (options.packages) args.push('--packages');
  if (options.updateFeed) args.push('--update-feed');
  if (options.files) args.push('--files', options.files);
  const child: ChildProcess = spawn(bridgeProgram, args, {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.on('data', (chunk) => {
    stderr += chunk;
  });
  const first = await new Promise<string>((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    lines.once('line', resolve);
    child.once('exit', (code) => reject(new Error(`the bridge ended (${code}) before it listened:\n${stderr}`)));
  });
  const { port, token } = JSON.parse(first) as { port: number; token: string };
  const url = `http://127.0.0.1:${port}`;

  const test = async <T>(name: string, body?: unknown): Promise<T> => {
    const response = await fetch(`${url}/__test/${name}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'x-velnar-token': token, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`/__test/${name}: ${response.status} ${text}`);
    return (text ? JSON.parse(text) : null) as T;
  };
  const invoke = (command: string, args: Record<string, unknown> = {}) =>
    test<Reply>('invoke', { command, args });

  let stopped = false;
  const bridge: Bridge = {
    url,
    servesApp: options.files === undefined,
    port,
    token,
    pid: child.pid!,
    root,
    env,
    test,
    invoke,
    async missing(commands) {
      const known = await test<Record<string, boolean>>('has-commands', { commands });
      return commands.filter((command) => !known[command]);
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      try {
        await invoke('service_action', { target: 'all', action: 'stop' });
      } catch {
        // A bridge that no longer answers has nothing running through it either.
      }
      const left = processesUnder(root);
      for (const pid of left) killQuietly(pid);
      await endByPid(child);
      fs.rmSync(root, { recursive: true, force: true });
      if (left.length > 0) throw new Error(`processes of the temporary home were still running: ${left.join(', ')}`);
    },
  };
  return bridge;
}

/** The processes whose executable lies in `folder`. */
export function processesUnder(folder: string): number[] {
  const found: number[] = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const exe = fs.readlinkSync(`/proc/${entry}/exe`);
      if (exe.startsWith(`${folder}/`)) found.push(Number(entry));
    } catch {
      // Gone, or not ours to read.
    }
  }
  return found;
}

function killQuietly(pid: number) {
  try {
    process.kill(pid, 'SIGKILL');
  } catch {
    // Already gone.
  }
}

async function endByPid(child: ChildProcess) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  process.kill(child.pid!, 'SIGTERM');
  const timer = setTimeout(() => killQuietly(child.pid!), 10_000);
  await exited;
  clearTimeout(timer);
}

let browser: Promise<Browser> | null = null;

/** Debian's chromium, once per test file. The sandbox cannot run as root. */
export function launchBrowser(): Promise<Browser> {
  browser ??= chromium.launch({
    executablePath: chromiumPath,
    args: process.getuid?.() === 0 ? ['--no-sandbox'] : [],
  });
  return browser;
}

export async function closeBrowser() {
  if (browser) await (await browser).close();
  browser = null;
}

export interface PageOptions {
  /** Local storage of the page's origin before its script runs (velnar.locale, velnar.design). */
  storage?: Record<string, string>;
  /** The page's language: stored, and the core's own setting too once the core has one (the
   * page follows the core's answer over what it stored). */
  language?: 'tr' | 'en';
  colorScheme?: 'light' | 'dark';
  /** The route to open, "/" by default. */
  route?: string;
  viewport?: { width: number; height: number };
  /** What shows that the page is up: the shell's root by default. */
  ready?: string;
  /** Events the opened screen listens to, beyond the shell's own, that the test sends or waits
   * for: openPage returns once the page hears them. */
  listens?: string[];
  /** A script run before the page's own (benchmarks watch the first frames with it). */
  init?: string;
  /** Runs on the fresh context before the page loads (to hold back a message, say). */
  prepare?: (context: BrowserContext) => Promise<void>;
}

export interface OpenedPage {
  page: Page;
  context: BrowserContext;
  /** Console errors and uncaught exceptions. */
  errors: string[];
  close(): Promise<void>;
}

/**
 * The page's side of the shell, defined before the bridge script: window.webkit's message handler
 * posts each message to the bridge and waits for its reply on the one event stream, which also
 * carries the events the page listens to; those go to the bridge script's dispatch function, as
 * the window hands them over.
 */
function standInScript(token: string, dispatchBody: string): string {
  return `(() => {
  const token = ${JSON.stringify(token)};
  const session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const waiting = new Map();
  const dispatch = (event, payload) => { ${dispatchBody} };
  const stream = new EventSource('/__ipc/stream?token=' + token + '&session=' + session);
  stream.onmessage = (message) => {
    const item = JSON.parse(message.data);
    if (item.reply !== undefined) {
      const done = waiting.get(item.reply);
      waiting.delete(item.reply);
      if (done) done(item.text);
    } else if (item.event !== undefined) {
      dispatch(item.event, item.payload);
    }
  };
  let nextMessage = 1;
  // What the page listens to, counted once the bridge has answered: the bridge script adds its
  // handler in the same turn, before anything else can reach the page. And whether the page has
  // said it is ready: the window shows nothing before that word.
  const listening = {};
  const test = { violations: [], listening, ready: false };
  const counted = (text) => {
    try {
      const message = JSON.parse(text);
      if (message.op === 'event.listen') return [message.args.event, 1];
      if (message.op === 'event.unlisten') return [message.args.event, -1];
      if (message.ready === true) return ['ready'];
    } catch (error) {}
    return null;
  };
  // The window's channel hands the page's messages over in the order they were sent; requests of
  // their own could overtake each other, so each is sent once the one before it has arrived.
  let sending = Promise.resolve();
  // The page numbers its messages, so a reply that comes back before the post has finished still
  // finds its caller.
  const post = (text) => {
    const id = nextMessage++;
    const reply = new Promise((resolve) => waiting.set(id, resolve));
    const count = counted(String(text));
    const sent = sending.then(() => fetch('/__ipc/message', {
      method: 'POST',
      headers: { 'x-velnar-token': token, 'x-velnar-session': session, 'x-velnar-message': String(id) },
      body: String(text),
    }));
    sending = sent.catch(() => {});
    return sent.then((response) => {
      if (!response.ok) throw new Error('the bridge refused the message: ' + response.status);
      return reply;
    }).then((answer) => {
      if (count && JSON.parse(answer).ok) {
        if (count[0] === 'ready') test.ready = true;
        else listening[count[0]] = (listening[count[0]] || 0) + count[1];
      }
      return answer;
    });
  };
  window.__VELNAR_TEST__ = test;
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__VELNAR_TEST__.violations.push(e.violatedDirective + ' ' + e.blockedURI);
  });
  Object.defineProperty(window, 'webkit', {
    value: { messageHandlers: { velnar: { postMessage: post } } },
  });
})();`;
}

/** Opens the page in a fresh browser context on `bridge`. */
export async function openPage(bridge: Bridge, options: PageOptions = {}): Promise<OpenedPage> {
  const { script, dispatch } = await bridge.test<{ script: string; dispatch: string }>('bridge-script');
  if (options.language) {
    options = { ...options, storage: { ...options.storage, 'velnar.locale': options.language } };
    if ((await bridge.missing(['set_ui_language'])).length === 0) {
      const reply = await bridge.invoke('set_ui_language', { language: options.language });
      if (!reply.ok) throw new Error(`set_ui_language: ${JSON.stringify(reply.error)}`);
    }
  }
  const context = await (await launchBrowser()).newContext({
    viewport: options.viewport ?? { width: 1280, height: 820 },
    colorScheme: options.colorScheme ?? 'light',
    locale: 'tr-TR',
  });
  if (options.storage) {
    await context.addInitScript((entries: Record<string, string>) => {
      // Only on the first load: a reload keeps what the page stored since.
      if (sessionStorage.getItem('velnar.test.seeded')) return;
      sessionStorage.setItem('velnar.test.seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, options.storage);
  }
  await context.addInitScript(standInScript(bridge.token, dispatch));
  await context.addInitScript(script);
  if (options.init) await context.addInitScript(options.init);
  if (options.prepare) await options.prepare(context);
  const page = await context.newPage();
  const errors: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(`${bridge.url}/#${options.route ?? '/'}`);
  await untilStarted(page, bridge.servesApp, options.ready ?? '.app', options.listens ?? []);
  return { page, context, errors, close: () => context.close() };
}

/**
 * Waits until the page shows `ready`, has said it is ready (the application's own page: the
 * window appears only then, with the first refresh drawn and the shell's events heard, so a test
 * starts from the picture a user first sees and nothing of the page's start comes after its
 * first step) and hears the shell's events and `listens`.
 */
async function untilStarted(page: Page, servesApp: boolean, ready: string, listens: string[]) {
  await page.waitForSelector(ready);
  if (servesApp) {
    await page.waitForFunction(() => (window as unknown as { __VELNAR_TEST__: { ready: boolean } }).__VELNAR_TEST__.ready);
  }
  await untilListening(page, [...(servesApp ? shellEvents : []), ...listens]);
}

/** What the shell around every screen listens to from its start. */
export const shellEvents = [coreEvents.navigate, coreEvents.language, coreEvents.actionResult, coreEvents.updateAvailable];

/**
 * Waits until the page hears `events`: the bridge sends an event only to a page that listens to
 * it, and the page subscribes a while after it shows (its event stream connects, each listen is a
 * round trip), so an event sent before then is lost.
 */
export async function untilListening(page: Page, events: string[]) {
  await page.waitForFunction(
    (names) => {
      const listening = (window as unknown as { __VELNAR_TEST__: { listening: Record<string, number> } }).__VELNAR_TEST__.listening;
      return names.every((name) => (listening[name] ?? 0) > 0);
    },
    events,
  );
}

/** Reloads the application's page: a new document, which shows `ready`, says it is ready and
 * hears the shell's events and `listens`. */
export async function reloadPage(page: Page, ready = '.app', listens: string[] = []) {
  await page.reload();
  await untilStarted(page, true, ready, listens);
}

/** The policy violations the page has seen so far. */
export function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __VELNAR_TEST__: { violations: string[] } }).__VELNAR_TEST__.violations);
}

/** Skips the running test, saying which commands of the core it waits for. */
export async function needCommands(
  bridge: Bridge,
  context: { skip: () => void; task: { name: string } },
  commands: string[],
): Promise<void> {
  const missing = await bridge.missing(commands);
  if (missing.length === 0) return;
  console.warn(
    `skipped "${context.task.name}": the core has no ${missing.join(', ')} yet (Command … not found)`,
  );
  context.skip();
}

/** Saves a screenshot for review. */
export async function screenshot(page: Page, name: string) {
  fs.mkdirSync(screensDir, { recursive: true });
  await page.screenshot({ path: path.join(screensDir, `${name}.png`) });
}

/**
 * Holds back the page's calls of `command` until the returned release is called: the core gets
 * them only then, so the page shows what it shows while it waits for an answer. The page's channel
 * takes them at once, as the window's does, so the page's other messages go on behind them.
 */
export async function holdCommand(context: BrowserContext, command: string): Promise<() => void> {
  let release = () => {};
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  const marker = `"${command}"`;
  await context.route('**/__ipc/message', async (route) => {
    const request = route.request();
    const body = request.postData() ?? '';
    if (!body.includes(marker)) return route.continue();
    const headers = Object.fromEntries(Object.entries(request.headers()).filter(([name]) => name.startsWith('x-velnar-')));
    // A bridge that has ended by then has no page left to answer.
    void gate.then(() => fetch(request.url(), { method: 'POST', headers, body })).catch(() => {});
    await route.fulfill({ status: 204 });
  });
  return release;
}

/** The page's hold on one answer (holdAnswer). */
export interface HeldAnswer {
  /** Waits until the core's answer has come and is held. */
  answered(): Promise<void>;
  /** Hands the answer to the page and waits until the page has taken it and drawn what follows. */
  release(): Promise<void>;
}

interface HoldingWindow {
  __VELNAR_TEST__: { held: { answered: boolean; delivered: boolean; release: () => void } };
  webkit: { messageHandlers: { velnar: { postMessage: (text: string) => Promise<string> } } };
}

/**
 * Holds back, in the page, the core's answer to the page's first call of `command`: the call goes
 * out at once and the core answers it in its turn, and the page gets the answer only on release,
 * as it would if the core had answered it after later calls. The hold sits on the window's
 * channel, so it is prepared before the page loads (`prepare` of openPage); the returned function
 * reaches it in the opened page.
 */
export async function holdAnswer(context: BrowserContext, command: string): Promise<(page: Page) => HeldAnswer> {
  await context.addInitScript((name: string) => {
    const test = window as unknown as HoldingWindow;
    const channel = test.webkit.messageHandlers.velnar;
    const post = channel.postMessage;
    const held = { answered: false, delivered: false, release: () => {} };
    const gate = new Promise<void>((resolve) => (held.release = resolve));
    let waiting = true;
    channel.postMessage = (text: string) => {
      const reply = post(text);
      if (!waiting || (JSON.parse(text) as { cmd?: string }).cmd !== name) return reply;
      waiting = false;
      return reply.then(async (answer) => {
        held.answered = true;
        await gate;
        // After every turn that follows from the answer: the bridge script's and the screen's.
        setTimeout(() => (held.delivered = true));
        return answer;
      });
    };
    test.__VELNAR_TEST__.held = held;
  }, command);
  return (page) => ({
    answered: async () => {
      await page.waitForFunction(() => (window as unknown as HoldingWindow).__VELNAR_TEST__.held.answered);
    },
    release: async () => {
      await page.evaluate(() => (window as unknown as HoldingWindow).__VELNAR_TEST__.held.release());
      await page.waitForFunction(() => (window as unknown as HoldingWindow).__VELNAR_TEST__.held.delivered);
      // Painted twice since: what the answer changed is on the screen.
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    },
  });
}

/** The six designs, for screenshots of a changed screen in each. */
export const designIds = ['velnar', 'modernist', 'steel', 'projects', 'darkPro', 'oneClick'] as const;

/** The command log's entries for one command. */
export async function commandCalls(bridge: Bridge, command: string): Promise<CommandLogEntry[]> {
  const log = await bridge.test<CommandLogEntry[]>('commands');
  return log.filter((entry) => entry.command === command);
}

/**
 * Whether the open dialog's buttons can be reached by scrolling: the backdrop scrolled to its end
 * shows the dialog's footer whole inside the window, and the dialog's body is no scrolling box of
 * its own (the backdrop is what scrolls). Scroll and reading are one step in the page: a dialog that
 * grew between them (a job's end adds its error or result) would be read at the scroll of its
 * former height, with its footer pushed below the window.
 */
export async function dialogButtonsReachable(page: Page): Promise<boolean> {
  return page.locator('.dialog-backdrop').evaluate((backdrop, height) => {
    backdrop.scrollTo(0, backdrop.scrollHeight);
    const footer = backdrop.querySelector('.dialog__footer');
    const body = backdrop.querySelector('.dialog__body');
    if (!footer || !body) return false;
    const box = footer.getBoundingClientRect();
    const bodyScrolls = getComputedStyle(body).overflowY !== 'visible';
    return box.height > 0 && box.top >= 0 && box.bottom <= height && !bodyScrolls;
  }, page.viewportSize()!.height);
}
