// The few figures of a statistics report the session screen shows. Entries are read
// field by field: a field of an unexpected type is treated as missing.
import type { StatsReportLike } from './peer-platform';

export interface SessionStats {
  codec: string | null;
  framesPerSecond: number | null;
  frameWidth: number | null;
  frameHeight: number | null;
  bytesReceived: number;
  rttMs: number | null;
}

type Entry = Record<string, unknown>;

const isEntry = (v: unknown): v is Entry => typeof v === 'object' && v !== null;
const num = (v: unknown) => (Number.isFinite(v) ? (v as number) : null);

export function readSessionStats(report: StatsReportLike): SessionStats {
  const codecs = new Map<string, string>();
  let inbound: Entry | undefined;
  let pair: Entry | undefined;
  report.forEach((entry) => {
    if (!isEntry(entry)) return;
    if (entry.type === 'codec') {
      if (typeof entry.id === 'string' && typeof entry.mimeType === 'string')
        codecs.set(entry.id, entry.mimeType);
    } else if (entry.type === 'inbound-rtp' && entry.kind === 'video') {
      inbound = entry;
    } else if (entry.type === 'candidate-pair' && entry.nominated === true) {
      pair = entry;
    }
  });
  const codecId = inbound?.codecId;
  const rtt = num(pair?.currentRoundTripTime);
  return {
    codec: (typeof codecId === 'string' ? codecs.get(codecId) : undefined) ?? null,
    framesPerSecond: num(inbound?.framesPerSecond),
    frameWidth: num(inbound?.frameWidth),
    frameHeight: num(inbound?.frameHeight),
    bytesReceived: num(inbound?.bytesReceived) ?? 0,
    rttMs: rtt === null ? null : rtt * 1000,
  };
}
