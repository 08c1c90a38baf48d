import { describe, expect, it } from 'vitest';
import { ApiError } from './api/problem';
import {
  fragmentToken,
  legalLinks,
  passwordStrength,
  signupFailure,
  validateSignup,
  verificationFailureState,
  type SignupInput,
} from './signup-form';

const good: SignupInput = {
  name: 'Ana',
  email: 'ana@exemplo.com.br',
  password: 'segredo1',
  confirmation: 'segredo1',
  accepted: true,
};

describe('sign-up checks', () => {
  it.each([
    [
      'everything empty',
      { name: ' ', email: '', password: '', confirmation: '', accepted: false },
      {
        name: 'signup.err.required',
        email: 'signup.err.required',
        password: 'signup.err.required',
        confirmation: 'signup.err.required',
        terms: 'signup.err.terms',
      },
    ],
    ['120 astral code points', { name: ' ' + '😀'.repeat(120) + ' ' }, {}],
    ['121 code points', { name: 'a'.repeat(121) }, { name: 'signup.err.nameLength' }],
    ['no full stop after the at sign', { email: 'ana@exemplo' }, { email: 'signup.err.email' }],
    [
      'a space inside the e-mail',
      { email: 'ana maria@exemplo.com' },
      { email: 'signup.err.email' },
    ],
    [
      '7 code points',
      { password: '😀'.repeat(7), confirmation: '😀'.repeat(7) },
      { password: 'signup.err.passwordShort' },
    ],
    ['8 spaces', { password: ' '.repeat(8), confirmation: ' '.repeat(8) }, {}],
    ['1024 code points', { password: 'a'.repeat(1024), confirmation: 'a'.repeat(1024) }, {}],
    [
      '1025 code points',
      { password: 'a'.repeat(1025), confirmation: 'a'.repeat(1025) },
      { password: 'signup.err.passwordLong' },
    ],
    [
      'a different confirmation',
      { confirmation: 'segredo1 ' },
      { confirmation: 'signup.err.passwordMismatch' },
    ],
    ['the box unticked', { accepted: false }, { terms: 'signup.err.terms' }],
  ])('%s', (_name, change, errors) =>
    expect(validateSignup({ ...good, ...change })).toEqual(errors),
  );
});

describe('password strength', () => {
  it.each([
    ['abcdEFGH', 'fair'],
    ['abcdefghijklmn', 'strong'],
    ['abcDEF12345!', 'strong'],
    ['abcdef123456', 'fair'],
    ['abcdefgh', 'weak'],
    ['Ab1!', 'weak'],
    ['abcdefg1', 'fair'],
    ['ábcdefgh', 'fair'],
    ['aaaaaa😀', 'weak'],
  ] as const)('%s is %s', (password, strength) =>
    expect(passwordStrength(password)).toBe(strength),
  );
});

describe('registration failure', () => {
  const policy = new ApiError(422, {
    code: 'invalido',
    status: 422,
    title: 't',
    invalid_params: [{ name: 'password', code: 'politica_senha' }],
  });
  it.each([
    [
      'password policy among the codes',
      policy,
      { field: 'password', key: 'signup.err.passwordPolicy' },
    ],
    ['422 without it', new ApiError(422), { field: null, key: 'signup.err.invalid' }],
    ['400', new ApiError(400), { field: null, key: 'signup.err.invalid' }],
    ['429', new ApiError(429), { field: null, key: 'signup.err.rateLimited' }],
    ['409', new ApiError(409), { field: null, key: 'signup.err.unavailable' }],
    ['network', new TypeError('Failed to fetch'), { field: null, key: 'signup.err.unavailable' }],
  ])('%s', (_name, failure, expected) => expect(signupFailure(failure)).toEqual(expected));
});

describe('legal links', () => {
  it.each([
    ['pt-BR', 'https://vorna.com.br/pt/termos/', 'https://vorna.com.br/pt/privacidade/'],
    ['en', 'https://vorna.com.br/en/termos/', 'https://vorna.com.br/en/privacidade/'],
    ['es', 'https://vorna.com.br/es/termos/', 'https://vorna.com.br/es/privacidade/'],
  ] as const)('%s', (locale, terms, privacy) =>
    expect(legalLinks(locale)).toEqual({ terms, privacy }),
  );
});

describe('verification', () => {
  it.each([
    ['#token=abc', 'abc'],
    ['#token=%20abc%20&x=1', 'abc'],
    ['#x=1&token=a%2Bb', 'a+b'],
    ['#token=%20%20', undefined],
    ['#', undefined],
    ['', undefined],
    ['#abc', undefined],
  ])('fragment %j gives token %j', (hash, token) => expect(fragmentToken(hash)).toBe(token));

  it.each([
    [400, 'invalid'],
    [404, 'invalid'],
    [410, 'invalid'],
    [422, 'invalid'],
    [429, 'unavailable'],
    [503, 'unavailable'],
    [409, 'unavailable'],
  ] as const)('status %i gives %s', (status, state) =>
    expect(verificationFailureState(new ApiError(status))).toBe(state),
  );

  it('reads a network failure as unavailable', () => {
    expect(verificationFailureState(new TypeError('Failed to fetch'))).toBe('unavailable');
  });
});
