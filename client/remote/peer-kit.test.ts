import { describe, expect, it } from 'vitest';
import { CLIPBOARD_FRAME_MAX } from './clipboard-frame';
import { controlCodec } from './peer-kit';

describe('the control codec the sessions run on', () => {
  it.each([
    [{ t: 'm', seq: 1, x: 0.5, y: 1 } as const, '{"t":"m","seq":1,"x":0.5,"y":1.0}', 'mouse'],
    [{ t: 'b', down: true, b: 2 } as const, '{"t":"b","down":true,"b":"2"}', 'mouse'],
    [{ t: 'k', down: false, code: 'KeyA' } as const, '{"t":"k","down":false,"code":"KeyA"}', 'keyboard'],
    [{ t: 'r' } as const, '{"t":"r"}', undefined],
  ])('writes %j with its permission class', (message, text, permission) => {
    expect(controlCodec.encode(message)).toBe(text);
    expect(controlCodec.permissionClass(message)).toBe(permission);
  });

  it('fails on a button the wire has no number for', () => {
    expect(() => controlCodec.encode({ t: 'b', down: true, b: 3 })).toThrow();
  });

  it('frames a text that fits and fails on one byte more, so the session drops it', () => {
    const fits = 'a'.repeat(CLIPBOARD_FRAME_MAX - 1);
    expect(controlCodec.frameClipboard(fits).length).toBe(CLIPBOARD_FRAME_MAX);
    expect(() => controlCodec.frameClipboard(fits + 'a')).toThrow();
    expect(() => controlCodec.frameClipboard('ab', 2)).toThrow();
  });
});
