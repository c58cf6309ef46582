// What the interface's tests build again and again: records as the core sends them, and a component
// mounted under a router that knows every module's path and the project detail.
import { mount, type VueWrapper } from '@vue/test-utils';
import { type Component, defineComponent } from 'vue';
import { createMemoryHistory, createRouter } from 'vue-router';
import { allModules } from '../src/core/modules';
import type { Overview, ServiceState, ServiceStatus } from '../src/core/types';

/** A service's status, installed unless its state says otherwise; `over` replaces any field. */
export function serviceStatus(
  id: ServiceStatus['id'],
  state: ServiceState,
  over: Partial<ServiceStatus> = {},
): ServiceStatus {
  return {
    id,
    installed: state !== 'notInstalled',
    version: null,
    executable: null,
    port: id === 'nginx' ? 8080 : 3307,
    state,
    owners: [],
    sslPort: null,
    sslOwners: [],
    phpPool: null,
    stats: null,
    ...over,
  };
}

/** An overview of these services with no runtime, tool or other stack; `over` replaces any field. */
export function overviewOf(services: ServiceStatus[], over: Partial<Overview> = {}): Overview {
  return {
    services,
    php: [],
    node: [],
    tools: [],
    otherServers: [],
    homeExists: true,
    homeAscii: true,
    projectCount: 0,
    notices: { backgroundDismissed: true },
    ...over,
  };
}

const blank = defineComponent({ render: () => null });
const mounted: VueWrapper[] = [];

/** Mounts `component` with the router on `path`; unmountAll() removes it again. */
export async function mountAt(component: Component, path: string): Promise<VueWrapper> {
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      ...allModules.map((module) => ({ path: module.path, component: blank })),
      { path: '/projeler/:id', component: blank },
    ],
  });
  await router.push(path);
  const wrapper = mount(component, { global: { plugins: [router] } });
  mounted.push(wrapper);
  return wrapper;
}

export function unmountAll(): void {
  for (const wrapper of mounted.splice(0)) wrapper.unmount();
}
