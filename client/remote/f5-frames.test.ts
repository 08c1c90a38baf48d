import { describe, expect, it } from 'vitest';
import { F5ProtocolError } from './errors';
import {
  HANDSHAKE_CAP,
  SESSION_CAP,
  readFrame,
  utf8Length,
  validateMessage,
  writeMessage,
} from './f5-frames';
import { END_REASONS, MESSAGES, forms, type MessageType, type SignalingMessage } from './f5-schema';
import { NONCE, SESSION } from './test-support';

const ID16 = SESSION;
const ID32 = NONCE;

function failure(fn: () => unknown): string | undefined {
  try {
    fn();
    return undefined;
  } catch (e) {
    expect(e).toBeInstanceOf(F5ProtocolError);
    return (e as Error).message;
  }
}

describe('field forms', () => {
  const x = (n: number) => 'x'.repeat(n);
  it.each([
    {
      form: 'id16',
      f: forms.id16,
      ok: [ID16, 'A'.repeat(21) + 'w', '_'.repeat(21) + 'Q'],
      bad: [ID16.slice(0, 21) + 'B', ID16 + 'A', ID16.slice(1), 'A'.repeat(21) + '=', 7],
    },
    {
      form: 'id32',
      f: forms.id32,
      ok: [ID32, 'A'.repeat(42) + '8', '-'.repeat(42) + 'c'],
      bad: [ID32.slice(0, 42) + 'B', ID32 + 'A', ID32.slice(1), null],
    },
    {
      form: 'b64(8)',
      f: forms.b64(8),
      ok: ['AA', 'AAA', 'AAAA', 'AAAAAA', 'AAAAAAAA'],
      bad: ['A', 'AAAAA', 'AAAAAAAAAA', 'AA==', 'AA+/', ''],
    },
    {
      form: 'uint',
      f: forms.uint,
      ok: [0, 1, 2 ** 53 - 1],
      bad: [-1, 2 ** 53, 1.5, '1', null, true],
    },
    { form: 'posint', f: forms.posint, ok: [1, 2 ** 53 - 1], bad: [0, -1, 2 ** 53, 1.5] },
    {
      form: 'perm',
      f: forms.perm,
      ok: ['view', 'a', 'a' + 'b_9'.repeat(10) + 'c'],
      bad: ['', 'View', '9a', '_a', 'a' + x(32), 'a-b'],
    },
    {
      form: 'errcode',
      f: forms.errcode,
      ok: ['a', 'proibido', 'a.b_c.d9', 'a' + x(99)],
      bad: ['', 'A', 'a.', '.a', 'a..b', 'a.9', 'a' + x(100)],
    },
    {
      form: 'trace',
      f: forms.trace,
      ok: [x(8), x(64), 'Ab-_09xy'],
      bad: [x(7), x(65), 'abcdefg.'],
    },
    {
      form: 'digits',
      f: forms.digits,
      ok: ['123456789', '1'.repeat(16)],
      bad: ['12345678', '1'.repeat(17), '12345678a'],
    },
    {
      form: 'text(1..3)',
      f: forms.text(1, 3),
      ok: ['a', 'abc', 'é😀é'],
      bad: ['', 'abcd', '😀😀😀😀', '\ud800', 'a\udc00', 3],
    },
    { form: 'text(0..2)', f: forms.text(0, 2), ok: ['', '😀😀'], bad: ['😀😀a'] },
    {
      form: 'one of',
      f: forms.oneOf('agent', 'operator'),
      ok: ['agent', 'operator'],
      bad: ['Agent', 'device', ''],
    },
    {
      form: 'uint or null',
      f: forms.orNull(forms.uint),
      ok: [null, 0],
      bad: [undefined, -1, 'null'],
    },
    {
      form: 'list of perm',
      f: forms.listOf(forms.perm),
      ok: [[], ['view', 'mouse']],
      bad: [['View'], 'view', [null], {}],
    },
  ])('$form', ({ f, ok, bad }) => {
    for (const v of ok) expect(f(v), JSON.stringify(v)).toBe(true);
    for (const v of bad) expect(f(v), JSON.stringify(v)).toBe(false);
  });
});

