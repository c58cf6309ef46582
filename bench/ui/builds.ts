// The interface builds the benchmarks measure, made in the same run: the shipped page, the shell
// with an empty screen registry, and the pages of single parts (task log, projects).
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, mergeConfig, type InlineConfig } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiRoot = path.resolve(here, '../../ui');

async function viteBuild(outDir: string, extra: InlineConfig = {}): Promise<string> {
  const base = (await import(path.join(uiRoot, 'vite.config.ts'))).default as InlineConfig;
  await build(
    mergeConfig(mergeConfig(base, { root: uiRoot, configFile: false, logLevel: 'warn' }), {
      ...extra,
      build: { outDir, emptyOutDir: true, ...(extra.build ?? {}) },
    }),
  );
  return outDir;
}

/** The page as it ships. */
export const buildShipped = (outDir: string) => viteBuild(outDir);

/** The shell without any screen: every route shows its placeholder. */
export const buildEmptyShell = (outDir: string) =>
  viteBuild(outDir, {
    resolve: {
      alias: [{ find: /^\.\/screens\/registry$/, replacement: path.join(here, 'empty-registry.ts') }],
    },
  });

/** The task log page: its own entry, with a page like the shipped one around it. */
export const buildTaskLogPage = (outDir: string) => buildBenchPage(outDir, 'tasklog');

/** The projects page: the projects grid and the command palette over fixture lists. */
export const buildProjectsPage = (outDir: string) => buildBenchPage(outDir, 'projects');

/** A benchmark page from bench/ui/<name>/main.ts, with a page like the shipped one around it. */
async function buildBenchPage(outDir: string, name: string): Promise<string> {
  await viteBuild(outDir, {
    build: {
      rollupOptions: { input: path.join(here, name, 'main.ts') },
      manifest: true,
    },
  });
  const manifest = JSON.parse(fs.readFileSync(path.join(outDir, '.vite', 'manifest.json'), 'utf8'));
  const entry = Object.values(manifest as Record<string, { isEntry?: boolean; file: string; css?: string[] }>).find(
    (chunk) => chunk.isEntry,
  )!;
  const styles = (entry.css ?? []).map((css) => `<link rel="stylesheet" href="/${css}">`).join('');
  fs.writeFileSync(
    path.join(outDir, 'index.html'),
    `<!doctype html><html lang="tr"><head><meta charset="UTF-8"><title>Velnar</title>${styles}` +
      `<script type="module" src="/${entry.file}"></script></head><body><div id="app"></div></body></html>`,
  );
  fs.rmSync(path.join(outDir, '.vite'), { recursive: true, force: true });
  return outDir;
}
