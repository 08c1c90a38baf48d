import { frameClipboard } from './clipboard-frame';
import { encodeControlMessage, permissionClass, type MouseButton } from './control-message';
import { PeerError } from './errors';
import { extractFingerprint } from './fingerprints';
import type { ControlCodec, PeerKit, RemotePeer, SessionStats } from './orchestrator-ports';
import { RemotePeer as WebRtcPeer } from './peer';
import type { SessionStats as PeerStats } from './peer-stats';

const orUndefined = <T>(value: T | null): T | undefined => (value === null ? undefined : value);

function toSessionStats(stats: PeerStats): SessionStats {
  return {
    codec: orUndefined(stats.codec),
    framesPerSecond: orUndefined(stats.framesPerSecond),
    frameWidth: orUndefined(stats.frameWidth),
    frameHeight: orUndefined(stats.frameHeight),
    bytesReceived: stats.bytesReceived,
    rttMs: orUndefined(stats.rttMs),
  };
}

/** The browser's WebRTC peer as the session orchestrator drives it. */
export const webRtcPeers: PeerKit = {
  create(settings, sink): RemotePeer {
    const peer = new WebRtcPeer({ iceServers: settings.iceServers, forceRelay: settings.forceRelay }, sink);
    return {
      createOffer: () => peer.createOffer(),
      localFingerprint: () => peer.localFingerprint(),
      acceptAnswer: (sdp) => peer.acceptAnswer(sdp),
      addRemoteCandidate: (candidate, mid, index) => peer.addRemoteCandidate(candidate, mid, index),
      send: (label, data) => peer.send(label, data),
      stats: async () => toSessionStats(await peer.stats()),
      // A refused list keeps the servers in use; the next grant tries again.
      setIceServers: (servers) => void peer.setIceServers(servers),
      close: () => peer.close(),
      maxMessageSize: () => orUndefined(peer.maxMessageSize),
    };
  },
  fingerprint: extractFingerprint,
};

/** The control-message wire format as the session orchestrator uses it. */
export const controlCodec: ControlCodec = {
  encode: (message) =>
    encodeControlMessage(message.t === 'b' ? { ...message, b: message.b as MouseButton } : message),
  permissionClass: (message) =>
    orUndefined(permissionClass(message.t === 'b' ? { ...message, b: message.b as MouseButton } : message)),
  frameClipboard(text, maxMessageSize) {
    const frame = frameClipboard(text, maxMessageSize);
    if (frame === null) throw new PeerError('encoding', 'texto da área de transferência grande demais');
    return frame;
  },
};
