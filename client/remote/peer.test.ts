import { describe, expect, it } from 'vitest';
import { PeerError } from './errors';
import { RemotePeer, type PeerEvent, type PeerSettings } from './peer';
import type { CodecLike } from './peer-platform';
import { FakePeerConnection, fakePeerPlatform, offerSdp } from './peer-test-support';

const STUN = { urls: ['stun:stun.lab.localhost:3478'] };
const TURN = { urls: ['turn:127.0.0.1:3478?transport=udp'], username: 'u', credential: 'c' };

function setup(
  settings: Partial<PeerSettings> = {},
  codecs: CodecLike[] | null = null,
  configure?: (pc: FakePeerConnection) => void,
) {
  const events: PeerEvent[] = [];
  const { platform, connections } = fakePeerPlatform(codecs, configure);
  const peer = new RemotePeer({ iceServers: [STUN], ...settings }, (e) => events.push(e), platform);
  const pc = connections[0]!;
  return { peer, pc, events, ctl: pc.channel('vd-ctl'), bulk: pc.channel('vd-bulk') };
}

const codec = (mimeType: string, sdpFmtpLine?: string): CodecLike => ({
  mimeType,
  clockRate: 90000,
  ...(sdpFmtpLine ? { sdpFmtpLine } : {}),
});

describe('creating a peer', () => {
  it.each([
    { forceRelay: undefined, policy: 'all' },
    { forceRelay: false, policy: 'all' },
    { forceRelay: true, policy: 'relay' },
  ])('with forceRelay $forceRelay uses ICE transport policy $policy', ({ forceRelay, policy }) => {
    const { pc } = setup({ iceServers: [STUN, TURN], forceRelay });
    expect(pc.configurations).toEqual([
      {
        iceServers: [STUN, TURN],
        iceTransportPolicy: policy,
        bundlePolicy: 'max-bundle',
        rtcpMuxPolicy: 'require',
      },
    ]);
  });

  it('keeps its own copy of the ICE servers', () => {
    const servers = [{ urls: ['stun:a.localhost'] }];
    const { pc } = setup({ iceServers: servers });
    servers[0]!.urls.push('stun:b.localhost');
    expect(pc.configurations[0]!.iceServers).toEqual([{ urls: ['stun:a.localhost'] }]);
  });

  it('adds one receive-only video transceiver, then vd-ctl and vd-bulk, ordered, as byte buffers', () => {
    const { pc } = setup();
    expect(pc.transceivers.map((t) => [t.kind, t.transceiver.init])).toEqual([
      ['video', { direction: 'recvonly' }],
    ]);
    expect(pc.channels.map((c) => [c.label, c.init, c.binaryType])).toEqual([
      ['vd-ctl', { ordered: true }, 'arraybuffer'],
      ['vd-bulk', { ordered: true }, 'arraybuffer'],
    ]);
  });

  it('closes the connection when the setup fails half way', () => {
    const { platform, connections } = fakePeerPlatform();
    const create = platform.createConnection;
    platform.createConnection = (c) => {
      const pc = create(c) as FakePeerConnection;
      pc.createDataChannel = () => {
        throw new DOMException('closed', 'InvalidStateError');
      };
      return pc;
    };
    expect(() => new RemotePeer({ iceServers: [] }, () => {}, platform)).toThrow(DOMException);
    expect(connections[0]!.closeCalls).toBe(1);
  });
});

describe('codec preferences', () => {
  const h264a = codec('video/H264', 'packetization-mode=1');
  const h264b = codec('video/h264', 'packetization-mode=0');
  const vp8 = codec('video/VP8');
  const rtx = codec('video/rtx');
  const red = codec('video/red');
  const ulpfec = codec('video/ulpfec');
  const flexfec = codec('video/flexfec-03');

  it.each([
    {
      name: 'H.264 entries in platform order, then the companions',
      codecs: [vp8, rtx, h264a, red, h264b, flexfec, ulpfec],
      expected: [[h264a, h264b, rtx, red, ulpfec]],
    },
    { name: 'no H.264: the platform order stays', codecs: [vp8, rtx, red], expected: [] },
    { name: 'codecs cannot be listed', codecs: null, expected: [] },
  ])('$name', ({ codecs, expected }) => {
    const { pc } = setup({}, codecs);
    expect(pc.transceivers[0]!.transceiver.preferences).toEqual(expected);
  });

  it.each([
    { name: 'a transceiver without codec preferences', flag: 'noCodecPreferences' as const },
    { name: 'a refused list', flag: 'refuseCodecPreferences' as const },
  ])('$name leaves the peer usable', ({ flag }) => {
    const { peer, ctl } = setup({}, [h264a, rtx], (pc) => {
      pc[flag] = true;
    });
    ctl.open();
    expect(peer.send('vd-ctl', '{"t":"r"}')).toBe(true);
  });
});

