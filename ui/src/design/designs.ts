// The six designs: each fixes the navigation layout, the colour mode, the title and status bars'
// treatment and a palette. The choice is the page's own (local storage); the core never sees it.
// The page's root element always carries the current design: data-ui, data-layout, the class
// "dark" and color-scheme; every style that differs between designs keys on these marks.
import { computed, ref } from 'vue';

export type DesignId = 'velnar' | 'modernist' | 'steel' | 'projects' | 'darkPro' | 'oneClick';
export type Layout = 'sidebar' | 'rail' | 'projects' | 'topnav';

export interface Design {
  id: DesignId;
  layout: Layout;
  mode: 'system' | 'light' | 'dark';
  chrome: 'dark' | 'auto';
  /** Colours of the picker's miniature only. */
  swatch: { ground: string; surface: string; chrome: string; side: string; accent: string; ink: string };
}

export const designs: readonly Design[] = [
  {
    id: 'velnar',
    layout: 'sidebar',
    mode: 'system',
    chrome: 'dark',
    swatch: { ground: '#f3f6fb', surface: '#ffffff', chrome: '#050c1f', side: '#07112a', accent: '#00b2ff', ink: '#0b1b3f' },
  },
  {
    id: 'modernist',
    layout: 'rail',
    mode: 'light',
    chrome: 'auto',
    swatch: { ground: '#f3f2f2', surface: '#faf9f9', chrome: '#eae7e7', side: '#eae7e7', accent: '#ec3013', ink: '#201e1d' },
  },
  {
    id: 'steel',
    layout: 'sidebar',
    mode: 'light',
    chrome: 'dark',
    swatch: { ground: '#f3f2f2', surface: '#eae9e9', chrome: '#262424', side: '#2d2b2b', accent: '#2f6f8f', ink: '#201e1d' },
  },
  {
    id: 'projects',
    layout: 'projects',
    mode: 'light',
    chrome: 'auto',
    swatch: { ground: '#f3f2f2', surface: '#ffffff', chrome: '#eae7e7', side: '#f8f6f6', accent: '#2f6f8f', ink: '#201e1d' },
  },
  {
    id: 'darkPro',
    layout: 'rail',
    mode: 'dark',
    chrome: 'auto',
    swatch: { ground: '#131619', surface: '#1a1e23', chrome: '#0d0f12', side: '#0d0f12', accent: '#4fb3a9', ink: '#e8e6e3' },
  },
  {
    id: 'oneClick',
    layout: 'topnav',
    mode: 'light',
    chrome: 'auto',
    swatch: { ground: '#fbfbfc', surface: '#ffffff', chrome: '#f1f1f3', side: '#121c52', accent: '#3d5afe', ink: '#201e1d' },
  },
];

export const designStorageKey = 'velnar.design';
const darkQuery = '(prefers-color-scheme: dark)';

const chosen = ref<DesignId>('velnar');

/** The current design: the chosen one, or the first when none matches. */
export const currentDesign = computed<Design>(
  () => designs.find((design) => design.id === chosen.value) ?? designs[0],
);

function isDesignId(value: unknown): value is DesignId {
  return designs.some((design) => design.id === value);
}

function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(darkQuery).matches;
}

/** Whether the design shows dark: always for dark designs, as the system says for `system`. */
export function isDark(design: Design, systemDark: boolean): boolean {
  return design.mode === 'dark' || (design.mode === 'system' && systemDark);
}

/** Puts the current design's marks on the page's root element. */
export function applyDesign(): void {
  const design = currentDesign.value;
  const dark = isDark(design, systemPrefersDark());
  const root = document.documentElement;
  root.dataset.ui = design.id;
  root.dataset.layout = design.layout;
  root.classList.toggle('dark', dark);
  root.style.colorScheme = dark ? 'dark' : 'light';
}

/** Chooses a design, stores it and applies it. */
export function setDesign(id: DesignId): void {
  chosen.value = id;
  try {
    localStorage.setItem(designStorageKey, id);
  } catch {
    // Without storage the choice lasts until the page is reloaded.
  }
  applyDesign();
}

let initialised = false;

/** Once at start, before mounting: the stored design, applied, and the system's light or dark
 * preference followed from then on. */
export function initDesign(): void {
  try {
    const stored = localStorage.getItem(designStorageKey);
    if (isDesignId(stored)) chosen.value = stored;
  } catch {
    // No storage: the default design.
  }
  applyDesign();
  if (initialised || typeof matchMedia !== 'function') return;
  initialised = true;
  matchMedia(darkQuery).addEventListener('change', applyDesign);
}
