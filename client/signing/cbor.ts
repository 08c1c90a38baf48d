// The deterministic CBOR profile of the signed documents (RFC 8949 §4.2.1).
// Our own codec: each rule must fail at its own stage with its own code
// (unsorted keys while parsing, a disallowed tag or null while converting), and
// integers span the whole 64-bit head exactly.
import { ProtocolError } from './errors';

export class Tagged {
  constructor(
    readonly tag: number | bigint,
    readonly value: CborValue,
  ) {}
}

export type CborValue =
  | number
  | bigint
  | string
  | boolean
  | Uint8Array
  | CborValue[]
  | Map<number, CborValue>
  | Tagged;

export const MAX_DEPTH = 16;
export const MAX_KEY = Number.MAX_SAFE_INTEGER;
const TWO_64 = 1n << 64n;

const unsupported = (message: string) => new ProtocolError('cbor_unsupported', message);

function isProfileInteger(v: unknown): v is number | bigint {
  return (typeof v === 'number' && Number.isSafeInteger(v)) || typeof v === 'bigint';
}

function isMapKey(k: unknown): boolean {
  if (typeof k === 'number') return Number.isSafeInteger(k);
  if (typeof k === 'bigint') return k >= -BigInt(MAX_KEY) && k <= BigInt(MAX_KEY);
  return false;
}

// ---- encoding --------------------------------------------------------------

class Writer {
  private buf = new Uint8Array(256);
  length = 0;

  private grow(n: number) {
    if (this.length + n <= this.buf.length) return;
    let size = this.buf.length * 2;
    while (size < this.length + n) size *= 2;
    const next = new Uint8Array(size);
    next.set(this.buf.subarray(0, this.length));
    this.buf = next;
  }

  byte(b: number) {
    this.grow(1);
    this.buf[this.length++] = b;
  }

  bytes(b: Uint8Array) {
    this.grow(b.length);
    this.buf.set(b, this.length);
    this.length += b.length;
  }

  /** A head in its shortest form (RFC 8949 §4.2.1). */
  head(major: number, value: number | bigint) {
    if (typeof value === 'number' && value >= 0 && value <= 0xffffffff) {
      this.smallHead(major, value);
      return;
    }
    const v = BigInt(value);
    if (v < 0n || v >= TWO_64) throw new Error(`argumento fora de 64 bits: ${v}`);
    const m = major << 5;
    if (v < 24n) this.byte(m | Number(v));
    else if (v < 0x100n) {
      this.byte(m | 24);
      this.byte(Number(v));
    } else if (v < 0x10000n) {
      this.byte(m | 25);
      this.byte(Number(v >> 8n));
      this.byte(Number(v & 0xffn));
    } else if (v < 0x100000000n) {
      this.byte(m | 26);
      for (let s = 24n; s >= 0n; s -= 8n) this.byte(Number((v >> s) & 0xffn));
    } else {
      this.byte(m | 27);
      for (let s = 56n; s >= 0n; s -= 8n) this.byte(Number((v >> s) & 0xffn));
    }
  }

  private smallHead(major: number, v: number) {
    const m = major << 5;
    if (v < 24) this.byte(m | v);
    else if (v < 0x100) {
      this.byte(m | 24);
      this.byte(v);
    } else if (v < 0x10000) {
      this.byte(m | 25);
      this.byte(v >>> 8);
      this.byte(v & 0xff);
    } else {
      this.byte(m | 26);
      this.byte(v >>> 24);
      this.byte((v >>> 16) & 0xff);
      this.byte((v >>> 8) & 0xff);
      this.byte(v & 0xff);
    }
  }

  result(): Uint8Array {
    return this.buf.slice(0, this.length);
  }
}

const textEncoder = new TextEncoder();

/** Checks the profile top-down, in the order each visited value is examined. */
function check(value: unknown, depth: number): void {
  if (depth > MAX_DEPTH) throw unsupported('aninhamento excessivo');
  if (value instanceof Map) {
    for (const key of value.keys()) if (!isMapKey(key)) throw unsupported('chave de mapa não inteira');
    for (const v of value.values()) check(v, depth + 1);
    return;
  }
  if (Array.isArray(value)) {
    for (const v of value) check(v, depth + 1);
    return;
  }
  if (value instanceof Tagged) {
    if (!isProfileInteger(value.tag) || BigInt(value.tag) < 0n) throw unsupported('tipo fora do perfil');
    check(value.value, depth + 1);
    return;
  }
  if (isProfileInteger(value) || typeof value === 'string' || typeof value === 'boolean') return;
  if (value instanceof Uint8Array) return;
  throw unsupported('tipo fora do perfil');
}

function write(w: Writer, value: CborValue): void {
  if (typeof value === 'number') {
    if (value >= 0) w.head(0, value);
    else w.head(1, -1 - value);
  } else if (typeof value === 'bigint') {
    if (value >= 0n) w.head(0, value);
    else w.head(1, -1n - value);
  } else if (typeof value === 'boolean') {
    w.byte(value ? 0xf5 : 0xf4);
  } else if (typeof value === 'string') {
    if (!value.isWellFormed()) throw new Error('texto não é UTF-8 válido');
    const b = textEncoder.encode(value);
    w.head(3, b.length);
    w.bytes(b);
  } else if (value instanceof Uint8Array) {
    w.head(2, value.length);
    w.bytes(value);
  } else if (Array.isArray(value)) {
    w.head(4, value.length);
    for (const v of value) write(w, v);
  } else if (value instanceof Map) {
    // For integer keys in shortest form, the bytewise order of the encodings is
    // the non-negative keys ascending, then the negative keys by magnitude.
    const keys = [...value.keys()].map(Number).sort((a, b) => (a >= 0) !== (b >= 0) ? (a >= 0 ? -1 : 1) : a >= 0 ? a - b : b - a);
    for (let i = 1; i < keys.length; i++) if (keys[i - 1] === keys[i]) throw new Error('chave de mapa repetida');
    w.head(5, keys.length);
    for (const k of keys) {
      write(w, k);
      write(w, value.has(k) ? value.get(k)! : (value as Map<unknown, CborValue>).get(BigInt(k))!);
    }
  } else {
    w.head(6, value.tag);
    write(w, value.value);
  }
}

export function encodeDeterministic(value: unknown): Uint8Array {
  check(value, 0);
  const w = new Writer();
  try {
    write(w, value as CborValue);
  } catch (e) {
    throw unsupported(`codificação recusada: ${(e as Error).message}`);
  }
  return w.result();
}
