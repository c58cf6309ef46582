// Formatters for sizes, clock times, running times and relative times, in the interface's number
// locale, and the small rules on task identifiers and project names.
import { numberLocale, translate } from '../i18n';

const KiB = 1024;
const MiB = 1024 * 1024;
const GiB = 1024 * 1024 * 1024;

/** Sizes: whole kilobytes (at least 1) below a megabyte, else MB or GB with at most one decimal. */
export function formatBytes(bytes: number): string {
  if (bytes < MiB) return `${Math.max(1, Math.round(bytes / KiB))} KB`;
  const number = new Intl.NumberFormat(numberLocale(), { maximumFractionDigits: 1 });
  return bytes >= GiB ? `${number.format(bytes / GiB)} GB` : `${number.format(bytes / MiB)} MB`;
}

/** The time of day with seconds. */
export function formatClock(time: Date | number): string {
  return new Date(time).toLocaleTimeString(numberLocale());
}

/** How long something has run since `startedAt` (Unix seconds), in hours and minutes. */
export function formatUptime(startedAt: number): string {
  const minutes = Math.max(0, Math.floor((Date.now() / 1000 - startedAt) / 60));
  const hours = Math.floor(minutes / 60);
  if (hours > 0) return translate('dashboard.uptimeShort', { h: hours, m: minutes % 60 });
  return translate('dashboard.uptimeMinutes', { m: minutes });
}

const relativeSteps: [number, Intl.RelativeTimeFormatUnit][] = [
  [86_400, 'day'],
  [3_600, 'hour'],
  [60, 'minute'],
];

/**
 * A stored time (YYYY-MM-DD HH:MM:SS in UTC, as the event log keeps it) relative to now; a text
 * that is no such time comes back unchanged.
 */
export function formatRelativeTime(stored: string): string {
  const instant = Date.parse(`${stored.replace(' ', 'T')}Z`);
  if (Number.isNaN(instant)) return stored;
  const seconds = Math.round((instant - Date.now()) / 1000);
  if (Math.abs(seconds) < 45) return translate('dashboard.justNow');
  const phrase = new Intl.RelativeTimeFormat(numberLocale(), { numeric: 'auto' });
  for (const [step, unit] of relativeSteps) {
    if (Math.abs(seconds) >= step) return phrase.format(Math.round(seconds / step), unit);
  }
  return phrase.format(seconds, 'second');
}

/** A fresh identifier for the output lines of one long job. */
export function newTaskId(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

const reservedLabels = new Set(['localhost', 'phpmyadmin', 'velnar', 'www']);

/** Whether a project name can become its `.test` domain label. */
export function isValidDomainLabel(name: string): boolean {
  return /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/.test(name) && !reservedLabels.has(name);
}
