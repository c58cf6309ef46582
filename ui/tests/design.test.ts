// @vitest-environment happy-dom
// The design is read from storage before mounting, marks the page's root, and follows the
// system's dark preference only where it says so.
import { beforeEach, describe, expect, it, vi } from 'vitest';

type Designs = typeof import('../src/design/designs');

let systemDark = false;
const changeListeners = new Set<() => void>();

function fakeMatchMedia() {
  vi.stubGlobal('matchMedia', (query: string) => ({
    get matches() {
      return query === '(prefers-color-scheme: dark)' && systemDark;
    },
    addEventListener: (_: string, listener: () => void) => changeListeners.add(listener),
    removeEventListener: (_: string, listener: () => void) => changeListeners.delete(listener),
  }));
}
function setSystemDark(dark: boolean) {
  systemDark = dark;
  for (const listener of changeListeners) listener();
}
async function freshDesigns(): Promise<Designs> {
  vi.resetModules();
  return import('../src/design/designs');
}
const root = () => document.documentElement;
const marks = () => ({
  ui: root().dataset.ui,
  layout: root().dataset.layout,
  dark: root().classList.contains('dark'),
  scheme: root().style.colorScheme,
});

beforeEach(() => {
  localStorage.clear();
  changeListeners.clear();
  systemDark = false;
  fakeMatchMedia();
  root().removeAttribute('data-ui');
  root().removeAttribute('data-layout');
  root().className = '';
});

describe('initDesign', () => {
  it.each([
    [null, false, { ui: 'velnar', layout: 'sidebar', dark: false, scheme: 'light' }],
    [null, true, { ui: 'velnar', layout: 'sidebar', dark: true, scheme: 'dark' }],
    ['darkPro', false, { ui: 'darkPro', layout: 'rail', dark: true, scheme: 'dark' }],
    ['oneClick', true, { ui: 'oneClick', layout: 'topnav', dark: false, scheme: 'light' }],
    ['projects', false, { ui: 'projects', layout: 'projects', dark: false, scheme: 'light' }],
    ['Steel', false, { ui: 'velnar', layout: 'sidebar', dark: false, scheme: 'light' }],
  ])('stored %s, system dark %s', async (stored, dark, expected) => {
    if (stored !== null) localStorage.setItem('velnar.design', stored);
    systemDark = dark;
    const designs = await freshDesigns();
    designs.initDesign();
    expect(marks()).toEqual(expected);
    // A value that is no design stays stored until a design is chosen.
    expect(localStorage.getItem('velnar.design')).toBe(stored);
  });

  it('follows the system live for velnar only', async () => {
    const designs = await freshDesigns();
    designs.initDesign();
    setSystemDark(true);
    expect(marks().dark).toBe(true);
    setSystemDark(false);
    expect(marks().dark).toBe(false);

    designs.setDesign('darkPro');
    setSystemDark(false);
    expect(marks()).toEqual({ ui: 'darkPro', layout: 'rail', dark: true, scheme: 'dark' });
    designs.setDesign('steel');
    setSystemDark(true);
    expect(marks()).toEqual({ ui: 'steel', layout: 'sidebar', dark: false, scheme: 'light' });
    expect(localStorage.getItem('velnar.design')).toBe('steel');
  });

  it('works without storage', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const designs = await freshDesigns();
    designs.initDesign();
    expect(marks().ui).toBe('velnar');
    designs.setDesign('modernist');
    expect(marks().ui).toBe('modernist');
    expect(designs.currentDesign.value.layout).toBe('rail');
    vi.restoreAllMocks();
  });
});
