// What belongs to one peer connection, and what belongs to one offer round,
// each made fresh for every new one: nothing carried over from an earlier
// connection or round can then be mistaken for the current one's.
import { indexOfBytes } from '../signing';
import { HeldInput } from './input-gate';
import { MAX_EARLY_CANDIDATES, MAX_PENDING_NONCES, type RemotePeer } from './orchestrator-ports';

export interface Candidate {
  candidate: string;
  mid: string | null;
  index: number | null;
}

/** Answers kept per round until a context pairs with one (the agent answers every offer). */
export const MAX_ROUND_ANSWERS = 16;
/** Offer nonces of rounds gone by, whose late replies are ignored rather than checked. */
export const MAX_RETIRED_NONCES = 64;

/** One peer connection: its offer, the answer applied to it, and what its agent holds. */
export class PeerLink {
  offer: string | undefined;
  /** The agent's answer once applied, and the DTLS fingerprint it fixed. */
  applied: { sdp: string; fingerprint: Uint8Array } | undefined;
  /** DTLS came up (possibly while a renewal round of a session not yet live ran). */
  connected = false;
  readonly earlyCandidates: Candidate[] = [];
  stream: MediaStream | undefined;
  /** What this connection's agent was told is down. */
  readonly held = new HeldInput();
  /** A release-all the channel refused, owed to the agent. */
  releaseOwed = false;

  constructor(
    readonly peer: RemotePeer,
    readonly gen: number,
  ) {}

  /** Buffers a remote candidate that came before the answer; beyond 64 they are dropped. */
  buffer(c: Candidate): void {
    if (this.earlyCandidates.length < MAX_EARLY_CANDIDATES) this.earlyCandidates.push(c);
  }
}

/** One offer round: the offers sent under the authorization in force and the agent's replies. */
export class OfferRound {
  private readonly offered: Uint8Array[] = [];
  private readonly answers: { nonce: Uint8Array; sdp: string }[] = [];
  /** The latest agent context whose answer has not come yet. */
  pendingCtx: string | undefined;
  lastOfferAt = 0;

  /** `nonce_operator` values of the offers sent in this round, at most 16 (the oldest go). */
  get nonces(): readonly Uint8Array[] {
    return this.offered;
  }

  offer(nonce: Uint8Array, at: number): void {
    if (this.offered.length >= MAX_PENDING_NONCES) this.offered.shift();
    this.offered.push(nonce);
    this.lastOfferAt = at;
  }

  get answered(): boolean {
    return this.answers.length > 0;
  }

  /** Keeps an answer by its agent nonce; a second answer for the same nonce is ignored. */
  keepAnswer(nonce: Uint8Array, sdp: string): boolean {
    if (this.answerFor(nonce)) return false;
    if (this.answers.length >= MAX_ROUND_ANSWERS) this.answers.shift();
    this.answers.push({ nonce, sdp });
    return true;
  }

  /** Forgets an answer, so it counts no more as this round's reply. */
  dropAnswer(nonce: Uint8Array): void {
    const at = indexOfBytes(
      this.answers.map((a) => a.nonce),
      nonce,
    );
    if (at >= 0) this.answers.splice(at, 1);
  }

  answerFor(nonce: Uint8Array): { nonce: Uint8Array; sdp: string } | undefined {
    const at = indexOfBytes(
      this.answers.map((a) => a.nonce),
      nonce,
    );
    return at < 0 ? undefined : this.answers[at];
  }
}

/** Nonces of offer rounds that ended, newest kept. */
export class RetiredNonces {
  private readonly list: Uint8Array[] = [];

  retire(round: OfferRound): void {
    for (const nonce of round.nonces) {
      if (this.list.length >= MAX_RETIRED_NONCES) this.list.shift();
      this.list.push(nonce);
    }
  }

  includes(nonce: Uint8Array): boolean {
    return indexOfBytes(this.list, nonce) >= 0;
  }
}
