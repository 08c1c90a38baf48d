import type { Locale } from '../locales';

/** A flat map from dotted key to plain text with `{name}` parameters. */
export type Catalog = Readonly<Record<string, string>>;
/** The texts of one area, in every locale. */
export type PartialCatalog = Readonly<Record<Locale, Catalog>>;
export type CatalogSet = Readonly<Record<Locale, Catalog>>;
