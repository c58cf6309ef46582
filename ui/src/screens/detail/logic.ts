// The project detail screen's tables by project kind: tabs, tools, quick commands, background
// processes and logs, and how a process's state reads.
import type { ProcessKind, ProjectKind, ProjectProcess, ProjectTool, ProjectView } from '../../core/types';
import { translate } from '../../i18n';

export type DetailTab = 'general' | 'tools' | 'commands' | 'processes' | 'logs';

export function tabsFor(kind: ProjectKind | null): DetailTab[] {
  return kind !== null && kind !== 'php'
    ? ['general', 'tools', 'commands', 'processes', 'logs']
    : ['general', 'commands', 'processes', 'logs'];
}

export function toolsFor(kind: ProjectKind): ProjectTool[] {
  return { wordpress: ['wp', 'composer', 'npm'], laravel: ['artisan', 'composer', 'npm'], php: ['composer', 'npm'] }[
    kind
  ] as ProjectTool[];
}

export interface QuickCommand {
  tool: ProjectTool;
  line: string;
}

const common: QuickCommand[] = [
  { tool: 'composer', line: 'install' },
  { tool: 'composer', line: 'dump-autoload' },
  { tool: 'npm', line: 'install' },
  { tool: 'npm', line: 'run build' },
];
const own = (tool: ProjectTool, lines: string[]) => lines.map((line) => ({ tool, line }));

export function quickCommands(kind: ProjectKind): QuickCommand[] {
  if (kind === 'laravel') {
    return [...own('artisan', ['migrate', 'optimize:clear', 'key:generate', 'storage:link', 'route:list', 'about']), ...common];
  }
  if (kind === 'wordpress') {
    return [...own('wp', ['plugin list', 'theme list', 'cache flush', 'core version', 'core update']), ...common];
  }
  return common;
}

/** The example in the command field's placeholder. */
export function commandExample(tool: ProjectTool): string {
  return { artisan: 'make:model Post -m', wp: 'plugin install akismet', npm: 'run dev', composer: 'require vendor/paket' }[tool];
}

export function processKinds(kind: ProjectKind): ProcessKind[] {
  return kind === 'laravel' ? ['queue', 'schedule', 'vite'] : ['vite'];
}

/** The status line of a process kind by its entry, if any. */
export function processStatus(entry: ProjectProcess | undefined): string {
  if (!entry) return translate('project.stopped');
  if (entry.running) {
    return `${translate('services.state.running')} · ${translate('project.uptime', { min: Math.floor((entry.uptimeSecs ?? 0) / 60) })}`;
  }
  return translate('project.exited', { code: entry.exitCode ?? '?' });
}

export interface LogOption {
  value: string;
  label: string;
}

/** The logs a project offers: the site's, the framework's (not for plain PHP) and each process's. */
export function logOptions(project: ProjectView): LogOption[] {
  const options: LogOption[] = [{ value: 'site', label: translate('project.logs.site') }];
  if (project.kind !== 'php') options.push({ value: 'framework', label: translate('project.logs.framework') });
  for (const p of project.processes) {
    options.push({ value: `process:${p.kind}`, label: translate(`project.processes.${p.kind}`) });
  }
  return options;
}
