import fc from 'fast-check';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  encodeControlMessage,
  formatNumber,
  permissionClass,
  type ControlMessage,
} from './control-message';
import { PeerError } from './errors';

function failure(fn: () => unknown): string {
  try {
    fn();
  } catch (e) {
    expect(e).toBeInstanceOf(PeerError);
    expect((e as PeerError).code).toBe('encoding');
    return (e as Error).message;
  }
  throw new Error('no failure');
}

describe('formatNumber', () => {
  it.each([
    // the reference table
    [1, '1.0'],
    [100, '100.0'],
    [1e15, '1000000000000000.0'],
    [1e16, '1e+16'],
    [12.5, '12.5'],
    [0.5, '0.5'],
    [1 / 3, '0.3333333333333333'],
    [0.00001, '0.00001'],
    [0.000001, '1e-6'],
    [1.5e-7, '1.5e-7'],
    [-2.75, '-2.75'],
    // zeros and the borders of each form
    [0, '0.0'],
    [-0, '-0.0'],
    [2 ** 53, '9007199254740992.0'],
    [1.5e16, '1.5e+16'],
    [1234567890123456.8, '1234567890123456.8'],
    [0.0001, '0.0001'],
    [0.00012, '0.00012'],
    [-0.000001, '-1e-6'],
    [1e21, '1e+21'],
    [1.7976931348623157e308, '1.7976931348623157e+308'],
    [5e-324, '5e-324'],
    [0.25, '0.25'],
    [-100, '-100.0'],
  ])('%s is written %s', (value, text) => {
    expect(formatNumber(value)).toBe(text);
  });

  it.each([NaN, Infinity, -Infinity])('%s is refused', (value) => {
    expect(failure(() => formatNumber(value))).toBe('número não finito não é serializável');
  });

  it('reads back as the same double and always carries a point or an exponent', () => {
    fc.assert(
      fc.property(fc.double({ noNaN: true, noDefaultInfinity: true }), (v) => {
        const text = formatNumber(v);
        expect(Object.is(Number(text), v)).toBe(true);
        expect(text).toMatch(/^-?(\d+\.\d+|\d(\.\d+)?e[+-]\d+)$/);
      }),
    );
  });

  describe('when the platform writes digits in an unexpected form', () => {
    afterEach(() => {
      vi.restoreAllMocks();
    });

    it.each(['1.50e+0', '1e+0x', 'x1e+0', '15e-1', 'Infinity'])(
      'the form %s is refused rather than guessed',
      (form) => {
        vi.spyOn(Number.prototype, 'toExponential').mockReturnValue(form);
        expect(failure(() => formatNumber(1.5))).toBe('formato numérico inesperado');
      },
    );
  });
});

describe('encodeControlMessage', () => {
  it.each<[ControlMessage, string]>([
    [{ t: 'm', seq: 1, x: 0.5, y: 0.25 }, '{"t":"m","seq":1,"x":0.5,"y":0.25}'],
    [{ t: 'm', seq: 2 ** 53 - 1, x: 1, y: 0 }, '{"t":"m","seq":9007199254740991,"x":1.0,"y":0.0}'],
    [{ t: 'm', seq: 0, x: 1e-7, y: 0.00001 }, '{"t":"m","seq":0,"x":1e-7,"y":0.00001}'],
    [{ t: 'b', down: true, b: 2 }, '{"t":"b","down":true,"b":"2"}'],
    [{ t: 'b', down: false, b: 0 }, '{"t":"b","down":false,"b":"0"}'],
    [{ t: 'w', dx: 0, dy: -1 }, '{"t":"w","dx":0,"dy":-1}'],
    [{ t: 'w', dx: -2147483648, dy: 2147483647 }, '{"t":"w","dx":-2147483648,"dy":2147483647}'],
    [{ t: 'w', dx: -0, dy: 3 }, '{"t":"w","dx":0,"dy":3}'],
    [{ t: 'k', down: false, code: 'KeyA' }, '{"t":"k","down":false,"code":"KeyA"}'],
    [
      { t: 'k', down: true, code: 'a"\\\n\u0001' },
      '{"t":"k","down":true,"code":"a\\"\\\\\\n\\u0001"}',
    ],
    [{ t: 'r' }, '{"t":"r"}'],
  ])('%j is written %s', (message, text) => {
    expect(encodeControlMessage(message)).toBe(text);
  });

  it.each<[string, ControlMessage, string]>([
    ['seq below 0', { t: 'm', seq: -1, x: 0, y: 0 }, 'seq deve ser inteiro ≥ 0'],
    ['seq with a fraction', { t: 'm', seq: 1.5, x: 0, y: 0 }, 'seq deve ser inteiro ≥ 0'],
    ['seq of 2^53', { t: 'm', seq: 2 ** 53, x: 0, y: 0 }, 'seq deve ser inteiro ≥ 0'],
    ['seq NaN', { t: 'm', seq: NaN, x: 0, y: 0 }, 'seq deve ser inteiro ≥ 0'],
    ['x NaN', { t: 'm', seq: 1, x: NaN, y: 0 }, 'número não finito não é serializável'],
    ['y infinite', { t: 'm', seq: 1, x: 0, y: Infinity }, 'número não finito não é serializável'],
    ['button 3', { t: 'b', down: true, b: 3 as 0 }, 'botão inválido'],
    ['button -1', { t: 'b', down: true, b: -1 as 0 }, 'botão inválido'],
    ['button as text', { t: 'b', down: true, b: '2' as unknown as 2 }, 'botão inválido'],
    ['dx of 2^31', { t: 'w', dx: 2 ** 31, dy: 0 }, 'rolagem fora de i32'],
    ['dy below -2^31', { t: 'w', dx: 0, dy: -(2 ** 31) - 1 }, 'rolagem fora de i32'],
    ['dy with a fraction', { t: 'w', dx: 0, dy: 0.5 }, 'rolagem fora de i32'],
    [
      'an unknown kind',
      { t: 'z' } as unknown as ControlMessage,
      'mensagem de controle desconhecida',
    ],
  ])('%s is refused', (_, message, text) => {
    expect(failure(() => encodeControlMessage(message))).toBe(text);
  });
});

describe('permissionClass', () => {
  it.each<[ControlMessage, string | null]>([
    [{ t: 'm', seq: 1, x: 0, y: 0 }, 'mouse'],
    [{ t: 'b', down: true, b: 0 }, 'mouse'],
    [{ t: 'w', dx: 0, dy: 1 }, 'mouse'],
    [{ t: 'k', down: true, code: 'KeyA' }, 'keyboard'],
    [{ t: 'r' }, null],
  ])('%j needs %s', (message, cls) => {
    expect(permissionClass(message)).toBe(cls);
  });
});
