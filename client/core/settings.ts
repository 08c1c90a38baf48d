import type { BuildSettings } from './build-settings';

declare const __VORNA_BUILD__: BuildSettings;

/** The settings this client was built with. */
export const BUILD_SETTINGS: BuildSettings = __VORNA_BUILD__;
