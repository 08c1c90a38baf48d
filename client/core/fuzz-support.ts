// Test support for the property tests over the readers of outside input: a case
// runner that lets only a reader's own errors through, and structure-aware
// mutations of JSON fixtures (as values and as text).
import fc from 'fast-check';

/** Longer runs by hand: VORNA_FUZZ_SCALE=20 npx vitest run client/ -t … (the default keeps the suite quick). */
const SCALE = Number(globalThis.process?.env.VORNA_FUZZ_SCALE ?? '1') || 1;

/** The number of cases of a property, scaled. */
export const runs = (n: number) => Math.max(1, Math.round(n * SCALE));

/** For each `describe` of property tests: room for a loaded machine. */
export const FUZZ_TIMEOUT_MS = 30_000 * Math.max(1, SCALE);

/**
 * Far above what any reader takes on these small inputs (a few milliseconds at most);
 * a case past it means super-linear work on hostile input, a hang in the making.
 */
export const CASE_LIMIT_MS = 2000;

/** Whether an error is one the reader under test may throw. */
export type Accept = (error: unknown) => boolean;

function describeError(e: unknown): string {
  if (!(e instanceof Error)) return `não-Error ${String(e)}`;
  const code = (e as { code?: unknown }).code;
  return `${e.name}${code === undefined ? '' : ` [${String(code)}]`}: ${e.message}`;
}

function checkTime(start: number): void {
  const took = performance.now() - start;
  if (took > CASE_LIMIT_MS) throw new Error(`caso levou ${Math.round(took)} ms`);
}

/** The value `fn` returns, or undefined when it throws an accepted error; anything else fails the case. */
export function onlyTyped<T>(fn: () => T, accept: Accept): T | undefined {
  const start = performance.now();
  let value: T | undefined;
  try {
    value = fn();
  } catch (e) {
    if (!accept(e))
      throw new Error(`erro fora do tipo da camada: ${describeError(e)}`, { cause: e });
  }
  checkTime(start);
  return value;
}

/** As `onlyTyped`, for a reader that answers through a promise. */
export async function onlyTypedAsync<T>(
  fn: () => Promise<T>,
  accept: Accept,
): Promise<T | undefined> {
  const start = performance.now();
  let value: T | undefined;
  try {
    value = await fn();
  } catch (e) {
    if (!accept(e))
      throw new Error(`erro fora do tipo da camada: ${describeError(e)}`, { cause: e });
  }
  checkTime(start);
  return value;
}

/** Errors of class `type` whose `code` is one of `codes` (any code when none are given). */
export function errorOf(
  type: abstract new (...args: never[]) => Error,
  ...codes: string[]
): Accept {
  return (e) =>
    e instanceof type &&
    (codes.length === 0 || codes.includes(String((e as { code?: unknown }).code)));
}

export const either =
  (...accepts: Accept[]): Accept =>
  (e) =>
    accepts.some((a) => a(e));

// ---- JSON values ------------------------------------------------------------

type Path = (string | number)[];

/** Values a JSON parser yields that the usual generators leave out. */
const oddJson: fc.Arbitrary<unknown> = fc.oneof(
  fc.constantFrom<unknown>(
    -0,
    Infinity, // what JSON.parse makes of 1e400
    -Infinity,
    2 ** 53,
    -1,
    0.5,
    1e21,
    '',
    '\ud800',
    '\u0000',
    {},
    [],
    JSON.parse('{"__proto__":{"type":"hello"}}'),
    JSON.parse('{"constructor":1,"toString":2}'),
  ),
  fc.integer({ min: 1000, max: 70_000 }).map((n) => 'A'.repeat(n)),
  fc.integer({ min: 1, max: 200 }).map((n) => nest([], n)),
);

/** Any JSON value, ordinary or odd. */
export const anyJson: fc.Arbitrary<unknown> = fc.oneof(
  { weight: 3, arbitrary: fc.jsonValue({ maxDepth: 3 }) },
  { weight: 1, arbitrary: oddJson },
);

function nest(value: unknown, depth: number): unknown {
  let out = value;
  for (let i = 0; i < depth; i++) out = [out];
  return out;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** An own member even for `__proto__`, as JSON.parse makes it. */
function setOwn(target: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(target, key, {
    value,
    enumerable: true,
    writable: true,
    configurable: true,
  });
}

function clone(v: unknown): unknown {
  if (Array.isArray(v)) return v.map(clone);
  if (isRecord(v)) {
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) setOwn(out, k, clone(x));
    return out;
  }
  return v;
}

function pathsOf(v: unknown, at: Path = [], out: Path[] = []): Path[] {
  out.push(at);
  if (Array.isArray(v)) v.forEach((x, i) => pathsOf(x, [...at, i], out));
  else if (isRecord(v)) for (const [k, x] of Object.entries(v)) pathsOf(x, [...at, k], out);
  return out;
}

function get(root: unknown, path: Path): unknown {
  return path.reduce<unknown>((v, k) => (v as Record<string | number, unknown>)[k], root);
}

export type JsonOp =
  | { op: 'replace'; at: number; value: unknown }
  | { op: 'delete'; at: number }
  | { op: 'add'; at: number; key: string; value: unknown }
  | { op: 'nest'; at: number; depth: number };

