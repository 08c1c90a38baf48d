// Decoding under the deterministic profile: parse (well-formedness and the
// canonical form), convert (profile values only), then re-encode and compare.
import { constantTimeEqual } from './bytes';
import { MAX_DEPTH, MAX_KEY, Tagged, encodeDeterministic, type CborValue } from './cbor';
import { ProtocolError } from './errors';

export interface DecodeOptions {
  maxBytes?: number;
  allowTags?: readonly number[];
}

// What the parser yields before conversion: the profile's values plus the
// things conversion refuses (null, and maps keyed by anything).
const NULL = Symbol('null');
type Parsed = CborValue | typeof NULL | ParsedMap | ParsedTag;
interface ParsedMap {
  kind: 'map';
  entries: [Parsed, Parsed][];
}
interface ParsedTag {
  kind: 'tag';
  tag: bigint;
  value: Parsed;
}

class Invalid extends Error {}

// ignoreBOM: a leading U+FEFF is text like any other, never a marker to drop.
const utf8 = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });

class Parser {
  private pos = 0;
  constructor(private readonly input: Uint8Array) {}

  done(): boolean {
    return this.pos === this.input.length;
  }

  private take(n: number): Uint8Array {
    if (this.pos + n > this.input.length) throw new Invalid('entrada termina dentro do item');
    const out = this.input.subarray(this.pos, this.pos + n);
    this.pos += n;
    return out;
  }

  /** The head's argument: a number below 2^32, a bigint above. */
  private argument(ai: number): number | bigint {
    if (ai < 24) return ai;
    if (ai > 27) throw new Invalid(ai === 31 ? 'comprimento indefinido' : `informação adicional ${ai} reservada`);
    const size = 1 << (ai - 24);
    if (this.pos + size > this.input.length) throw new Invalid('entrada termina dentro do item');
    const start = this.pos;
    this.pos += size;
    const b = this.input;
    if (size <= 4) {
      let v = 0;
      for (let i = start; i < start + size; i++) v = v * 256 + b[i]!;
      const minimum = ai === 24 ? 24 : 2 ** (4 * size);
      if (v < minimum) throw new Invalid('argumento fora da forma mais curta');
      return v;
    }
    let v = 0n;
    for (let i = start; i < start + size; i++) v = (v << 8n) | BigInt(b[i]!);
    if (v < 1n << 32n) throw new Invalid('argumento fora da forma mais curta');
    return v;
  }

  private length(ai: number): number {
    const v = this.argument(ai);
    if (typeof v === 'bigint' || v > this.input.length) throw new Invalid('entrada termina dentro do item');
    return v;
  }

  item(depth: number): Parsed {
    if (depth > MAX_DEPTH) throw new Invalid('aninhamento excessivo');
    if (this.pos >= this.input.length) throw new Invalid('entrada termina dentro do item');
    const initial = this.input[this.pos++]!;
    const major = initial >> 5;
    const ai = initial & 0x1f;
    switch (major) {
      case 0:
      case 1: {
        const v = this.argument(ai);
        if (typeof v === 'number') return major === 0 ? v : -1 - v;
        const n = major === 0 ? v : -1n - v;
        return n >= -BigInt(MAX_KEY) && n <= BigInt(MAX_KEY) ? Number(n) : n;
      }
      case 2:
        return this.take(this.length(ai)).slice();
      case 3:
        try {
          return utf8.decode(this.take(this.length(ai)));
        } catch (e) {
          if (e instanceof Invalid) throw e;
          throw new Invalid('texto não é UTF-8 válido');
        }
      case 4: {
        const n = this.length(ai);
        const out: Parsed[] = [];
        for (let i = 0; i < n; i++) out.push(this.item(depth + 1));
        return out as CborValue[];
      }
      case 5: {
        const n = this.length(ai);
        const entries: [Parsed, Parsed][] = [];
        let previous: Uint8Array | undefined;
        for (let i = 0; i < n; i++) {
          const start = this.pos;
          const key = this.item(depth + 1);
          const encodedKey = this.input.subarray(start, this.pos);
          if (previous && compare(previous, encodedKey) >= 0) {
            throw new Invalid('chaves de mapa fora de ordem ou repetidas');
          }
          previous = encodedKey;
          entries.push([key, this.item(depth + 1)]);
        }
        return { kind: 'map', entries };
      }
      case 6:
        return { kind: 'tag', tag: BigInt(this.argument(ai)), value: this.item(depth + 1) };
      default:
        return this.simple(ai);
    }
  }

  private simple(ai: number): Parsed {
    if (ai === 20) return false;
    if (ai === 21) return true;
    if (ai === 22) return NULL;
    if (ai === 23) throw new Invalid('undefined');
    if (ai >= 25 && ai <= 27) throw new Invalid('número de ponto flutuante');
    if (ai === 24) {
      const v = this.take(1)[0]!;
      throw new Invalid(v < 32 ? 'valor simples de dois bytes abaixo de 32' : `valor simples ${v}`);
    }
    if (ai === 31) throw new Invalid('break fora de item indefinido');
    if (ai > 27) throw new Invalid(`informação adicional ${ai} reservada`);
    throw new Invalid(`valor simples ${ai}`);
  }
}

function compare(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return a.length - b.length;
}

const unsupported = (message: string) => new ProtocolError('cbor_unsupported', message);

function convert(p: Parsed, allowTags: readonly number[]): CborValue {
  if (p === NULL) throw unsupported('tipo fora do perfil (null/undefined/simples)');
  if (Array.isArray(p)) return (p as Parsed[]).map((v) => convert(v, allowTags));
  if (typeof p === 'object' && !(p instanceof Uint8Array) && !(p instanceof Tagged) && 'kind' in p) {
    if (p.kind === 'map') {
      const out = new Map<number, CborValue>();
      for (const [k, v] of p.entries) {
        if (typeof k !== 'number') throw unsupported('chave de mapa não inteira');
        out.set(k, convert(v, allowTags));
      }
      return out;
    }
    if (!allowTags.some((t) => BigInt(t) === p.tag)) throw unsupported(`tag ${p.tag} não permitida`);
    return new Tagged(Number(p.tag), convert(p.value, allowTags));
  }
  return p as CborValue;
}

export function decodeDeterministic(bytes: Uint8Array, options: DecodeOptions = {}): CborValue {
  const maxBytes = options.maxBytes ?? 16384;
  if (bytes.length === 0) throw new ProtocolError('cbor_decode', 'entrada vazia');
  if (bytes.length > maxBytes) throw new ProtocolError('cbor_decode', 'entrada acima do limite');
  let parsed: Parsed;
  try {
    const parser = new Parser(bytes);
    parsed = parser.item(0);
    if (!parser.done()) throw new Invalid('dados após o item');
  } catch (e) {
    if (e instanceof Invalid) throw new ProtocolError('cbor_decode', `CBOR inválido: ${e.message}`);
    throw new ProtocolError('cbor_decode', `CBOR inválido: ${(e as Error).message}`);
  }
  const value = convert(parsed, options.allowTags ?? []);
  if (!constantTimeEqual(encodeDeterministic(value), bytes)) {
    throw new ProtocolError('cbor_non_canonical', 're-codificação difere dos bytes recebidos');
  }
  return value;
}
