import { describe, expect, it } from 'vitest';
import type { SessionRecord } from './records';
import { deviceCell, durationMinutes, isRunning, operatorLabel } from './session-rows';

const base: SessionRecord = {
  session_id: 's1',
  iniciada_em: '2030-01-01T00:00:00Z',
  encerrada_em: null,
  operador: { member_id: 'm1', nome: 'Ana' },
  modalidade: 'host',
  device_id: 'd1',
  estado: 'em_andamento',
  duracao_s: null,
};

describe('durationMinutes', () => {
  it.each([
    { seconds: 0, minutes: 0 },
    { seconds: 29, minutes: 0 },
    { seconds: 30, minutes: 1 },
    { seconds: 89, minutes: 1 },
    { seconds: 90, minutes: 2 },
    { seconds: 3600, minutes: 60 },
    { seconds: -10, minutes: 0 },
    { seconds: null, minutes: null },
    { seconds: undefined, minutes: null },
    { seconds: '90', minutes: null },
    { seconds: Number.NaN, minutes: null },
  ])('$seconds s → $minutes', ({ seconds, minutes }) =>
    expect(durationMinutes(seconds)).toBe(minutes),
  );

  it('gives a plain 0 for a small negative duration', () => {
    expect(Object.is(durationMinutes(-10), 0)).toBe(true);
  });
});

describe('session cells', () => {
  it.each([
    { name: 'a named operator', session: base, label: 'Ana' },
    {
      name: 'no name',
      session: { ...base, operador: { member_id: 'm2', nome: null } },
      label: 'm2',
    },
    { name: 'no operator at all', session: { ...base, operador: null }, label: '—' },
  ])('operator: $name', ({ session, label }) => expect(operatorLabel(session)).toBe(label));

  it.each([
    { name: 'a device', session: base, cell: { text: 'd1' } },
    { name: 'no device', session: { ...base, device_id: null }, cell: { text: '—' } },
    {
      name: 'quick support with a device',
      session: { ...base, modalidade: 'quick_support' },
      cell: { key: 'sessions.qs' },
    },
  ])('device: $name', ({ session, cell }) => expect(deviceCell(session)).toEqual(cell));

  it.each([
    { name: 'no end', session: base, running: true },
    {
      name: 'an end member left out',
      session: { ...base, encerrada_em: undefined },
      running: true,
    },
    { name: 'an end', session: { ...base, encerrada_em: '2030-01-01T00:10:00Z' }, running: false },
  ])('running: $name', ({ session, running }) => expect(isRunning(session)).toBe(running));
});
