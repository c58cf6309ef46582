// The small routines through which screens run commands with feedback.
import { translate } from '../i18n';
import { errorText } from './errors';
import { notify } from './toasts';

/** Reports a failure as the error toast every screen uses. */
export function notifyFailure(error: unknown): void {
  notify.error(translate('toast.actionFailed'), errorText(error));
}

/**
 * Runs `call`; on success shows `successText` as a toast when one is given, on failure the error
 * toast. Answers whether it succeeded; never throws.
 */
export async function performAction(
  call: () => Promise<unknown>,
  successText?: string,
): Promise<boolean> {
  try {
    await call();
  } catch (error) {
    notifyFailure(error);
    return false;
  }
  if (successText !== undefined) notify.success(successText);
  return true;
}

/** Puts `text` on the clipboard; answers whether it got there, without a word either way. */
export async function writeClipboard(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

/** Puts `text` on the clipboard and says so. */
export async function copyToClipboard(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch (error) {
    notifyFailure(error);
    return;
  }
  notify.success(translate('toast.copied'), text);
}
