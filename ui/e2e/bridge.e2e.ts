// The test bridge itself: only its own address and the token get through, nothing invites other
// origins, a test sends only the events the tray and the updater send, and a job's output lines
// reach the page before the job's reply.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { closeBrowser, needCommands, openPage, startBridge, type Bridge } from './harness';

let bridge: Bridge;
beforeAll(async () => {
  bridge = await startBridge();
});
afterAll(async () => {
  await closeBrowser();
  await bridge?.stop();
});

/** A request with headers of our choosing, Host included. */
function request(pathname: string, headers: Record<string, string>, method = 'GET') {
  return new Promise<{ status: number; headers: http.IncomingHttpHeaders }>((resolve, reject) => {
    const sent = http.request({ host: '127.0.0.1', port: bridge.port, path: pathname, method, headers }, (response) => {
      response.resume();
      resolve({ status: response.statusCode!, headers: response.headers });
    });
    sent.on('error', reject);
    sent.end(method === 'POST' ? '{}' : undefined);
  });
}

it('answers only its own address, and its test and message routes only with the token', async () => {
  const own = `127.0.0.1:${bridge.port}`;
  expect((await request('/', { host: own })).status).toBe(200);
  expect((await request('/', { host: `localhost:${bridge.port}` })).status).toBe(403);
  expect((await request('/', { host: 'evil.example' })).status).toBe(403);
  expect((await request('/__test/opener', { host: own })).status).toBe(403);
  expect((await request('/__test/opener', { host: own, 'x-velnar-token': 'wrong' })).status).toBe(403);
  expect((await request('/__test/opener', { host: own, 'x-velnar-token': bridge.token })).status).toBe(200);
  expect((await request(`/__test/opener?token=${bridge.token}`, { host: own })).status).toBe(403);
  expect((await request('/__ipc/message', { host: own }, 'POST')).status).toBe(403);

  const page = await request('/', { host: own, origin: 'http://evil.example' });
  expect(Object.keys(page.headers).filter((name) => name.startsWith('access-control-'))).toEqual([]);
  expect(page.headers['content-security-policy']).toMatch(/connect-src [^;]*'self'/);
  expect(page.headers['content-security-policy']).toMatch(/script-src 'self' 'sha256-/);
  expect((await request('/../../etc/passwd', { host: own })).status).toBe(404);
});

it('sends only the events of the tray and the updater', async () => {
  await bridge.test('emit', { event: 'velnar:navigate', payload: '/doktor' });
  for (const event of ['velnar:task-output', 'velnar:install-progress', 'window:resized']) {
    await expect(bridge.test('emit', { event, payload: {} })).rejects.toThrow(/400/);
  }
});

it("delivers a job's output lines before its reply", async (context) => {
  await needCommands(bridge, context, ['add_project', 'run_project_command']);
  const folder = path.join(bridge.env.HOME, 'www', 'lines');
  fs.mkdirSync(folder, { recursive: true });
  const added = await bridge.invoke('add_project', {
    request: { root: folder, name: 'lines', phpVersion: null, https: false },
  });
  expect(added.ok).toBe(true);
  const id = (added.value as { project: { id: number } }).project.id;

  const { page, close } = await openPage(bridge);
  const order = await page.evaluate(async (project) => {
    const shell = (window as unknown as {
      __VELNAR__: {
        invoke(command: string, args: unknown): Promise<unknown>;
        listen(event: string, handler: (e: { payload: { taskId: string; line: string } }) => void): Promise<() => Promise<void>>;
      };
    }).__VELNAR__;
    const seen: string[] = [];
    const stop = await shell.listen('velnar:task-output', (e) => {
      if (e.payload.taskId === 'order') seen.push('line');
    });
    await shell.invoke('run_project_command', { id: project, tool: 'npm', line: '--version', taskId: 'order' });
    seen.push('reply');
    await new Promise((resolve) => setTimeout(resolve, 500));
    await stop();
    return seen;
  }, id);
  expect(order.length).toBeGreaterThan(1);
  expect(order.at(-1)).toBe('reply');
  await close();
});
