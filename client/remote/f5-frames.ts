// Reading and writing signaling frames: the size caps, message validation and
// the compact writing order.
import { F5ProtocolError } from './errors';
import { MESSAGES, type MessageSchema, type MessageType, type SignalingMessage } from './f5-schema';

/** Caps in bytes of UTF-8: every frame of the handshake, and every frame after it. */
export const HANDSHAKE_CAP = 8192;
export const SESSION_CAP = 278528;

const fail = (message: string) => new F5ProtocolError(message);

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

const schemaOf = (type: unknown): MessageSchema | undefined =>
  typeof type === 'string' && Object.hasOwn(MESSAGES, type)
    ? MESSAGES[type as MessageType]
    : undefined;

const encoder = new TextEncoder();

/** Bytes of the UTF-8 encoding; a lone surrogate counts as the three bytes of U+FFFD it is sent as. */
export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** The value as a message of one of the 19 types, or the first failed check. */
export function validateMessage(value: unknown): SignalingMessage {
  if (!isObject(value)) throw fail('mensagem não é objeto');
  const schema = schemaOf(value.type);
  if (!schema) throw fail('tipo de mensagem desconhecido');
  const type = value.type as MessageType;
  for (const [field, form] of schema.required) {
    if (!Object.hasOwn(value, field) || !form(value[field]))
      throw fail(`${type}: campo ${field} ausente ou inválido`);
  }
  for (const field of Object.keys(value)) {
    if (field === 'type' || schema.required.some(([name]) => name === field)) continue;
    const optional = schema.optional.find(([name]) => name === field);
    if (!optional || !optional[1](value[field])) throw fail(`${type}: campo ${field} inesperado`);
  }
  return value as SignalingMessage;
}

/** A text frame read under `cap`: the validated message, or an F5ProtocolError. */
export function readFrame(frame: string, cap: number): SignalingMessage {
  // UTF-8 never takes fewer bytes than UTF-16 code units, so the length is a cheap first test.
  if (frame.length > cap || utf8Length(frame) > cap) throw fail('quadro acima do teto');
  let value: unknown;
  try {
    value = JSON.parse(frame);
  } catch {
    throw fail('JSON inválido');
  }
  return validateMessage(value);
}

/** The compact JSON text of a message: `type` first, the rest in table order, at most `cap` bytes. */
export function writeMessage(message: SignalingMessage, cap: number): string {
  const valid = validateMessage(message) as unknown as Record<string, unknown>;
  const schema = MESSAGES[valid.type as MessageType] as MessageSchema;
  const ordered: Record<string, unknown> = { type: valid.type };
  for (const [field] of [...schema.required, ...schema.optional]) {
    if (Object.hasOwn(valid, field)) ordered[field] = valid[field];
  }
  const text = JSON.stringify(ordered);
  if (utf8Length(text) > cap) throw fail('mensagem acima do teto');
  return text;
}
