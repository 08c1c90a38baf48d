import { describe, expect, it, vi } from 'vitest';
import {
  CLIPBOARD_FRAME_MAX,
  clipboardFits,
  clipboardFrameLimit,
  frameClipboard,
} from './clipboard-frame';

/** A text of exactly `bytes` UTF-8 bytes made of `unit` (2, 3 or 4 bytes) and ASCII fill. */
function textOf(bytes: number, unit: string): string {
  const size = new TextEncoder().encode(unit).length;
  return unit.repeat(Math.floor(bytes / size)) + 'a'.repeat(bytes % size);
}

describe('frameClipboard', () => {
  it('writes the type byte and the UTF-8 text', () => {
    expect(frameClipboard('abc')).toEqual(Uint8Array.of(0x01, 0x61, 0x62, 0x63));
    expect(frameClipboard('')).toEqual(Uint8Array.of(0x01));
    expect(frameClipboard('é😀')).toEqual(Uint8Array.of(1, 0xc3, 0xa9, 0xf0, 0x9f, 0x98, 0x80));
  });

  it('sends a lone surrogate as U+FFFD, counted as its three bytes', () => {
    expect(frameClipboard('\ud800')).toEqual(Uint8Array.of(1, 0xef, 0xbf, 0xbd));
    expect(frameClipboard('\ud800'.repeat(21845))).toHaveLength(65536);
    expect(frameClipboard('\ud800'.repeat(21845) + 'a')).toBeNull();
  });

  // The frame is the text plus one byte: a text of limit − 1 bytes fits, one byte more does not.
  it.each([
    { unit: 'é', limit: CLIPBOARD_FRAME_MAX, max: undefined },
    { unit: '€', limit: CLIPBOARD_FRAME_MAX, max: undefined },
    { unit: '😀', limit: CLIPBOARD_FRAME_MAX, max: Infinity },
    { unit: 'é', limit: CLIPBOARD_FRAME_MAX, max: 262144 },
    { unit: '€', limit: 1000, max: 1000 },
    { unit: '😀', limit: 16384, max: 16384.5 },
  ])(
    'with "$unit" and a peer limit of $max, $limit bytes is the largest frame',
    ({ unit, limit, max }) => {
      const fits = textOf(limit - 1, unit);
      const frame = frameClipboard(fits, max);
      expect(frame).toHaveLength(limit);
      expect(new TextDecoder().decode(frame!.subarray(1))).toBe(fits);
      expect(clipboardFits(fits, max)).toBe(true);
      const over = textOf(limit, unit);
      expect(frameClipboard(over, max)).toBeNull();
      expect(clipboardFits(over, max)).toBe(false);
    },
  );

  it('refuses a text whose last character crosses the limit', () => {
    // 65534 bytes of ASCII leave one byte, too few for a two-byte character.
    expect(frameClipboard('a'.repeat(65534) + 'é')).toBeNull();
    expect(frameClipboard('a'.repeat(65534) + 'e')).toHaveLength(65536);
  });

  it('refuses a text of fifty million characters', () => {
    expect(frameClipboard('x'.repeat(50_000_000))).toBeNull();
  });

  it('refuses a text with more UTF-16 units than the limit without encoding it', () => {
    const encode = vi.spyOn(TextEncoder.prototype, 'encode');
    try {
      expect(frameClipboard('x'.repeat(65536))).toBeNull();
      expect(encode).not.toHaveBeenCalled();
    } finally {
      encode.mockRestore();
    }
  });
});

describe('clipboardFrameLimit', () => {
  it.each([
    [undefined, 65536],
    [null, 65536],
    [Infinity, 65536],
    [NaN, 65536],
    [0, 65536],
    [-1, 65536],
    [65536, 65536],
    [65537, 65536],
    [65535, 65535],
    [1200.7, 1200],
  ])('a peer limit of %s gives %s', (max, limit) => {
    expect(clipboardFrameLimit(max)).toBe(limit);
  });
});
