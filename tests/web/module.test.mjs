// The JavaScript module against the native programs: for every case of the
// table and both profiles, the bytes and the lines of marvek.mjs must be
// what marvek2k and marvek4k write and print for the same files.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import {
  native_run, per_file_lines, plain_cases, profiles, project_version, random_bytes, refusal_of, text_bytes, web_dir,
} from "./support.mjs";

const marvek = await import(pathToFileURL(path.join(web_dir, "marvek.mjs")).href);

const equal_bytes = (actual, expected, what) => {
  assert.ok(actual instanceof Uint8Array, `${what}: not a Uint8Array`);
  assert.equal(actual.length, expected.length, `${what}: length`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
};

// The native program's result and lines for one file dropped alone.
function native_one(profile, name, bytes) {
  const run = native_run(profile, [[name, bytes]]);
  const output_name = name.endsWith(".bin") ? name.slice(0, -4) + ".lz" : name.slice(0, -3) + ".bin";
  const output = run.outputs.get(output_name);
  assert.ok(output, `the program wrote no ${output_name}`);
  return { output, lines: per_file_lines(run.stdout)[0] };
}

const program_lines = (input_name, output_name, report) =>
  marvek.dropped_line(input_name, output_name) + report.text(input_name);

// The compressed streams of each profile's cases, from the native program.
const packed = {};
for (const profile of marvek.PROFILES) {
  packed[profile] = new Map();
  for (const [name, bytes] of plain_cases(profile)) packed[profile].set(name, native_one(profile, "in.bin", bytes));
}

// Damaged and cut streams, made from a native stream of text.
function damaged_cases(profile) {
  const whole = native_one(profile, "in.bin", text_bytes(3000, 9)).output;
  const flag_clear = whole.slice();
  flag_clear[3] ^= 0x80;
  const flipped = whole.slice();
  flipped[whole.length >> 1] ^= 0x5a;
  const too_long = whole.slice();
  too_long[1] += 1;  // announces 256 bytes more than the tokens hold
  return [
    ["empty stream", new Uint8Array(0)],
    ["one header byte", whole.slice(0, 1)],
    ["three header bytes", whole.slice(0, 3)],
    ["header only", whole.slice(0, 4)],
    ["cut after a flag byte", whole.slice(0, 5)],
    ["cut in the middle", whole.slice(0, whole.length >> 1)],
    ["one byte short", whole.slice(0, whole.length - 1)],
    ["flag clear", flag_clear],
    ["a byte flipped", flipped],
    ["header announces more", too_long],
    ["random bytes", random_bytes(777, 10)],
  ];
}

for (const profile of marvek.PROFILES) {
  describe(`marvek${profile}`, () => {
    test("compress gives the program's bytes and lines, as a first conversion", () => {
      for (const [name, bytes] of plain_cases(profile)) {
        const expected = packed[profile].get(name);
        equal_bytes(marvek.compress(bytes, profile), expected.output, `${name}: compress`);
        const session = new marvek.Session(profile);
        equal_bytes(session.compress(bytes), expected.output, `${name}: Session.compress`);
        assert.equal(session.report.direction, "compress");
        assert.equal(session.report.bytes_in, bytes.length, `${name}: bytes_in`);
        assert.equal(session.report.bytes_out, expected.output.length, `${name}: bytes_out`);
        assert.equal(program_lines("in.bin", "in.lz", session.report), expected.lines, `${name}: lines`);
        session.close();
      }
    });

    test("decompress restores the program's streams to the program's bytes", () => {
      for (const [name, bytes] of plain_cases(profile)) {
        const stream = packed[profile].get(name).output;
        const expected = native_one(profile, "in.lz", stream);
        equal_bytes(expected.output, bytes, `${name}: the program's round trip`);
        equal_bytes(marvek.decompress(stream, profile), bytes, `${name}: decompress`);
        const session = new marvek.Session(profile);
        equal_bytes(session.decompress(stream), bytes, `${name}: Session.decompress`);
        assert.equal(program_lines("in.lz", "in.bin", session.report), expected.lines, `${name}: lines`);
        session.close();
      }
    });

    test("damaged and cut streams restore as the program restores them", () => {
      for (const [name, stream] of damaged_cases(profile)) {
        const expected = native_one(profile, "in.lz", stream);
        const session = new marvek.Session(profile);
        equal_bytes(session.decompress(stream, { strict: false }), expected.output, `${name}: bytes`);
        const report = session.report;
        // Past the report's lines, the marvek4k program says so when a
        // stream restores to another count than its header's 16 bits (a
        // missing header byte reads as FF).
        const header_bits = (stream[0] ?? 0xff) | (stream[1] ?? 0xff) << 8;
        const mismatch = profile === "4k" && report.produced % 65536 !== header_bits
          ? `in.lz does not match its header: ${report.produced} bytes restored, its header says ${header_bits} modulo 65536\n`
          : "";
        assert.equal(program_lines("in.lz", "in.bin", report) + mismatch, expected.lines, `${name}: lines`);
        const ends_early = /ends early: (\d+) of (\d+) bytes restored/.exec(expected.lines);
        assert.equal(report.ended_early, ends_early !== null, `${name}: ended_early`);
        assert.equal(report.flag_clear, expected.lines.includes("flag not set"), `${name}: flag_clear`);
        if (ends_early) {
          // Strict, the default: the partial result comes with the error.
          assert.throws(() => marvek.decompress(stream, profile), (error) => {
            assert.ok(error instanceof marvek.TruncatedError);
            equal_bytes(error.partial, expected.output, `${name}: partial`);
            assert.equal(error.produced, Number(ends_early[1]));
            assert.equal(error.expected, Number(ends_early[2]));
            return true;
          });
        } else {
          equal_bytes(marvek.decompress(stream, profile), expected.output, `${name}: strict`);
        }
        session.close();
      }
    });

    test("a Session is one run: its files share the window as one drop does", () => {
      const { F, N } = profiles[profile];
      // Short inputs, where the window left by the files before decides
      // the matches, and both directions mixed in one run.
      const first = text_bytes(N + 100, 11);
      const second_stream = packed[profile].get("N + F runs").output;
      const files = [
        ["a.bin", first],
        ["b.bin", text_bytes(F - 1, 12)],
        ["c.lz", second_stream],
        ["d.bin", first.slice(10, 10 + F + 2)],
        ["e.bin", new Uint8Array(0)],
        ["f.bin", text_bytes(F, 13)],
      ];
      const run = native_run(profile, files);
      const lines = per_file_lines(run.stdout);
      const session = new marvek.Session(profile);
      files.forEach(([name, bytes], index) => {
        const output_name = name.endsWith(".bin") ? name.replace(/\.bin$/, ".lz") : name.replace(/\.lz$/, ".bin");
        const result = name.endsWith(".bin") ? session.compress(bytes) : session.decompress(bytes);
        equal_bytes(result, run.outputs.get(output_name), `${name} in the run`);
        assert.equal(program_lines(name, output_name, session.report), lines[index], `${name}: lines`);
      });
      // The run differs from fresh conversions where the window matters;
      // reset() starts a fresh run again.
      session.reset();
      equal_bytes(session.compress(files[1][1]), marvek.compress(files[1][1], profile), "after reset");
      session.close();
    });
  });
}

describe("errors", () => {
  test("an unknown profile is a RangeError naming both", () => {
    for (const bad of ["8k", "", undefined, 2, "2K"]) {
      assert.throws(() => marvek.compress(new Uint8Array(1), bad), /RangeError.*"2k" and "4k"/s);
      assert.throws(() => new marvek.Session(bad), RangeError);
    }
  });

  test("what is not bytes is a TypeError; other byte views are taken as bytes", () => {
    for (const bad of ["text", 42, null, undefined, {}, [1, 2, 3]]) {
      assert.throws(() => marvek.compress(bad, "2k"), TypeError);
      assert.throws(() => marvek.decompress(bad, "4k"), TypeError);
    }
    const bytes = text_bytes(500, 14);
    const expected = marvek.compress(bytes, "2k");
    const copy = bytes.slice();
    equal_bytes(marvek.compress(copy.buffer, "2k"), expected, "ArrayBuffer");
    equal_bytes(marvek.compress(new DataView(copy.buffer), "2k"), expected, "DataView");
    equal_bytes(marvek.compress(Buffer.from(bytes), "2k"), expected, "Buffer");
    const offset = new Uint8Array(bytes.length + 3);
    offset.set(bytes, 3);
    equal_bytes(marvek.compress(offset.subarray(3), "2k"), expected, "a view at an offset");
  });

  test("an input of 2 GiB or more is refused before any work", () => {
    assert.equal(marvek.LARGEST_INPUT, 2 ** 31 - 1);
    const huge = new Uint8Array(marvek.LARGEST_INPUT + 1);  // never touched, so never in memory
    const session = new marvek.Session("2k");
    session.compress(text_bytes(100, 15));
    const before = session.report;
    assert.throws(() => session.compress(huge), (error) => error instanceof RangeError && /below 2 GiB/.test(error.message));
    assert.equal(session.report, before);
    // The window is as the last conversion left it.
    const next = text_bytes(20, 16);
    const again = new marvek.Session("2k");
    again.compress(text_bytes(100, 15));
    equal_bytes(session.compress(next), again.compress(next), "after the refusal");
  });

  test("progress is told, and an exception from it stops the call and leaves a fresh Session", () => {
    const bytes = text_bytes(200000, 17);
    const seen = [];
    marvek.compress(bytes, "4k", { progress: (done, total) => seen.push([done, total]) });
    assert.ok(seen.length >= 3, "called about every 64 KiB");
    assert.deepEqual(seen.at(-1), [bytes.length, bytes.length]);
    for (let i = 1; i < seen.length; ++i) assert.ok(seen[i][0] >= seen[i - 1][0]);

    const stream = marvek.compress(bytes, "2k");
    let calls = 0;
    marvek.decompress(stream, "2k", { progress: () => ++calls });
    assert.ok(calls >= 1);

    const session = new marvek.Session("2k");
    session.compress(text_bytes(3000, 18));
    const stop = new Error("stop here");
    assert.throws(() => session.compress(bytes, { progress: () => { throw stop; } }), (error) => error === stop);
    const short = text_bytes(20, 19);
    equal_bytes(session.compress(short), marvek.compress(short, "2k"), "fresh after the stop");
    assert.throws(() => marvek.compress(bytes, "2k", { progress: 5 }), TypeError);
  });

  test("a Session called from its own progress callback is busy; another Session works there", () => {
    const bytes = text_bytes(200000, 20);
    const session = new marvek.Session("4k");
    const inner = [];
    const result = session.compress(bytes, {
      progress: () => {
        assert.throws(() => session.compress(new Uint8Array(3)), (error) => {
          assert.ok(error instanceof marvek.SessionBusyError);
          // One thread: the re-entry is named for what it is.
          assert.equal(error.message, "the session is already running a call, and this one came from that call's own callback");
          assert.doesNotMatch(error.message, /thread/);
          return true;
        });
        inner.push(marvek.compress(bytes.subarray(0, 100), "2k"));
      },
    });
    equal_bytes(result, marvek.compress(bytes, "4k"), "the outer call");
    // Reset and close are refused as well, and the call goes on undisturbed.
    const fresh = new marvek.Session("4k");
    let refused = 0;
    const again = fresh.compress(bytes, {
      progress: () => {
        for (const call of [() => fresh.reset(), () => fresh.close()]) {
          assert.throws(call, marvek.SessionBusyError);
          ++refused;
        }
      },
    });
    assert.ok(refused >= 4);
    equal_bytes(again, marvek.compress(bytes, "4k"), "a call whose progress tried reset and close");
    fresh.close();
    for (const bytes_inner of inner) equal_bytes(bytes_inner, marvek.compress(bytes.subarray(0, 100), "2k"), "inner");
    session.close();
    assert.throws(() => session.compress(bytes), /closed/);
  });

  test("close() and reset() while the Session runs are SessionBusyError, and the call goes on", () => {
    const bytes = text_bytes(200000, 21);
    for (const action of ["close", "reset"]) {
      const session = new marvek.Session("2k");
      let refused = 0;
      const result = session.compress(bytes, {
        progress: () => {
          assert.throws(() => session[action](), marvek.SessionBusyError, action);
          ++refused;
        },
      });
      assert.ok(refused > 0);
      equal_bytes(result, marvek.compress(bytes, "2k"), `the call around ${action}()`);
      session.reset();
      session.close();
    }
  });

  test("strict: null and undefined mean the default, other non-booleans are a TypeError", () => {
    const whole = marvek.compress(text_bytes(3000, 22), "2k");
    const cut = whole.slice(0, whole.length >> 1);
    const partial = marvek.decompress(cut, "2k", { strict: false });
    for (const call of [(options) => marvek.decompress(cut, "2k", options),
                        (options) => new marvek.Session("2k").decompress(cut, options)]) {
      for (const options of [{ strict: null }, { strict: undefined }, {}, { strict: true }])
        assert.throws(() => call(options), marvek.TruncatedError, JSON.stringify(options));
      equal_bytes(call({ strict: false }), partial, "strict false");
      for (const strict of [0, 1, "", "yes", {}])
        assert.throws(() => call({ strict }), TypeError, String(strict));
    }
  });

  test("the report holds the other program's hint", () => {
    const data = text_bytes(3000, 23);
    for (const [profile, other] of [["2k", "4k"], ["4k", "2k"]]) {
      const session = new marvek.Session(profile);
      session.decompress(marvek.compress(data, other), { strict: false });
      assert.equal(session.report.other_program_hint, true, profile);
      session.decompress(marvek.compress(data, profile));
      assert.equal(session.report.other_program_hint, false, profile);
      session.close();
    }
  });

  test("the names of dropped files follow the programs' rules and words", () => {
    const cases = [
      // name, the marker that decides, then the direction and output name
      ["data.bin", ".bin", "compress", "data.lz"],
      ["data.lz", ".lz", "decompress", "data.bin"],
      [".bin", ".bin", "compress", ".lz"],
      ["Übung.bin", ".bin", "compress", "Übung.lz"],
      ["x.binary", ".bin"], ["x.bin.lz", ".bin"], ["x.lz.bin", ".lz"], ["x.lzx", ".lz"],
      ["old.bin x.bin", ".bin"], ["DATA.BIN", null],
    ];
    for (const [name, marker, direction = null, output_name] of cases) {
      const taken = marvek.dropped_name(name);
      assert.equal(taken.direction, direction, name);
      assert.equal(taken.marker, marker, name);
      if (direction) {
        assert.equal(taken.output_name, output_name, name);
      } else {
        for (const profile of marvek.PROFILES)
          assert.equal(taken.refusal, refusal_of(native_run(profile, [[name, new Uint8Array(1)]]).stdout), name);
      }
    }
  });
});

test("version is the project's one version, the one the library reports", () => {
  assert.equal(marvek.version, project_version);
  assert.equal(marvek.default.version, project_version);
});

test("the npm package's TypeScript declarations name every export of the module, and no other", () => {
  const declarations = fs.readFileSync(new URL("../../web/package/marvek.d.ts", import.meta.url), "utf8");
  const declared = [...declarations.matchAll(/^export (?:const|function|class) (\w+)/gm)].map((found) => found[1]);
  const exported = Object.keys(marvek).filter((name) => name !== "default");
  assert.deepEqual([...declared].sort(), [...exported].sort());
  assert.deepEqual(Object.keys(marvek.default).sort(), [...exported].sort());
});

describe("no caller can break a Session or the module", () => {
  // A view whose buffer was handed to another owner: it reads as empty,
  // and touching its bytes throws.
  const detached = (View = Uint8Array) => {
    const buffer = new ArrayBuffer(64);
    const view = new View(buffer);
    structuredClone(buffer, { transfer: [buffer] });
    return view;
  };

  test("a view over a detached buffer is a TypeError before any work, 20,000 times over", () => {
    const views = [() => detached(), () => detached(Uint16Array), () => detached(DataView)];
    const calls = [(view) => marvek.compress(view, "2k"), (view) => marvek.decompress(view, "4k"),
                   (view) => marvek.compress(view, "4k", { smallest: true }), (view) => marvek.inspect(view)];
    for (let i = 0; i < 20000; ++i) {
      assert.throws(() => calls[i % calls.length](views[i % views.length]()), TypeError, `call ${i}`);
    }
    // A Session that met one keeps its report and its window.
    const first = text_bytes(3000, 50), next = text_bytes(200, 51);
    const run = new marvek.Session("2k");
    run.compress(first);
    const report = run.report;
    for (let i = 0; i < 1000; ++i) {
      assert.throws(() => (i % 2 ? run.decompress(detached()) : run.compress(detached(DataView))), TypeError);
    }
    assert.equal(run.report, report);
    const expected = new marvek.Session("2k");
    expected.compress(first);
    equal_bytes(run.compress(next), expected.compress(next), "the run after the refusals");
    run.close();
    // And the module still converts.
    equal_bytes(marvek.compress(next, "2k"), native_one("2k", "in.bin", next).output, "a good call");
  });

  test("an input detached from a progress callback is a TypeError and leaves a fresh Session", () => {
    // More than two of the 256 KiB blocks the module reads at a time, in
    // both directions.
    const bytes = random_bytes(600000, 52);
    const short = text_bytes(30, 53);
    for (const profile of marvek.PROFILES) {
      const stream = marvek.compress(bytes, profile);
      for (const [what, data, call] of [
        ["compress", bytes, (input, options) => (session) => session.compress(input, options)],
        ["decompress", stream, (input, options) => (session) => session.decompress(input, options)],
      ]) {
        const input = data.slice();
        let calls = 0;
        // Its second call comes while the input is still being read.
        const progress = () => {
          if (++calls === 2) structuredClone(input.buffer, { transfer: [input.buffer] });
        };
        const session = new marvek.Session(profile);
        session.compress(text_bytes(5000, 54));
        assert.throws(() => call(input, { progress })(session), TypeError, `${profile} ${what}`);
        equal_bytes(session.compress(short), marvek.compress(short, profile), `${profile} ${what}: fresh after it`);
        session.close();
        // The module's own call frees its Session as well.
        const again = data.slice();
        calls = 0;
        assert.throws(() => marvek[what](again, profile, {
          progress: () => { if (++calls === 2) structuredClone(again.buffer, { transfer: [again.buffer] }); },
        }), TypeError, `${profile} marvek.${what}`);
      }
    }
  });

  test("20,000 calls that fail inside a callback leave no claim and no memory behind", () => {
    // Each failing call here would hold a Session's workspace (about
    // 340 KiB) if its failure skipped the end of the call: 20,000 of them
    // are more than the module's 4 GiB.  The input is detached by the
    // first progress call, before its second block is read.
    const streams = Object.fromEntries(marvek.PROFILES.map((profile) =>
      [profile, marvek.compress(random_bytes(300000, 59), profile)]));
    const small = text_bytes(100, 60);
    const stop = new Error("stopped by progress");
    const detach_first = (input) => () => structuredClone(input.buffer, { transfer: [input.buffer] });
    const run = new marvek.Session("4k");
    const failing = [
      // The one-shot calls, and one Session that meets every failure.
      (i) => { const s = streams[marvek.PROFILES[i % 2]].slice();
               marvek.decompress(s, marvek.PROFILES[i % 2], { progress: detach_first(s) }); },
      (i) => { const s = streams["4k"].slice(); run.decompress(s, { progress: detach_first(s) }); },
      (i) => marvek.compress(small, marvek.PROFILES[i % 2], { progress: () => { throw stop; } }),
      () => run.compress(small, { progress: () => { throw stop; } }),
    ];
    for (let i = 0; i < 20000; ++i) {
      assert.throws(() => failing[i % failing.length](i), (error) => error instanceof TypeError || error === stop,
                    `call ${i}`);
    }
    // The Session is a fresh run, and free to reset and close.
    equal_bytes(run.compress(small), marvek.compress(small, "4k"), "the Session after the failures");
    run.reset();
    run.close();
    const good = random_bytes(300000, 61);
    equal_bytes(marvek.compress(good, "2k"), native_one("2k", "in.bin", good).output, "a good call after them");
  });

  test("compress_bound is never below its input, and 0 (too large) past the largest input", () => {
    const largest = marvek.LARGEST_INPUT;
    const cases = [[0, 4], [1, 6], [7, 12], [8, 13], [9, 15], [largest, 4 + largest + 2 ** 28],
                   [largest + 1, 0], [2 ** 32, 0], [2 ** 53, 0], [Number.MAX_VALUE, 0]];
    for (const [size, bound] of cases) assert.equal(marvek.compress_bound(size), bound, String(size));
    for (const size of [0, 1, 100, 65535, 65536, 65537, 2 ** 31 - 2, largest])
      assert.ok(marvek.compress_bound(size) >= size, String(size));
    for (const size of [0, 1, 8, 9, 5000, 65537]) {
      const noise = random_bytes(size, size + 55);
      for (const profile of marvek.PROFILES) {
        assert.ok(marvek.compress(noise, profile).length <= marvek.compress_bound(size), `${profile} ${size}`);
      }
    }
    for (const bad of [-1, 1.5, NaN, Infinity]) assert.throws(() => marvek.compress_bound(bad), RangeError, String(bad));
    for (const bad of ["3", null, undefined, 3n]) assert.throws(() => marvek.compress_bound(bad), TypeError, String(bad));
  });

  test("decompress progress counts the stream's bytes out of the stream's length", () => {
    for (const profile of marvek.PROFILES) {
      const stream = marvek.compress(random_bytes(300000, 56), profile);
      const seen = [];
      marvek.decompress(stream, profile, { progress: (done, total) => seen.push([done, total]) });
      assert.ok(seen.length >= 3, profile);
      for (const [done, total] of seen) {
        assert.equal(total, stream.length, profile);
        assert.ok(done <= total, profile);
      }
      assert.deepEqual(seen.at(-1), [stream.length, stream.length], profile);
    }
  });

  test("a restore many times its stream's size, and an input detached by the last progress call", () => {
    // 8 MiB of zeros: far past the room a marvek4k restore first makes
    // from its input, so the module's memory grows during the call.
    const zeros = new Uint8Array(8 * 2 ** 20);
    for (const profile of marvek.PROFILES) {
      const stream = native_one(profile, "in.bin", zeros).output;
      const session = new marvek.Session(profile);
      session.compress(text_bytes(5000, 62));
      equal_bytes(session.decompress(stream), zeros, `${profile}: Session.decompress`);
      equal_bytes(marvek.decompress(stream, profile), zeros, `${profile}: decompress`);
      // The last progress call comes once the whole input is read.
      const input = stream.slice();
      const progress = (done, total) => {
        if (done === total) structuredClone(input.buffer, { transfer: [input.buffer] });
      };
      assert.throws(() => session.decompress(input, { progress }), TypeError, profile);
      equal_bytes(session.compress(zeros), marvek.compress(zeros, profile), `${profile}: fresh after it`);
      session.close();
    }
  });

  test("a stream that restores to 4 GiB throws EndlessStreamError where restoring stops", () => {
    // A marvek4k stream of pairs that each repeat the byte before 18
    // times, behind a header that lets no byte out: 4 GiB produced, none
    // kept, from 507 MB.
    // The stream goes on for a quarter more than that: restoring must
    // stop at 4 GiB, as in C++ and Python, not at the end of the input.
    const groups = Math.ceil(2 ** 32 / (8 * 18));
    const needed = 4 + groups * 17;
    const stream = new Uint8Array(4 + Math.ceil(groups * 1.25) * 17).fill(0xff);
    stream.set([0x00, 0x00, 0x00, 0x80]);
    for (let at = 4; at < stream.length; at += 17) stream[at] = 0x00;
    const session = new marvek.Session("4k");
    let last = 0;
    assert.throws(() => session.decompress(stream, { progress: (done) => { last = done; } }), (error) => {
      assert.ok(error instanceof marvek.EndlessStreamError, `${error}`);
      assert.equal(error.name, "EndlessStreamError");
      assert.equal(error.message, "the stream does not end: it restores to 4 GiB or more");
      return true;
    });
    // Progress comes about every 64 KiB read; the module reads ahead by
    // at most a block.
    assert.ok(last > needed - 2 ** 20 && last < needed + 2 ** 20, `stopped after reading ${last} of ${stream.length}`);
    // The Session is not left busy.
    const short = text_bytes(40, 57);
    session.reset();
    equal_bytes(session.compress(short), marvek.compress(short, "4k"), "after the endless stream");
    session.close();
  });

  test("a Report comes from a conversion only: its constructor is not public", () => {
    const session = new marvek.Session("2k");
    session.compress(text_bytes(100, 58));
    assert.ok(session.report instanceof marvek.Report);
    for (const argument of [0, 8, 2 ** 20, undefined, session.report])
      assert.throws(() => new marvek.Report(argument), TypeError, String(argument));
    assert.match(session.report.text(), /Out:/);
    session.close();
  });
});
