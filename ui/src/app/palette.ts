// The command palette's entries and how a query finds them.
import type { IconName } from '../icons/icons';

export type PaletteGroup = 'actions' | 'projects' | 'pages';

export interface PaletteEntry {
  id: string;
  group: PaletteGroup;
  label: string;
  hint?: string;
  icon: IconName;
  run: () => unknown;
}

export const paletteGroups: readonly PaletteGroup[] = ['actions', 'projects', 'pages'];

/**
 * A text as the palette compares it: lower case by Turkish rules (I → ı, İ → i), every ı read as
 * i, and letters stripped of their marks (ş → s, ç → c, ğ → g, ö → o, ü → u).
 */
export function normaliseForSearch(text: string): string {
  return text
    .toLocaleLowerCase('tr-TR')
    .replace(/ı/g, 'i')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

const isDesignEntry = (entry: PaletteEntry) => entry.id.startsWith('d:');

/**
 * The entries a query finds: every term (cut at white space) in the entry's label or hint, in any
 * order. An empty query lists everything but the designs.
 */
export function filterEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const terms = normaliseForSearch(query).split(/\s+/).filter((term) => term !== '');
  if (terms.length === 0) return entries.filter((entry) => !isDesignEntry(entry));
  return entries.filter((entry) => {
    const text = `${normaliseForSearch(entry.label)} ${normaliseForSearch(entry.hint ?? '')}`;
    return terms.every((term) => text.includes(term));
  });
}
