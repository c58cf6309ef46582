// Sizes, running and relative times in both languages, project names as domain labels, and
// failures as text.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { errorText, isCommandError } from '../src/core/errors';
import {
  formatBytes,
  formatRelativeTime,
  formatUptime,
  isValidDomainLabel,
  newTaskId,
} from '../src/core/format';
import { setLocale } from '../src/i18n';

const now = new Date('2025-03-10T12:00:00Z');
const stored = (secondsAgo: number) =>
  new Date(now.getTime() - secondsAgo * 1000).toISOString().slice(0, 19).replace('T', ' ');

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(now);
});
afterEach(() => {
  vi.useRealTimers();
  setLocale('tr');
});

describe('formatBytes', () => {
  it.each([
    [0, '1 KB', '1 KB'],
    [1_536, '2 KB', '2 KB'],
    [1_048_575, '1024 KB', '1024 KB'],
    [1_048_576, '1 MB', '1 MB'],
    [52_428_800 + 104_857, '50.1 MB', '50,1 MB'],
    [1_073_741_824, '1 GB', '1 GB'],
    [1_610_612_736, '1.5 GB', '1,5 GB'],
  ])('%i bytes', (bytes, english, turkish) => {
    setLocale('en');
    expect(formatBytes(bytes)).toBe(english);
    setLocale('tr');
    expect(formatBytes(bytes)).toBe(turkish);
  });
});

describe('formatRelativeTime', () => {
  it.each([
    [44, 'just now', 'az önce'],
    [50, '50 seconds ago', '50 saniye önce'],
    [90, '1 minute ago', '1 dakika önce'],
    [150, '2 minutes ago', '2 dakika önce'],
    [2 * 3600, '2 hours ago', '2 saat önce'],
    [26 * 3600, 'yesterday', 'dün'],
    [-120, 'in 2 minutes', '2 dakika sonra'],
  ])('%i s ago', (seconds, english, turkish) => {
    setLocale('en');
    expect(formatRelativeTime(stored(seconds))).toBe(english);
    setLocale('tr');
    expect(formatRelativeTime(stored(seconds))).toBe(turkish);
  });

  it('gives back a text that is no time', () => {
    expect(formatRelativeTime('gestern')).toBe('gestern');
    expect(formatRelativeTime('')).toBe('');
  });
});

describe('formatUptime', () => {
  const startedAgo = (seconds: number) => now.getTime() / 1000 - seconds;
  it.each([
    [-600, '0 min', '0 dk'],
    [59, '0 min', '0 dk'],
    [61 * 60, '1 h 1 min', '1 sa 1 dk'],
    [50 * 3600, '50 h 0 min', '50 sa 0 dk'],
  ])('started %i s ago', (seconds, english, turkish) => {
    setLocale('en');
    expect(formatUptime(startedAgo(seconds))).toBe(english);
    setLocale('tr');
    expect(formatUptime(startedAgo(seconds))).toBe(turkish);
  });
});

describe('isValidDomainLabel', () => {
  it.each([
    ['a', true],
    ['shop-api', true],
    ['a'.repeat(63), true],
    ['a'.repeat(64), false],
    ['-shop', false],
    ['shop-', false],
    ['Shop', false],
    ['shop_api', false],
    ['şehir', false],
    ['', false],
    ['localhost', false],
    ['phpmyadmin', false],
    ['velnar', false],
    ['www', false],
  ])('%s', (label, valid) => {
    expect(isValidDomainLabel(label)).toBe(valid);
  });
});

describe('errorText', () => {
  it.each<[unknown, string, string]>([
    [{ code: 'busy', detail: 'başka bir işlem sürüyor' }, 'Another operation is in progress: başka bir işlem sürüyor', 'Başka bir işlem sürüyor: başka bir işlem sürüyor'],
    [{ code: 'new_code', detail: 'x' }, 'errors.new_code: x', 'errors.new_code: x'],
    // The core's message is shown whole, even where it begins with the code's own words, and
    // what it says can be done comes through as it is.
    [{ code: 'download', detail: 'indirme başarısız: https://x/a.deb: 404' }, 'Download failed: indirme başarısız: https://x/a.deb: 404', 'İndirme başarısız: indirme başarısız: https://x/a.deb: 404'],
    [
      { code: 'port_privileged', detail: 'port 80 için yönetici izni gerekiyor; Ayarlar ekranında 1024 veya üstü bir port seçin' },
      'Privileged port: port 80 için yönetici izni gerekiyor; Ayarlar ekranında 1024 veya üstü bir port seçin',
      'Ayrıcalıklı port: port 80 için yönetici izni gerekiyor; Ayarlar ekranında 1024 veya üstü bir port seçin',
    ],
    [{ code: 'constructor', detail: 'x' }, 'errors.constructor: x', 'errors.constructor: x'],
    ['Command run_doctor not found', 'Unexpected error: Command run_doctor not found', 'Beklenmeyen hata: Command run_doctor not found'],
    [new TypeError('boom'), 'Unexpected error: boom', 'Beklenmeyen hata: boom'],
    [{ code: 7, detail: 'x' }, 'Unexpected error: [object Object]', 'Beklenmeyen hata: [object Object]'],
  ])('%j', (error, english, turkish) => {
    setLocale('en');
    expect(errorText(error)).toBe(english);
    setLocale('tr');
    expect(errorText(error)).toBe(turkish);
  });

  it('knows the core error by its code and detail', () => {
    expect(isCommandError({ code: 'io', detail: 'x' })).toBe(true);
    expect(isCommandError({ code: 'io' })).toBe(false);
    expect(isCommandError('io')).toBe(false);
    expect(isCommandError(null)).toBe(false);
  });
});

it('makes task identifiers of the time and a random part', () => {
  const id = newTaskId();
  expect(id).toMatch(/^[0-9a-z]+-[0-9a-z]{1,6}$/);
  expect(id.split('-')[0]).toBe(now.getTime().toString(36));
});