// One valid message of every type, with every optional member.
const SAMPLES: Record<MessageType, Record<string, unknown>> = {
  hello: { type: 'hello', protocol_version: 1, role: 'operator' },
  hello_ack: { type: 'hello_ack', protocol_version: 1 },
  operator_auth_challenge: {
    type: 'operator_auth_challenge',
    session_id: ID16,
    server_nonce: ID32,
  },
  operator_auth: { type: 'operator_auth', token: ID32, proof: 'AAAA' },
  operator_auth_ok: { type: 'operator_auth_ok', session_id: ID16 },
  session_request: {
    type: 'session_request',
    session_id: ID16,
    scope: 'quick_support',
    public_id: '123456789',
  },
  authorization_challenge: { type: 'authorization_challenge', session_id: ID16, nonce_agent: ID16 },
  authorization: { type: 'authorization', session_id: ID16, cose_sign1: 'AAAA' },
  sdp_offer: { type: 'sdp_offer', session_id: ID16, sdp: 'v=0', nonce_operator: ID16 },
  sdp_answer: { type: 'sdp_answer', session_id: ID16, sdp: 'v=0', nonce_agent: ID16 },
  session_context: { type: 'session_context', session_id: ID16, role: 'agent', cose_sign1: 'AAAA' },
  ice_candidate: {
    type: 'ice_candidate',
    session_id: ID16,
    candidate: '',
    sdp_mid: null,
    sdp_mline_index: 0,
  },
  consent: { type: 'consent', session_id: ID16, decision: 'accepted', accepted_permissions: [] },
  pake: {
    type: 'pake',
    session_id: ID16,
    role: 'operator',
    seq: 0,
    payload: 'AAAA',
    nonce_operator: ID16,
  },
  pake_result: { type: 'pake_result', session_id: ID16, cose_sign1: 'AAAA' },
  pake_failed: { type: 'pake_failed', session_id: ID16 },
  reauthorization_required: {
    type: 'reauthorization_required',
    session_id: ID16,
    reason: 'permissions_changed',
  },
  session_end: { type: 'session_end', session_id: ID16, reason: 'capacity_exhausted' },
  error: { type: 'error', code: 'conexao_substituida', trace_id: 'trace-123', session_id: ID16 },
};

// A value of the wrong form for each member name used in the table.
const BAD: Record<string, unknown> = {
  protocol_version: 0,
  role: 'device',
  session_id: ID16.slice(0, 21) + 'B',
  server_nonce: ID16,
  token: ID16,
  proof: 'A'.repeat(1025),
  scope: 'support',
  public_id: '12345678',
  nonce_agent: ID32,
  cose_sign1: 'A'.repeat(8193),
  sdp: '',
  nonce_operator: 'x',
  candidate: 'c'.repeat(1025),
  sdp_mid: 'm'.repeat(65),
  sdp_mline_index: -1,
  decision: 'maybe',
  accepted_permissions: ['View'],
  seq: 1.5,
  payload: 'A'.repeat(513),
  reason: 'closed',
  code: 'Proibido',
  trace_id: 'short',
};

const types = Object.keys(MESSAGES) as MessageType[];
const without = (o: Record<string, unknown>, k: string) =>
  Object.fromEntries(Object.entries(o).filter(([n]) => n !== k));

