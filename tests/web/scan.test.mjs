// scan() and scan_blob() of the JavaScript module on images the tests
// make: streams of both programs at random offsets in random bytes and in
// text, back to back, padded and cut, a stream of the smallest parse that
// only `any` lists, and images scanned in pieces, whose streams must be
// those of one call on the whole image.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { native_run, random_bytes, runs_bytes, text_bytes, web_dir } from "./support.mjs";

const marvek = await import(pathToFileURL(path.join(web_dir, "marvek.mjs")).href);

// Sizes to restore on and around the windows, the longest matches and the
// programs' blocks.
const sizes = [0, 1, 3, 17, 18, 34, 35, 2048, 4097, 20000, 65535, 65536, 65537, 140000];

// Bytes of every shape in turn, so that each stream has literals and pairs
// of every length.
function mixed_bytes(size, seed) {
  const third = Math.floor(size / 3);
  const bytes = new Uint8Array(size);
  bytes.set(text_bytes(third, seed), 0);
  bytes.set(runs_bytes(third, seed + 1, 0x20), third);
  bytes.set(random_bytes(size - 2 * third, seed + 2), 2 * third);
  return bytes;
}

// An image of pieces [bytes, profile or null]: a piece with a profile is
// compressed into it.  Returns the image and where the streams went, as
// the scan lists them.
function build(pieces) {
  const parts = [];
  const planted = [];
  let at = 0;
  for (const [data, profile] of pieces) {
    const part = profile ? marvek.compress(data, profile) : data;
    if (profile) planted.push({ offset: at, length: part.length, profile, size: data.length, restored: data.length });
    parts.push(part);
    at += part.length;
  }
  const image = new Uint8Array(at);
  parts.reduce((offset, part) => (image.set(part, offset), offset + part.length), 0);
  return { image, planted };
}

// What the scan found, in the terms of `planted`; streams that only
// restore cleanly are left out.  A marvek4k header holds the size's low
// 16 bits.
const seen = (streams) => streams.filter((s) => s.kind !== "clean").map(({ offset, length, profile, size, restored }) =>
  ({ offset, length, profile, size, restored }));
const planted_as_seen = (planted) => planted.map((p) => ({ ...p, size: p.profile === "4k" ? p.size % 65536 : p.size }));

// A small deterministic generator of numbers below `n`.
function picker(seed) {
  const bytes = random_bytes(4096, seed);
  let i = 0;
  return (n) => {
    const value = bytes[i % 4096] | bytes[(i + 1) % 4096] << 8;
    i += 2;
    return value % n;
  };
}

