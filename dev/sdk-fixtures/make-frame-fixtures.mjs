// Seals media frames with the public JavaScript SDK's own frame-encryption worker and writes them as
// byte fixtures for our cryptor's tests. Run once, outside the build; see README.md.
//
//   node make-frame-fixtures.mjs <folder holding node_modules> <output .inc>
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [modules, output] = process.argv.slice(2);
if (!modules || !output) {
  console.error('usage: node make-frame-fixtures.mjs <folder holding node_modules> <output .inc>');
  process.exit(2);
}
const sdkRoot = path.join(modules, 'node_modules', 'livekit-client');
const sdkVersion = JSON.parse(readFileSync(path.join(sdkRoot, 'package.json'), 'utf8')).version;

// Our key derivation's salt and the key material our tests use (00..1f in slot 0, a0..bf in slot 3).
const SALT = 'velarin-call-frame-salt-v1.0';
const counting = (size, start = 0) => Uint8Array.from({ length: size }, (_, i) => (start + i) & 0xff);
const MATERIAL = { 0: counting(32, 0x00), 3: counting(32, 0xa0) };
const SSRC = 0x11223344;
const hex = (bytes) => Buffer.from(bytes).toString('hex');
const fromHex = (text) => Uint8Array.from(Buffer.from(text, 'hex'));

// The worker runs in Node with the worker globals and the encoded-frame objects mocked.
const posted = [];
globalThis.self = globalThis;
globalThis.postMessage = (message) => posted.push(message);
globalThis.onmessage = null;
globalThis.RTCEncodedAudioFrame = class {};
globalThis.RTCEncodedVideoFrame = class {};
await import(pathToFileURL(path.join(sdkRoot, 'dist', 'livekit-client.e2ee.worker.mjs')).href);
const worker = globalThis.onmessage;
const send = (kind, data) => worker({ data: { kind, data } });
const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

function audioFrame(data, timestamp) {
  return {
    data: data.slice().buffer,
    timestamp,
    getMetadata: () => ({ synchronizationSource: SSRC, payloadType: 111, mimeType: 'audio/opus' }),
  };
}

function videoFrame(data, timestamp, type) {
  return {
    data: data.slice().buffer,
    timestamp,
    type,
    getMetadata: () => ({ synchronizationSource: SSRC, payloadType: 96, mimeType: 'video/VP8' }),
  };
}

// Pushes frames through one transform of the worker and collects what leaves it.
async function through(operation, participant, trackId, frames, codec) {
  const out = [];
  const readable = new ReadableStream({
    start(controller) {
      frames.forEach((frame) => controller.enqueue(frame));
      controller.close();
    },
  });
  let finished;
  const done = new Promise((resolve) => (finished = resolve));
  const writable = new WritableStream({
    write(frame) {
      out.push(frame);
    },
    close() {
      finished();
    },
  });
  send(operation, {
    participantIdentity: participant,
    trackId,
    readableStream: readable,
    writableStream: writable,
    codec,
    encrypted: true,
    hasPacketTrailer: false,
  });
  await done;
  return out;
}

async function setKey(index) {
  const material = await crypto.subtle.importKey('raw', MATERIAL[index], 'HKDF', false, [
    'deriveBits',
    'deriveKey',
  ]);
  send('setKey', { key: material, keyIndex: index, updateCurrentKeyIndex: true });
  await settle();
}

send('init', {
  keyProviderOptions: {
    sharedKey: true,
    ratchetSalt: SALT,
    ratchetWindowSize: 0,
    failureTolerance: -1,
    keyringSize: 16,
    keySize: 128,
  },
  loglevel: 'silent',
});
send('enable', { enabled: true, local: true, participantIdentity: 'sender' });
send('enable', { enabled: true, local: false, participantIdentity: 'receiver' });
await settle();

// Frames as an encoder would hand them over: an Opus TOC byte, then payload; a VP8 key frame's
// 10-byte header (frame tag, start code, size), a delta frame's 3-byte frame tag.
const opus = Uint8Array.from([0xfc, ...counting(60, 0x10)]);
const vp8Key = Uint8Array.from([0x50, 0x42, 0x00, 0x9d, 0x01, 0x2a, 0x40, 0x01, 0xf0, 0x00, ...counting(200, 0x30)]);
const vp8Delta = Uint8Array.from([0x31, 0x06, 0x00, ...counting(120, 0x70)]);
const cases = [
  { name: 'OpusKeyIndex0', kind: 'audio', index: 0, plain: opus, timestamp: 0x3c00 },
  { name: 'Vp8KeyFrameKeyIndex0', kind: 'key', index: 0, plain: vp8Key, timestamp: 0x15f90 },
  { name: 'Vp8DeltaFrameKeyIndex0', kind: 'delta', index: 0, plain: vp8Delta, timestamp: 0x16da8 },
  { name: 'EmptyAudioFrame', kind: 'audio', index: 0, plain: new Uint8Array(0), timestamp: 0x3fc0 },
  { name: 'OpusKeyIndex3', kind: 'audio', index: 3, plain: opus, timestamp: 0x4380 },
  { name: 'Vp8KeyFrameKeyIndex3', kind: 'key', index: 3, plain: vp8Key, timestamp: 0x1d4c0 },
  { name: 'Vp8DeltaFrameKeyIndex3', kind: 'delta', index: 3, plain: vp8Delta, timestamp: 0x1e2d0 },
];

