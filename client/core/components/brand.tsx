// The mark: the square in the primary colour with the white monogram and the two
// accent arcs of the application icon.
export function BrandMark({ size = 28 }: { size?: number }) {
  return (
    <svg class="vd-mark" viewBox="0 0 32 32" width={size} height={size} aria-hidden="true" focusable="false">
      <rect width="32" height="32" rx="7" fill="#2f5d8a" />
      <path d="M8.5 9.5 14.6 23h2.8l6.1-13.5h-3.1L16 19.6 11.6 9.5z" fill="#fff" />
      <g fill="none" stroke="#7fd1b9" stroke-width="1.8" stroke-linecap="round">
        <path d="M23 3.5a5.5 5.5 0 0 1 5.5 5.5" />
        <path d="M23 6.5a2.5 2.5 0 0 1 2.5 2.5" />
      </g>
    </svg>
  );
}

export function Wordmark() {
  return (
    <span class="vd-wordmark">
      <BrandMark />
      <span class="vd-wordmark__text">
        VORNA <span class="vd-wordmark__desk">DESK</span>
      </span>
    </span>
  );
}
