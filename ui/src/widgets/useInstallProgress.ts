// The latest install progress of each package while a screen is shown: the core's
// velnar:install-progress payloads by "kind@version", each replaced by the next for its key and
// never cleared. The subscription ends with the screen.
import { onBeforeUnmount, reactive } from 'vue';
import { coreEvents } from '../core/commands';
import type { InstallProgress } from '../core/types';
import { listen, type Unlisten } from '../shell';
import { packageKey } from './logic';

export function useInstallProgress(): Record<string, InstallProgress> {
  const progress = reactive<Record<string, InstallProgress>>({});
  const subscription: Promise<Unlisten | null> = listen<InstallProgress>(coreEvents.installProgress, (event) => {
    progress[packageKey(event.payload)] = event.payload;
  }).catch(() => null);
  onBeforeUnmount(() => {
    void subscription.then((unlisten) => unlisten?.());
  });
  return progress;
}