const rows = [];
let track = 0;
for (const index of [0, 3]) {
  await setKey(index);
  for (const c of cases.filter((each) => each.index === index)) {
    const make = (data) =>
      c.kind === 'audio' ? audioFrame(data, c.timestamp) : videoFrame(data, c.timestamp, c.kind);
    const codec = c.kind === 'audio' ? undefined : 'vp8';
    const [sealed] = await through('encode', 'sender', `send-${track}`, [make(c.plain)], codec);
    if (!sealed) throw new Error(`${c.name}: the SDK sent nothing`);
    const sent = new Uint8Array(sealed.data);
    // The SDK's own receiver must open what its sender sealed.
    const [opened] = await through('decode', 'receiver', `recv-${track}`, [make(sent)], codec);
    if (!opened || hex(new Uint8Array(opened.data)) !== hex(c.plain)) {
      throw new Error(`${c.name}: the SDK does not open its own frame`);
    }
    track += 1;
    rows.push({ ...c, sent, trailer: new Uint8Array(0) });
  }
}

// Blank frames as the media server injects them: its Opus silence and its 8x8 VP8 key frame, then
// the trailer its join answer named. The SDK's receiver passes the payload on without the trailer.
const trailer = fromHex('9e3a5c71d20b48f6a1c7e5d3');
const silence = Uint8Array.from([0xf8, 0xff, 0xfe, ...new Uint8Array(77)]);
const blankVp8 = fromHex('1002009d012a080008000047088585888584880202000c0d6000feffab5080');
send('setSifTrailer', { trailer });
await settle();
for (const blank of [
  { name: 'ServerBlankOpus', kind: 'audio', plain: silence, timestamp: 0x5000 },
  { name: 'ServerBlankVp8KeyFrame', kind: 'key', plain: blankVp8, timestamp: 0x25800 },
]) {
  const injected = Uint8Array.from([...blank.plain, ...trailer]);
  const frame =
    blank.kind === 'audio'
      ? audioFrame(injected, blank.timestamp)
      : videoFrame(injected, blank.timestamp, blank.kind);
  const codec = blank.kind === 'audio' ? undefined : 'vp8';
  const [passed] = await through('decode', 'receiver', `recv-${track++}`, [frame], codec);
  if (!passed || hex(new Uint8Array(passed.data)) !== hex(blank.plain)) {
    throw new Error(`${blank.name}: the SDK does not take the frame as the server's`);
  }
  rows.push({ ...blank, index: 0, sent: injected, trailer });
}

// And the other way: an Opus frame our cryptor sealed (the key of slot 0) opens in the SDK.
{
  const ours = fromHex('fc6183649d8eab1ed6b750b3f767edacacc381bfcd077465bdbcd1c1111122334400003c00000000010c00');
  await setKey(0);
  const [opened] = await through('decode', 'receiver', `recv-${track++}`, [audioFrame(ours, 0x3c00)]);
  const expected = hex(Uint8Array.from([0xfc, ...new TextEncoder().encode('opus payload')]));
  if (!opened || hex(new Uint8Array(opened.data)) !== expected) {
    throw new Error('the SDK does not open a frame our cryptor sealed');
  }
}

const errors = posted.filter((message) => message.kind === 'error');
if (errors.length > 0) {
  throw new Error(`the worker reported errors: ${errors.map((e) => e.data.error.message).join('; ')}`);
}

const lines = [
  `// Generated by dev/sdk-fixtures/make-frame-fixtures.mjs from livekit-client ${sdkVersion}: do not edit.`,
  '// name, kind, key index, SSRC, RTP timestamp, plaintext, frame as sent, server trailer (hex)',
  ...rows.map(
    (r) =>
      `{"${r.name}", "${r.kind}", ${r.index}, 0x${SSRC.toString(16)}u, 0x${r.timestamp.toString(16)}u,\n` +
      ` "${hex(r.plain)}",\n "${hex(r.sent)}",\n "${hex(r.trailer)}"},`,
  ),
  '',
];
writeFileSync(output, lines.join('\n'));
console.log(`wrote ${rows.length} frames to ${output}`);
