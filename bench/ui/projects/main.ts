// The projects benchmark page: the projects screen's grid and the command palette, each filled
// with a fixture list of projects of the size asked for.
import { createApp, defineComponent, h, nextTick, ref, resolveComponent } from 'vue';
import '../../../ui/src/styles/index.css';
import CommandPalette from '../../../ui/src/app/CommandPalette.vue';
import { liveState } from '../../../ui/src/core/live';
import type { ProjectView } from '../../../ui/src/core/types';
import { makeRouter } from '../../../ui/src/router';

const kinds = ['php', 'wordpress', 'laravel'] as const;
function fixture(count: number): ProjectView[] {
  return Array.from({ length: count }, (_, i) => {
    const name = `site-${String(i).padStart(5, '0')}`;
    return {
      id: i + 1,
      name,
      kind: kinds[i % 3],
      rootPath: `/home/dev/Velnar/www/${name}`,
      webRoot: `/home/dev/Velnar/www/${name}/public`,
      domain: `${name}.test`,
      phpVersion: null,
      https: i % 4 === 0,
      dbName: i % 2 ? name.replace('-', '_') : null,
      nodeVersion: null,
      createdAt: `2026-01-01 00:00:${String(i % 60).padStart(2, '0')}`,
      url: `http://${name}.test/`,
      phpEffective: '8.3.30',
      rootExists: true,
      processes: [],
    } as ProjectView;
  });
}

const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const palette = ref(false);
const router = makeRouter();
const Page = defineComponent(() => {
  const view = resolveComponent('RouterView');
  return () => h('div', [h(view), palette.value ? h(CommandPalette, { onClose: () => {} }) : null]);
});

/** The grid of `count` projects, from the list's arrival to its frame. */
async function grid(count: number): Promise<number> {
  const list = fixture(count);
  const started = performance.now();
  liveState.projects = list;
  await nextTick();
  await painted();
  if (document.querySelectorAll('.project-card').length !== count) throw new Error('the grid is incomplete');
  return performance.now() - started;
}

/** The palette over `count` projects: typing a query letter by letter, each letter to its frame. */
async function filter(count: number): Promise<number> {
  liveState.projects = fixture(count);
  palette.value = true;
  await nextTick();
  await painted();
  const field = document.querySelector<HTMLInputElement>('.palette__field')!;
  const started = performance.now();
  for (const text of ['s', 'si', 'sit', 'site', 'site-0', 'site-00', 'site-001']) {
    field.value = text;
    field.dispatchEvent(new Event('input'));
    await nextTick();
    await painted();
  }
  return performance.now() - started;
}

router.push('/projeler').then(() => {
  createApp(Page).use(router).mount('#app');
  (window as unknown as { bench: unknown }).bench = { grid, filter };
  document.body.classList.add('bench-ready');
});
