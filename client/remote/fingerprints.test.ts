import { describe, expect, it } from 'vitest';
import { PeerError } from './errors';
import { extractFingerprint } from './fingerprints';

const hex = (fill: number, n = 32) =>
  Array.from({ length: n }, () => fill.toString(16).padStart(2, '0').toUpperCase()).join(':');
const FP_A = hex(0xab);
const FP_B = hex(0xcd);

/** An SDP shaped like the ones exchanged here: two m-sections, CRLF line ends. */
function sdp({ session, media }: { session?: string[]; media: string[][] }): string {
  const lines = [
    'v=0',
    'o=- 4611731400430051336 2 IN IP4 127.0.0.1',
    's=-',
    't=0 0',
    ...(session ?? []),
  ];
  media.forEach((extra, i) => {
    lines.push(
      i === 0
        ? 'm=video 9 UDP/TLS/RTP/SAVPF 96'
        : 'm=application 9 UDP/DTLS/SCTP webrtc-datachannel',
    );
    lines.push('c=IN IP4 0.0.0.0', `a=mid:${i}`, ...extra);
  });
  return lines.join('\r\n') + '\r\n';
}

const fp = (value: string, alg = 'sha-256') => `a=fingerprint:${alg} ${value}`;

function failure(text: string): string {
  try {
    extractFingerprint(text);
  } catch (e) {
    expect(e).toBeInstanceOf(PeerError);
    expect((e as PeerError).code).toBe('fingerprint');
    return (e as Error).message;
  }
  throw new Error('extraction succeeded');
}

describe('extractFingerprint', () => {
  it.each([
    {
      name: 'media level only, in every m-section',
      text: sdp({ media: [[fp(FP_A)], [fp(FP_A)]] }),
    },
    {
      name: 'session and media level agreeing',
      text: sdp({ session: [fp(FP_A)], media: [[fp(FP_A)], []] }),
    },
    { name: 'algorithm in upper case', text: sdp({ media: [[fp(FP_A, 'SHA-256')]] }) },
    { name: 'hex in lower case', text: sdp({ media: [[fp(FP_A.toLowerCase())]] }) },
    {
      name: 'line feeds only, blanks around the line',
      text: sdp({ media: [[`  ${fp(FP_A)}  `]] }).replaceAll('\r\n', '\n'),
    },
    { name: 'blanks after the first space', text: sdp({ media: [[fp(`  ${FP_A}`)]] }) },
  ])('$name gives the 32 bytes', ({ text }) => {
    expect(extractFingerprint(text)).toEqual(new Uint8Array(32).fill(0xab));
  });

  it.each([
    {
      name: 'session and media level differ',
      text: sdp({ session: [fp(FP_A)], media: [[fp(FP_B)]] }),
      message: 'SDP com fingerprints DTLS divergentes',
    },
    {
      name: 'two m-sections differ',
      text: sdp({ media: [[fp(FP_A)], [fp(FP_B)]] }),
      message: 'SDP com fingerprints DTLS divergentes',
    },
    {
      name: 'sha-1',
      text: sdp({ media: [[fp(hex(0xab, 20), 'sha-1')]] }),
      message: 'fingerprint DTLS com algoritmo não aceito: sha-1',
    },
    {
      name: 'sha-384',
      text: sdp({ media: [[fp(hex(0xab, 48), 'SHA-384')]] }),
      message: 'fingerprint DTLS com algoritmo não aceito: SHA-384',
    },
    {
      name: 'no space',
      text: sdp({ media: [['a=fingerprint:sha-256']] }),
      message: 'a=fingerprint malformado',
    },
    {
      name: '31 groups',
      text: sdp({ media: [[fp(hex(0xab, 31))]] }),
      message: 'a=fingerprint com hex inválido',
    },
    {
      name: '33 groups',
      text: sdp({ media: [[fp(hex(0xab, 33))]] }),
      message: 'a=fingerprint com hex inválido',
    },
    {
      name: 'a group of three digits',
      text: sdp({ media: [[fp(FP_A.replace('AB', 'ABC'))]] }),
      message: 'a=fingerprint com hex inválido',
    },
    {
      name: 'a group that is not hex',
      text: sdp({ media: [[fp(FP_A.replace('AB', 'G0'))]] }),
      message: 'a=fingerprint com hex inválido',
    },
    {
      name: 'a good line before a bad one',
      text: sdp({ media: [[fp(FP_A)], [fp(hex(0xab, 31))]] }),
      message: 'a=fingerprint com hex inválido',
    },
    {
      name: 'no fingerprint line',
      text: sdp({ media: [['a=setup:actpass']] }),
      message: 'SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)',
    },
    {
      name: 'the attribute in another case',
      text: sdp({ media: [[`A=FINGERPRINT:sha-256 ${FP_A}`]] }),
      message: 'SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)',
    },
    {
      name: 'two lines differing in the last byte only',
      text: sdp({ media: [[fp(FP_A)], [fp(FP_A.slice(0, -2) + 'AC')]] }),
      message: 'SDP com fingerprints DTLS divergentes',
    },
    {
      name: 'a blank before the algorithm',
      text: sdp({ media: [[`a=fingerprint: sha-256 ${FP_A}`]] }),
      message: 'fingerprint DTLS com algoritmo não aceito: ',
    },
  ])('$name is refused', ({ text, message }) => {
    expect(failure(text)).toBe(message);
  });
});
