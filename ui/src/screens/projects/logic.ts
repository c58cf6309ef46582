// The projects screen's rules: search, filter, the stored view mode, the PHP choices and the
// query parameters other screens send.
import type { ProjectKind, ProjectView, RuntimeEntry } from '../../core/types';

export type KindFilter = 'all' | ProjectKind;
export type ViewMode = 'grid' | 'list';

export const viewStorageKey = 'velnar.projects.view';

/** Lower case by Turkish rules: I becomes ı, İ becomes i. */
export const turkishLower = (text: string) => text.toLocaleLowerCase('tr-TR');

/** The projects that pass the kind filter and the search text, in the list's order. */
export function filterProjects(projects: readonly ProjectView[], kind: KindFilter, search: string): ProjectView[] {
  const needle = turkishLower(search.trim());
  return projects.filter(
    (p) =>
      (kind === 'all' || p.kind === kind) &&
      (needle === '' ||
        p.name.includes(needle) ||
        p.domain.includes(needle) ||
        turkishLower(p.rootPath).includes(needle)),
  );
}

/** The stored view mode: "list" gives the table, anything else the grid. */
export function readViewMode(): ViewMode {
  try {
    return globalThis.localStorage?.getItem(viewStorageKey) === 'list' ? 'list' : 'grid';
  } catch {
    return 'grid';
  }
}

export function storeViewMode(mode: ViewMode): void {
  try {
    globalThis.localStorage?.setItem(viewStorageKey, mode);
  } catch {
    // The choice then lasts while the screen is open.
  }
}

/** The PHP versions a project may choose (installed and supported, the core's order) and the
 * default one. */
export function phpChoices(runtimes: readonly RuntimeEntry[]): { versions: string[]; defaultPhp: string | null } {
  const php = runtimes.filter((r) => r.kind === 'php');
  return {
    versions: php.filter((r) => r.installed && r.supported).map((r) => r.version),
    defaultPhp: php.find((r) => r.active)?.version ?? null,
  };
}

export interface QueryEffects {
  open: 'new' | 'add' | null;
  /** The hosts-file failure after a removal, shown as a warning. */
  warning: string | null;
  removed: boolean;
  /** The query held anything: the address goes back to the bare path. */
  clear: boolean;
}

type QueryValue = string | null | (string | null)[] | undefined;

const text = (value: QueryValue): string | null => {
  const first = Array.isArray(value) ? value[0] : value;
  return first === undefined ? null : (first ?? '');
};
const set = (value: QueryValue) => {
  const t = text(value);
  return t !== null && t !== '';
};

/** What the query of /projeler asks for. */
export function queryEffects(query: Record<string, QueryValue>): QueryEffects {
  const warning = text(query.uyari);
  return {
    open: set(query.yeni) ? 'new' : set(query.ekle) ? 'add' : null,
    warning,
    removed: warning === null && set(query.kaldirildi),
    clear: Object.keys(query).length > 0,
  };
}
