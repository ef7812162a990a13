// What the web tests share: where the built files are, running the native
// programs in a folder of their own, and the inputs of the case table.
//
// The build is found through the environment, as tests/web/run.sh sets it:
//   MARVEK_WEB_DIR   BUILD/web (marvek.mjs, marvek.html, npm/node_modules)
//   MARVEK_2K, MARVEK_4K   the native programs
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the web tests through tests/web/run.sh`);
  return value;
}

export const web_dir = path.resolve(required("MARVEK_WEB_DIR"));
export const program_paths = { "2k": path.resolve(required("MARVEK_2K")), "4k": path.resolve(required("MARVEK_4K")) };

// The constants of each program that the cases are built around.
// The project's one version, from the project() line of CMakeLists.txt.
export const project_version = fs.readFileSync(new URL("../../CMakeLists.txt", import.meta.url), "utf8")
  .match(/project\(marvek VERSION ([0-9.]+)/)[1];

export const profiles = {
  "2k": { N: 2048, F: 34, fill: 0xff },
  "4k": { N: 4096, F: 18, fill: 0x20 },
};

export function temp_dir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `marvek-web-${prefix}-`));
}

// One drag-and-drop run of the native program on the given files, in a
// fresh folder, with standard input closed so the closing wait ends at
// once.  `files` is a list of [name, bytes]; returns what it printed and
// the files it wrote, by name, as the run left them: the new files, and
// inputs that a conversion of the run wrote over (x.lz, when x.bin is
// dropped with it).
export function native_run(profile, files) {
  const dir = temp_dir("native");
  try {
    for (const [name, bytes] of files) fs.writeFileSync(path.join(dir, name), bytes);
    const run = spawnSync(program_paths[profile], files.map(([name]) => name),
                          { cwd: dir, stdio: ["ignore", "pipe", "pipe"], encoding: "utf8" });
    if (run.error) throw run.error;
    const inputs = new Set(files.map(([name]) => name));
    const companions = new Set(files.map(([name]) => companion_of(name)));
    const outputs = new Map();
    for (const name of fs.readdirSync(dir)) {
      if (!inputs.has(name) || companions.has(name))
        outputs.set(name, new Uint8Array(fs.readFileSync(path.join(dir, name))));
    }
    return { stdout: run.stdout, status: run.status, outputs };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The name the program writes for a dropped name that ends in its marker.
export function companion_of(name) {
  if (name.endsWith(".bin")) return `${name.slice(0, -4)}.lz`;
  if (name.endsWith(".lz")) return `${name.slice(0, -3)}.bin`;
  return null;
}

// A program's output without its progress lines (a count in twelve
// columns and a carriage return, each).
export function without_progress(stdout) {
  return stdout.replace(/ *\d+\r/g, "");
}

export const closing_text = " end of files \n\n press enter\n";

// The native program's stdout for one dropped file, split per file: the
// "**" line starts each.
export function per_file_lines(stdout) {
  const body = without_progress(stdout);
  if (!body.endsWith(closing_text)) throw new Error(`no closing text in ${JSON.stringify(body)}`);
  return body.slice(0, -closing_text.length).split(/(?=\*\*)/).filter((part) => part.length > 0);
}

// A small deterministic generator (xorshift32), so every run sees the same
// inputs.
export function random_bytes(size, seed) {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; ++i) {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    bytes[i] = x & 0xff;
  }
  return bytes;
}

const words = ["the", "window", "match", "longest", "tree", "byte", "pair", "literal", "group", "flag", "header",
               "restore", "compress", "stream", "of", "a", "and", "to", "in", "is"];

// Text that repeats its words at every distance, with line ends.
export function text_bytes(size, seed) {
  const pick = random_bytes(size, seed);
  let text = "";
  for (let i = 0; text.length < size; ++i) {
    text += words[pick[i % size] % words.length];
    text += pick[(i * 7 + 3) % size] % 11 === 0 ? "\n" : " ";
  }
  return new TextEncoder().encode(text.slice(0, size));
}

export function run_bytes(size, value) {
  return new Uint8Array(size).fill(value);
}

// Runs of a few values with random lengths: long matches, matches that
// reach F, and matches against the window's fill.
export function runs_bytes(size, seed, fill) {
  const pick = random_bytes(size, seed);
  const bytes = new Uint8Array(size);
  const values = [fill, 0x00, 0x41, fill, 0x42];
  let at = 0;
  for (let i = 0; at < size; ++i) {
    const length = 1 + pick[i % size] % 60;
    bytes.fill(values[pick[(i + 1) % size] % values.length], at, Math.min(size, at + length));
    at += length;
  }
  return bytes;
}

// The uncompressed inputs of the case table for one profile: the shapes
// that matter for a new target, and sizes on and around the window, the
// longest match and the programs' 64 KiB and 256 KiB blocks.
export function plain_cases(profile) {
  const { N, F, fill } = profiles[profile];
  const cases = [
    ["empty", new Uint8Array(0)],
    ["one byte", new Uint8Array([0x61])],
    ["shorter than F", text_bytes(F - 1, 1)],
    ["F bytes of fill", run_bytes(F, fill)],
    ["F + 1 bytes", text_bytes(F + 1, 2)],
    ["N - 1 text", text_bytes(N - 1, 3)],
    ["N text", text_bytes(N, 4)],
    ["N + 1 text", text_bytes(N + 1, 5)],
    ["N + F runs", runs_bytes(N + F, 6, fill)],
    ["one long run", run_bytes(3 * N + 7, 0x41)],
    ["random", random_bytes(5000, 7)],
    ["text", text_bytes(40000, 8)],
  ];
  for (const size of [65535, 65536, 65537]) cases.push([`${size} text`, text_bytes(size, size)]);
  for (const size of [65536, 65537]) cases.push([`${size} random`, random_bytes(size, size)]);
  for (const size of [262143, 262144, 262145]) cases.push([`${size} runs`, runs_bytes(size, size, fill)]);
  // A megabyte of every shape in turn, so the match tree meets them all in
  // one long input.
  const parts = [text_bytes(300000, 40), runs_bytes(200000, 41, fill), random_bytes(100000, 42),
                 text_bytes(250000, 43), runs_bytes(198576, 44, fill)];
  const mixed = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  parts.reduce((at, part) => (mixed.set(part, at), at + part.length), 0);
  cases.push(["a mixed megabyte", mixed]);
  return cases;
}

// The program's refusal of a name, as the page shows it: its text without
// the blank line before it and the wait for Enter after it.
export function refusal_of(stdout) {
  return stdout.replace(/^\n/, "").replace(/\n ?press enter\n?$/, "");
}
