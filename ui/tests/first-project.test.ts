// @vitest-environment happy-dom
// The project-centric design opens the first project by name after the first refresh, once, and
// only when the page starts on the control centre.
import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installBridge, type FakeBridge } from './bridge';

let bridge: FakeBridge;
beforeEach(() => {
  // The page polls on Node's own timer, which the test's DOM does not end with it: left running,
  // it would fire in the same worker after the DOM is gone. A fake one ends with the test.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  vi.resetModules();
  localStorage.clear();
  bridge = installBridge();
  bridge.answer('get_overview', () => ({ services: [], php: [], otherServers: [], homeAscii: true, notices: { backgroundDismissed: true } }));
  bridge.answer('recent_events', () => []);
  bridge.answer('list_projects', () => [
    { id: 7, name: 'beta', kind: 'php', url: 'http://beta.test/' },
    { id: 3, name: 'Alpha', kind: 'laravel', url: 'http://alpha.test/' },
  ]);
});
afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

async function start(design: string, path: string) {
  localStorage.setItem('velnar.design', design);
  const { initDesign } = await import('../src/design/designs');
  const { makeRouter } = await import('../src/router');
  const App = (await import('../src/App.vue')).default;
  initDesign();
  const router = makeRouter();
  await router.push(path);
  const wrapper = mount(App, { global: { plugins: [router] }, attachTo: document.body });
  await vi.waitFor(() => expect(bridge.calls.some((c) => c.command === 'list_projects')).toBe(true));
  await flushPromises();
  await router.isReady();
  return { router, wrapper };
}

it.each([
  ['projects', '/', '/projeler/3'],
  ['projects', '/doktor', '/doktor'],
  ['velnar', '/', '/'],
])('design %s starting on %s ends on %s', async (design, path, expected) => {
  const { router, wrapper } = await start(design, path);
  await vi.waitFor(() => expect(router.currentRoute.value.path).toBe(expected));
  // The start is replaced, not followed by a new history entry.
  expect(window.history.state.back).toBeNull();
  wrapper.unmount();
});
