// The smallest parse and inspect in the JavaScript module, against the
// native programs: the smallest stream is restored by the program itself
// and is never longer than the program's; inspect's verdicts for the
// programs' files, the smallest stream, cut streams and arbitrary bytes.
import assert from "node:assert/strict";
import path from "node:path";
import { describe, test } from "node:test";
import { pathToFileURL } from "node:url";

import { native_run, plain_cases, random_bytes, text_bytes, web_dir } from "./support.mjs";

const marvek = await import(pathToFileURL(path.join(web_dir, "marvek.mjs")).href);
const program = { "2k": "marvek2k", "4k": "marvek4k" };
const other = { "2k": "4k", "4k": "2k" };

const native_lz = (profile, bytes) => native_run(profile, [["in.bin", bytes]]).outputs.get("in.lz");
const native_bin = (profile, stream) => native_run(profile, [["in.lz", stream]]).outputs.get("in.bin");
const same = (a, b) => a.length === b.length && Buffer.from(a).equals(Buffer.from(b));

for (const profile of marvek.PROFILES) {
  describe(`smallest and inspect with ${program[profile]}`, () => {
    test("the smallest stream restores through the program and is never longer", () => {
      for (const [name, bytes] of plain_cases(profile)) {
        const smallest = marvek.compress(bytes, profile, { smallest: true });
        const greedy = native_lz(profile, bytes);
        assert.ok(smallest.length <= greedy.length, `${name}: ${smallest.length} > ${greedy.length}`);
        assert.ok(same(native_bin(profile, smallest), bytes), `${name}: restored`);
      }
      const session = new marvek.Session(profile);
      session.compress(text_bytes(3000, 1), { smallest: true });
      assert.equal(session.report.parse, "smallest");
      session.compress(text_bytes(3000, 1));
      assert.equal(session.report.parse, "greedy");
      assert.throws(() => session.compress(new Uint8Array(3), { smallest: 1 }), TypeError);
      session.close();
    });

    test("inspect tells the program's file, the smallest one, a cut one and noise", () => {
      const data = text_bytes(5000, 2);
      const own = native_lz(profile, data);
      const found = marvek.inspect(own);
      assert.deepEqual(Object.keys(found), ["2k", "4k"]);
      assert.equal(found[profile].verdict,
        `${program[profile]}, restores 5000 bytes, written by ${program[profile]}'s encoder`);
      assert.equal(found[profile].written_by_encoder, true);
      assert.equal(found[profile].encoder_bytes, own.length);
      assert.equal(found[profile].produced, 5000);
      assert.equal(found[other[profile]].restores_cleanly && found[other[profile]].shape_fits, false);

      const smallest = marvek.compress(data, profile, { smallest: true });
      assert.ok(smallest.length < own.length);
      assert.equal(marvek.inspect(smallest)[profile].verdict,
        `${program[profile]}, restores cleanly, not the programs' parse (smaller by ${own.length - smallest.length} ` +
        `bytes than ${program[profile]} e would make)`);
      const cut = marvek.inspect(own.slice(0, own.length - 1))[profile];
      assert.equal(cut.restores_cleanly, false);
      assert.match(cut.verdict, new RegExp(`^${program[profile]}, does not restore cleanly: `));
      assert.equal(marvek.inspect(new Uint8Array(0))[profile].verdict, `${program[profile]}, no header: the file is empty`);
      for (const noise of [random_bytes(3000, 3), new Uint8Array([0xff, 0xff, 0xff, 0xff, 0, 0x17, 0xff])])
        for (const p of marvek.PROFILES) assert.equal(typeof marvek.inspect(noise)[p].verdict, "string");
    });
  });
}
