// Checks over the interface's own source: core text never becomes markup, and every catalogue key
// and icon name the code names exists.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { tr } from '../src/i18n/tr';
import { icons } from '../src/icons/icons';

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src');

function sources(dir = src): { file: string; text: string }[] {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) return sources(full);
    if (!/\.(ts|vue)$/.test(entry.name)) return [];
    return [{ file: path.relative(src, full), text: fs.readFileSync(full, 'utf8') }];
  });
}

function node(key: string): unknown {
  return key.split('.').reduce<unknown>(
    (at, part) => (at !== null && typeof at === 'object' ? (at as Record<string, unknown>)[part] : undefined),
    tr,
  );
}

describe('interface source', () => {
  const files = sources();

  it('never turns text into markup', () => {
    const markup = /v-html|innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment/;
    for (const { file, text } of files) expect(text, file).not.toMatch(markup);
  });

  it('names only catalogue keys that exist', () => {
    // A quoted key ends at its closing quote; a key built at run time ends at its first
    // substitution, and what comes before it must be a group.
    const groups = Object.keys(tr).join('|');
    // In a template a double quote delimits an attribute (a bound one holds an expression), so
    // only scripts use it as a string quote.
    const inScript = new RegExp(`['"\`]((?:${groups})\\.[\\w.]*?)(['"\`]|\\$\\{)`, 'g');
    const inTemplate = new RegExp(`['\`]((?:${groups})\\.[\\w.]*?)(['\`]|\\$\\{)`, 'g');
    let seen = 0;
    for (const { file, text } of files.filter((f) => !f.file.startsWith('i18n/'))) {
      for (const [, key, end] of text.matchAll(file.endsWith('.vue') ? inTemplate : inScript)) {
        seen++;
        if (end === '${') {
          const prefix = key.replace(/\.$/, '');
          expect(typeof node(prefix), `${file}: ${key}…`).toBe('object');
        } else {
          expect(typeof node(key), `${file}: ${key}`).toBe('string');
        }
      }
    }
    expect(seen).toBeGreaterThan(100);
  });

  it('names only icons of the set', () => {
    const names = new Set(Object.keys(icons));
    expect(names.size).toBe(49);
    const patterns = [
      /\bicon: '(\w+)'/g,
      /<(?:AppIcon|IconButton)[^>]*?\s(?:name|icon)="(\w+)"/g,
      /<(?:AppIcon|IconButton)[^>]*?\s:(?:name|icon)="[^"]*?'(\w+)'[^"]*?'(\w+)'/g,
      /<(?:AppIcon|IconButton)[^>]*?\s:(?:name|icon)="[^"]*?'(\w+)'"/g,
    ];
    let seen = 0;
    for (const { file, text } of files) {
      for (const pattern of patterns) {
        for (const match of text.matchAll(pattern)) {
          for (const name of match.slice(1).filter(Boolean)) {
            seen++;
            expect(names.has(name), `${file}: ${name}`).toBe(true);
          }
        }
      }
    }
    expect(seen).toBeGreaterThan(40);
  });
});