describe("scan", () => {
  for (const filler of ["random", "text"]) {
    test(`finds every stream at random offsets in ${filler} bytes, in inspect's words`, () => {
      const pick = picker(filler === "random" ? 1 : 2);
      const make = (n, seed) => filler === "random" ? random_bytes(n, seed) : text_bytes(n, seed);
      const pieces = [];
      for (const size of sizes) {
        for (const profile of marvek.PROFILES)
          pieces.push([make(pick(3000), size + 7), null], [mixed_bytes(size, size + 3), profile]);
      }
      pieces.push([make(100, 99), null]);
      const { image, planted } = build(pieces);
      const streams = marvek.scan(image);
      assert.deepEqual(seen(streams), planted_as_seen(planted));
      for (const stream of streams) {
        assert.equal(stream.kind, "encoder");
        const alone = image.subarray(stream.offset, stream.offset + stream.length);
        assert.equal(stream.verdict, marvek.inspect(alone)[stream.profile].verdict, `at ${stream.offset}`);
        assert.ok(Object.isFrozen(stream));
      }
    });
  }

  test("finds the programs' own files inside an image", () => {
    const data = text_bytes(5000, 3);
    const files = marvek.PROFILES.map((profile) => native_run(profile, [["x.bin", data]]).outputs.get("x.lz"));
    const pad = new Uint8Array(13);
    const { image } = build([[pad, null], [files[0], null], [pad, null], [files[1], null]]);
    assert.deepEqual(marvek.scan(image).map(({ offset, profile, restored }) => [offset, profile, restored]),
                     [[13, "2k", 5000], [13 + files[0].length + 13, "4k", 5000]]);
  });

  for (const pad of [0x00, 0xff, 0x20, 0x80]) {
    test(`finds streams back to back and padded with 0x${pad.toString(16)}`, () => {
      const pieces = [];
      for (const size of [0, 1, 40, 9000]) {
        pieces.push([text_bytes(size, size), "2k"], [text_bytes(size + 1, size), "4k"],
                    [new Uint8Array(size % 97 + 5).fill(pad), null]);
      }
      const { image, planted } = build(pieces);
      assert.deepEqual(seen(marvek.scan(image)), planted_as_seen(planted));
    });
  }

  for (const profile of marvek.PROFILES) {
    test(`reports a marvek${profile} stream that the end of the image cuts as cut`, () => {
      const data = mixed_bytes(60000, 1);
      const stream = marvek.compress(data, profile);
      for (const part of [0.4, 0.999]) {
        const kept = Math.floor(stream.length * part);
        const prefix = new TextEncoder().encode("before it ");
        const { image } = build([[prefix, null], [stream.subarray(0, kept), null]]);
        const found = marvek.scan(image);
        assert.equal(found.length, 1, String(part));
        assert.equal(found[0].offset, 10);
        assert.equal(found[0].length, kept);
        assert.equal(found[0].kind, "cut");
        assert.equal(found[0].restored, marvek.decompress(stream.subarray(0, kept), profile, { strict: false }).length);
        assert.ok(found[0].verdict.startsWith(`marvek${profile}, cut by the end of the file`), found[0].verdict);
      }
    });

    test(`lists a marvek${profile} stream of the smallest parse only with any`, () => {
      const data = text_bytes(4000, 9);
      const smallest = marvek.compress(data, profile, { smallest: true });
      assert.notDeepEqual(smallest, marvek.compress(data, profile));
      const enc = new TextEncoder();
      const { image } = build([[enc.encode("text before "), null], [smallest, null], [enc.encode(" text after"), null]]);
      assert.deepEqual(marvek.scan(image), []);
      const clean = marvek.scan(image, { any: true }).filter((s) => s.offset === 12);
      assert.equal(clean.length, 1);
      assert.equal(clean[0].kind, "clean");
      assert.equal(clean[0].profile, profile);
      assert.equal(clean[0].length, smallest.length);
      assert.equal(clean[0].verdict, marvek.inspect(smallest)[profile].verdict);
    });
  }

  test("finds nothing where there is nothing", () => {
    for (const junk of [new Uint8Array(0), new Uint8Array(3).fill(0xff), new Uint8Array(5000).fill(0xff),
                        new Uint8Array(5000), text_bytes(100000, 1), random_bytes(1 << 20, 4)]) {
      assert.deepEqual(marvek.scan(junk), [], `${junk.length} bytes`);
    }
  });

  test("takes any bytes and refuses what is not bytes or options it does not know", async () => {
    const { image, planted } = build([[random_bytes(50, 5), null], [text_bytes(3000, 6), "4k"]]);
    const expected = marvek.scan(image);
    assert.deepEqual(seen(expected), planted_as_seen(planted));
    assert.deepEqual(marvek.scan(image.slice().buffer), expected);
    assert.deepEqual(marvek.scan(new DataView(image.slice().buffer)), expected);
    assert.deepEqual(marvek.scan(Buffer.from(image)), expected);
    assert.deepEqual(await marvek.scan_blob(new Blob([image])), expected);
    const buffer = new ArrayBuffer(64);
    const detached = new Uint8Array(buffer);
    structuredClone(buffer, { transfer: [buffer] });
    for (const bad of ["text", null, undefined, 42, detached]) assert.throws(() => marvek.scan(bad), TypeError);
    for (const any of [1, "yes", null]) assert.throws(() => marvek.scan(image, { any }), TypeError, String(any));
    for (const piece_size of [0, 4095, 1.5, 2 ** 31, NaN])
      assert.throws(() => marvek.scan(image, { piece_size }), RangeError, String(piece_size));
    assert.throws(() => marvek.scan(image, { progress: 3 }), TypeError);
    for (const bad of [image, "text", null]) await assert.rejects(marvek.scan_blob(bad), TypeError);
  });
});

