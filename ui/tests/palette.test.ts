// The command palette finds entries by every term of a query, in any order, in label or hint, with
// Turkish letters folded; an empty query hides the designs.
import { describe, expect, it } from 'vitest';
import { filterEntries, normaliseForSearch, type PaletteEntry } from '../src/app/palette';

const entry = (id: string, label: string, hint?: string): PaletteEntry => ({
  id,
  group: id.startsWith('p:') ? 'projects' : id.startsWith('m:') ? 'pages' : 'actions',
  label,
  hint,
  icon: 'code',
  run: () => {},
});

const entries = [
  entry('a:start', 'Tüm servisleri başlat'),
  entry('d:steel', 'Görünüm: Çelik', 'Koyu kenar çubuğu, çelik mavisi vurgu, dolgulu kartlar.'),
  entry('p:1', 'shop-api', 'https://shop-api.test/'),
  entry('m:php', 'PHP & Node', 'PHP and Node.js versions'),
  entry('m:diagnostics', 'Hata teşhisi'),
  entry('m:settings', 'İSTANBUL ayarları'),
];
const ids = (query: string) => filterEntries(entries, query).map((e) => e.id);

describe('normaliseForSearch', () => {
  it.each([
    ['I', 'i'],
    ['ı', 'i'],
    ['İ', 'i'],
    ['ŞÇĞÖÜ şçğöü', 'scgou scgou'],
    ['Hata Teşhisi', 'hata teshisi'],
  ])('%s', (text, normalised) => {
    expect(normaliseForSearch(text)).toBe(normalised);
  });
});

describe('filterEntries', () => {
  it.each([
    ['', ['a:start', 'p:1', 'm:php', 'm:diagnostics', 'm:settings']],
    ['   ', ['a:start', 'p:1', 'm:php', 'm:diagnostics', 'm:settings']],
    ['node php', ['m:php']],
    ['php   node', ['m:php']],
    ['teshis', ['m:diagnostics']],
    ['TEŞHİS', ['m:diagnostics']],
    ['TESHIS', ['m:diagnostics']],
    ['istanbul', ['m:settings']],
    ['ıstanbul', ['m:settings']],
    ['başlat', ['a:start']],
    ['görünüm', ['d:steel']],
    ['celik mavisi', ['d:steel']],
    ['shop test', ['p:1']],
    ['php xyz', []],
  ])('%j', (query, expected) => {
    expect(ids(query)).toEqual(expected);
  });
});
