// Assembles the two files of the web build from the compiled module:
//
//   marvek.mjs   the ES module for pages and Node: the module's loader, the
//                interface of marvek_api.js and the WebAssembly bytes
//   marvek.html  the page, with its style, its script and its worker (the
//                loader, the interface, fflate and the WebAssembly bytes)
//                inside, so that it needs no other file and no network
//
// node build_web.mjs --loader marvek_wasm.js --wasm marvek_wasm.wasm
//                    --fflate node_modules/fflate/umd/index.js --version 1.0.0 --out DIR
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));

function options_of(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    if (!argv[i].startsWith("--") || i + 1 >= argv.length) throw new Error(`usage: ${argv[i]}`);
    options[argv[i].slice(2)] = argv[i + 1];
  }
  for (const name of ["loader", "wasm", "fflate", "version", "out"])
    if (!options[name]) throw new Error(`missing --${name}`);
  return options;
}

const read = (file) => fs.readFileSync(file, "utf8");
const source = (name) => read(path.join(here, name));

// The module's loader reads the WebAssembly bytes from `wasmBinary`, so it
// neither fetches nor looks for a file.
function instantiation(wasm_base64) {
  return `const marvek_wasm_base64 = "${wasm_base64}";
function marvek_wasm_bytes() {
  const text = atob(marvek_wasm_base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}
`;
}

// A script's text as a JavaScript string literal that is safe inside a
// <script> element: no "<" survives, so no "</script" or "<!--" either.
function script_literal(text) {
  return JSON.stringify(text).replace(/</g, "\\u003c").replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
}

// Text inlined into an element of its own must not end that element early.
function check_inline(text, element, what) {
  if (new RegExp(`</${element}|<!--`, "i").test(text))
    throw new Error(`${what} holds "</${element}" or "<!--" and cannot be inlined`);
  return text;
}

function main() {
  const options = options_of(process.argv.slice(2));
  const loader = read(options.loader);
  const wasm_base64 = fs.readFileSync(options.wasm).toString("base64");
  const api = source("marvek_api.js");
  const header = "// marvek: the codec of marvek2k and marvek4k in WebAssembly.  Built file; see web/README.md.\n";

  const module_text = `${header}${loader}
${instantiation(wasm_base64)}
${api}
const marvek = make_marvek_api(await create_marvek_module({ wasmBinary: marvek_wasm_bytes() }));
export const {
  version, PROFILES, LARGEST_INPUT, Session, Report, TruncatedError, SessionBusyError, EndlessStreamError, compress,
  compress_bound, decompress, inspect, scan, scan_blob, dropped_name, dropped_line, too_large_line,
  header_mismatch_line, program_name,
} = marvek;
export default marvek;
`;

  const worker_text = `${read(options.fflate)}
${loader}
${instantiation(wasm_base64)}
${api}
${source("worker.js")}`;

  const page_script = `const marvek_worker_source = ${script_literal(worker_text)};
${source("page.js")}`;
  const page = source("page.html")
    .replace("/* VERSION */", () => options.version.replace(/[^0-9A-Za-z.+-]/g, ""))
    .replace("/* STYLE */", () => check_inline(source("page.css"), "style", "page.css"))
    .replace("/* SCRIPT */", () => check_inline(page_script, "script", "the page's script"));

  fs.mkdirSync(options.out, { recursive: true });
  fs.writeFileSync(path.join(options.out, "marvek.mjs"), module_text);
  fs.writeFileSync(path.join(options.out, "marvek.html"), page);
}

main();