/** Applies `op` to `root` (a copy is changed); `at` picks a node among all of them, the root first. */
function applyJsonOp(root: unknown, op: JsonOp): unknown {
  const paths = pathsOf(root);
  const path = paths[op.at % paths.length]!;
  const put = (value: unknown) => {
    if (path.length === 0) return value;
    const parent = get(root, path.slice(0, -1));
    const key = path[path.length - 1]!;
    if (Array.isArray(parent)) parent[key as number] = value;
    else setOwn(parent as Record<string, unknown>, key as string, value);
    return root;
  };
  switch (op.op) {
    case 'replace':
      return put(clone(op.value));
    case 'nest':
      return put(nest(get(root, path), op.depth));
    case 'delete': {
      if (path.length === 0) return undefined;
      const parent = get(root, path.slice(0, -1));
      const key = path[path.length - 1]!;
      if (Array.isArray(parent)) parent.splice(key as number, 1);
      else delete (parent as Record<string, unknown>)[key as string];
      return root;
    }
    case 'add': {
      const target = get(root, path);
      if (Array.isArray(target)) target.push(clone(op.value));
      else if (isRecord(target)) setOwn(target, op.key, clone(op.value));
      return root;
    }
  }
}

/**
 * One to three changes of `fixture`: a member or element removed, any node
 * replaced by another value or type, a member added (among them the fixture's
 * own names and `__proto__`), a node buried in nested arrays.
 */
export function mutatedJson(fixture: unknown): fc.Arbitrary<unknown> {
  const names = [
    ...new Set(pathsOf(fixture).flatMap((p) => p.filter((k) => typeof k === 'string'))),
  ];
  const key = fc.oneof(fc.constantFrom('__proto__', 'type', ...names), fc.string({ maxLength: 8 }));
  const op: fc.Arbitrary<JsonOp> = fc.oneof(
    fc.record({ op: fc.constant('replace' as const), at: fc.nat(), value: anyJson }),
    fc.record({ op: fc.constant('delete' as const), at: fc.nat() }),
    fc.record({ op: fc.constant('add' as const), at: fc.nat(), key, value: anyJson }),
    fc.record({
      op: fc.constant('nest' as const),
      at: fc.nat(),
      depth: fc.integer({ min: 1, max: 300 }),
    }),
  );
  return fc
    .array(op, { minLength: 1, maxLength: 3 })
    .map((ops) => ops.reduce<unknown>((v, o) => applyJsonOp(v, o), clone(fixture)));
}

// ---- JSON text ---------------------------------------------------------------

export type TextOp =
  | { op: 'none' }
  | { op: 'truncate'; at: number }
  | { op: 'replace'; at: number; text: string }
  | { op: 'insert'; at: number; text: string }
  | { op: 'duplicate'; name: number; value: unknown }
  | { op: 'wrap'; prefix: string; suffix: string }
  | { op: 'deep'; depth: number };

const snippet = fc.oneof(
  fc.constantFrom(
    '"',
    '\\',
    '{',
    '}',
    '[',
    ']',
    ',',
    ':',
    '\ud800',
    '\udfff',
    '\u0000',
    '\\u0000',
    '1e400',
    'null',
    '\ufeff',
  ),
  fc.string({ unit: 'binary', maxLength: 4 }),
);

function applyTextOp(text: string, value: unknown, op: TextOp): string {
  const at = (n: number) => n % (text.length + 1);
  switch (op.op) {
    case 'none':
      return text;
    case 'truncate':
      return text.slice(0, at(op.at));
    case 'replace':
      return text.slice(0, at(op.at)) + op.text + text.slice(at(op.at) + 1);
    case 'insert':
      return text.slice(0, at(op.at)) + op.text + text.slice(at(op.at));
    case 'duplicate': {
      // The same member written twice: a parser keeps the later one.
      if (!isRecord(value) || !text.endsWith('}')) return text;
      const names = Object.keys(value);
      if (names.length === 0) return text;
      const name = names[op.name % names.length]!;
      return `${text.slice(0, -1)},${JSON.stringify(name)}:${JSON.stringify(op.value) ?? 'null'}}`;
    }
    case 'wrap':
      return op.prefix + text + op.suffix;
    case 'deep':
      // Nesting far past what a value-level change can build cheaply.
      return '['.repeat(op.depth) + text + ']'.repeat(op.depth);
  }
}

/** The text of a mutated fixture, then at most one change of the text itself. */
export function mutatedJsonText(fixture: unknown): fc.Arbitrary<string> {
  const op: fc.Arbitrary<TextOp> = fc.oneof(
    { weight: 3, arbitrary: fc.constant({ op: 'none' as const }) },
    fc.record({ op: fc.constant('truncate' as const), at: fc.nat() }),
    fc.record({ op: fc.constant('replace' as const), at: fc.nat(), text: snippet }),
    fc.record({ op: fc.constant('insert' as const), at: fc.nat(), text: snippet }),
    fc.record({ op: fc.constant('duplicate' as const), name: fc.nat(), value: anyJson }),
    fc.record({
      op: fc.constant('wrap' as const),
      prefix: fc.constantFrom('', ' ', '\ufeff', '['),
      suffix: fc.constantFrom('', ' ', ']', '{}', '\u0000'),
    }),
    fc.record({ op: fc.constant('deep' as const), depth: fc.integer({ min: 1, max: 20_000 }) }),
  );
  return fc
    .tuple(fc.oneof(fc.constant(fixture), mutatedJson(fixture)), op)
    .map(([value, o]) => applyTextOp(JSON.stringify(value) ?? '', value, o));
}
