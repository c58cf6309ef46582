// The screens of the interface, in the order every navigation shows them, and the rule that marks
// the one in use.
import type { IconName } from '../icons/icons';

export type ModuleId =
  | 'control'
  | 'projects'
  | 'php'
  | 'domains'
  | 'https'
  | 'database'
  | 'wordpress'
  | 'laravel'
  | 'devtools'
  | 'diagnostics'
  | 'settings';

export interface Module {
  id: ModuleId;
  path: string;
  icon: IconName;
}

export const modules: readonly Module[] = [
  { id: 'control', path: '/', icon: 'gauge' },
  { id: 'projects', path: '/projeler', icon: 'folder' },
  { id: 'php', path: '/calisma-zamanlari', icon: 'code' },
  { id: 'domains', path: '/yerel-adresler', icon: 'globe' },
  { id: 'https', path: '/https', icon: 'lock' },
  { id: 'database', path: '/veritabani', icon: 'database' },
  { id: 'wordpress', path: '/wordpress', icon: 'wordpress' },
  { id: 'laravel', path: '/laravel', icon: 'layers' },
  { id: 'devtools', path: '/gelistirici-araclari', icon: 'terminal' },
  { id: 'diagnostics', path: '/doktor', icon: 'activity' },
];

export const settingsModule: Module = { id: 'settings', path: '/ayarlar', icon: 'sliders' };

export const allModules: readonly Module[] = [...modules, settingsModule];

/** The module with this id; an unknown id is a programming error. */
export function moduleById(id: string): Module {
  const found = allModules.find((module) => module.id === id);
  if (!found) throw new Error(`Bilinmeyen modül: ${id}`);
  return found;
}

/** The path of a project's detail screen. */
export const projectPath = (id: number | string) => `/projeler/${id}`;

/**
 * Whether the module is the one in use at `path`: the control centre only on "/" itself, any
 * other module on its own path and below it (a project's detail marks Projects).
 */
export function isModuleActive(id: ModuleId, path: string): boolean {
  const module = moduleById(id);
  if (module.id === 'control') return path === '/';
  return path === module.path || path.startsWith(`${module.path}/`);
}

/** Whether a path from the core names somewhere the page may go: a module or a project. */
export function isNavigablePath(path: unknown): path is string {
  return (
    typeof path === 'string' &&
    (allModules.some((module) => module.path === path) || path.startsWith('/projeler/'))
  );
}
