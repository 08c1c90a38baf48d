export { CATALOGS } from './catalog';
export type { Catalog, CatalogSet } from './catalog-types';
export { I18nProvider, useI18n, type I18nValue } from './provider';
export { formatDateTime, formatMoney, formatNumber, negotiateLocale, translate, type Params } from './translate';