describe('the offer and its fingerprint', () => {
  it('sets the offer as local description and keeps its fingerprint', async () => {
    const { peer, pc } = setup({}, null, (p) => {
      p.offer = offerSdp(0x3c);
    });
    expect(() => peer.localFingerprint()).toThrow(
      new PeerError('no_offer', 'oferta ainda não criada'),
    );
    const sdp = await peer.createOffer();
    expect(sdp).toBe(offerSdp(0x3c));
    expect(pc.localDescription).toEqual({ type: 'offer', sdp });
    const fp = peer.localFingerprint();
    expect(fp).toEqual(new Uint8Array(32).fill(0x3c));
    fp.fill(0);
    expect(peer.localFingerprint()).toEqual(new Uint8Array(32).fill(0x3c));
  });

  it('fails an offer without a usable fingerprint', async () => {
    const { peer } = setup({}, null, (p) => {
      p.offer = offerSdp().replace(/a=fingerprint:sha-256/g, 'a=fingerprint:sha-1');
    });
    await expect(peer.createOffer()).rejects.toMatchObject({
      code: 'fingerprint',
      message: 'fingerprint DTLS com algoritmo não aceito: sha-1',
    });
    expect(() => peer.localFingerprint()).toThrow('oferta ainda não criada');
  });

  it('fails an offer without SDP text', async () => {
    const { peer, pc } = setup();
    pc.createOffer = async () => ({ type: 'offer' });
    await expect(peer.createOffer()).rejects.toThrow(
      'SDP sem fingerprint DTLS (DTLS-SRTP obrigatório)',
    );
  });

  it('applies the answer as remote description', async () => {
    const { peer, pc } = setup();
    await peer.acceptAnswer('v=0\r\n');
    expect(pc.remoteDescription).toEqual({ type: 'answer', sdp: 'v=0\r\n' });
  });
});

describe('candidates', () => {
  it.each([
    {
      given: ['a=candidate:1 1 udp 1 127.0.0.1 5000 typ host', '0', 0],
      added: {
        candidate: 'candidate:1 1 udp 1 127.0.0.1 5000 typ host',
        sdpMid: '0',
        sdpMLineIndex: 0,
      },
    },
    {
      given: ['  candidate:2 1 udp 1 127.0.0.1 5001 typ host\r\n', '1', 1],
      added: {
        candidate: 'candidate:2 1 udp 1 127.0.0.1 5001 typ host',
        sdpMid: '1',
        sdpMLineIndex: 1,
      },
    },
    {
      given: [' a=candidate:3', null, null],
      added: { candidate: 'candidate:3', sdpMid: null, sdpMLineIndex: 0 },
    },
    {
      given: ['candidate:4', '0', null],
      added: { candidate: 'candidate:4', sdpMid: '0', sdpMLineIndex: null },
    },
    {
      given: ['candidate:5', null, 1],
      added: { candidate: 'candidate:5', sdpMid: null, sdpMLineIndex: 1 },
    },
    { given: ['', '0', 0], added: undefined },
    { given: ['  ', null, null], added: undefined },
    { given: ['a=', '0', 0], added: undefined },
  ] as { given: [string, string | null, number | null]; added?: object }[])(
    'remote $given is added as $added',
    async ({ given, added }) => {
      const { peer, pc } = setup();
      await peer.addRemoteCandidate(...given);
      expect(pc.candidates).toEqual(added ? [added] : []);
    },
  );

  it('reports local candidates with text, not the end of gathering or empty ones', () => {
    const { pc, events } = setup();
    pc.iceCandidate({
      candidate: 'candidate:1 1 udp 1 127.0.0.2 6000 typ host',
      sdpMid: '0',
      sdpMLineIndex: 0,
    });
    pc.iceCandidate({ candidate: '', sdpMid: '0', sdpMLineIndex: 0 });
    pc.iceCandidate(null);
    expect(events).toEqual([
      {
        type: 'local_candidate',
        candidate: 'candidate:1 1 udp 1 127.0.0.2 6000 typ host',
        sdpMid: '0',
        sdpMLineIndex: 0,
      },
    ]);
  });
});

describe('events', () => {
  it('gives a track its first stream, or a stream of its own', () => {
    const { pc, events } = setup();
    const stream = { id: 's1' };
    pc.track('t1', [stream, { id: 's2' }]);
    pc.track('t2', []);
    expect(events).toEqual([
      { type: 'track', stream },
      { type: 'track', stream: { madeOf: 't2' } },
    ]);
  });

  it('reports each channel opening and the first connected state only', () => {
    const { pc, ctl, bulk, events } = setup();
    bulk.open();
    ctl.open();
    pc.state('connecting');
    pc.state('connected');
    pc.state('disconnected');
    pc.state('connected');
    expect(events).toEqual([
      { type: 'channel_open', label: 'vd-bulk' },
      { type: 'channel_open', label: 'vd-ctl' },
      { type: 'connected' },
    ]);
  });
});

