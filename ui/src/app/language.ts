// The language switch of the status bar and the palette: the other language at once, then the
// core's setting (which the tray follows); a failure to store it leaves the page as chosen.
import { commands } from '../core/commands';
import { locale, setLocale } from '../i18n';

export function switchLanguage(): void {
  const next = locale.value === 'tr' ? 'en' : 'tr';
  setLocale(next);
  commands.setUiLanguage(next).catch(() => {});
}
