// Line icons of the navigation: 24 × 24, no fill, current colour, width 1.8.
import type { JSX } from 'preact';

export type IconName = 'monitor' | 'bolt' | 'clock' | 'monitorPlay' | 'people' | 'gear';

const PATHS: Record<IconName, string> = {
  monitor: 'M3 4h18v12H3z M8 20h8 M12 16v4',
  bolt: 'M13 2 4 14h7l-1 8 9-12h-7z',
  clock: 'M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z M12 7v5l3 2',
  monitorPlay: 'M3 4h18v12H3z M8 20h8 M12 16v4 M10 7.5v5l4.5-2.5z',
  people:
    'M9 11a3.5 3.5 0 1 0 0-7a3.5 3.5 0 1 0 0 7z M2.5 20c0-3.6 2.9-6 6.5-6s6.5 2.4 6.5 6 M16 4.3a3.5 3.5 0 0 1 0 6.4 M18 14.3c2.1.7 3.5 2.8 3.5 5.7',
  gear: 'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z M12 2.5v3 M12 18.5v3 M2.5 12h3 M18.5 12h3 M5.3 5.3l2.1 2.1 M16.6 16.6l2.1 2.1 M5.3 18.7l2.1-2.1 M16.6 7.4l2.1-2.1',
};

export function Icon({ name }: { name: IconName }): JSX.Element {
  return (
    <svg
      class="vd-icon"
      viewBox="0 0 24 24"
      width="24"
      height="24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
