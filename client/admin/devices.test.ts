import { describe, expect, it } from 'vitest';
import { CATALOGS, translate } from '../core/i18n';
import { detailLine, filterDevices, fold, highlightOf, shownName } from './devices';
import type { Device } from './records';

const device = (id: string, extra: Partial<Device> = {}): Device => ({
  device_id: id,
  status: 'ativo',
  ...extra,
});

const DEVICES: Device[] = [
  device('AAAA', { nome: 'Recepção São João', so_versao: 'Windows 11' }),
  device('BBBB', { nome: 'ÉCRAN', so_versao: 'Ubuntu 24.04', fingerprint: 'SHA256:Xy' }),
  device('CCCC', { nome: null, so_versao: null, fingerprint: null }),
];
const ids = (list: Device[]) => list.map((d) => d.device_id);

describe('fold', () => {
  it.each([
    { text: 'Recepção', folded: 'recepcao' },
    { text: 'ÉCRAN', folded: 'ecran' },
    // Already composed and decomposed forms fold alike.
    { text: 'e\u0301', folded: 'e' },
    { text: 'ñ', folded: 'n' },
    { text: 'ß', folded: 'ß' },
  ])('$text → $folded', ({ text, folded }) => expect(fold(text)).toBe(folded));
});

describe('filterDevices', () => {
  it.each([
    { name: 'no search', search: '', shown: ['AAAA', 'BBBB', 'CCCC'] },
    { name: 'blanks only', search: '   ', shown: ['AAAA', 'BBBB', 'CCCC'] },
    { name: 'no accents for a name with them', search: 'sao joao', shown: ['AAAA'] },
    { name: 'accents for a name without', search: 'écran', shown: ['BBBB'] },
    { name: 'upper case for lower', search: 'RECEP', shown: ['AAAA'] },
    { name: 'trimmed', search: '  ubuntu ', shown: ['BBBB'] },
    { name: 'the system', search: 'windows', shown: ['AAAA'] },
    { name: 'the identifier', search: 'cccc', shown: ['CCCC'] },
    { name: 'the fingerprint', search: 'sha256:xy', shown: ['BBBB'] },
    { name: 'nothing matching', search: 'mac', shown: [] },
    { name: 'a null member is not "null"', search: 'null', shown: [] },
  ])('$name', ({ search, shown }) => expect(ids(filterDevices(DEVICES, search))).toEqual(shown));
});

describe('highlightOf', () => {
  const visible = DEVICES.slice(0, 2);
  it.each([
    { name: 'nothing focused: the first', focused: null, id: 'AAAA' },
    { name: 'a focused visible device', focused: 'BBBB', id: 'BBBB' },
    { name: 'a focused device filtered out: the first', focused: 'CCCC', id: 'AAAA' },
  ])('$name', ({ focused, id }) => expect(highlightOf(visible, focused)).toBe(id));

  it('is none without visible devices', () => expect(highlightOf([], 'AAAA')).toBeNull());
});

describe('detail line and name', () => {
  const t = (key: string, params?: Record<string, string | number>) =>
    translate(CATALOGS, 'pt-BR', key, params);

  it.each([
    {
      name: 'every part',
      d: device('x', {
        so_versao: 'Windows 11',
        presenca: 'online',
        status: 'pendente',
        agente_versao: '2.1',
      }),
      line: 'Windows 11 · Online · Aguardando aceite no computador · Agente 2.1',
    },
    {
      name: 'an active device has no status part',
      d: device('x', { so_versao: 'Ubuntu', presenca: 'offline' }),
      line: 'Ubuntu · Offline',
    },
    {
      name: 'a null presence counts as unknown',
      d: device('x', { presenca: null, status: 'revogado' }),
      line: 'Desconhecida · Revogado',
    },
    {
      name: 'a presence this client does not know counts as unknown',
      d: device('x', { presenca: 'dormindo' as Device['presenca'] }),
      line: 'Desconhecida',
    },
    {
      name: 'a status this client does not know is shown as received',
      d: device('x', { presenca: 'online', status: 'suspenso' as Device['status'] }),
      line: 'Online · suspenso',
    },
    {
      name: 'a missing status is left out',
      d: device('x', { presenca: 'online', status: undefined as unknown as Device['status'] }),
      line: 'Online',
    },
    {
      name: 'a status that is no text is left out',
      d: device('x', { presenca: 'offline', status: 3 as unknown as Device['status'] }),
      line: 'Offline',
    },
    {
      name: 'empty texts are left out',
      d: device('x', { so_versao: '', agente_versao: '' }),
      line: 'Desconhecida',
    },
  ])('$name', ({ d, line }) => expect(detailLine(t, d)).toBe(line));

  it.each([
    { name: 'a name', d: device('x', { nome: 'PC 1' }), shown: 'PC 1' },
    { name: 'a null name', d: device('x', { nome: null }), shown: 'Sem nome' },
    { name: 'an empty name', d: device('x', { nome: '' }), shown: 'Sem nome' },
  ])('$name', ({ d, shown }) => expect(shownName(t, d)).toBe(shown));
});
