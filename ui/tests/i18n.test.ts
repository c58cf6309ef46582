// @vitest-environment happy-dom
// The two catalogues hold the same tree in the same order with the same placeholders; lookups fall
// back to Turkish, then to the key; the language read from outside is only ever "tr" or "en".
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  catalogueText,
  catalogues,
  locale,
  normaliseLanguage,
  numberLocale,
  setLocale,
  translate,
  translateOr,
} from '../src/i18n';
import { en } from '../src/i18n/en';
import { linuxTexts, linuxTraylessTexts } from '../src/i18n/linux';
import { tr } from '../src/i18n/tr';

type Tree = { [key: string]: string | Tree };

function leaves(tree: Tree, prefix = '', depth = 1): { key: string; text: string; depth: number }[] {
  return Object.entries(tree).flatMap(([name, value]) =>
    typeof value === 'string'
      ? [{ key: prefix + name, text: value, depth }]
      : leaves(value, `${prefix}${name}.`, depth + 1),
  );
}
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('catalogues', () => {
  const trLeaves = leaves(tr as Tree);
  const enLeaves = leaves(en as Tree);

  it('have the same 28 groups and 529 keys in the same order, at most four levels deep', () => {
    expect(Object.keys(tr)).toHaveLength(28);
    expect(Object.keys(en)).toEqual(Object.keys(tr));
    expect(trLeaves).toHaveLength(529);
    expect(enLeaves.map((l) => l.key)).toEqual(trLeaves.map((l) => l.key));
    expect(Math.max(...trLeaves.map((l) => l.depth))).toBeLessThanOrEqual(4);
  });

  it('give every key a text with the same placeholders in both languages', () => {
    const used = new Set<string>();
    trLeaves.forEach(({ key, text }, i) => {
      expect(text, key).not.toBe('');
      expect(enLeaves[i].text, key).not.toBe('');
      expect(placeholders(enLeaves[i].text), key).toEqual(placeholders(text));
      placeholders(text).forEach((name) => used.add(name));
    });
    // Every placeholder name is one the interface fills in.
    const known = 'code current date domain error example h kind m min n name ok path percent pid port size time total version';
    expect([...used].sort()).toEqual(known.split(' '));
  });

  it('keep the Windows texts, and the Linux texts carry the same placeholders as the key they replace', () => {
    expect(catalogueText('en', 'settings.autostart', 'windows')).toBe('Start with Windows');
    expect(catalogueText('tr', 'settings.autostart', 'windows')).toBe('Windows açılışında başlat');
    expect(catalogueText('tr', 'domains.syncHint', 'windows')).toContain('(UAC)');
    expect(catalogueText('en', 'settings.autostart', 'linux')).toBe('Start at login');
    expect(catalogueText('en', 'settings.portsHint', 'windows')).toContain('WampServer, IIS');
    expect(catalogueText('en', 'settings.portsHint', 'linux')).toContain('below 1024');
    for (const overlays of [linuxTexts, linuxTraylessTexts]) {
      for (const language of ['tr', 'en'] as const) {
        const overlay = overlays[language] as Record<string, string>;
        expect(Object.keys(overlay).sort()).toEqual(Object.keys(overlays.tr).sort());
        for (const [key, text] of Object.entries(overlay)) {
          const windows = catalogueText(language, key, 'windows');
          expect(windows, key).toBeDefined();
          expect(placeholders(text), key).toEqual(placeholders(windows!));
          expect(text, key).not.toMatch(/Windows|UAC|WampServer|IIS|DLL/);
        }
      }
    }
  });

  it('say on Linux without a tray host that closing the window quits, and nowhere else', () => {
    const close = (on: 'windows' | 'linux', tray: boolean) => catalogueText('en', 'shell.close', on, tray);
    expect(close('windows', true)).toBe('Close (Velnar keeps running in the background)');
    expect(close('windows', false)).toBe('Close (Velnar keeps running in the background)');
    expect(close('linux', true)).toBe('Close (Velnar keeps running in the background)');
    expect(close('linux', false)).toBe('Close (Velnar quits; services keep running)');
    // The tray's own Linux text gives way to the trayless one.
    expect(catalogueText('tr', 'control.backgroundBody', 'linux', true)).toContain('tepsi');
    expect(catalogueText('tr', 'control.backgroundBody', 'linux', false)).toContain('Velnar kapanır');
  });
});

