import { describe, expect, it } from 'vitest';
import { isValidCnpj, isValidCpf, maskDocument, maskedCaret } from './documents';

// A valid number with each check digit changed in turn, and all-equal digits
// (whose check digits would compute).
const bump = (digits: string, at: number) =>
  digits.slice(0, at) + String((Number(digits[at]) + 1) % 10) + digits.slice(at + 1);

describe.each([
  {
    name: 'CPF',
    check: isValidCpf,
    valid: ['52998224725', '11144477735', '12345678909'],
    positions: [9, 10],
    length: 11,
  },
  {
    name: 'CNPJ',
    check: isValidCnpj,
    valid: ['11222333000181', '11444777000161', '45723174000110'],
    positions: [12, 13],
    length: 14,
  },
])('$name check', ({ check, valid, positions, length }) => {
  it.each(valid)('accepts %s', (digits) => expect(check(digits)).toBe(true));

  it.each(positions)('refuses a wrong check digit at position %i', (at) => {
    for (const digits of valid) expect(check(bump(digits, at))).toBe(false);
  });

  it('refuses all-equal digits and other lengths', () => {
    for (let d = 0; d <= 9; d++) expect(check(String(d).repeat(length))).toBe(false);
    expect(check(valid[0]!.slice(1))).toBe(false);
    expect(check(valid[0]! + '0')).toBe(false);
  });
});

describe('document mask', () => {
  const typed = '12345678901234';
  it.each([
    [1, '1', '1'],
    [2, '12', '12'],
    [3, '123', '12.3'],
    [4, '123.4', '12.34'],
    [5, '123.45', '12.345'],
    [6, '123.456', '12.345.6'],
    [7, '123.456.7', '12.345.67'],
    [8, '123.456.78', '12.345.678'],
    [9, '123.456.789', '12.345.678/9'],
    [10, '123.456.789-0', '12.345.678/90'],
    [11, '123.456.789-01', '12.345.678/901'],
    [12, '123.456.789-01', '12.345.678/9012'],
    [13, '123.456.789-01', '12.345.678/9012-3'],
    [14, '123.456.789-01', '12.345.678/9012-34'],
  ])('%i digits show as PF %s and PJ %s', (count, pf, pj) => {
    expect(maskDocument('PF', typed.slice(0, count))).toBe(pf);
    expect(maskDocument('PJ', typed.slice(0, count))).toBe(pj);
  });

  it('keeps only the first digits of a longer punctuated paste', () => {
    expect(maskDocument('PF', ' 529.982.247-25 99 ')).toBe('529.982.247-25');
    expect(maskDocument('PJ', '11.222.333/0001-81-77')).toBe('11.222.333/0001-81');
    expect(maskDocument('PF', 'abc')).toBe('');
  });
});

describe('caret across the mask', () => {
  // `|` marks the caret in the text as typed and in the masked result.
  it.each([
    ['PF', 'typing at the end', '1234|', '123.4|'],
    ['PF', 'a digit inserted in the middle', '529.0|982.247', '529.0|98.224-7'],
    ['PF', 'a digit deleted in the middle', '529.|82.247-25', '529|.822.472-5'],
    ['PF', 'the separator deleted before the caret', '529|982', '529|.982'],
    ['PF', 'a letter typed, then dropped', '529.9x|82', '529.9|82'],
    ['PF', 'at the start', '|5299', '|529.9'],
    ['PF', 'after leading punctuation only', '.|5299', '|529.9'],
    ['PJ', 'a digit inserted after the slash', '11.222.333/9|0001', '11.222.333/9|000-1'],
    [
      'PJ',
      'beyond the digits kept, after a long paste',
      '1122233300018177|',
      '11.222.333/0001-81|',
    ],
  ] as const)('%s: %s', (kind, _name, typed, expected) => {
    const caret = typed.indexOf('|');
    const text = typed.replace('|', '');
    const masked = maskDocument(kind, text);
    const at = maskedCaret(kind, text, caret);
    expect(`${masked.slice(0, at)}|${masked.slice(at)}`).toBe(expected);
  });
});