describe('message validation', () => {
  it('knows exactly the 19 types', () => {
    expect(types).toHaveLength(19);
    expect(Object.keys(SAMPLES).sort()).toEqual([...types].sort());
  });

  it.each(types)('accepts a full %s and one without its optional members', (type) => {
    const sample = SAMPLES[type];
    expect(validateMessage(sample)).toBe(sample);
    const bare = Object.fromEntries(MESSAGES[type].required.map(([n]) => [n, sample[n]]));
    expect(validateMessage({ type, ...bare })).toEqual({ type, ...bare });
  });

  const requiredCases = types.flatMap((type) =>
    MESSAGES[type].required.flatMap(([field]) => [
      { type, field, how: 'missing', message: without(SAMPLES[type], field) },
      { type, field, how: 'of a bad form', message: { ...SAMPLES[type], [field]: BAD[field] } },
    ]),
  );
  it.each(requiredCases)('$type with $field $how', ({ type, field, message }) => {
    expect(failure(() => validateMessage(message))).toBe(
      `${type}: campo ${field} ausente ou inválido`,
    );
  });

  const optionalCases = types.flatMap((type) =>
    MESSAGES[type].optional.map(([field]) => ({
      type,
      field,
      message: { ...SAMPLES[type], [field]: BAD[field] },
    })),
  );
  it.each(optionalCases)('$type with a bad optional $field', ({ type, field, message }) => {
    expect(failure(() => validateMessage(message))).toBe(`${type}: campo ${field} inesperado`);
  });

  it.each(types)('%s with an extra member', (type) => {
    // The optional member of one type is an extra member of another.
    const extra = type === 'error' ? 'public_id' : 'trace_id';
    expect(
      failure(() => validateMessage({ ...SAMPLES[type], [extra]: SAMPLES.error.trace_id })),
    ).toBe(`${type}: campo ${extra} inesperado`);
  });

  it('refuses an extra member even when its value fits the optional member', () => {
    expect(failure(() => validateMessage({ ...SAMPLES.error, other: ID16 }))).toBe(
      'error: campo other inesperado',
    );
  });

  it('checks the required members in table order', () => {
    expect(failure(() => validateMessage({ type: 'sdp_offer' }))).toBe(
      'sdp_offer: campo session_id ausente ou inválido',
    );
    expect(
      failure(() => validateMessage({ type: 'sdp_offer', session_id: ID16, nonce_operator: 1 })),
    ).toBe('sdp_offer: campo sdp ausente ou inválido');
  });

  it('takes every end-reason name and no other', () => {
    for (const reason of END_REASONS)
      expect(validateMessage({ ...SAMPLES.session_end, reason })).toBeTruthy();
    expect(END_REASONS).toHaveLength(13);
  });

  it.each([
    { name: 'an array', value: [SAMPLES.hello], message: 'mensagem não é objeto' },
    { name: 'null', value: null, message: 'mensagem não é objeto' },
    { name: 'a text', value: 'hello', message: 'mensagem não é objeto' },
    { name: 'an unknown type', value: { type: 'bye' }, message: 'tipo de mensagem desconhecido' },
    {
      name: 'a type inherited by every object',
      value: { type: 'toString' },
      message: 'tipo de mensagem desconhecido',
    },
    {
      name: 'a type that is no text',
      value: { type: ['hello'] },
      message: 'tipo de mensagem desconhecido',
    },
    { name: 'no type', value: { protocol_version: 1 }, message: 'tipo de mensagem desconhecido' },
  ])('refuses $name', ({ value, message }) => {
    expect(failure(() => validateMessage(value))).toBe(message);
  });
});

/** A valid frame of exactly `size` bytes: a large sdp of `fill`, padded with white space. */
function frameOf(size: number, fill: string): string {
  const base = JSON.stringify({ ...SAMPLES.sdp_offer, sdp: '' });
  const room = size - utf8Length(base);
  const count = Math.min(Math.floor(room / utf8Length(fill)), 65536);
  const sdp = fill.repeat(count);
  const spaces = room - utf8Length(sdp);
  return '{' + ' '.repeat(spaces) + JSON.stringify({ ...SAMPLES.sdp_offer, sdp }).slice(1);
}

