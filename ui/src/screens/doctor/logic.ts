// The doctor screen's rules: counts per severity, the overall look, the order of the checks, the
// bar's widths, and which checks carry a problem line or a fix button.
import type { DoctorCheck, Severity } from '../../core/types';
import { translateOr } from '../../i18n';

/** Most serious first: the order of the rows and of the bar's segments. */
export const severityOrder: readonly Severity[] = ['error', 'warn', 'info', 'ok'];
/** The order of the four tiles. */
export const tileOrder: readonly Severity[] = ['ok', 'info', 'warn', 'error'];

export const severityTone: Record<Severity, 'green' | 'blue' | 'amber' | 'red'> = {
  ok: 'green',
  info: 'blue',
  warn: 'amber',
  error: 'red',
};
export const severityIcon = { ok: 'check', info: 'info', warn: 'alert', error: 'alert' } as const;

export type Counts = Record<Severity, number>;

export function countChecks(checks: readonly DoctorCheck[]): Counts {
  const counts: Counts = { ok: 0, info: 0, warn: 0, error: 0 };
  for (const check of checks) if (Object.hasOwn(counts, check.severity)) counts[check.severity] += 1;
  return counts;
}

/** Checks that need the user: warnings and errors. */
export const attention = (counts: Counts) => counts.warn + counts.error;

/** The summary's look: information never changes it. */
export function overall(counts: Counts): 'ok' | 'warn' | 'error' {
  if (counts.error > 0) return 'error';
  if (counts.warn > 0) return 'warn';
  return 'ok';
}

/** The checks, most serious first; checks of one severity keep the core's order. */
export function sortChecks(checks: readonly DoctorCheck[]): DoctorCheck[] {
  const rank = (check: DoctorCheck) => {
    const index = severityOrder.indexOf(check.severity);
    return index < 0 ? severityOrder.length : index;
  };
  return checks
    .map((check, index) => ({ check, index }))
    .sort((a, b) => rank(a.check) - rank(b.check) || a.index - b.index)
    .map(({ check }) => check);
}

/** Each severity's share of the checks in percent, in the bar's order. */
export function barSegments(counts: Counts): { severity: Severity; width: number }[] {
  const total = severityOrder.reduce((sum, severity) => sum + counts[severity], 0);
  return severityOrder.map((severity) => ({
    severity,
    width: total === 0 ? 0 : (counts[severity] / total) * 100,
  }));
}

/** A check's title: the catalogue's, or the bare identifier. */
export const checkTitle = (check: DoctorCheck) => translateOr(`doctor.item.${check.id}.title`, check.id);

/** A check's problem line: only for a check that is not ok, and only when the catalogue has one. */
export function checkProblem(check: DoctorCheck): string | null {
  if (check.severity === 'ok') return null;
  const text = translateOr(`doctor.item.${check.id}.problem`, '');
  return text === '' ? null : text;
}

/** The fix a row offers: none for an ok check or a check without an action. */
export const checkFix = (check: DoctorCheck): string | null =>
  check.severity !== 'ok' && check.action ? check.action : null;

/** Microsoft's x64 Visual C++ redistributable: the one outside address the core opens. */
export const vcRedistUrl = 'https://aka.ms/vs/17/release/vc_redist.x64.exe';
