import { describe, expect, it } from 'vitest';
import { CATALOGS, translate } from '../core/i18n';
import type { SessionStats } from './orchestrator-ports';
import { permissionKey, statsText } from './session-view';

const t = (key: string, params?: Record<string, string | number>) =>
  translate(CATALOGS, 'pt-BR', key, params);

const STATS: SessionStats = {
  codec: 'video/H264',
  framesPerSecond: 24.5,
  frameWidth: 1920,
  frameHeight: 1080,
  bytesReceived: 0,
  rttMs: 0.4,
};

describe('statistics line', () => {
  it.each<{ name: string; stats: SessionStats | undefined; text: string }>([
    { name: 'full statistics', stats: STATS, text: 'H264 · 1920×1080 · 25 qps · 0 ms' },
    {
      name: 'unknown height, rate and round trip',
      stats: { ...STATS, frameHeight: undefined, framesPerSecond: undefined, rttMs: undefined },
      text: 'H264 · 1920×0 · 0 qps · 0 ms',
    },
    {
      name: 'a codec without a frame width',
      stats: { ...STATS, frameWidth: undefined },
      text: 'sem estatísticas ainda',
    },
    {
      name: 'a frame width without a codec',
      stats: { ...STATS, codec: undefined },
      text: 'sem estatísticas ainda',
    },
    { name: 'no statistics', stats: undefined, text: 'sem estatísticas ainda' },
    {
      name: 'a codec not under video/',
      stats: { ...STATS, codec: 'VP8' },
      text: 'VP8 · 1920×1080 · 25 qps · 0 ms',
    },
  ])('$name', ({ stats, text }) => {
    expect(statsText(t, stats)).toBe(text);
  });
});

describe('permission labels', () => {
  it.each([
    ['view', 'Ver a tela'],
    ['keyboard', 'Teclado'],
    ['mouse', 'Mouse'],
    ['clipboard', 'Área de transferência'],
    ['files', 'Ver a tela'],
    ['toString', 'Ver a tela'],
  ])('%s reads %s', (name, label) => {
    expect(t(permissionKey(name))).toBe(label);
  });
});
