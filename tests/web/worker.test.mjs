// The page's worker, as the page runs it (its text taken from the built
// marvek.html), in Node: drops of files that a browser cannot easily make,
// and the ZIP file of "Save all".  What it posts is cloned with its
// transfer list, as a real worker's messages are.
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { companion_of, native_run, per_file_lines, random_bytes, temp_dir, text_bytes, web_dir } from "./support.mjs";

const require = createRequire(path.join(web_dir, "npm", "node_modules", "index.js"));
const { unzipSync } = require("fflate");
const marvek = await import(pathToFileURL(path.join(web_dir, "marvek.mjs")).href);

// The worker's script, as the page hands it to its Worker.
const worker_source = (() => {
  const page = fs.readFileSync(path.join(web_dir, "marvek.html"), "utf8");
  const literal = /^const marvek_worker_source = (".*");$/m.exec(page);
  assert.ok(literal, "marvek.html holds no worker source");
  return JSON.parse(literal[1]);
})();

// A worker of its own: send(message) hands it a message; until(test)
// waits for a message it posted that passes `test`; `posted` lists them all.
async function start_worker() {
  const posted = [];
  let waiting = [];
  // A worker's global is `self`; its scripts (fflate among them) put
  // their names there.
  const self = globalThis;
  const post = (message, transfer = []) => {
    posted.push(structuredClone(message, { transfer }));
    const still = [];
    for (const waiter of waiting) if (!waiter.done()) still.push(waiter);
    waiting = still;
  };
  new Function("self", "postMessage", "performance", worker_source)(self, post, performance);
  const until = (passes) => new Promise((resolve) => {
    const waiter = { done: () => { const found = posted.find(passes); if (found) resolve(found); return !!found; } };
    if (!waiter.done()) waiting.push(waiter);
  });
  await until((message) => message.type === "ready");
  return { posted, until, send: (message) => self.onmessage({ data: message }) };
}

let next_drop = 1;

// One drop on the worker; returns its messages, by file index.
async function drop(worker, profile, files) {
  const id = next_drop++;
  worker.send({ type: "drop", drop: id, profile, smallest: false, files });
  await worker.until((message) => message.type === "finished" && message.drop === id);
  const rows = files.map(() => []);
  for (const message of worker.posted) if (message.drop === id && message.type !== "finished") rows[message.index].push(message);
  return rows;
}

const same_bytes = (actual, expected, what) => {
  assert.ok(expected, `${what}: the program wrote nothing`);
  assert.ok(Buffer.from(actual).equals(Buffer.from(expected)), `${what}: bytes differ`);
};

// One drop looked inside; returns its messages, by file index.
async function look_inside(worker, files) {
  const id = next_drop++;
  worker.send({ type: "scan", drop: id, files });
  await worker.until((message) => message.type === "finished" && message.drop === id);
  const rows = files.map(() => []);
  for (const message of worker.posted) if (message.drop === id && message.type !== "finished") rows[message.index].push(message);
  return { id, rows };
}

// A stream of a drop looked inside, saved as `what` ("lz" or "bin").
async function extract(worker, drop, index, stream, what) {
  const name = `saved-${next_drop++}.${what}`;
  worker.send({ type: "extract", drop, index, offset: stream.offset, length: stream.length, profile: stream.profile,
                what, name });
  return (await worker.until((message) => message.type === "extracted" && message.name === name)).bytes;
}

const worker = await start_worker();

