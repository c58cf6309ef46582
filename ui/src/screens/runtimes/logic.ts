// The runtimes screen's rules: a row's status pill and progress figure, and the settings it saves.
import type { InstallProgress, PhpSettings, PhpSettingsView, RuntimeEntry } from '../../core/types';

/** The key of a row: the same key the install progress is stored under. */
export const rowKey = (row: { kind: string; version: string }) => `${row.kind}@${row.version}`;

export type PillTone = 'green' | 'amber' | 'blue' | 'neutral';

/** The status pill of a row: its catalogue key and colour; the first match wins. */
export function statusPill(row: RuntimeEntry): { key: string; tone: PillTone } {
  if (row.active) return { key: 'runtimes.active', tone: 'green' };
  if (row.installed && !row.supported) return { key: 'runtimes.unsupported', tone: 'amber' };
  if (row.installed) return { key: 'runtimes.installed', tone: 'blue' };
  return { key: 'runtimes.notInstalled', tone: 'neutral' };
}

/**
 * The progress figure of a row, or none: only the busy row with a progress entry shows one. The
 * download's share while the size is known, 100 for every later phase.
 */
export function progressFigure(
  row: RuntimeEntry,
  busy: string | null,
  progress: Record<string, InstallProgress>,
): string | null {
  const key = rowKey(row);
  const entry = progress[key];
  if (!entry || busy !== key) return null;
  const value =
    entry.phase === 'download' && entry.total > 0 ? Math.round((entry.received / entry.total) * 100) : 100;
  return `%${value}`;
}

export interface SettingsForm {
  memoryLimit: string;
  uploadMaxFilesize: string;
  maxExecutionTime: number | string;
  displayErrors: boolean;
  timezone: string;
}

/**
 * The settings to save. The extension lists hold choices for every PHP version: only the names the
 * default version offers are rebuilt from the ticks; stored names it does not offer go back
 * unchanged, so choosing the extensions of one version never drops those made for another.
 */
export function settingsPayload(view: PhpSettingsView, form: SettingsForm, ticked: readonly string[]): PhpSettings {
  const stored = view.settings;
  const offered = new Set(view.phpVersion === null ? [] : view.availableExtensions);
  const defaults = new Set(view.defaultExtensions);
  const tick = new Set(ticked);
  const notOffered = (name: string) => !offered.has(name);
  const disabled = view.defaultExtensions.filter((name) => offered.has(name) && !tick.has(name));
  const extra = [...offered].filter((name) => tick.has(name) && !defaults.has(name));
  const number = typeof form.maxExecutionTime === 'number' ? form.maxExecutionTime : Number(form.maxExecutionTime);
  return {
    memoryLimit: form.memoryLimit.trim(),
    uploadMaxFilesize: form.uploadMaxFilesize.trim(),
    // An emptied field is 0, which the core refuses with its own message.
    maxExecutionTime: Number.isFinite(number) && form.maxExecutionTime !== '' ? number : 0,
    displayErrors: form.displayErrors,
    timezone: form.timezone.trim(),
    disabledExtensions: [...disabled, ...stored.disabledExtensions.filter(notOffered)],
    extraExtensions: [...extra, ...stored.extraExtensions.filter(notOffered)],
  };
}
