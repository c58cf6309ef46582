// The production build yields exactly the page's files, and the embed step turns them into a table
// the program can serve from.
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { Window } from 'happy-dom';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  buildTable,
  cppSource,
  listRequestPaths,
  mediaTypeOf,
  renderIcon,
  renderTrayPictures,
  TRAY_DOTS,
  writeIfChanged,
} from '../scripts/embed.mjs';

const uiRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
let tmp = '';
let dist = '';

beforeAll(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'velnar-ui-'));
  dist = path.join(tmp, 'dist');
  await build({
    root: uiRoot,
    configFile: path.join(uiRoot, 'vite.config.ts'),
    mode: 'production',
    logLevel: 'silent',
    build: { outDir: dist, emptyOutDir: true },
  });
}, 120_000);

afterAll(() => {
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

const read = (requestPath: string) => fs.readFileSync(path.join(dist, requestPath));
const hash = '[A-Za-z0-9_-]{8}';

describe('interface build', () => {
  it('yields the page, its script and stylesheet, the three fonts and the mark, nothing else', () => {
    const files = listRequestPaths(dist);
    const patterns = [
      `/assets/archivo-latin-ext-wght-normal-${hash}\\.woff2`,
      `/assets/archivo-latin-wght-normal-${hash}\\.woff2`,
      `/assets/archivo-vietnamese-wght-normal-${hash}\\.woff2`,
      `/assets/index-${hash}\\.css`,
      `/assets/index-${hash}\\.js`,
      '/index\\.html',
      '/velnar-mark\\.svg',
    ];
    expect(files).toHaveLength(patterns.length);
    // Content hashes decide the sort order of the hashed names, so match each pattern once.
    for (const pattern of patterns) {
      const re = new RegExp(`^${pattern}$`);
      expect(files.filter((file) => re.test(file)), pattern).toHaveLength(1);
    }
  });

  it('writes the page as the shell serves it', () => {
    const window = new Window();
    const doc = new window.DOMParser().parseFromString(read('/index.html').toString(), 'text/html');
    const files = listRequestPaths(dist);
    const script = files.find((f) => f.endsWith('.js'));
    const style = files.find((f) => f.endsWith('.css'));

    expect(doc.documentElement.getAttribute('lang')).toBe('tr');
    expect(doc.querySelector('meta[charset]')?.getAttribute('charset')).toBe('UTF-8');
    expect(doc.querySelector('meta[name=viewport]')?.getAttribute('content')).toBe(
      'width=device-width, initial-scale=1.0',
    );
    expect(doc.title).toBe('Velnar');
    const icon = doc.querySelector('link[rel=icon]');
    expect(icon?.getAttribute('type')).toBe('image/svg+xml');
    expect(icon?.getAttribute('href')).toBe('/velnar-mark.svg');

    // One module script and one stylesheet, both by the paths the table serves; no inline script,
    // which the policy would refuse.
    const scripts = doc.querySelectorAll('script');
    expect(scripts).toHaveLength(1);
    expect(scripts[0].getAttribute('type')).toBe('module');
    expect(scripts[0].hasAttribute('crossorigin')).toBe(true);
    expect(scripts[0].getAttribute('src')).toBe(script);
    expect(scripts[0].textContent).toBe('');
    const sheets = doc.querySelectorAll('link[rel=stylesheet]');
    expect(sheets).toHaveLength(1);
    expect(sheets[0].hasAttribute('crossorigin')).toBe(true);
    expect(sheets[0].getAttribute('href')).toBe(style);

    // The body holds only the empty mount element.
    expect(doc.body.children).toHaveLength(1);
    expect(doc.body.children[0].id).toBe('app');
    expect(doc.body.children[0].innerHTML).toBe('');
    window.close();
  });

  it('loads the font from the embedded files, never from data addresses', () => {
    const style = listRequestPaths(dist).find((f) => f.endsWith('.css'))!;
    const css = read(style).toString();
    const fonts = [...css.matchAll(/url\(([^)]*)\)/g)].map((m) => m[1].replace(/["']/g, ''));
    expect(fonts.sort()).toEqual(listRequestPaths(dist).filter((f) => f.endsWith('.woff2')));
    expect(css).toMatch(/font-family:\s*["']?Archivo Variable/);
    expect(css).toMatch(/font-display:\s*swap/);
    expect(css).not.toMatch(/data:/);
  });

  it('ships the mark on its 64-unit grid', () => {
    const svg = read('/velnar-mark.svg').toString();
    expect(svg).toMatch(/^<svg [^>]*viewBox="0 0 64 64"/);
  });
});

describe('embedded file table', () => {
  it('stores every built file as a Brotli stream that decodes back to it', async () => {
    const table = await buildTable(dist);
    expect(table.files.map((f) => f.path)).toEqual(listRequestPaths(dist));
    for (const file of table.files) {
      const bytes = read(file.path);
      expect(Buffer.compare(zlib.brotliDecompressSync(file.stored), bytes), file.path).toBe(0);
      expect(file.size).toBe(bytes.length);
      expect(file.mediaType).toBe(mediaTypeOf(file.path));
    }
    const script = table.files.find((f) => f.mediaType === 'text/javascript')!;
    const digest = createHash('sha256').update(read(script.path)).digest('base64');
    expect(table.digest).toBe(`'sha256-${digest}'`);
    expect(table.digest).toHaveLength(53);
    expect(zlib.brotliDecompressSync(table.icon.stored)).toHaveLength(64 * 64 * 4);

    const source = cppSource(table);
    for (const file of table.files) {
      expect(source).toContain(`{"${file.path}", "${file.mediaType}", `);
    }
  });

  it('refuses files it cannot serve faithfully', () => {
    expect(mediaTypeOf('/a/b.woff2')).toBe('font/woff2');
    for (const name of ['/index.js.map', '/logo.png', '/LICENSE']) {
      expect(() => mediaTypeOf(name), name).toThrow(/no media type/);
    }
    const odd = fs.mkdtempSync(path.join(tmp, 'odd-'));
    fs.writeFileSync(path.join(odd, 'a "b".js'), '');
    expect(() => listRequestPaths(odd)).toThrow(/unexpected file name/);
  });

  it('renders the icon with straight alpha', async () => {
    const svg =
      '<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2">' +
      '<rect width="2" height="2" fill="#ff8000" fill-opacity="0.5"/></svg>';
    const icon = await renderIcon(Buffer.from(svg), 2);
    expect([...icon.rgba.subarray(0, 4)]).toEqual([255, 128, 0, 128]);
  });

  it('leaves an unchanged table file untouched', () => {
    const file = path.join(tmp, 'table.cpp');
    expect(writeIfChanged(file, 'one')).toBe(true);
    const before = fs.statSync(file).mtimeMs;
    expect(writeIfChanged(file, 'one')).toBe(false);
    expect(fs.statSync(file).mtimeMs).toBe(before);
    expect(writeIfChanged(file, 'two')).toBe(true);
    expect(fs.readFileSync(file, 'utf8')).toBe('two');
  });
});

/** The pixels of an 8-bit RGBA PNG without filtering, as the embedding script writes them. */
function decodePng(png: Buffer) {
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  let at = 8;
  let width = 0;
  let height = 0;
  const data: Buffer[] = [];
  while (at < png.length) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      expect([body[8], body[9]]).toEqual([8, 6]);
    }
    if (type === 'IDAT') data.push(body);
    at += length + 12;
  }
  const rows = zlib.inflateSync(Buffer.concat(data));
  const pixel = (x: number, y: number) => {
    const start = y * (width * 4 + 1) + 1 + x * 4;
    return [...rows.subarray(start, start + 4)];
  };
  return { width, height, pixel };
}

describe('tray pictures', () => {
  it('are the mark at 32 pixels with a dot of each health colour', async () => {
    const pictures = await renderTrayPictures(read('/velnar-mark.svg'));
    expect(pictures.map((p) => p.name)).toEqual(['Healthy', 'Partial', 'Problem']);
    pictures.forEach((picture, i) => {
      const image = decodePng(picture.png);
      expect([image.width, image.height]).toEqual([32, 32]);
      const colour = TRAY_DOTS[i].colour;
      const rgb = [1, 3, 5].map((c) => parseInt(colour.slice(c, c + 2), 16));
      // The dot's centre, at the lower right.
      expect(image.pixel(25, 25)).toEqual([...rgb, 255]);
      // The mark's upper left corner stays transparent.
      expect(image.pixel(0, 0)[3]).toBe(0);
    });
  });
});