describe('closing', () => {
  it.each([
    { name: 'failed before it was connected', steps: ['connecting', 'failed'], reason: 'failed' },
    { name: 'closed before it was connected', steps: ['closed'], reason: 'failed' },
    {
      name: 'failed after it was connected',
      steps: ['connected', 'disconnected', 'failed'],
      reason: 'remote',
    },
    { name: 'closed after it was connected', steps: ['connected', 'closed'], reason: 'remote' },
  ])('a connection $name gives closed with $reason once, and is released', ({ steps, reason }) => {
    const { pc, ctl, events } = setup();
    const closedEvents = () => events.filter((e) => e.type === 'closed');
    for (const s of steps) pc.state(s);
    expect(closedEvents()).toEqual([{ type: 'closed', reason }]);
    expect(pc.closeCalls).toBe(1);
    ctl.remoteClose();
    pc.state('failed');
    expect(closedEvents()).toEqual([{ type: 'closed', reason }]);
  });

  it('the agent closing vd-ctl of a connected peer gives closed with remote once', () => {
    const { pc, ctl, events } = setup();
    pc.state('connected');
    ctl.remoteClose();
    expect(events).toEqual([{ type: 'connected' }, { type: 'closed', reason: 'remote' }]);
    expect(pc.closeCalls).toBe(1);
    pc.state('closed');
    expect(events).toHaveLength(2);
  });

  it('vd-ctl closing before the connection was up, or vd-bulk closing, gives nothing', () => {
    const { pc, ctl, bulk, events } = setup();
    ctl.remoteClose();
    pc.state('connected');
    bulk.remoteClose();
    expect(events).toEqual([{ type: 'connected' }]);
  });

  it("after the owner's close no event arrives", () => {
    const { peer, pc, ctl, bulk, events } = setup();
    ctl.open();
    pc.state('connected');
    peer.close();
    expect([ctl.closeCalls, bulk.closeCalls, pc.closeCalls]).toEqual([1, 1, 1]);
    ctl.remoteClose();
    pc.state('failed');
    pc.track('t', []);
    pc.iceCandidate({ candidate: 'candidate:1', sdpMid: '0', sdpMLineIndex: 0 });
    expect(events).toEqual([{ type: 'channel_open', label: 'vd-ctl' }, { type: 'connected' }]);
    expect(peer.send('vd-ctl', '{"t":"r"}')).toBe(false);
  });

  it('closing a peer already closed by the remote side closes only the connection again', () => {
    const { peer, pc, ctl, bulk } = setup();
    pc.state('failed');
    const before = pc.closeCalls;
    peer.close();
    expect([ctl.closeCalls, bulk.closeCalls, pc.closeCalls - before]).toEqual([0, 0, 1]);
  });
});

describe('send', () => {
  it('queues text and bytes on the open channel named', () => {
    const { peer, ctl, bulk } = setup();
    ctl.open();
    bulk.open();
    expect(peer.send('vd-ctl', '{"t":"r"}')).toBe(true);
    expect(peer.send('vd-bulk', Uint8Array.of(1, 0x61))).toBe(true);
    expect(ctl.sent).toEqual(['{"t":"r"}']);
    expect(bulk.sent).toEqual([Uint8Array.of(1, 0x61)]);
  });

  it.each([
    { name: 'still connecting', state: 'connecting', buffered: 0, max: undefined, ok: false },
    { name: 'closing', state: 'closing', buffered: 0, max: undefined, ok: false },
    { name: 'closed', state: 'closed', buffered: 0, max: undefined, ok: false },
    {
      name: 'holding exactly 4 MiB',
      state: 'open',
      buffered: 4194304,
      max: undefined,
      ok: true,
    },
    {
      name: 'holding 4 MiB and a byte',
      state: 'open',
      buffered: 4194305,
      max: undefined,
      ok: false,
    },
    { name: 'over a limit of its own', state: 'open', buffered: 1001, max: 1000, ok: false },
  ] as const)('a channel $name: $ok', ({ state, buffered, max, ok }) => {
    const { peer, ctl } = setup({ maxBufferedBytes: max });
    ctl.readyState = state;
    ctl.bufferedAmount = buffered;
    expect(peer.send('vd-ctl', '{"t":"r"}')).toBe(ok);
    expect(ctl.sent).toHaveLength(ok ? 1 : 0);
  });

  it('drops a message the platform refuses instead of throwing', () => {
    const { peer, bulk } = setup();
    bulk.open();
    bulk.maxMessageSize = 65536;
    expect(peer.send('vd-bulk', new Uint8Array(65537))).toBe(false);
    expect(peer.send('vd-bulk', new Uint8Array(65536))).toBe(true);
  });

  it('drops a message for a channel it does not have', () => {
    const { peer } = setup();
    expect(peer.send('vd-other' as 'vd-ctl', 'x')).toBe(false);
  });

  it('tells the SCTP message limit once the transport exists', () => {
    const { peer, pc } = setup();
    expect(peer.maxMessageSize).toBeNull();
    pc.sctp = { maxMessageSize: 65536 };
    expect(peer.maxMessageSize).toBe(65536);
  });
});

