// Every visible text of the interface, looked up by dotted key in the current language. The
// language is "tr" (the default) or "en"; it is kept in local storage and follows the core's
// ui.language setting (the shell applies the core's answer and its language events).
import { computed, ref } from 'vue';
import { target, type Target } from '../core/target';
import { en } from './en';
import { linuxTexts, linuxTraylessTexts } from './linux';
import { tr, type Catalogue } from './tr';
import type { Language } from './types';

export type { Language, MessageKey } from './types';

export const catalogues: Record<Language, Catalogue> = { tr, en };

export const localeStorageKey = 'velnar.locale';

/**
 * The language a value from outside names: "en" only when it is exactly "en", Turkish otherwise.
 * The core's answer, its language event and the stored choice all pass through here, so no other
 * value ever reaches the page's language, its root element or the storage.
 */
export function normaliseLanguage(value: unknown): Language {
  return value === 'en' ? 'en' : 'tr';
}

function readStoredLanguage(): Language {
  try {
    return normaliseLanguage(globalThis.localStorage?.getItem(localeStorageKey));
  } catch {
    return 'tr';
  }
}

const current = ref<Language>(readStoredLanguage());
// The root element names the language from the first paint, before the core has answered (or when
// it cannot): the browser's upper case of "Security" is "SECURITY" only under "en".
if (typeof document !== 'undefined') document.documentElement.lang = current.value;

/** The current language, read by every screen. */
export const locale = computed(() => current.value);

/** Switches the language: every text on screen follows, and the choice is stored. */
export function setLocale(language: Language): void {
  const value = normaliseLanguage(language);
  current.value = value;
  if (typeof document !== 'undefined') document.documentElement.lang = value;
  try {
    globalThis.localStorage?.setItem(localeStorageKey, value);
  } catch {
    // Storage may be unavailable; the choice then lasts until the page is reloaded.
  }
}

// Whether the desktop shows tray icons; until the core has said, it does.
const trayHost = ref(true);

/** Records whether the desktop shows tray icons, which decides what closing the window does. */
export function setTrayHost(present: boolean): void {
  trayHost.value = present;
}

/** The locale numbers, dates and times are written in. */
export function numberLocale(): 'en-GB' | 'tr-TR' {
  return current.value === 'en' ? 'en-GB' : 'tr-TR';
}

function walk(tree: unknown, key: string): string | undefined {
  let node = tree;
  for (const part of key.split('.')) {
    if (node === null || typeof node !== 'object' || !Object.hasOwn(node, part)) return undefined;
    node = (node as Record<string, unknown>)[part];
  }
  return typeof node === 'string' ? node : undefined;
}

function overlayText(overlay: Record<Language, object>, language: Language, key: string): string | undefined {
  const texts = overlay[language] as Record<string, string | undefined>;
  return Object.hasOwn(texts, key) ? texts[key] : undefined;
}

/**
 * The text of `key` in one language as a build for `on` shows it, or nothing; on Linux without a
 * tray host (`tray` false) the texts of what closing does there come first.
 */
export function catalogueText(
  language: Language,
  key: string,
  on: Target = target,
  tray: boolean = trayHost.value,
): string | undefined {
  if (on === 'linux') {
    const text = (!tray && overlayText(linuxTraylessTexts, language, key)) || overlayText(linuxTexts, language, key);
    if (text !== undefined) return text;
  }
  return walk(catalogues[language], key);
}

/**
 * The text of `key` in the current language, else in Turkish, else the key itself. Placeholders
 * ({name}) named in `params` are filled in; others stay as they are.
 */
export function translate(key: string, params?: Record<string, string | number>): string {
  const text = catalogueText(current.value, key) ?? catalogueText('tr', key) ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (placeholder, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : placeholder,
  );
}

/** The text of `key`, or `fallback` when neither catalogue has the key (codes from the core). */
export function translateOr(key: string, fallback: string): string {
  const text = translate(key);
  return text === key ? fallback : text;
}
