// Times the WebAssembly codec (BUILD/web/marvek.mjs) in this Node process
// on one input, for run_bench.py's --wasm rows:
//
//   node wasm_codec.mjs MODULE INPUT PROFILE=PACKED ...
//
// For each profile it compresses INPUT twice and restores the program's
// compressed file PACKED twice, each call timed on its own: the first call
// of a process runs while the engine still compiles the hot code and grows
// the module's memory, the second shows the steady state.  Each result is
// checked against the native program's file (compress) or INPUT (restore).
// Prints one JSON object: {profile: {c_first, c_second, d_first, d_second}}
// in seconds.
import fs from "node:fs";
import { pathToFileURL } from "node:url";

const [module_path, input_path, ...pairs] = process.argv.slice(2);
const marvek = await import(pathToFileURL(module_path).href);
const input = new Uint8Array(fs.readFileSync(input_path));

function timed(work) {
  const start = process.hrtime.bigint();
  const result = work();
  return [result, Number(process.hrtime.bigint() - start) / 1e9];
}

function same(a, b) {
  return a.length === b.length && Buffer.from(a.buffer, a.byteOffset, a.length).equals(b);
}

const results = {};
for (const pair of pairs) {
  const [profile, packed_path] = pair.split("=");
  const packed = fs.readFileSync(packed_path);
  const times = {};
  for (const call of ["first", "second"]) {
    const [bytes, c_sec] = timed(() => marvek.compress(input, profile));
    if (!same(bytes, packed)) throw new Error(`${profile}: compress differs from ${packed_path}`);
    const [restored, d_sec] = timed(() => marvek.decompress(packed, profile));
    if (!same(restored, Buffer.from(input.buffer, input.byteOffset, input.length)))
      throw new Error(`${profile}: restore does not give back ${input_path}`);
    times[`c_${call}`] = c_sec;
    times[`d_${call}`] = d_sec;
  }
  results[profile] = times;
}
console.log(JSON.stringify(results));
