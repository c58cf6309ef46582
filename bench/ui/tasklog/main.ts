// The task log page of the benchmark: the same output lines, one core event each, shown either by
// TaskLog through useTaskOutput, or appended as plain text nodes to a box of the same style.
import { createApp, defineComponent, h } from 'vue';
import '../../../ui/src/styles/index.css';
import { coreEvents } from '../../../ui/src/core/commands';
import type { TaskOutput } from '../../../ui/src/core/types';
import { listen } from '../../../ui/src/shell';
import TaskLog from '../../../ui/src/widgets/TaskLog.vue';
import { useTaskOutput, type TaskOutputRunner } from '../../../ui/src/widgets/useTaskOutput';

type Dispatch = (event: string, payload: string) => void;
const dispatch = () => (window as unknown as { __VELNAR_DISPATCH__: Dispatch }).__VELNAR_DISPATCH__;

// One event per macrotask, as the window delivers them, without the timers' clamping.
const channel = new MessageChannel();
const queued: (() => void)[] = [];
channel.port1.onmessage = () => queued.shift()?.();
const nextTask = () =>
  new Promise<void>((resolve) => {
    queued.push(resolve);
    channel.port2.postMessage(null);
  });
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

function lineOf(i: number): string {
  // A mix of what tools print: command echoes, steps, plain output, warnings and errors.
  if (i % 500 === 0) return `$ composer require vendor/package-${i}`;
  if (i % 97 === 0) return `Warning: deprecated option in step ${i}`;
  if (i % 211 === 0) return `PHP Fatal error: line ${i}`;
  return `  - Installing vendor/package-${i} (v1.${i % 40}.${i % 7}): Extracting archive`;
}

async function deliver(taskId: string, count: number): Promise<void> {
  const send = dispatch();
  for (let i = 0; i < count; i++) {
    await nextTask();
    send(coreEvents.taskOutput, JSON.stringify({ taskId, line: lineOf(i) }));
  }
}

let runner: TaskOutputRunner;
const Page = defineComponent(() => {
  runner = useTaskOutput();
  return () => h('div', { class: 'screen' }, [h(TaskLog, { lines: runner.lines.value })]);
});

async function taskLog(count: number): Promise<number> {
  const started = performance.now();
  await runner.run(async (taskId) => {
    await deliver(taskId, count);
  });
  await painted();
  return performance.now() - started;
}

async function plain(count: number): Promise<number> {
  const box = document.createElement('div');
  box.className = 'task-log';
  box.style.height = '16rem';
  document.querySelector('.screen')!.append(box);
  const taskId = 'plain';
  const stop = await listen<TaskOutput>(coreEvents.taskOutput, (event) => {
    if (event.payload.taskId === taskId) box.append(document.createTextNode(`${event.payload.line}\n`));
  });
  const started = performance.now();
  await deliver(taskId, count);
  await painted();
  const took = performance.now() - started;
  await stop();
  return took;
}

createApp(Page).mount('#app');
Object.assign(window, { bench: { taskLog, plain } });
