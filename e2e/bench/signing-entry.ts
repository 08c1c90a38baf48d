// Entry of the signing benchmark: the subsystem plus the library's permissive
// verify, to compare against on the same bytes.
export * from '../../client/signing/index';
export { sigStructure } from '../../client/signing/cose';
export { ed25519 } from '@noble/curves/ed25519.js';
