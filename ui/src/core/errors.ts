// Every failure the interface shows becomes one line of text here.
import { translate } from '../i18n';
import type { CommandError } from './types';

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
 * A failure as text: the core's errors as the translated code and the core's whole message (what
 * can be done about it is the core's to say, in that message); the page's exceptions and the
 * bridge's texts as the unknown-error text and what they say.
 */
export function errorText(error: unknown): string {
  if (isCommandError(error)) return `${translate(`errors.${error.code}`)}: ${error.detail}`;
  const said = error instanceof Error ? error.message : String(error);
  return `${translate('errors.unknown')}: ${said}`;
}
