// The operating system the interface is built for, fixed when the page is built, as the program's
// own target is fixed when it is compiled. Texts and paths that name a Windows facility read it;
// the Windows forms stay available to every function that takes the target as a parameter.

export type Target = 'windows' | 'linux';

declare const __VELNAR_TARGET__: Target;

export const target: Target = __VELNAR_TARGET__;

/** The folder new projects go to by default: `www` under the home folder, or under the home
 * folder's default location while the application information is not known. */
export function projectsRoot(home: string | null | undefined, on: Target = target): string {
  if (on === 'windows') return `${home ?? 'C:\\Velnar'}\\www`;
  return `${home ?? '~/Velnar'}/www`;
}

/** A folder and a name inside it, joined as the target writes paths. */
export function joinPath(folder: string, name: string, on: Target = target): string {
  const separator = on === 'windows' ? '\\' : '/';
  return folder.endsWith(separator) ? folder + name : folder + separator + name;
}