describe('frame caps', () => {
  it.each([
    { cap: HANDSHAKE_CAP, fill: 'a' },
    { cap: HANDSHAKE_CAP, fill: 'é' },
    { cap: HANDSHAKE_CAP, fill: '😀' },
    { cap: SESSION_CAP, fill: 'a' },
    { cap: SESSION_CAP, fill: '€' },
    { cap: SESSION_CAP, fill: '😀' },
  ])('reads $cap bytes of "$fill" and refuses one byte more', ({ cap, fill }) => {
    const exact = frameOf(cap, fill);
    expect(new TextEncoder().encode(exact).length).toBe(cap);
    expect(readFrame(exact, cap).type).toBe('sdp_offer');
    expect(failure(() => readFrame(' ' + exact, cap))).toBe('quadro acima do teto');
  });

  it('counts bytes, not characters: one two-byte letter in place of an ASCII one goes over', () => {
    const exact = frameOf(HANDSHAKE_CAP, 'a');
    const over = exact.replace('aa', 'aé');
    expect(over.length).toBe(exact.length);
    expect(failure(() => readFrame(over, HANDSHAKE_CAP))).toBe('quadro acima do teto');
  });

  it('refuses text that is not JSON, then validates', () => {
    expect(failure(() => readFrame('{"type":', SESSION_CAP))).toBe('JSON inválido');
    expect(failure(() => readFrame('', SESSION_CAP))).toBe('JSON inválido');
    expect(failure(() => readFrame('[]', SESSION_CAP))).toBe('mensagem não é objeto');
  });

  it('counts a lone surrogate as the three bytes it is sent as', () => {
    expect(utf8Length('\ud800')).toBe(3);
    expect(utf8Length('a\udc00😀é')).toBe(1 + 3 + 4 + 2);
  });
});

describe('writing', () => {
  it.each([
    {
      message: {
        sdp_mline_index: 0,
        candidate: 'c',
        sdp_mid: null,
        session_id: ID16,
        type: 'ice_candidate',
      },
      text: `{"type":"ice_candidate","session_id":"${ID16}","candidate":"c","sdp_mid":null,"sdp_mline_index":0}`,
    },
    {
      message: { session_id: ID16, trace_id: 'trace-123', code: 'x', type: 'error' },
      text: `{"type":"error","code":"x","trace_id":"trace-123","session_id":"${ID16}"}`,
    },
    {
      message: {
        nonce_operator: ID16,
        payload: 'AAAA',
        seq: 3,
        role: 'agent',
        session_id: ID16,
        type: 'pake',
      },
      text: `{"type":"pake","session_id":"${ID16}","role":"agent","seq":3,"payload":"AAAA","nonce_operator":"${ID16}"}`,
    },
    {
      message: { role: 'operator', protocol_version: 1, type: 'hello' },
      text: '{"type":"hello","protocol_version":1,"role":"operator"}',
    },
  ])('writes $text', ({ message, text }) => {
    expect(writeMessage(message as SignalingMessage, HANDSHAKE_CAP)).toBe(text);
  });

  it('validates before writing and refuses a text over the cap', () => {
    expect(
      failure(() =>
        writeMessage({ ...SAMPLES.hello, extra: 1 } as unknown as SignalingMessage, SESSION_CAP),
      ),
    ).toBe('hello: campo extra inesperado');
    const size = (sdp: string) => utf8Length(JSON.stringify({ ...SAMPLES.sdp_offer, sdp }));
    // Two-byte letters, so the text is one byte over the cap with fewer characters than the cap.
    const sdp =
      'é'.repeat((HANDSHAKE_CAP + 1 - size('')) >> 1) +
      'a'.repeat((HANDSHAKE_CAP + 1 - size('')) & 1);
    const offer = { ...SAMPLES.sdp_offer, sdp } as SignalingMessage;
    expect(size(sdp)).toBe(HANDSHAKE_CAP + 1);
    expect(failure(() => writeMessage(offer, HANDSHAKE_CAP))).toBe('mensagem acima do teto');
    expect(utf8Length(writeMessage(offer, HANDSHAKE_CAP + 1))).toBe(HANDSHAKE_CAP + 1);
  });
});
