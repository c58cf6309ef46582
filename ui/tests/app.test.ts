// @vitest-environment happy-dom
// The page's script mounts the interface on the page's one element and routes in the fragment: the
// shell serves only the page's own files, so the path itself must never change.
import { nextTick } from 'vue';
import { expect, it, vi } from 'vitest';

it('mounts on #app with hash routing', async () => {
  // No screen has a route yet; the router's warnings about that are expected here.
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  // The page's poll runs on Node's own timer and would outlive the test's DOM; a fake one does not.
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
  document.body.innerHTML = '<div id="app"></div>';
  await import('../src/main');
  const root = document.getElementById('app') as HTMLElement & { __vue_app__?: unknown };
  expect(root.__vue_app__).toBeDefined();

  const { makeRouter } = await import('../src/router');
  const router = makeRouter();
  await router.push('/projeler/1');
  await nextTick();
  expect(window.location.hash).toBe('#/projeler/1');
  expect(window.location.pathname).toBe('/');
  warn.mockRestore();
  vi.useRealTimers();
});