describe("scan in pieces", () => {
  // Streams of every length across the edges of small pieces: one far
  // longer than a piece (the piece grows until its end is seen), streams
  // back to back, at odd offsets in random bytes and text, and one cut by
  // the end of the image.
  const pieces = [[random_bytes(3000, 20), null]];
  for (const [size, profile] of [[70000, "2k"], [5, "4k"], [0, "2k"], [9000, "4k"], [4000, "2k"], [140000, "4k"],
                                 [33, "2k"], [2048, "4k"], [20000, "2k"]]) {
    pieces.push([mixed_bytes(size, size + 21), profile], [text_bytes(size % 4999, size), null]);
  }
  const whole = build(pieces);
  const tail = marvek.compress(mixed_bytes(60000, 30), "4k");
  const tail_kept = Math.floor(tail.length * 0.7);
  const image = new Uint8Array(whole.image.length + tail_kept);
  image.set(whole.image);
  image.set(tail.subarray(0, tail_kept), whole.image.length);
  const one_call = marvek.scan(image, { piece_size: marvek.LARGEST_INPUT });

  test("the image holds what the test planted", () => {
    const found = seen(one_call);
    assert.deepEqual(found.slice(0, -1), planted_as_seen(whole.planted));
    assert.equal(one_call.at(-1).kind, "cut");
    assert.equal(one_call.at(-1).offset, whole.image.length);
  });

  for (const piece_size of [4096, 4097, 5000, 8192, 65536, 65537]) {
    test(`pieces of ${piece_size} bytes list the streams of one call`, async () => {
      const told = [];
      const progress = (done, total) => told.push([done, total]);
      assert.deepEqual(marvek.scan(image, { piece_size, progress }), one_call);
      assert.ok(told.length > 1);
      for (let i = 1; i < told.length; ++i) assert.ok(told[i][0] > told[i - 1][0], "progress goes forward");
      assert.deepEqual(told.at(-1), [image.length, image.length]);
      assert.deepEqual(await marvek.scan_blob(new Blob([image]), { piece_size }), one_call);
    });
  }

  test("a stream that starts a few bytes before a piece's end is found", () => {
    const piece_size = 4096;
    for (const profile of marvek.PROFILES) {
      for (const before_end of [1, 2, 3, 4, 5, 8, 17, 18, 35, 60, 100, 1024, 1025]) {
        const offset = piece_size - before_end;
        const { image, planted } = build([[random_bytes(offset, before_end), null], [text_bytes(700, 45), profile],
                                          [random_bytes(9000, 46), null]]);
        assert.deepEqual(seen(marvek.scan(image, { piece_size })), planted_as_seen(planted), `${profile} ${offset}`);
      }
    }
  });

  test("a stream that starts inside a short one across a piece's overlap edge is found", () => {
    // Two zero bytes and a header whose first two bytes are FF FF (a size
    // of 65535) read as the empty marvek4k file's 00 00 FF FF too, which
    // the scan lists and goes on inside.  Pieces of 4096 bytes keep what
    // starts below 3072.
    const piece_size = 4096;
    for (const profile of marvek.PROFILES) {
      for (const zeros_at of [3068, 3069, 3070, 3071, 3072]) {
        const { image, planted } = build([[random_bytes(zeros_at, zeros_at), null], [new Uint8Array(2), null],
                                          [mixed_bytes(65535, 47), profile], [random_bytes(500, 48), null]]);
        const one_call = marvek.scan(image, { piece_size: marvek.LARGEST_INPUT });
        assert.ok(one_call.some((s) => s.offset === planted[0].offset && s.profile === profile), `${profile} ${zeros_at}`);
        assert.deepEqual(marvek.scan(image, { piece_size }), one_call, `${profile} ${zeros_at}`);
      }
    }
  });

  test("a marvek4k stream that passes its header's 16 bits near a piece's end is found whole", () => {
    // Runs of a byte with stray bytes in them, whose stream of all 70,000
    // bytes starts with the stream of their first 4,464 (the same low 16
    // bits).  Placed so that this shorter stream ends a little before the
    // first piece does, that piece cannot tell the two apart.
    const piece_size = 4096;
    const pick = picker(14);
    const data = new Uint8Array(70000);
    for (let at = 0; at < data.length;) {
      const value = pick(256);
      for (let run = 1 + pick(40); run > 0 && at < data.length; --run) data[at++] = pick(3) ? value : pick(256);
    }
    const shorter = marvek.compress(data.subarray(0, 4464), "4k");
    const whole = marvek.compress(data, "4k");
    assert.deepEqual(whole.subarray(0, shorter.length), shorter);
    for (const after of [40, 200, 400]) {
      const { image, planted } = build([[random_bytes(piece_size - shorter.length - after, 51), null], [data, "4k"],
                                        [random_bytes(500, 52), null]]);
      const one_call = marvek.scan(image, { piece_size: marvek.LARGEST_INPUT });
      assert.deepEqual(seen(one_call), planted_as_seen(planted), String(after));
      assert.deepEqual(marvek.scan(image, { piece_size }), one_call, String(after));
    }
  });

  test("with any, pieces list what one call lists, but for clean streams longer than the overlap", () => {
    // Random bytes restore cleanly as marvek2k streams hundreds of
    // kilobytes long; those that cross a piece's end are not seen whole.
    const smallest = marvek.compress(text_bytes(3000, 40), "4k", { smallest: true });
    const noisy = build([[random_bytes(200000, 41), null], [smallest, null], [random_bytes(150000, 42), null],
                         [text_bytes(30000, 43), "2k"], [random_bytes(100000, 44), null]]).image;
    const expected = marvek.scan(noisy, { any: true });
    const key = (s) => JSON.stringify(s);
    assert.ok(expected.some((s) => s.kind === "clean" && s.length === smallest.length), "the smallest stream");
    for (const piece_size of [16384, 65536, 100000]) {
      const in_pieces = marvek.scan(noisy, { any: true, piece_size });
      const listed = new Set(in_pieces.map(key));
      const overlap = piece_size / 4;
      // Every stream but the long clean ones, and nothing one call does not list.
      assert.deepEqual(in_pieces.filter((s) => s.kind !== "clean" || s.length <= overlap),
                       expected.filter((s) => s.kind !== "clean" || s.length <= overlap), String(piece_size));
      const one_call = new Set(expected.map(key));
      for (const s of in_pieces) assert.ok(one_call.has(key(s)), `${piece_size}: ${key(s)}`);
      assert.ok(listed.size === in_pieces.length);
    }
  });
});
