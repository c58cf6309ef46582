// Runs a long job under a fresh task identifier and collects the output lines the core sends for
// it. Lines keep arriving for the current identifier after the job has returned; lines of other
// identifiers are ignored. The list is shallow: only its length is watched, never its lines.
import { onBeforeUnmount, shallowReactive, shallowRef, type ShallowRef } from 'vue';
import { coreEvents } from '../core/commands';
import { newTaskId } from '../core/format';
import type { TaskOutput } from '../core/types';
import { listen, type Unlisten } from '../shell';

export interface TaskOutputRunner {
  lines: ShallowRef<string[]>;
  running: ShallowRef<boolean>;
  run<T>(job: (taskId: string) => Promise<T>, append?: boolean): Promise<T>;
}

export function useTaskOutput(): TaskOutputRunner {
  const lines = shallowRef<string[]>(shallowReactive([]));
  const running = shallowRef(false);
  let current = '';

  const subscription: Promise<Unlisten> = listen<TaskOutput>(coreEvents.taskOutput, (event) => {
    if (event.payload.taskId === current) lines.value.push(event.payload.line);
  });
  // The owner is going away: end the subscription once it exists.
  onBeforeUnmount(() => {
    subscription.then((unlisten) => unlisten()).catch(() => {});
  });

  async function run<T>(job: (taskId: string) => Promise<T>, append = false): Promise<T> {
    await subscription;
    current = newTaskId();
    if (!append) lines.value = shallowReactive([]);
    running.value = true;
    try {
      return await job(current);
    } finally {
      running.value = false;
    }
  }

  return { lines, running, run };
}
