// What the navigation layouts read from the live state.
import { computed } from 'vue';
import { liveState, serviceById } from '../core/live';

/** The PHP version in use: the web server's pool, else the first supported runtime. */
export const phpInUse = computed(
  () =>
    serviceById('nginx')?.phpPool?.version ??
    liveState.overview?.php.find((runtime) => runtime.supported)?.version,
);
