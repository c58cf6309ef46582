#!/usr/bin/env node
// Turns the interface build into the C++ table of embedded files. Every file of the build is
// compressed with Brotli and stored in the program as a byte array together with its request path,
// its media type and its decoded size; the program decodes a file when the web view asks for it and
// never writes one to disk. The table also carries the SHA-256 source expression of the page's
// script (for the security policy) and the program's window icon, rendered from the mark. The
// tray's three pictures (the mark with a green, grey-blue or red status dot) are rendered from the
// mark as well, into a source of their own.
//
// Usage: node scripts/embed.mjs DIST_DIR OUTPUT_CPP
//        node scripts/embed.mjs --tray-pictures MARK_SVG OUTPUT_CPP
// The output is rewritten only when its text changes, so an unchanged interface compiles nothing.

import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

/** Media types by extension; a file of any other kind stops the build rather than being served
 * with a guessed type. */
export const MEDIA_TYPES = Object.freeze({
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
});

/** The mark, rendered as the window icon at this size (the mark's own 64-unit grid). */
export const ICON_SIZE = 64;
export const MARK_PATH = '/velnar-mark.svg';

/** @param {string} requestPath */
export function mediaTypeOf(requestPath) {
  const type = MEDIA_TYPES[/** @type {keyof typeof MEDIA_TYPES} */ (path.posix.extname(requestPath))];
  if (!type) throw new Error(`no media type for ${requestPath}`);
  return type;
}

/**
 * The request paths of every file under `dir`, sorted by their bytes (the order the program's
 * lookup relies on).
 * @param {string} dir
 * @returns {string[]}
 */
export function listRequestPaths(dir) {
  /** @type {string[]} */
  const paths = [];
  /** @param {string} rel */
  const walk = (rel) => {
    for (const entry of fs.readdirSync(path.join(dir, rel), { withFileTypes: true })) {
      const child = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) walk(child);
      else if (entry.isFile()) paths.push(`/${child}`);
      else throw new Error(`not a regular file: ${child}`);
    }
  };
  walk('');
  // Paths go into C++ string literals as they are; only plain URL path characters are accepted.
  for (const p of paths) {
    if (!/^\/[A-Za-z0-9._\-/]+$/.test(p)) throw new Error(`unexpected file name: ${p}`);
  }
  return paths.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
}

/**
 * @param {Uint8Array} bytes
 * @param {string} mediaType
 */
