// The interface's languages and the keys of its texts, shared by the lookup and the Linux texts.
import type { Catalogue } from './tr';

export type Language = 'tr' | 'en';

type Leaves<T, Prefix extends string = ''> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>;
}[keyof T & string];
/** Every key of the catalogues. */
export type MessageKey = Leaves<Catalogue>;
