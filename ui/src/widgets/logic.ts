// The widgets' rules that are worth testing apart from their markup.
import { formatBytes } from '../core/format';
import type { InstallProgress, PackageInfo } from '../core/types';
import { translate } from '../i18n';
import type { IconName } from '../icons/icons';

/** The key a package's install progress is stored under. */
export const packageKey = (pkg: { kind: string; version: string }) => `${pkg.kind}@${pkg.version}`;

export interface InstallRow {
  /** Width of the bar in percent. */
  percent: number;
  status: string;
  tone: 'failed' | 'done' | 'neutral';
}

/** One package row of the installation card: its bar, its status text and their colour. */
export function installRow(pkg: PackageInfo, progress: InstallProgress | undefined): InstallRow {
  let percent: number;
  if (pkg.installed || progress?.phase === 'done' || progress?.phase === 'skipped') percent = 100;
  else if (!progress || progress.total === 0) percent = 0;
  else if (progress.phase === 'download') {
    percent = Math.min(100, Math.round((progress.received / progress.total) * 100));
  } else percent = 100;

  let status: string;
  if (progress) status = translate(`install.phase.${progress.phase}`);
  else if (pkg.installed) status = translate('install.installed');
  else status = formatBytes(pkg.size);

  const tone = progress?.phase === 'failed' ? 'failed' : percent === 100 ? 'done' : 'neutral';
  return { percent, status, tone };
}

/** Two initials of a project name: of its first two hyphen-separated pieces, else its first two
 * characters. */
export function initials(name: string): string {
  const pieces = name.split('-').filter((piece) => piece !== '');
  const letters =
    pieces.length >= 2 ? [...pieces[0]][0] + [...pieces[1]][0] : [...name].slice(0, 2).join('');
  return letters.toUpperCase();
}

export type LineClass = 'command' | 'step' | 'ok' | 'error' | 'warn' | 'plain';

/** How a task log shows one output line; the first rule that matches decides. */
export function lineClass(line: string): LineClass {
  if (line.startsWith('$ ')) return 'command';
  if (line.startsWith('▸')) return 'step';
  if (line.startsWith('✔')) return 'ok';
  if (line.startsWith('✖') || /\b(?:error|fatal|failed)\b/i.test(line)) return 'error';
  if (line.startsWith('⚠') || /\bwarning\b/i.test(line)) return 'warn';
  return 'plain';
}

/** One action of a row's three-dot menu. */
export interface MenuItem {
  label: string;
  icon: IconName;
  run: () => unknown;
  danger?: boolean;
  /** A divider line comes before this item. */
  separator?: boolean;
}
