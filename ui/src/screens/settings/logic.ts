// The settings screen's rules: the port form's client check, the update card's look and progress
// text, and the last check's time.
import { formatBytes, formatRelativeTime } from '../../core/format';
import type { UpdateInfo, UpdateProgress, UpdateStatus } from '../../core/types';
import { translate } from '../../i18n';

/** The port typed into a field, or null when it is no whole number from 1 to 65535. */
export function portValue(input: unknown): number | null {
  if (input === '' || input === null || input === undefined) return null;
  const value = Number(input);
  return Number.isInteger(value) && value >= 1 && value <= 65535 ? value : null;
}

/** Unix seconds as the event log writes times: YYYY-MM-DD HH:MM:SS in UTC. */
export function storedTime(seconds: number): string {
  return new Date(seconds * 1000).toISOString().slice(0, 19).replace('T', ' ');
}

/** The last check's relative time, or the "never" text. */
export const lastCheckText = (lastCheck: number | null) =>
  lastCheck === null ? translate('updates.never') : formatRelativeTime(storedTime(lastCheck));

export interface UpdateLook {
  icon: 'sparkles' | 'alert' | 'checkCircle' | 'refresh';
  tone: 'blue' | 'amber' | 'green' | 'neutral';
  title: string;
  text: string;
}

/** The status row of the updates card; the first match wins. */
export function updateLook(
  offer: UpdateInfo | null,
  checkError: string | null,
  checkedNow: boolean,
  status: UpdateStatus | null,
): UpdateLook {
  if (offer)
    return {
      icon: 'sparkles',
      tone: 'blue',
      title: translate('updates.available', { version: offer.version }),
      text: translate('updates.availableBody', { current: offer.currentVersion }),
    };
  if (checkError !== null)
    return {
      icon: 'alert',
      tone: 'amber',
      title: translate('updates.unreachable'),
      text: translate('updates.unreachableBody'),
    };
  if (checkedNow || (status && status.lastCheck !== null))
    return {
      icon: 'checkCircle',
      tone: 'green',
      title: translate('updates.upToDate'),
      text: translate('updates.upToDateBody', { version: status?.currentVersion ?? '' }),
    };
  return { icon: 'refresh', tone: 'neutral', title: translate('updates.title'), text: translate('updates.description') };
}

/** "%37" while the size is known (the Turkish order in both languages), else the bytes so far. */
export function progressText(progress: UpdateProgress): string {
  if (progress.total === null || progress.total <= 0) return formatBytes(progress.received);
  return `%${Math.min(100, Math.round((progress.received / progress.total) * 100))}`;
}

/** The install button's text while installing: the download figure while bytes still come. */
export function installLabel(progress: UpdateProgress | null): string {
  if (progress && progress.received !== progress.total)
    return translate('updates.downloading', { percent: progressText(progress) });
  return translate('updates.installing');
}

/** The progress bar's width in percent, or null for the full pulsing bar. */
export function barWidth(progress: UpdateProgress | null): number | null {
  if (!progress || progress.total === null || progress.total <= 0) return null;
  return Math.min(100, (progress.received / progress.total) * 100);
}