/** The wire codes the core can send, read from its error type's code table. */
function coreWireCodes(): string[] {
  const file = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../app/error.cpp');
  const table = /std::array<std::string_view, (\d+)> kWireCodes = \{([^}]*)\};/.exec(fs.readFileSync(file, 'utf8'));
  if (!table) throw new Error(`no kWireCodes table in ${file}`);
  const codes = [...table[2].matchAll(/"([a-z_]+)"/g)].map((m) => m[1]);
  expect(codes).toHaveLength(Number(table[1]));
  return codes;
}

it('translate every error code the core can send, in both languages and on both targets', () => {
  const codes = coreWireCodes();
  expect(codes).toContain('port_privileged');
  for (const code of codes) {
    for (const language of ['tr', 'en'] as const) {
      for (const on of ['windows', 'linux'] as const) {
        expect(catalogueText(language, `errors.${code}`, on), `${language}/${on}: errors.${code}`).toBeTruthy();
      }
    }
  }
});

describe('lookup', () => {
  afterEach(() => setLocale('tr'));

  it('fills the placeholders it is given and keeps the others', () => {
    setLocale('en');
    expect(translate('statusbar.projects', { n: 3 })).toBe('3 projects');
    expect(translate('statusbar.projects')).toBe('{n} projects');
    expect(translate('updates.availableBody', { version: '1.0' })).toContain('{current}');
    setLocale('tr');
    expect(translate('statusbar.projects', { n: 3 })).toBe('3 proje');
  });

  it('falls back to Turkish, then to the key; a group is no text', () => {
    setLocale('en');
    const english = catalogues.en as unknown as { common: Record<string, string> };
    const saved = english.common.refresh;
    delete english.common.refresh;
    try {
      expect(translate('common.refresh')).toBe('Yenile');
    } finally {
      english.common.refresh = saved;
    }
    expect(translate('events.no_such_code')).toBe('events.no_such_code');
    expect(translate('errors')).toBe('errors');
    expect(translate('errors.busy.more')).toBe('errors.busy.more');
    expect(translateOr('events.no_such_code', 'no_such_code')).toBe('no_such_code');
    expect(translateOr('events.app_started', 'app_started')).toBe('Velnar started');
  });
});

describe('language', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it('takes "en" only when it is exactly "en"', () => {
    for (const [value, language] of [
      ['en', 'en'],
      ['tr', 'tr'],
      ['EN', 'tr'],
      ['de', 'tr'],
      ['', 'tr'],
      [null, 'tr'],
      [undefined, 'tr'],
      [{ language: 'en' }, 'tr'],
    ] as const) {
      expect(normaliseLanguage(value), String(value)).toBe(language);
    }
  });

  it('starts in the stored language, Turkish for anything else, on the root element too', async () => {
    for (const [stored, expected] of [
      ['en', 'en'],
      ['tr', 'tr'],
      ['de', 'tr'],
      ['EN', 'tr'],
    ]) {
      localStorage.setItem('velnar.locale', stored);
      document.documentElement.lang = 'xx';
      vi.resetModules();
      const fresh = await import('../src/i18n');
      expect(fresh.locale.value, stored).toBe(expected);
      expect(document.documentElement.lang, stored).toBe(expected);
    }
  });

  it('switches the root element, the storage and the number formats', async () => {
    setLocale('en');
    expect(locale.value).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(localStorage.getItem('velnar.locale')).toBe('en');
    expect(numberLocale()).toBe('en-GB');
    setLocale('de' as 'tr');
    expect(locale.value).toBe('tr');
    expect(document.documentElement.lang).toBe('tr');
    expect(localStorage.getItem('velnar.locale')).toBe('tr');
    expect(numberLocale()).toBe('tr-TR');
  });
});
