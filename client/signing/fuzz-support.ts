// Test support for the property tests over the CBOR readers: a raw form of CBOR
// that also writes what the profile refuses (unsorted or repeated keys, longer
// heads, lengths beyond the input, null, floats, indefinite lengths), profile
// values, and structure-aware mutations of a valid document.
import fc from 'fast-check';
import type { Accept } from '../core/fuzz-support';
import { concatBytes, utf8 } from './bytes';
import { Tagged, type CborValue } from './cbor';
import { ProtocolError } from './errors';

/** Bytes after the initial byte that carry a head's argument; absent means the shortest form. */
export type Width = 1 | 2 | 4 | 8;

export type Raw =
  | { k: 'uint' | 'nint'; arg: bigint; width?: Width }
  | { k: 'bytes' | 'text'; body: Uint8Array; width?: Width; declared?: bigint }
  | { k: 'array'; items: Raw[]; width?: Width; declared?: bigint }
  | { k: 'map'; entries: [Raw, Raw][]; width?: Width; declared?: bigint }
  | { k: 'tag'; tag: bigint; value: Raw; width?: Width }
  | { k: 'raw'; bytes: Uint8Array };

const MAJOR = { uint: 0, nint: 1, bytes: 2, text: 3, array: 4, map: 5, tag: 6 } as const;

function head(major: number, arg: bigint, width?: Width): Uint8Array {
  const shortest: Width | 0 =
    arg < 24n ? 0 : arg < 0x100n ? 1 : arg < 0x10000n ? 2 : arg < 0x100000000n ? 4 : 8;
  const size = width !== undefined && width > shortest ? width : shortest;
  if (size === 0) return Uint8Array.of((major << 5) | Number(arg));
  const out = new Uint8Array(1 + size);
  out[0] = (major << 5) | { 1: 24, 2: 25, 4: 26, 8: 27 }[size];
  for (let i = 0; i < size; i++) out[size - i] = Number((arg >> BigInt(8 * i)) & 0xffn);
  return out;
}

export function encodeRaw(node: Raw): Uint8Array {
  switch (node.k) {
    case 'uint':
    case 'nint':
      return head(MAJOR[node.k], node.arg, node.width);
    case 'bytes':
    case 'text':
      return concatBytes(
        head(MAJOR[node.k], node.declared ?? BigInt(node.body.length), node.width),
        node.body,
      );
    case 'array':
      return concatBytes(
        head(4, node.declared ?? BigInt(node.items.length), node.width),
        ...node.items.map(encodeRaw),
      );
    case 'map':
      return concatBytes(
        head(5, node.declared ?? BigInt(node.entries.length), node.width),
        ...node.entries.flatMap(([k, v]) => [encodeRaw(k), encodeRaw(v)]),
      );
    case 'tag':
      return concatBytes(head(6, node.tag, node.width), encodeRaw(node.value));
    case 'raw':
      return node.bytes;
  }
}

function compareBytes(a: Uint8Array, b: Uint8Array): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return a.length - b.length;
}

/** Entries in the bytewise order of their encoded keys, as the profile writes them. */
function sorted(entries: [Raw, Raw][]): [Raw, Raw][] {
  return entries
    .map((e) => [encodeRaw(e[0]), e] as const)
    .sort((a, b) => compareBytes(a[0], b[0]))
    .map(([, e]) => e);
}

/** The raw form of a profile value, written as the profile writes it. */
export function toRaw(v: CborValue): Raw {
  if (typeof v === 'number' || typeof v === 'bigint') {
    const n = BigInt(v);
    return n >= 0n ? { k: 'uint', arg: n } : { k: 'nint', arg: -1n - n };
  }
  if (typeof v === 'boolean') return { k: 'raw', bytes: Uint8Array.of(v ? 0xf5 : 0xf4) };
  if (typeof v === 'string') return { k: 'text', body: utf8(v) };
  if (v instanceof Uint8Array) return { k: 'bytes', body: v.slice() };
  if (Array.isArray(v)) return { k: 'array', items: v.map(toRaw) };
  if (v instanceof Map)
    return { k: 'map', entries: sorted([...v].map(([k, x]) => [toRaw(k), toRaw(x)])) };
  if (v instanceof Tagged) return { k: 'tag', tag: BigInt(v.tag), value: toRaw(v.value) };
  throw new Error('valor fora do perfil');
}

function cloneRaw(node: Raw): Raw {
  switch (node.k) {
    case 'array':
      return { ...node, items: node.items.map(cloneRaw) };
    case 'map':
      return { ...node, entries: node.entries.map(([k, v]) => [cloneRaw(k), cloneRaw(v)]) };
    case 'tag':
      return { ...node, value: cloneRaw(node.value) };
    default:
      return { ...node };
  }
}

// ---- generators -------------------------------------------------------------