export function compress(bytes, mediaType) {
  const isText = mediaType.startsWith('text/') || mediaType === 'image/svg+xml';
  return zlib.brotliCompressSync(bytes, {
    params: {
      [zlib.constants.BROTLI_PARAM_QUALITY]: zlib.constants.BROTLI_MAX_QUALITY,
      [zlib.constants.BROTLI_PARAM_MODE]: isText
        ? zlib.constants.BROTLI_MODE_TEXT
        : mediaType.startsWith('font/')
          ? zlib.constants.BROTLI_MODE_FONT
          : zlib.constants.BROTLI_MODE_GENERIC,
      [zlib.constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

/**
 * The CSP source expression of the page's one script: 'sha256-' and the standard base64 of its
 * digest, in single quotes.
 * @param {Uint8Array} script
 */
export function scriptDigest(script) {
  return `'sha256-${createHash('sha256').update(script).digest('base64')}'`;
}

/**
 * Renders an SVG to straight-alpha RGBA (rows top down). The renderer yields premultiplied
 * pixels; window systems expect straight alpha, so colour is divided back out.
 * @param {Uint8Array} svg
 * @param {number} size
 */
export async function renderIcon(svg, size) {
  const require = createRequire(import.meta.url);
  const { initWasm, Resvg } = await import('@resvg/resvg-wasm');
  await ensureWasm(initWasm, require);
  const image = new Resvg(svg, { fitTo: { mode: 'width', value: size } }).render();
  if (image.width !== size || image.height !== size) {
    throw new Error(`icon rendered at ${image.width}x${image.height}, expected ${size}x${size}`);
  }
  const rgba = Buffer.from(image.pixels);
  for (let i = 0; i < rgba.length; i += 4) {
    const alpha = rgba[i + 3];
    if (alpha === 0 || alpha === 255) continue;
    for (let c = 0; c < 3; c++) rgba[i + c] = Math.min(255, Math.round((rgba[i + c] * 255) / alpha));
  }
  return { width: image.width, height: image.height, rgba };
}

/** The renderer's module may be initialised only once per process. */
let wasmReady = /** @type {Promise<void> | null} */ (null);
/**
 * @param {(wasm: Buffer) => Promise<void>} initWasm
 * @param {NodeRequire} require
 */
function ensureWasm(initWasm, require) {
  wasmReady ??= initWasm(fs.readFileSync(require.resolve('@resvg/resvg-wasm/index_bg.wasm')));
  return wasmReady;
}

/**
 * @param {Uint8Array} bytes
 * @param {string} indent
 */
function byteLines(bytes, indent) {
  const lines = [];
  let line = '';
  for (const b of bytes) {
    const item = `${b},`;
    if (indent.length + line.length + item.length > 100) {
      lines.push(indent + line);
      line = '';
    }
    line += item;
  }
  if (line) lines.push(indent + line);
  return lines.join('\n');
}

/**
 * @typedef {{ path: string, mediaType: string, stored: Uint8Array, size: number }} TableEntry
 * @typedef {{ width: number, height: number, stored: Uint8Array }} StoredIcon
 */

/**
 * The C++ source of the table.
 * @param {{ files: TableEntry[], digest: string, icon: StoredIcon }} table
 */
export function cppSource({ files, digest, icon }) {
  const out = [];
  out.push('// Generated from the interface build by ui/scripts/embed.mjs. Do not edit.');
  out.push('#include "ui/native/embedded_files.hpp"');
  out.push('');
  out.push('namespace velnar {');
  out.push('namespace {');
  out.push('');
  files.forEach((file, i) => {
    out.push(`// ${file.path}: ${file.size} bytes, ${file.stored.length} stored`);
    out.push(`constexpr unsigned char kStored${i}[] = {`);
    out.push(byteLines(file.stored, '    '));
    out.push('};');
    out.push('');
  });
  out.push(`// The window icon: ${icon.width}x${icon.height} RGBA, ${icon.stored.length} stored`);
  out.push('constexpr unsigned char kIconStored[] = {');
  out.push(byteLines(icon.stored, '    '));
  out.push('};');
  out.push('');
  out.push('constexpr EmbeddedFile kFiles[] = {');
  files.forEach((file, i) => {
    out.push(`    {"${file.path}", "${file.mediaType}", kStored${i}, ${file.size}u},`);
  });
  out.push('};');
  out.push('');
  out.push('}  // namespace');
  out.push('');
  out.push('std::span<const EmbeddedFile> embedded_files() { return kFiles; }');
  out.push('');
  out.push(`std::string_view embedded_script_digest() { return "${digest}"; }`);
  out.push('');
  out.push(
    `EmbeddedImage embedded_program_icon() { return {${icon.width}u, ${icon.height}u, kIconStored}; }`,
  );
  out.push('');
  out.push('}  // namespace velnar');
  out.push('');
  return out.join('\n');
}

/**
 * Reads a build folder and makes the table's content.
 * @param {string} dist
 */
export async function buildTable(dist) {
  const paths = listRequestPaths(dist);
  const files = paths.map((p) => {
    const bytes = fs.readFileSync(path.join(dist, p));
    const mediaType = mediaTypeOf(p);
    return { path: p, mediaType, stored: compress(bytes, mediaType), size: bytes.length, bytes };
  });
  const scripts = files.filter((f) => f.mediaType === 'text/javascript');
  if (scripts.length !== 1) throw new Error(`expected one script in the build, found ${scripts.length}`);
  const mark = files.find((f) => f.path === MARK_PATH);
  if (!mark) throw new Error(`the build has no ${MARK_PATH}`);
  const icon = await renderIcon(mark.bytes, ICON_SIZE);
  return {
    files: files.map(({ bytes: _bytes, ...entry }) => entry),
    digest: scriptDigest(scripts[0].bytes),
    icon: { width: icon.width, height: icon.height, stored: compress(icon.rgba, 'image/x-rgba') },
  };
}

/**
 * Writes `text` to `file` unless it already holds exactly that text.
 * @param {string} file
 * @param {string} text
 * @returns {boolean} whether the file was written
 */
export function writeIfChanged(file, text) {
  try {
    if (fs.readFileSync(file, 'utf8') === text) return false;
  } catch {
    // missing: written below
  }
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, text);
  fs.renameSync(temp, file);
  return true;
}

/** The tray's pictures: the mark at this size with a status dot at the lower right. */
export const TRAY_PICTURE_SIZE = 32;
/** The dot of each tray health, in the order of the program's TrayHealth values. */
export const TRAY_DOTS = Object.freeze([
  { name: 'Healthy', colour: '#22C55E' },
  { name: 'Partial', colour: '#7C8DA6' },
  { name: 'Problem', colour: '#EF4444' },
]);

/**
 * The mark with a round dot in front of its lower right corner, ringed in white so it stays apart
 * from the mark on any panel.
 * @param {string} svg
 * @param {string} colour
 */
export function markWithDot(svg, colour) {
  const end = svg.lastIndexOf('</svg>');
  if (end < 0) throw new Error('the mark is not an SVG document');
  const dot = `  <circle cx="50" cy="50" r="12" fill="${colour}" stroke="#FFFFFF" stroke-width="3"/>\n`;
  return svg.slice(0, end) + dot + svg.slice(end);
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** @param {Uint8Array} bytes */
export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

/**
 * A PNG file of straight-alpha RGBA pixels (rows top down): 8-bit RGBA, no filtering.
 * @param {number} width
 * @param {number} height
 * @param {Uint8Array} rgba
 */
export function encodePng(width, height, rgba) {
  if (rgba.length !== width * height * 4) throw new Error('pixel data does not match the size');
  /** @param {string} type @param {Uint8Array} data */
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // colour type: RGBA
  const rows = Buffer.alloc(height * (width * 4 + 1));
  for (let y = 0; y < height; y++) {
    rows[y * (width * 4 + 1)] = 0; // filter: none
    Buffer.from(rgba.buffer, rgba.byteOffset + y * width * 4, width * 4).copy(
      rows,
      y * (width * 4 + 1) + 1,
    );
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * The three tray pictures as PNG files, in TRAY_DOTS order.
 * @param {Uint8Array} mark
 */
export async function renderTrayPictures(mark) {
  const svg = Buffer.from(mark).toString('utf8');
  const pictures = [];
  for (const { name, colour } of TRAY_DOTS) {
    const image = await renderIcon(Buffer.from(markWithDot(svg, colour)), TRAY_PICTURE_SIZE);
    pictures.push({ name, png: encodePng(image.width, image.height, image.rgba) });
  }
  return pictures;
}

/**
 * The C++ source of the tray pictures. Each picture is checked by the program's own PNG reader
 * while it compiles, so a picture the tray would refuse stops the build.
 * @param {{ name: string, png: Uint8Array }[]} pictures
 */
export function trayPicturesSource(pictures) {
  const out = [];
  out.push('// Generated from the mark by ui/scripts/embed.mjs. Do not edit.');
  out.push('#include "desktop/tray_pictures.hpp"');
  out.push('#include "platform/tray.hpp"');
  out.push('');
  out.push('namespace velnar {');
  out.push('namespace {');
  out.push('');
  for (const { name, png } of pictures) {
    out.push(`// ${name}: ${TRAY_PICTURE_SIZE}x${TRAY_PICTURE_SIZE} RGBA PNG, ${png.length} bytes`);
    out.push(`constexpr std::uint8_t k${name}[] = {`);
    out.push(byteLines(png, '    '));
    out.push('};');
    out.push(`static_assert(platform::Image::from_png(k${name}).has_value() &&`);
    out.push(`              platform::Image::from_png(k${name})->width == ${TRAY_PICTURE_SIZE} &&`);
    out.push(`              platform::Image::from_png(k${name})->height == ${TRAY_PICTURE_SIZE},`);
    out.push(`              "the ${name} tray picture is not a ${TRAY_PICTURE_SIZE}x${TRAY_PICTURE_SIZE} RGBA PNG");`);
    out.push('');
  }
  out.push('}  // namespace');
  out.push('');
  out.push('std::span<const std::uint8_t> tray_picture(TrayHealth health) {');
  out.push('  switch (health) {');
  for (const { name } of pictures) out.push(`    case TrayHealth::${name}: return k${name};`);
  out.push('  }');
  out.push(`  return k${pictures[1].name};`);
  out.push('}');
  out.push('');
  out.push('}  // namespace velnar');
  out.push('');
  return out.join('\n');
}

/** @param {string[]} argv */
async function main(argv) {
  if (argv.length === 3 && argv[0] === '--tray-pictures') {
    const [, mark, output] = argv;
    const pictures = await renderTrayPictures(fs.readFileSync(mark));
    const written = writeIfChanged(output, trayPicturesSource(pictures));
    console.log(`tray pictures: ${pictures.map((p) => p.png.length).join(', ')} bytes` +
      (written ? '' : ' (unchanged)'));
    return;
  }
  if (argv.length !== 2) {
    console.error('usage: embed.mjs DIST_DIR OUTPUT_CPP | embed.mjs --tray-pictures MARK_SVG OUTPUT_CPP');
    process.exit(2);
  }
  const [dist, output] = argv;
  const table = await buildTable(dist);
  const written = writeIfChanged(output, cppSource(table));
  const stored = table.files.reduce((n, f) => n + f.stored.length, 0);
  const size = table.files.reduce((n, f) => n + f.size, 0);
  console.log(
    `embedded ${table.files.length} files: ${stored} bytes stored for ${size}` +
      (written ? '' : ' (table unchanged)'),
  );
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(`embed.mjs: ${e instanceof Error ? e.message : e}`);
    process.exit(1);
  });
}
