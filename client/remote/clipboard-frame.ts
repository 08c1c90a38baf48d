// Clipboard frames on `vd-bulk`: a type byte and the UTF-8 text, one data-channel
// message each. The frame has no length field and cannot be split, and the platform
// throws on a message above the connection's SCTP limit, so a text that would not
// fit is refused here, before anything is sent.

export const CLIPBOARD_FRAME_TYPE = 1;

/**
 * The largest frame ever sent: the SCTP message limit the platform assumes when the
 * answer names none, which is what the agent's answers do.
 */
export const CLIPBOARD_FRAME_MAX = 65536;

const encoder = new TextEncoder();

/** The largest frame for a connection whose SCTP transport allows `maxMessageSize` bytes. */
export function clipboardFrameLimit(maxMessageSize?: number | null): number {
  // Unknown (no transport yet), unlimited (Infinity) or nonsense values keep the fixed cap.
  const max = maxMessageSize ?? 0;
  if (!(max > 0)) return CLIPBOARD_FRAME_MAX;
  return Math.min(CLIPBOARD_FRAME_MAX, Math.floor(max));
}

/**
 * The frame of `text` (a lone surrogate goes as U+FFFD), or null when it would be
 * larger than `clipboardFrameLimit(maxMessageSize)`.
 */
export function frameClipboard(text: string, maxMessageSize?: number | null): Uint8Array | null {
  const limit = clipboardFrameLimit(maxMessageSize);
  // Every UTF-16 unit takes at least one byte: a huge text is refused without encoding it.
  if (1 + text.length > limit) return null;
  const body = encoder.encode(text);
  if (1 + body.length > limit) return null;
  const frame = new Uint8Array(1 + body.length);
  frame[0] = CLIPBOARD_FRAME_TYPE;
  frame.set(body, 1);
  return frame;
}

/** Whether `text` fits in one frame, for refusing it before it is queued. */
export function clipboardFits(text: string, maxMessageSize?: number | null): boolean {
  return frameClipboard(text, maxMessageSize) !== null;
}