const U64 = 2n ** 64n - 1n;
const width = fc.constantFrom<Width>(1, 2, 4, 8);

/** Profile values, with the byte sizes and small labels the documents use. */
export const cborValue: fc.Arbitrary<CborValue> = fc.letrec((tie) => ({
  leaf: fc.oneof(
    fc.integer({ min: -30, max: 70 }),
    fc.maxSafeInteger(),
    fc.bigInt({ min: -(U64 + 1n), max: U64 }),
    fc.string({ unit: 'binary', maxLength: 12 }),
    fc.constantFrom(
      '',
      'host',
      'quick_support',
      'sha-256',
      'pin',
      'view',
      'session-authz',
      'active',
      'retired',
    ),
    fc.boolean(),
    fc
      .constantFrom(0, 1, 15, 16, 17, 31, 32, 33, 64)
      .chain((n) => fc.uint8Array({ minLength: n, maxLength: n })),
  ),
  node: fc.oneof(
    { depthSize: 'small', withCrossShrink: true },
    { weight: 4, arbitrary: tie('leaf') },
    fc.array(tie('node'), { maxLength: 4 }),
    fc
      .array(fc.tuple(fc.integer({ min: -3, max: 50 }), tie('node')), { maxLength: 4 })
      .map((e) => new Map(e)),
  ),
})).node as fc.Arbitrary<CborValue>;

const invalidUtf8 = fc.constantFrom(
  Uint8Array.of(0xff),
  Uint8Array.of(0xc0, 0x80),
  Uint8Array.of(0xed, 0xa0, 0x80), // an encoded surrogate
  Uint8Array.of(0xe2, 0x82),
  Uint8Array.of(0xf4, 0x90, 0x80, 0x80),
);

/** Items outside the profile, and not all of them well formed. */
const oddItem = fc.constantFrom(
  ...[
    [0xf6], // null
    [0xf7], // undefined
    [0xf0], // simple value 16
    [0xf8, 0x10],
    [0xf8, 0x20],
    [0xf9, 0x3c, 0x00], // 1.0 in each float width
    [0xfa, 0x3f, 0x80, 0x00, 0x00],
    [0xfb, 0x3f, 0xf0, 0, 0, 0, 0, 0, 0],
    [0xff], // a lone break
    [0x1c], // reserved additional information
    [0x5f, 0x41, 0x00, 0xff], // indefinite lengths
    [0x7f, 0x61, 0x61, 0xff],
    [0x9f, 0x01, 0xff],
    [0xbf, 0x01, 0x02, 0xff],
  ].map((b) => Uint8Array.from(b)),
);

export const rawNode: fc.Arbitrary<Raw> = fc.letrec((tie) => ({
  leaf: fc.oneof(
    fc.record(
      {
        k: fc.constantFrom('uint' as const, 'nint' as const),
        arg: fc.bigInt({ min: 0n, max: U64 }),
        width,
      },
      { requiredKeys: ['k', 'arg'] },
    ),
    fc.record({ k: fc.constant('bytes' as const), body: fc.uint8Array({ maxLength: 40 }) }),
    fc.record({
      k: fc.constant('text' as const),
      body: fc.oneof(fc.string({ maxLength: 8 }).map(utf8), invalidUtf8),
    }),
    fc.record({ k: fc.constant('raw' as const), bytes: oddItem }),
  ),
  node: fc.oneof(
    { depthSize: 'small' },
    tie('leaf'),
    fc.record({ k: fc.constant('array' as const), items: fc.array(tie('node'), { maxLength: 3 }) }),
    fc.record({
      k: fc.constant('map' as const),
      entries: fc.array(fc.tuple(fc.oneof(cborValue.map(toRaw), tie('node')), tie('node')), {
        maxLength: 3,
      }),
    }),
    fc.record({
      k: fc.constant('tag' as const),
      tag: fc.constantFrom(0n, 1n, 2n, 18n, 24n, 55799n, U64),
      value: tie('node'),
    }),
  ),
})).node as fc.Arbitrary<Raw>;

// ---- mutations ---------------------------------------------------------------

export type TreeOp =
  | { op: 'replace' | 'relabel'; at: number; with: Raw }
  | { op: 'delete' | 'duplicate' | 'swap'; at: number }
  | { op: 'add'; at: number; key: Raw; value: Raw }
  | { op: 'nest'; at: number; depth: number }
  | { op: 'widen'; at: number; width: Width }
  | { op: 'declare'; at: number; length: bigint };

export type ByteOp =
  | { op: 'none' }
  | { op: 'flip'; at: number; bit: number }
  | { op: 'truncate'; at: number }
  | { op: 'append'; bytes: Uint8Array };

interface Site {
  node: Raw;
  /** A map key rather than a value or an item. */
  key: boolean;
  set: (n: Raw) => void;
  /** The list holding the node (an array's items or a map's entries) and its place there. */
  list?: unknown[];
  index?: number;
}