describe('setIceServers', () => {
  it('replaces the servers and keeps every other setting', () => {
    const { peer, pc } = setup({ iceServers: [STUN], forceRelay: true });
    expect(peer.setIceServers([TURN])).toBe(true);
    expect(pc.configurations[1]).toEqual({ ...pc.configurations[0], iceServers: [TURN] });
  });

  it('does nothing once closed', () => {
    const { peer, pc } = setup();
    peer.close();
    expect(peer.setIceServers([TURN])).toBe(false);
    expect(pc.configurations).toHaveLength(1);
  });

  it('answers false when the platform refuses the list, and keeps the last good one', () => {
    const { peer, pc } = setup();
    pc.refuseConfiguration = true;
    expect(peer.setIceServers([{ urls: ['turn:bad'] }])).toBe(false);
    pc.refuseConfiguration = false;
    expect(peer.setIceServers([TURN])).toBe(true);
    expect(pc.configurations.map((c) => c.iceServers)).toEqual([[STUN], [TURN]]);
  });
});

describe('stats', () => {
  const codecEntry = { type: 'codec', id: 'C1', mimeType: 'video/H264' };
  const inbound = {
    type: 'inbound-rtp',
    kind: 'video',
    codecId: 'C1',
    framesPerSecond: 15,
    frameWidth: 1280,
    frameHeight: 720,
    bytesReceived: 123456,
  };
  const pair = { type: 'candidate-pair', nominated: true, currentRoundTripTime: 0.0125 };

  it.each([
    {
      name: 'a full report',
      entries: [inbound, pair, codecEntry],
      stats: {
        codec: 'video/H264',
        framesPerSecond: 15,
        frameWidth: 1280,
        frameHeight: 720,
        bytesReceived: 123456,
        rttMs: 12.5,
      },
    },
    {
      name: 'an empty report',
      entries: [],
      stats: {
        codec: null,
        framesPerSecond: null,
        frameWidth: null,
        frameHeight: null,
        bytesReceived: 0,
        rttMs: null,
      },
    },
    {
      name: 'the last video entry and the last nominated pair; audio and other pairs skipped',
      entries: [
        inbound,
        { ...inbound, frameWidth: 640, codecId: 'C2' },
        { ...inbound, kind: 'audio', frameWidth: 1 },
        { type: 'outbound-rtp', kind: 'video', frameWidth: 2 },
        pair,
        { ...pair, currentRoundTripTime: 0.002 },
        { ...pair, nominated: false, currentRoundTripTime: 9 },
        { type: 'remote-candidate', nominated: true, currentRoundTripTime: 7 },
        codecEntry,
        { type: 'codec', id: 'C2', mimeType: 'video/VP8' },
      ],
      stats: {
        codec: 'video/VP8',
        framesPerSecond: 15,
        frameWidth: 640,
        frameHeight: 720,
        bytesReceived: 123456,
        rttMs: 2,
      },
    },
    {
      name: 'fields of unexpected types and a codec id not in the report',
      entries: [
        { ...inbound, codecId: 'C9', framesPerSecond: '15', frameWidth: null, bytesReceived: 'x' },
        { ...pair, currentRoundTripTime: '0.1' },
        codecEntry,
        null,
        undefined,
        'junk',
      ],
      stats: {
        codec: null,
        framesPerSecond: null,
        frameWidth: null,
        frameHeight: 720,
        bytesReceived: 0,
        rttMs: null,
      },
    },
    {
      name: 'a codec entry whose mime type is no text',
      entries: [
        { type: 'codec', id: 'C8', mimeType: 8 },
        { ...inbound, codecId: 'C8' },
      ],
      stats: {
        codec: null,
        framesPerSecond: 15,
        frameWidth: 1280,
        frameHeight: 720,
        bytesReceived: 123456,
        rttMs: null,
      },
    },
  ])('$name', async ({ entries, stats }) => {
    const { peer, pc } = setup();
    pc.stats = entries;
    expect(await peer.stats()).toEqual(stats);
  });
});
