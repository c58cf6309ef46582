// Every failure the interface shows becomes one line of text here.
import { catalogueText, translate, type MessageKey } from '../i18n';
import type { CommandError } from './types';

// What the user can do about an error of a code, said before the core's message.
const hints: Partial<Record<string, MessageKey>> = {
  port_privileged: 'errors.privilegedHint',
};

/**
 * The core's message without its leading category when that repeats the translated code: the
 * core writes "indirme başarısız: …" where the page already says "İndirme başarısız: ".
 */
function withoutRepeatedPrefix(code: string, detail: string): string {
  const category = catalogueText('tr', `errors.${code}`)?.toLocaleLowerCase('tr-TR');
  if (!category) return detail;
  const head = detail.slice(0, category.length);
  if (head.toLocaleLowerCase('tr-TR') !== category || !detail.startsWith(': ', category.length)) return detail;
  return detail.slice(category.length + 2);
}

/** Whether a value is the core's error: an object with `code` (text) and `detail`. */
export function isCommandError(value: unknown): value is CommandError {
  return (
    typeof value === 'object' &&
    value !== null &&
    'code' in value &&
    'detail' in value &&
    typeof (value as { code: unknown }).code === 'string'
  );
}

/**
 * A failure as text: the core's errors as the translated code and the core's own message (its
 * category said once); where the code has a hint, what can be done about it comes before the
 * message, so a toast's few lines never cut it off. The page's exceptions and the bridge's texts
 * as the unknown-error text and what they say.
 */
export function errorText(error: unknown): string {
  if (isCommandError(error)) {
    const title = translate(`errors.${error.code}`);
    const detail = withoutRepeatedPrefix(error.code, String(error.detail));
    const hint = Object.hasOwn(hints, error.code) ? hints[error.code] : undefined;
    return hint ? `${title}: ${translate(hint)} — ${detail}` : `${title}: ${detail}`;
  }
  const said = error instanceof Error ? error.message : String(error);
  return `${translate('errors.unknown')}: ${said}`;
}