function sitesOf(root: { node: Raw }): Site[] {
  const out: Site[] = [];
  const visit = (
    node: Raw,
    set: (n: Raw) => void,
    list?: unknown[],
    index?: number,
    key = false,
  ) => {
    out.push({ node, set, key, ...(list ? { list, index } : {}) });
    if (node.k === 'array')
      node.items.forEach((x, i) => visit(x, (n) => (node.items[i] = n), node.items, i));
    if (node.k === 'map') {
      node.entries.forEach((e, i) => {
        // A new key takes its place in the order: only the ops meant to break the order do.
        visit(
          e[0],
          (n) => ((e[0] = n), (node.entries = sorted(node.entries))),
          node.entries,
          i,
          true,
        );
        visit(e[1], (n) => (e[1] = n), node.entries, i);
      });
    }
    if (node.k === 'tag') visit(node.value, (n) => (node.value = n));
  };
  visit(root.node, (n) => (root.node = n));
  return out;
}

function applyTreeOp(root: { node: Raw }, op: TreeOp): void {
  const sites = sitesOf(root);
  // A value changes with `replace`, a key with `relabel`; every other op picks from all nodes.
  const among =
    op.op === 'replace' || op.op === 'relabel'
      ? sites.filter((s) => s.key === (op.op === 'relabel'))
      : sites;
  if (among.length === 0) return;
  const site = among[op.at % among.length]!;
  const { node, list, index } = site;
  switch (op.op) {
    case 'replace':
    case 'relabel':
      return site.set(cloneRaw(op.with));
    case 'nest': {
      let n = node;
      for (let i = 0; i < op.depth; i++) n = { k: 'array', items: [n] };
      return site.set(n);
    }
    case 'delete':
      if (list) list.splice(index!, 1);
      return;
    case 'duplicate':
      // In a map, the same key twice in a row.
      if (list) list.splice(index!, 0, cloneEntry(list[index!]));
      return;
    case 'swap':
      if (list && index! + 1 < list.length)
        [list[index!], list[index! + 1]] = [list[index! + 1], list[index!]];
      return;
    case 'add': {
      const maps = sites.filter((s) => s.node.k === 'map');
      const target = maps[op.at % Math.max(maps.length, 1)]?.node;
      if (target?.k === 'map')
        target.entries = sorted([...target.entries, [cloneRaw(op.key), cloneRaw(op.value)]]);
      return;
    }
    case 'widen':
      if (node.k !== 'raw') node.width = op.width;
      return;
    case 'declare':
      if (node.k === 'bytes' || node.k === 'text' || node.k === 'array' || node.k === 'map')
        node.declared = op.length;
      return;
  }
}

/** A map entry (a pair) or an array item (a node). */
function cloneEntry(x: unknown): unknown {
  return Array.isArray(x) ? [cloneRaw(x[0] as Raw), cloneRaw(x[1] as Raw)] : cloneRaw(x as Raw);
}

function applyByteOp(bytes: Uint8Array, op: ByteOp): Uint8Array {
  switch (op.op) {
    case 'none':
      return bytes;
    case 'flip': {
      if (bytes.length === 0) return bytes;
      const out = bytes.slice();
      out[op.at % out.length]! ^= 1 << op.bit;
      return out;
    }
    case 'truncate':
      return bytes.slice(0, op.at % (bytes.length + 1));
    case 'append':
      return concatBytes(bytes, op.bytes);
  }
}

const HUGE = [2n ** 32n - 1n, U64, 2n ** 31n, 65536n, 24n];

const replacement = fc.oneof(
  { weight: 6, arbitrary: cborValue.map(toRaw) },
  { weight: 1, arbitrary: rawNode },
);
const label = fc.oneof(
  { weight: 6, arbitrary: fc.integer({ min: -2, max: 50 }).map(toRaw) },
  { weight: 1, arbitrary: rawNode },
);

// Mostly changes that keep the encoding canonical, so the document readers' own checks are reached.
const treeOp: fc.Arbitrary<TreeOp> = fc.oneof(
  {
    weight: 8,
    arbitrary: fc.record({ op: fc.constant('replace' as const), at: fc.nat(), with: replacement }),
  },
  { weight: 2, arbitrary: fc.record({ op: fc.constant('delete' as const), at: fc.nat() }) },
  {
    weight: 2,
    arbitrary: fc.record({ op: fc.constant('relabel' as const), at: fc.nat(), with: label }),
  },
  fc.record({ op: fc.constantFrom('duplicate' as const, 'swap' as const), at: fc.nat() }),
  {
    weight: 3,
    arbitrary: fc.record({
      op: fc.constant('add' as const),
      at: fc.nat(),
      key: label,
      value: replacement,
    }),
  },
  fc.record({
    op: fc.constant('nest' as const),
    at: fc.nat(),
    depth: fc.oneof(fc.integer({ min: 1, max: 3 }), fc.integer({ min: 1, max: 40 })),
  }),
  fc.record({ op: fc.constant('widen' as const), at: fc.nat(), width }),
  fc.record({
    op: fc.constant('declare' as const),
    at: fc.nat(),
    length: fc.oneof(fc.constantFrom(...HUGE), fc.bigInt({ min: 0n, max: 64n })),
  }),
);

