// Reading integer-labelled payload maps with the readers' shared messages.
import type { CborValue } from './cbor';
import { ProtocolError } from './errors';

export const MAX_UINT = Number.MAX_SAFE_INTEGER;

export const schema = (message: string) => new ProtocolError('payload_schema', message);

export function isUint(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
}

/** A byte field written into a payload: exactly `n` bytes, or "{name}: esperado {n} bytes". */
export function sizedField(name: string, value: unknown, n: number): Uint8Array {
  if (!(value instanceof Uint8Array) || value.length !== n) throw schema(`${name}: esperado ${n} bytes`);
  return value;
}

/** A uint field written into a payload, or "{name}: esperado uint". */
export function uintField(name: string, value: unknown): number {
  if (!isUint(value)) throw schema(`${name}: esperado uint`);
  return value;
}

export function sameLabels(map: Map<number, CborValue>, labels: readonly number[]): boolean {
  return map.size === labels.length && labels.every((l) => map.has(l));
}

export class MapReader {
  constructor(private readonly entries: Map<number, CborValue>) {}

  has(label: number): boolean {
    return this.entries.has(label);
  }

  private get(label: number): CborValue {
    if (!this.entries.has(label)) throw schema(`rótulo ${label} ausente`);
    return this.entries.get(label)!;
  }

  uint(label: number): number {
    const v = this.get(label);
    if (!isUint(v)) throw schema(`rótulo ${label}: esperado uint`);
    return v;
  }

  text(label: number): string {
    const v = this.get(label);
    if (typeof v !== 'string') throw schema(`rótulo ${label}: esperado tstr`);
    return v;
  }

  bytes(label: number, size: number): Uint8Array {
    const v = this.get(label);
    if (!(v instanceof Uint8Array) || v.length !== size) throw schema(`rótulo ${label}: esperado bstr .size ${size}`);
    return v;
  }

  array(label: number): CborValue[] {
    const v = this.get(label);
    if (!Array.isArray(v)) throw schema(`rótulo ${label}: esperado array`);
    return v;
  }

  texts(label: number): string[] {
    const v = this.array(label);
    if (!v.every((x) => typeof x === 'string')) throw schema(`rótulo ${label}: esperado [* tstr]`);
    return v as string[];
  }

  map(label: number): Map<number, CborValue> {
    const v = this.get(label);
    if (!(v instanceof Map)) throw schema(`rótulo ${label}: esperado mapa`);
    return v;
  }
}
