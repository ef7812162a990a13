// The page's worker: converts the files of each drop in order, as one run
// of the chosen program, and makes the ZIP files of "Save all".  Runs after
// fflate, the module's loader and marvek_api.js, which the build puts in
// front of it.
//
// Messages in:  {type: "drop", drop, profile, smallest, files: [File]}
//               {type: "zip", drop, entries: [{name, blob}]}
//               {type: "scan", drop, files: [File]}: look inside each file
//               {type: "extract", drop, index, offset, length, profile, what: "lz" | "bin", name}
// Messages out: {type: "ready"} once the module is loaded ("unavailable"
//               if it cannot be), then per drop
//               {type: "refused" | "started" | "progress" | "converted" | "unreadable" | "unconverted",
//                drop, index, ...} and {type: "finished", drop}; per ZIP {type: "zipped", drop, zip};
//               per scan {type: "scanning" | "progress" | "scanned" | "unreadable", drop, index, ...} and
//               {type: "finished", drop}; per extract {type: "extracted", drop, name, bytes};
//               {type: "failed", drop, message} when something else broke.
/* global fflate, create_marvek_module, marvek_wasm_bytes, make_marvek_api */
"use strict";

// Progress messages are sent at most this often, in milliseconds.
const progress_interval = 100;
// A file at least this large that cannot be read was too large for the
// browser to read at once.
const too_large_to_read = 2 ** 31 - 2 ** 21;

const marvek_ready = create_marvek_module({ wasmBinary: marvek_wasm_bytes() }).then((module) => {
  const api = make_marvek_api(module);
  postMessage({ type: "ready" });
  return api;
});
marvek_ready.catch((error) => postMessage({ type: "unavailable", message: message_of(error) }));

function message_of(error) {
  return String(error && error.message || error);
}

// The drops and ZIP files are handled one after another, in the order they
// arrive: every drop is a run of its own, but they share the worker.
let queue = Promise.resolve();

self.onmessage = (event) => {
  const message = event.data;
  queue = queue.then(() => handle(message)).catch((error) => {
    postMessage({ type: "failed", drop: message.drop, message: message_of(error) });
  });
};

async function handle(message) {
  if (message.type === "drop") {
    try {
      await convert_drop(await marvek_ready, message);
    } finally {
      postMessage({ type: "finished", drop: message.drop });
    }
  } else if (message.type === "zip") {
    await zip_results(message);
  } else if (message.type === "scan") {
    try {
      await scan_drop(await marvek_ready, message);
    } finally {
      postMessage({ type: "finished", drop: message.drop });
    }
  } else if (message.type === "extract") {
    await extract_stream(await marvek_ready, message);
  }
}

// A function that posts the progress of one file at most every
// progress_interval.
function progress_of(drop, index) {
  let last_report = performance.now();
  return (done, total) => {
    const now = performance.now();
    if (now - last_report < progress_interval) return;
    last_report = now;
    postMessage({ type: "progress", drop, index, done, total });
  };
}

// The files of the drops looked inside, by drop: a stream is read from its
// file again when it is saved.
const scanned_files = new Map();

// "Look inside": each file of the drop scanned for the streams of either
// program, a piece at a time (a file of any size); nothing is converted.
async function scan_drop(api, { drop, files }) {
  scanned_files.set(drop, files);
  for (let index = 0; index < files.length; ++index) {
    const file = files[index];
    postMessage({ type: "scanning", drop, index, total: file.size });
    let streams;
    try {
      streams = await api.scan_blob(file, { progress: progress_of(drop, index) });
    } catch (error) {
      postMessage({ type: "unreadable", drop, index, message: message_of(error) });
      continue;
    }
    postMessage({ type: "scanned", drop, index, streams });
  }
}

// One stream of a file looked inside, as saved: its bytes (what = "lz") or
// what it restores ("bin"), as the programs write it, a stream that ends
// early included.
async function extract_stream(api, { drop, index, offset, length, profile, what, name }) {
  const file = scanned_files.get(drop)?.[index];
  if (!file) throw new Error(`${name}: its file is gone`);
  let packed;
  try {
    packed = new Uint8Array(await file.slice(offset, offset + length).arrayBuffer());
  } catch (error) {
    const message = length >= too_large_to_read
      ? "the browser cannot read a stream this large in one piece; python3 -m marvek scan --extract can"
      : message_of(error);
    throw new Error(`${name} could not be read: ${message}`);
  }
  const bytes = what === "lz" ? packed : api.decompress(packed, profile, { strict: false });
  postMessage({ type: "extracted", drop, name, bytes }, [bytes.buffer]);
}

