// Control messages on `vd-ctl`: a fixed textual form (members in a fixed order, no
// white space, coordinates always with a fraction or an exponent) that the agent
// reads without a general JSON number parser.
import { PeerError } from './errors';

export type MouseButton = 0 | 1 | 2;

export type ControlMessage =
  | { t: 'm'; seq: number; x: number; y: number }
  | { t: 'b'; down: boolean; b: MouseButton }
  | { t: 'w'; dx: number; dy: number }
  | { t: 'k'; down: boolean; code: string }
  | { t: 'r' };

/** The permission a message needs; release-all needs none and is never blocked. */
export type PermissionClass = 'mouse' | 'keyboard';

export function permissionClass(message: ControlMessage): PermissionClass | null {
  switch (message.t) {
    case 'm':
    case 'b':
    case 'w':
      return 'mouse';
    case 'k':
      return 'keyboard';
    case 'r':
      return null;
  }
}

const fail = (message: string) => new PeerError('encoding', message);

const I32_MIN = -2147483648;
const I32_MAX = 2147483647;
// Shortest round-trip digits as the platform writes them in exponent form: "1.25e+1".
const EXPONENT_FORM = /^([1-9])(?:\.(\d*[1-9]))?e([+-]\d+)$/;

/**
 * A coordinate in the control format: the shortest digits that read back as the
 * same double, plain up to 16 integer digits or 5 leading zeros, else in exponent
 * form; always with a point or an exponent, so 1 is "1.0".
 */
export function formatNumber(value: number): string {
  if (!Number.isFinite(value)) throw fail('número não finito não é serializável');
  if (value === 0) return Object.is(value, -0) ? '-0.0' : '0.0';
  const sign = value < 0 ? '-' : '';
  const parts = EXPONENT_FORM.exec(Math.abs(value).toExponential());
  if (!parts) throw fail('formato numérico inesperado');
  const digits = parts[1]! + (parts[2] ?? '');
  const n = digits.length;
  // value = 0.D × 10^e
  const e = Number(parts[3]) + 1;
  let text: string;
  if (e >= n && e <= 16) text = digits + '0'.repeat(e - n) + '.0';
  else if (e > 0 && e <= 16) text = `${digits.slice(0, e)}.${digits.slice(e)}`;
  else if (e > -5 && e <= 0) text = `0.${'0'.repeat(-e)}${digits}`;
  else {
    const mantissa = n > 1 ? `${digits[0]}.${digits.slice(1)}` : digits;
    text = `${mantissa}e${e - 1 < 0 ? '-' : '+'}${Math.abs(e - 1)}`;
  }
  return sign + text;
}

function seqText(seq: number): string {
  if (!Number.isSafeInteger(seq) || seq < 0) throw fail('seq deve ser inteiro ≥ 0');
  return String(seq);
}

function buttonText(b: number): string {
  if (b !== 0 && b !== 1 && b !== 2) throw fail('botão inválido');
  return `"${b}"`;
}

function i32Text(v: number): string {
  if (!Number.isInteger(v) || v < I32_MIN || v > I32_MAX) throw fail('rolagem fora de i32');
  // -0 is written as 0, like every other integer without a sign of its own.
  return String(v);
}

const boolText = (v: boolean) => (v ? 'true' : 'false');

/** The wire text of a message, or a PeerError `encoding` naming the field out of range. */
export function encodeControlMessage(message: ControlMessage): string {
  switch (message.t) {
    case 'm':
      return `{"t":"m","seq":${seqText(message.seq)},"x":${formatNumber(message.x)},"y":${formatNumber(message.y)}}`;
    case 'b':
      return `{"t":"b","down":${boolText(message.down)},"b":${buttonText(message.b)}}`;
    case 'w':
      return `{"t":"w","dx":${i32Text(message.dx)},"dy":${i32Text(message.dy)}}`;
    case 'k':
      return `{"t":"k","down":${boolText(message.down)},"code":${JSON.stringify(message.code)}}`;
    case 'r':
      return '{"t":"r"}';
  }
  // Reached only by a record built outside the type, which must never go out as "undefined".
  throw fail('mensagem de controle desconhecida');
}
