// What a page's picture and peer connections had, and what the agent said of
// its session, for a wait on a frame that timed out: whether packets came,
// were decoded, and whether key frames were asked for.
import type { Page } from 'playwright-core';
import { agentState } from './agent-display';

/** Records the page's peer connections as `window.vdPeers`; install before its scripts. */
export function recordPeers() {
  const w = window as unknown as { vdPeers: RTCPeerConnection[] };
  if (w.vdPeers) return;
  w.vdPeers = [];
  const Native = window.RTCPeerConnection;
  window.RTCPeerConnection = class extends Native {
    constructor(config?: RTCConfiguration) {
      super(config);
      w.vdPeers.push(this);
    }
  };
}

export async function mediaReport(page: Page): Promise<string> {
  const view = await page
    .evaluate(async () => {
      const peers = (window as unknown as { vdPeers?: RTCPeerConnection[] }).vdPeers ?? [];
      const video = document.querySelector('video');
      const inbound: unknown[] = [];
      for (const pc of peers) {
        (await pc.getStats()).forEach((s: Record<string, unknown>) => {
          if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
          inbound.push({
            packets: s.packetsReceived,
            lost: s.packetsLost,
            frames: s.framesReceived,
            decoded: s.framesDecoded,
            keyFrames: s.keyFramesDecoded,
            dropped: s.framesDropped,
            pli: s.pliCount,
            nack: s.nackCount,
          });
        });
      }
      return {
        paused: video?.paused,
        readyState: video?.readyState,
        visibility: document.visibilityState,
        peers: peers.map((p) => `${p.connectionState}/${p.iceConnectionState}`),
        inbound,
      };
    })
    .catch((error: Error) => ({ unreadable: error.message }));
  const agent = await agentState().catch((error: Error) => ({ unreadable: error.message }));
  return JSON.stringify({ view, agent: (agent as { session?: unknown }).session ?? agent });
}

/** Runs `wait`; when it fails, the error says what the media path had. */
export async function explained(page: Page, what: string, wait: () => Promise<unknown>) {
  try {
    await wait();
  } catch (error) {
    const report = `${what}: ${await mediaReport(page)}`;
    console.error(report); // kept in the log when a retry passes
    throw new Error(report, { cause: error });
  }
}