// One drop: its files in order, sharing one Session's window as one run of
// the program shares it; refused names are left out of the run.
// With `smallest`, files are compressed into the smallest streams instead
// of the program's bytes.  Every file to restore is inspected first: what
// it is under each program's format.
//
// The files of a drop are taken as the files of one folder, as the program
// sees files dropped on it together: a conversion writes its result under
// its name there, so a later file of that name is that result, not the
// file dropped (x.bin then x.lz: x.bin is compressed over x.lz, and that
// new x.lz is restored).
async function convert_drop(api, { drop, profile, smallest, files }) {
  const session = new api.Session(profile);
  // The results of this drop that a later file of the drop reads, by name.
  const written = new Map();
  const read_later = (name, index) => files.some((later, at) => at > index && later.name === name);
  try {
    for (let index = 0; index < files.length; ++index) {
      const file = files[index];
      const result = written.get(file.name);
      const size = result ? result.length : file.size;
      const name = api.dropped_name(file.name);
      if (name.direction === null) {
        // A misplaced marker gets the program's own refusal; a name without
        // any gets one plain sentence, not the console's usage text.
        if (name.marker) {
          postMessage({ type: "refused", drop, index, text: name.refusal,
                        why: "The program takes .bin or .lz only where it first appears at the end of the name." });
        } else {
          postMessage({ type: "refused", drop, index, text: "",
                        why: "Only names ending in .bin (to compress) or .lz (to restore) are converted." });
        }
        continue;
      }
      if (name.direction === "compress" && size > api.LARGEST_INPUT) {
        // The program's own words for it; nothing is converted.
        const limit = `${(api.LARGEST_INPUT + 1) / 2 ** 30} GiB`;
        postMessage({ type: "refused", drop, index, text: api.too_large_line(file.name),
                      why: `The format holds files below ${limit}.` });
        continue;
      }
      postMessage({ type: "started", drop, index, output_name: name.output_name, total: size });
      let input = result;
      try {
        input ??= new Uint8Array(await file.arrayBuffer());
      } catch (error) {
        // Browsers read a file in one piece only below about 2 GB (Chromium
        // stops 1 MB short of it), whatever the error says.
        const message = size >= too_large_to_read
          ? "the browser cannot read a file this large in one piece; the programs marvek2k and marvek4k can"
          : message_of(error);
        postMessage({ type: "unreadable", drop, index, message });
        continue;
      }
      const progress = progress_of(drop, index);
      let output;
      let inspection = null;
      try {
        if (name.direction === "decompress") {
          const found = api.inspect(input);
          const other = profile === "2k" ? "4k" : "2k";
          inspection = {
            verdicts: api.PROFILES.map((p) => found[p].verdict),
            // The file is no clean stream of the chosen program but one of
            // the other's.
            looks_like_other: !(found[profile].shape_fits && found[profile].restores_cleanly) &&
              found[other].shape_fits && found[other].restores_cleanly,
          };
        }
        output = name.direction === "compress"
          ? session.compress(input, { progress, smallest: smallest === true })
          : session.decompress(input, { strict: false, progress });
      } catch (error) {
        // Not enough memory, most likely; the next files are still tried.
        postMessage({ type: "unconverted", drop, index, message: message_of(error) });
        continue;
      } finally {
        input = null;
      }
      const report = session.report;
      const mismatch = api.header_mismatch_line(report, file.name);
      const text = api.dropped_line(file.name, name.output_name) + report.text(file.name) + mismatch;
      // A result that a later file reads is kept here, and the page gets a
      // copy of it; any other is handed over.
      const kept = read_later(name.output_name, index);
      if (kept) written.set(name.output_name, output);
      else written.delete(name.output_name);
      postMessage({
        type: "converted", drop, index, output_name: name.output_name, bytes: output, text,
        bytes_in: report.bytes_in, size: output.length, ended_early: report.ended_early,
        flag_clear: report.flag_clear, mismatch: mismatch !== "", inspection,
      }, kept ? [] : [output.buffer]);
    }
  } finally {
    session.close();
  }
}

// The last part of a name, after any "/" or "\": a ZIP entry of that name
// is written into the folder it is unpacked in, whatever the name held
// (..\..\evil.lz included).
function base_name(name) {
  return name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1);
}

// "Save all": the results of one drop, stored (they are compressed already,
// or are the restored files themselves) into one ZIP file, under their base
// names.  Names that repeat are numbered, so that no result hides another.
async function zip_results({ drop, entries }) {
  const files = {};
  for (const { name, blob } of entries) {
    const base = base_name(name);
    let unique = base;
    for (let n = 2; Object.hasOwn(files, unique); ++n) {
      const dot = base.lastIndexOf(".");
      unique = dot > 0 ? `${base.slice(0, dot)} (${n})${base.slice(dot)}` : `${base} (${n})`;
    }
    files[unique] = [new Uint8Array(await blob.arrayBuffer()), { level: 0 }];
  }
  const zip = fflate.zipSync(files);
  postMessage({ type: "zipped", drop, zip }, [zip.buffer]);
}