const byteOp: fc.Arbitrary<ByteOp> = fc.oneof(
  { weight: 9, arbitrary: fc.constant({ op: 'none' as const }) },
  fc.record({
    op: fc.constant('flip' as const),
    at: fc.nat(),
    bit: fc.integer({ min: 0, max: 7 }),
  }),
  fc.record({ op: fc.constant('truncate' as const), at: fc.nat() }),
  fc.record({
    op: fc.constant('append' as const),
    bytes: fc.uint8Array({ minLength: 1, maxLength: 4 }),
  }),
);

/** The encoding of `fixture` after one or two changes of its structure and at most one of its bytes. */
export function mutatedCbor(fixture: CborValue): fc.Arbitrary<Uint8Array> {
  const base = toRaw(fixture);
  return fc.tuple(fc.array(treeOp, { minLength: 1, maxLength: 2 }), byteOp).map(([ops, last]) => {
    const root = { node: cloneRaw(base) };
    for (const op of ops) applyTreeOp(root, op);
    return applyByteOp(encodeRaw(root.node), last);
  });
}

/** One of each kind of item, for swapping into every place of a document. */
const KINDS: Raw[] = [
  ...[
    0,
    -1,
    2n ** 64n - 1n,
    '',
    'x',
    new Uint8Array(0),
    new Uint8Array(32),
    true,
    [],
    new Map(),
    [1, [2]],
  ].map((v) => toRaw(v as CborValue)),
  { k: 'raw', bytes: Uint8Array.of(0xf6) },
  { k: 'raw', bytes: Uint8Array.of(0xf9, 0x3c, 0x00) },
];

/** `fixture` with each value (never a key) in turn replaced by each kind of item: a table, not a sample. */
export function everyKindSwap(fixture: CborValue): Uint8Array[] {
  const base = toRaw(fixture);
  const count = sitesOf({ node: base }).filter((s) => !s.key).length;
  const out: Uint8Array[] = [];
  for (let i = 0; i < count; i++) {
    for (const kind of KINDS) {
      const root = { node: cloneRaw(base) };
      sitesOf(root)
        .filter((s) => !s.key)
        [i]!.set(cloneRaw(kind));
      out.push(encodeRaw(root.node));
    }
  }
  return out;
}

// ---- accepted errors --------------------------------------------------------------

/**
 * The decoder's own reasons. It reports whatever its parser throws as `cbor_decode`,
 * so only the reason tells its checks from an engine error such as a TypeError.
 */
const DECODE_REASON = new RegExp(
  '^(entrada vazia|entrada acima do limite|CBOR inválido: (' +
    [
      'entrada termina dentro do item',
      'comprimento indefinido',
      'informação adicional \\d+ reservada',
      'argumento fora da forma mais curta',
      'aninhamento excessivo',
      'texto não é UTF-8 válido',
      'chaves de mapa fora de ordem ou repetidas',
      'undefined',
      'número de ponto flutuante',
      'valor simples de dois bytes abaixo de 32',
      'valor simples \\d+',
      'break fora de item indefinido',
      'dados após o item',
    ].join('|') +
    '))$',
);

/** The same for the writer, which reports whatever it throws while writing as `cbor_unsupported`. */
const UNSUPPORTED_REASON = new RegExp(
  '^(' +
    [
      'tipo fora do perfil( \\(null/undefined/simples\\))?',
      'chave de mapa não inteira',
      'tag \\d+ não permitida',
      'aninhamento excessivo',
      'codificação recusada: (argumento fora de 64 bits: \\d+|texto não é UTF-8 válido|chave de mapa repetida)',
    ].join('|') +
    ')$',
);

export const CBOR_CODES = ['cbor_decode', 'cbor_unsupported', 'cbor_non_canonical'] as const;
export const COSE_CODES = ['cose_structure', 'cose_header', 'cose_kid', 'cose_signature'] as const;

/** ProtocolErrors with one of `codes`; a `cbor_decode` or `cbor_unsupported` only for one of the codec's reasons. */
export function protocolError(...codes: readonly string[]): Accept {
  return (e) =>
    e instanceof ProtocolError &&
    codes.includes(e.code) &&
    (e.code !== 'cbor_decode' || DECODE_REASON.test(e.message)) &&
    (e.code !== 'cbor_unsupported' || UNSUPPORTED_REASON.test(e.message));
}