describe("the page's worker", () => {
  test("a drop whose outputs are its later inputs gives what the programs give", async () => {
    const text = text_bytes(9000, 60), other = text_bytes(5000, 61);
    for (const profile of ["2k", "4k"]) {
      const old_stream = native_run(profile, [["old.bin", other]]).outputs.get("old.lz");
      const drops = [
        [["x.bin", text], ["x.lz", old_stream]],
        [["x.lz", old_stream], ["x.bin", text]],
        [["x.bin", text], ["y.bin", other], ["x.lz", random_bytes(300, 62)]],
      ];
      for (const files of drops) {
        const what = `${profile}: ${files.map(([name]) => name).join(" ")}`;
        const native = native_run(profile, files);
        const lines = per_file_lines(native.stdout);
        const rows = await drop(worker, profile, files.map(([name, bytes]) => new File([bytes], name)));
        // What the page would save last under each name: the folder the run left.
        const saved = new Map();
        rows.forEach((messages, index) => {
          const converted = messages.find((message) => message.type === "converted");
          assert.ok(converted, `${what}: file ${index} not converted`);
          assert.equal(converted.text, lines[index], `${what}: the lines of file ${index}`);
          assert.equal(converted.output_name, companion_of(files[index][0]));
          saved.set(converted.output_name, converted.bytes);
        });
        assert.deepEqual([...saved.keys()].sort(), [...native.outputs.keys()].sort(), what);
        for (const [name, bytes] of saved) same_bytes(bytes, native.outputs.get(name), `${what}: ${name}`);
      }
    }
  });

  test("a marvek4k stream that restores to another count than its header's is a failure, its output kept", async () => {
    const data = text_bytes(1028, 69), more = random_bytes(70000, 70);
    const whole = marvek.compress(data, "4k"), long = marvek.compress(more, "4k");
    const joined = (...parts) => {
      const bytes = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
      parts.reduce((at, part) => (bytes.set(part, at), at + part.length), 0);
      return bytes;
    };
    const cases = [
      // name, stream, whether its count differs from its header's 16 bits
      ["whole.lz", whole, false],
      ["past 64 KiB.lz", long, false],
      ["cut.lz", whole.subarray(0, 100), true],
      ["header only.lz", whole.subarray(0, 4), true],
      ["empty.lz", new Uint8Array(0), true],
      ["joined.lz", joined(whole, whole), true],
      ["trailing.lz", joined(whole, random_bytes(37, 71)), true],
      ["other program.lz", marvek.compress(data, "2k"), true],
    ];
    const rows = await drop(worker, "4k", cases.map(([name, bytes]) => new File([bytes], name)));
    cases.forEach(([name, stream, differs], index) => {
      const converted = rows[index].find((message) => message.type === "converted");
      const restored = marvek.decompress(stream, "4k");
      same_bytes(converted.bytes, restored, `${name}: kept as restored`);
      const session = new marvek.Session("4k");
      session.decompress(stream);
      const lines = marvek.dropped_line(name, companion_of(name)) + session.report.text(name);
      session.close();
      // A missing header byte reads as FF.
      const header_bits = (stream[0] ?? 0xff) | (stream[1] ?? 0xff) << 8;
      assert.equal(restored.length % 65536 !== header_bits, differs, `${name}: the case`);
      const verdict = differs
        ? `${name} does not match its header: ${restored.length} bytes restored, its header says ${header_bits} modulo 65536\n`
        : "";
      assert.equal(converted.text, lines + verdict, name);
      assert.equal(converted.mismatch, differs, name);
    });
    // marvek2k's header holds the whole size: its cut streams end early instead.
    const [messages_2k] = await drop(worker, "2k", [new File([marvek.compress(data, "2k").subarray(0, 100)], "c.lz")]);
    const converted_2k = messages_2k.find((message) => message.type === "converted");
    assert.equal(converted_2k.ended_early, true);
    assert.equal(converted_2k.mismatch, false);
    assert.doesNotMatch(converted_2k.text, /does not match/);
  });

  test("a file to compress is refused as too large from 2 GiB on, unread, and read below", async () => {
    const limit = "this format holds files below 2 GiB";
    for (const [size, refused] of [[2 ** 31 - 1, false], [2 ** 31, true]]) {
      let reads = 0;
      // A File that says its size and fails to be read, as a browser's
      // File of that size does.
      const stub = { name: "big.bin", size, arrayBuffer: async () => { ++reads; throw new RangeError("stub"); } };
      const [messages] = await drop(worker, "2k", [stub]);
      const types = messages.map((message) => message.type);
      if (refused) {
        assert.deepEqual(types, ["refused"], String(size));
        assert.equal(messages[0].text, `big.bin is too large: ${limit}\n`);
        assert.equal(reads, 0, `${size}: read`);
      } else {
        assert.deepEqual(types, ["started", "unreadable"], String(size));
        assert.equal(reads, 1, `${size}: not read`);
      }
    }
  });

  test("looking inside lists each file's streams and saves each one and what it restores", async () => {
    const data = [text_bytes(6000, 63), random_bytes(3000, 64), text_bytes(9000, 65)];
    const streams = [marvek.compress(data[0], "2k"), marvek.compress(data[1], "4k"), marvek.compress(data[2], "2k")];
    const parts = [random_bytes(77, 66), streams[0], new Uint8Array(9).fill(0xff), streams[1], streams[2].subarray(0, 500)];
    const image = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
    parts.reduce((at, part) => (image.set(part, at), at + part.length), 0);
    const files = [new File([image], "disk.img"), new File([text_bytes(5000, 67)], "notes.txt")];
    const { id, rows } = await look_inside(worker, files);
    const scanned = rows.map((messages) => messages.find((message) => message.type === "scanned"));
    assert.deepEqual(scanned[0].streams, marvek.scan(image));
    assert.deepEqual(scanned[0].streams.map(({ offset, profile, kind }) => [offset, profile, kind]),
                     [[77, "2k", "encoder"], [77 + streams[0].length + 9, "4k", "encoder"],
                      [77 + streams[0].length + 9 + streams[1].length, "2k", "cut"]]);
    assert.deepEqual(scanned[1].streams, []);
    for (const [k, stream] of scanned[0].streams.entries()) {
      same_bytes(await extract(worker, id, 0, stream, "lz"), image.subarray(stream.offset, stream.offset + stream.length),
                 `stream ${k}: its bytes`);
      const restored = k < 2 ? data[k] : marvek.decompress(streams[2].subarray(0, 500), "2k", { strict: false });
      same_bytes(await extract(worker, id, 0, stream, "bin"), restored, `stream ${k}: what it restores`);
    }
  });

  test("looking inside an image over 2 GiB scans it in pieces", async () => {
    // A sparse file: a stream across the first piece's end and one past
    // 2 GiB, with zeros around them.
    const dir = temp_dir("image");
    try {
      const image = path.join(dir, "big.img");
      const stream = marvek.compress(text_bytes(2400, 68), "2k");
      const offsets = [2 ** 28 - 7, 2 ** 31 + 5];
      fs.closeSync(fs.openSync(image, "w"));
      fs.truncateSync(image, 2 ** 31 + 100000);
      const descriptor = fs.openSync(image, "r+");
      for (const offset of offsets) fs.writeSync(descriptor, stream, 0, stream.length, offset);
      fs.closeSync(descriptor);
      const file = new File([await fs.openAsBlob(image)], "big.img");
      const { id, rows } = await look_inside(worker, [file]);
      const scanned = rows[0].find((message) => message.type === "scanned");
      assert.ok(scanned, JSON.stringify(rows[0]));
      assert.deepEqual(scanned.streams.map(({ offset, length, kind }) => [offset, length, kind]),
                       offsets.map((offset) => [offset, stream.length, "encoder"]));
      same_bytes(await extract(worker, id, 0, scanned.streams[1], "bin"), text_bytes(2400, 68), "past 2 GiB");
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test("\"Save all\" stores every result under its base name, and none hides another", async () => {
    const entries = [
      ["..\\..\\evil.lz", "a"], ["../../up.bin", "b"], ["folder\\evil.lz", "c"], ["C:\\evil.lz", "d"],
      ["plain.lz", "e"], ["plain.lz", "f"], ["/abs/plain", "g"],
    ].map(([name, text]) => ({ name, blob: new Blob([text]) }));
    const id = next_drop++;
    worker.send({ type: "zip", drop: id, entries });
    const { zip } = await worker.until((message) => message.type === "zipped" && message.drop === id);
    const stored = Object.fromEntries(Object.entries(unzipSync(zip)).map(([name, bytes]) => [name, Buffer.from(bytes).toString()]));
    assert.deepEqual(stored, {
      "evil.lz": "a", "up.bin": "b", "evil (2).lz": "c", "evil (3).lz": "d", "plain.lz": "e", "plain (2).lz": "f",
      "plain": "g",
    });
  });
});
