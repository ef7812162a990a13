// The codec's JavaScript interface, over the WebAssembly module that
// marvek_web.cpp exports.  make_marvek_api(module) takes an instantiated
// module and returns the interface; marvek.mjs exports it to pages and
// Node, the page's worker uses it directly.
//
// Bytes go in as any Uint8Array (a Node Buffer too), another typed array
// or DataView over bytes, or an ArrayBuffer, and come out as a Uint8Array
// of their own.  Each conversion copies its input into the module's memory,
// runs there, and copies the result out again.

/* exported make_marvek_api */

function make_marvek_api(wasm) {
  "use strict";

  const PROFILES = Object.freeze(["2k", "4k"]);
  const program_of = { "2k": "marvek2k", "4k": "marvek4k" };
  // The largest input compress takes: 2 GiB less one byte.
  const largest_input = 2 ** 31 - 1;

  const status_done = 0;
  const status_truncated = 1;
  const status_too_large = 2;
  const status_busy = 3;
  const status_stopped = 4;
  const status_out_of_memory = 5;
  const status_failed = 6;

  // A strict decompress of a marvek2k stream that ends before producing the
  // size its header announces.  `partial` holds what the program writes for
  // it: `produced` of `expected` bytes.
  class TruncatedError extends Error {
    constructor(partial, report) {
      super(`the stream ends early: ${report.produced} of ${report.expected} bytes restored`);
      this.name = "TruncatedError";
      this.partial = partial;
      this.produced = report.produced;
      this.expected = report.expected;
      this.report = report;
    }
  }

  // A Session was called, reset or closed while a call on it was still
  // running (from that call's progress callback).
  class SessionBusyError extends Error {
    constructor() {
      super("this Session is already running a conversion");
      this.name = "SessionBusyError";
    }
  }

  // What one conversion did: everything the program's lines for it are
  // made of, with the same fields and meanings as the C++ library's Report.
  class Report {
    constructor(fields) {
      this.profile = fields[8] === 4 ? "4k" : "2k";
      this.direction = fields[0] ? "decompress" : "compress";
      this.header = fields[1];
      this.bytes_in = fields[2];
      this.bytes_out = fields[3];
      this.flag_clear = fields[4] !== 0;
      this.ended_early = fields[5] !== 0;
      this.produced = fields[6];
      this.expected = fields[7];
      // The header has the other program's shape (bytes 2 and 3 FF FF under
      // 2k; under 4k the top bit of byte 3 set without FF FF): a hint that
      // the other program made the stream.
      this.other_program_hint = fields[9] !== 0;
      Object.freeze(this);
    }

    // The program's lines for this conversion, progress lines left out.
    // Given the names the program would print (the input's and the
    // output's), a stream that ended early also gets its "ends early" line.
    text(input_name = "", output_name = "") {
      const in_name = new_string(String(input_name));
      const out_name = new_string(String(output_name));
      try {
        const text = wasm._marvek_report_text(this.profile === "4k" ? 4 : 2,
          this.direction === "decompress" ? 1 : 0, this.header, this.bytes_in, this.bytes_out,
          this.flag_clear ? 1 : 0, this.ended_early ? 1 : 0, this.produced, this.expected, in_name, out_name);
        if (!text) throw new RangeError("not enough memory for the report's text");
        return take_string(text);
      } finally {
        wasm._marvek_free(in_name);
        wasm._marvek_free(out_name);
      }
    }

    toString() {
      return this.text();
    }
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  // A copy of `text` in the module's memory, NUL-terminated; the caller frees it.
  function new_string(text) {
    const bytes = encoder.encode(text);
    const at = wasm._marvek_alloc(bytes.length + 1);
    if (!at) throw new RangeError("not enough memory for a name");
    wasm.HEAPU8.set(bytes, at);
    wasm.HEAPU8[at + bytes.length] = 0;
    return at;
  }

  // The NUL-terminated text at `at`, which is freed.
  function take_string(at) {
    const heap = wasm.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    const text = decoder.decode(heap.subarray(at, end));
    wasm._marvek_free(at);
    return text;
  }

  function check_profile(profile) {
    if (!Object.hasOwn(program_of, profile))
      throw new RangeError(`unknown profile ${JSON.stringify(String(profile))}: the profiles are "2k" and "4k"`);
    return profile;
  }

  function bytes_of(data) {
    if (data instanceof Uint8Array) return data;
    if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    if (data instanceof ArrayBuffer || (typeof SharedArrayBuffer !== "undefined" && data instanceof SharedArrayBuffer))
      return new Uint8Array(data);
    throw new TypeError(`expected bytes (a Uint8Array, another typed array, a DataView or an ArrayBuffer), got ${
      data === null ? "null" : typeof data}`);
  }

  // strict: true or false; undefined and null mean the default, true.
  function strict_of(strict) {
    if (strict === undefined || strict === null) return true;
    if (typeof strict !== "boolean") throw new TypeError(`strict must be true, false, null or undefined, got ${typeof strict}`);
    return strict;
  }

  function check_function(callback, what) {
    if (callback !== undefined && callback !== null && typeof callback !== "function")
      throw new TypeError(`${what} must be a function`);
    return callback ?? null;
  }

  // The progress callbacks of the calls now running, innermost last: a
  // callback may itself run a conversion on another Session.
  const running = [];
  wasm.marvek_progress = (done, total) => {
    const call = running[running.length - 1];
    try {
      call.progress(done, total);
      return 0;
    } catch (error) {
      call.stopped_by = { error };
      return 1;
    }
  };

  const sessions = typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((handle) => wasm._marvek_session_free(handle))
    : null;

  // Runs one conversion on a Session's handle; returns [bytes, report].
  function convert(handle, decompress, data, strict, progress) {
    const bytes = bytes_of(data);
    const call = { progress: check_function(progress, "progress"), stopped_by: null };
    if (!decompress && bytes.length > largest_input)
      throw new RangeError(`the input is ${bytes.length} bytes: this format holds files below 2 GiB`);
    const at = wasm._marvek_alloc(Math.max(bytes.length, 1));
    if (!at) throw new RangeError(`not enough memory for an input of ${bytes.length} bytes`);
    let result = 0;
    try {
      wasm.HEAPU8.set(bytes, at);
      running.push(call);
      try {
        result = wasm._marvek_convert(handle, decompress ? 1 : 0, at, bytes.length, strict ? 1 : 0,
          call.progress ? 1 : 0);
      } finally {
        running.pop();
      }
    } finally {
      wasm._marvek_free(at);
    }
    if (!result) throw new RangeError("not enough memory for a conversion");
    try {
      const status = wasm._marvek_result_status(result);
      if (status === status_stopped) throw call.stopped_by.error;
      if (status === status_busy) throw new SessionBusyError();
      if (status === status_too_large)
        throw new RangeError(`the input is ${bytes.length} bytes: this format holds files below 2 GiB`);
      if (status === status_out_of_memory)
        throw new RangeError(`not enough memory to convert ${bytes.length} bytes`);
      if (status === status_failed) throw new Error("the conversion failed");
      const fields = [];
      for (let field = 0; field < 10; ++field) fields.push(wasm._marvek_result_field(result, field));
      const report = new Report(fields);
      const start = wasm._marvek_result_bytes(result);
      const output = wasm.HEAPU8.slice(start, start + wasm._marvek_result_size(result));
      return [output, report, status === status_truncated];
    } finally {
      wasm._marvek_result_free(result);
    }
  }

  // One run of a program: conversions in sequence over one shared window,
  // from the state of a freshly started program.  `report` is the latest
  // conversion's Report (null before the first).  close() gives its memory
  // back at once; otherwise that happens when it is collected.
  class Session {
    #handle;
    #profile;
    // Calls of this Session now running (a progress callback may call it).
    #running = 0;

    constructor(profile) {
      this.#profile = check_profile(profile);
      this.#handle = wasm._marvek_session_new(profile === "4k" ? 4 : 2);
      if (!this.#handle) throw new RangeError("not enough memory for a Session");
      this.report = null;
      if (sessions) sessions.register(this, this.#handle, this);
    }

    get profile() {
      return this.#profile;
    }

    // The bytes `marvek2k e` / `marvek4k e` write for this input as the
    // next conversion of the run.  Options: progress(done, total), called
    // about every 64 KiB of input and at the end; an exception it throws
    // stops the conversion (the Session is then as freshly made) and is
    // thrown on from here.
    compress(data, { progress } = {}) {
      const [bytes, report] = this.#run(false, data, false, progress);
      this.report = report;
      return bytes;
    }

    // The bytes `marvek2k d` / `marvek4k d` write for this input as the
    // next conversion of the run.  Options: strict (default true) throws a
    // TruncatedError for a marvek2k stream that ends early, whose `partial`
    // is what the program writes; with strict false that is returned.
    // progress as for compress.
    // strict null or undefined means true; anything but a boolean is a TypeError.
    decompress(data, { strict, progress } = {}) {
      const [bytes, report, truncated] = this.#run(true, data, strict_of(strict), progress);
      this.report = report;
      if (truncated) throw new TruncatedError(bytes, report);
      return bytes;
    }

    // Back to the state of a freshly started program.  While a call runs
    // (from its progress callback) a SessionBusyError.
    reset() {
      const handle = this.#live();
      if (this.#running) throw new SessionBusyError();
      const status = wasm._marvek_session_reset(handle);
      if (status === status_busy) throw new SessionBusyError();
      if (status !== status_done) throw new Error("the Session could not be reset");
      this.report = null;
    }

    // Gives the Session's memory back; while a call runs (from its
    // progress callback) a SessionBusyError, as the call still needs it.
    close() {
      if (!this.#handle) return;
      if (this.#running) throw new SessionBusyError();
      if (sessions) sessions.unregister(this);
      wasm._marvek_session_free(this.#handle);
      this.#handle = 0;
    }

    #live() {
      if (!this.#handle) throw new Error("this Session is closed");
      return this.#handle;
    }

    #run(decompress, data, strict, progress) {
      const handle = this.#live();
      ++this.#running;
      try {
        return convert(handle, decompress, data, strict, progress);
      } finally {
        --this.#running;
      }
    }
  }

  // Each of these runs as the first conversion of a fresh run.
  function with_fresh_session(profile, work) {
    const session = new Session(profile);
    try {
      return work(session);
    } finally {
      session.close();
    }
  }

  function compress(data, profile, options = {}) {
    check_profile(profile);
    bytes_of(data);
    return with_fresh_session(profile, (session) => session.compress(data, options));
  }

  function decompress(data, profile, options = {}) {
    check_profile(profile);
    bytes_of(data);
    return with_fresh_session(profile, (session) => session.decompress(data, options));
  }

  // How the program takes a dropped file of this name: direction
  // "compress" or "decompress" and the name it writes, or, for a name it
  // refuses, direction null and the program's reason (its refusal text
  // without the blank lines and the wait for Enter around it).  `marker`
  // is the marker that decided (".bin" or ".lz"), null for a name without.
  function dropped_name(name) {
    name = String(name);
    const at = new_string(name);
    try {
      const kind = wasm._marvek_name_kind(at);
      if (kind < 0) {
        // The program shows its short usage for an argument it cannot place.
        return { direction: null, output_name: null, marker: null,
                 refusal: " usage: Marvek.exe [option] file1 file2\n options:     e = encode ,  d = decode\n" };
      }
      const other_at = wasm._marvek_name_other(at);
      if (!other_at) throw new RangeError("not enough memory for a name");
      const other = take_string(other_at);
      if (kind === 0) return { direction: "compress", output_name: other, marker: ".bin", refusal: null };
      if (kind === 1) return { direction: "decompress", output_name: other, marker: ".lz", refusal: null };
      const [marker, said] = kind === 2 ? [".bin", ".bin(uncompressed)"] : [".lz", ".lz(compressed)"];
      return { direction: null, output_name: null, marker,
               refusal: `${name} has ${said} extension in it's name: ${other} \n` };
    } finally {
      wasm._marvek_free(at);
    }
  }

  // The line the program prints before converting a dropped file.
  function dropped_line(input_name, output_name) {
    return `**${input_name} === > ${output_name} \n`;
  }

  return Object.freeze({
    PROFILES, Session, Report, TruncatedError, SessionBusyError, compress, decompress, dropped_name,
    dropped_line, program_name: (profile) => program_of[check_profile(profile)],
  });
}
