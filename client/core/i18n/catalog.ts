// The catalog set, assembled once from the five partial catalogs. No key is in
// two of them, so the merge order only matters should that ever change.
import type { Locale } from '../locales';
import { accountTexts } from './catalogs/account';
import { adminTexts } from './catalogs/admin';
import { authTexts } from './catalogs/auth';
import { frameTexts } from './catalogs/frame';
import { remoteTexts } from './catalogs/remote';
import type { Catalog, CatalogSet, PartialCatalog } from './catalog-types';

export const MERGE_ORDER: Readonly<Record<Locale, readonly PartialCatalog[]>> = {
  'pt-BR': [authTexts, frameTexts, remoteTexts, adminTexts, accountTexts],
  en: [authTexts, remoteTexts, adminTexts, accountTexts, frameTexts],
  es: [authTexts, remoteTexts, adminTexts, accountTexts, frameTexts],
};

export function mergeCatalogs(order: Readonly<Record<Locale, readonly PartialCatalog[]>>): CatalogSet {
  const merge = (locale: Locale): Catalog => Object.assign({}, ...order[locale].map((part) => part[locale]));
  return { 'pt-BR': merge('pt-BR'), en: merge('en'), es: merge('es') };
}

export const CATALOGS: CatalogSet = mergeCatalogs(MERGE_ORDER);
