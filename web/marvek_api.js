// The codec's JavaScript interface, over the WebAssembly module: the
// library's C interface (library/marvek/marvek.h) compiled to WebAssembly,
// and the programs' naming rules.  make_marvek_api(module) takes an
// instantiated module and returns the interface; marvek.mjs exports it to
// pages and Node, the page's worker uses it directly.
//
// Bytes go in as any Uint8Array (a Node Buffer too), another typed array
// or DataView over bytes, or an ArrayBuffer, and come out as a Uint8Array
// of their own.  A compress streams: the module reads its input from
// JavaScript a block at a time through a read callback and hands its output
// back through a write callback, so neither is ever whole in its memory.  A
// restore copies its input into the module's memory and its result out of
// it once each (streaming only where that memory has no room for the copy).

/* exported make_marvek_api */

function make_marvek_api(wasm) {
  "use strict";

  const PROFILES = Object.freeze(["2k", "4k"]);
  // The largest input compress takes: the format holds files below 2 GiB.
  const LARGEST_INPUT = wasm._marvek_largest_input() >>> 0;
  const limit_text = `this format holds files below ${(LARGEST_INPUT + 1) / 2 ** 30} GiB`;
  const program_of = { "2k": "marvek2k", "4k": "marvek4k" };
  const profile_number = { "2k": 2, "4k": 4 };  // MARVEK_PROFILE_2K, MARVEK_PROFILE_4K

  // marvek.h's statuses.
  const MARVEK_OK = 0;
  const MARVEK_ERROR_TRUNCATED = -1;
  const MARVEK_ERROR_DST_TOO_SMALL = -2;
  const MARVEK_ERROR_TOO_LARGE = -3;
  const MARVEK_ERROR_BUSY = -4;
  const MARVEK_ERROR_MEMORY = -6;
  const MARVEK_ERROR_WRITE = -8;
  const MARVEK_ERROR_STOPPED = -9;
  const MARVEK_ERROR_ENDLESS = -11;
  const MARVEK_READ_ERROR = -1;  // (size_t)-1, as a signed 32-bit number
  const MARVEK_COMPRESS_SMALLEST = 1;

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
  // running: a page's script runs on one thread, so the call came from a
  // callback of that call (its progress, or a conversion that progress
  // started).  The text is the library's for the same case.
  class SessionBusyError extends Error {
    constructor() {
      super("the session is already running a call, and this one came from that call's own callback");
      this.name = "SessionBusyError";
    }
  }

  // A stream to restore produced 4 GiB, which no file of the format
  // restores to (its counts are 32-bit): an endless input.  Restoring
  // stopped there.
  class EndlessStreamError extends Error {
    constructor() {
      super("the stream does not end: it restores to 4 GiB or more");
      this.name = "EndlessStreamError";
    }
  }

  // marvek_report, as the C interface lays it out in the module's memory:
  // [name, byte offset, kind] with kind 32 for int and uint32_t, 64 for
  // uint64_t (every count fits a JavaScript number exactly).
  const report_layout = [
    ["profile", 0, 32], ["direction", 4, 32], ["header", 8, 32], ["flag_clear", 12, 32],
    ["bytes_in", 16, 64], ["bytes_out", 24, 64], ["produced", 32, 64], ["expected", 40, 64],
    ["ended_early", 48, 32], ["other_program_hint", 52, 32], ["parse", 56, 32],
  ];
  const report_size = 64;

  // Only a conversion makes a Report: the constructor reads the module's
  // memory at the address it is given, so it takes this key first.
  const made_by_conversion = Symbol("made by a conversion");

  // What one conversion did: everything the program's lines for it are
  // made of, with the same fields and meanings as the C++ library's Report.
  class Report {
    constructor(key, at) {
      if (key !== made_by_conversion)
        throw new TypeError("a Report comes from a conversion (Session.report); new Report() makes none");
      const raw = {};
      const words = wasm.HEAPU32;
      for (const [name, offset, kind] of report_layout)
        raw[name] = kind === 32 ? words[(at + offset) >>> 2] : words[(at + offset) >>> 2] + words[(at + offset + 4) >>> 2] * 2 ** 32;
      this.profile = raw.profile === 4 ? "4k" : "2k";
      this.direction = raw.direction === 1 ? "decompress" : "compress";
      this.header = raw.header;
      this.bytes_in = raw.bytes_in;
      this.bytes_out = raw.bytes_out;
      this.flag_clear = raw.flag_clear !== 0;
      this.ended_early = raw.ended_early !== 0;
      this.produced = raw.produced;
      this.expected = raw.expected;
      // The header has the other program's shape (bytes 2 and 3 FF FF under
      // 2k; under 4k the top bit of byte 3 set without FF FF): a hint that
      // the other program made the stream.
      this.other_program_hint = raw.other_program_hint !== 0;
      // Compress: "greedy" (the program's parse) or "smallest".
      this.parse = raw.parse === 1 ? "smallest" : "greedy";
      Object.freeze(this);
    }

    // The program's lines for this conversion, progress lines left out.
    // Given the input's name as the program would print it, a stream that
    // ended early also gets its "ends early" line, which names the input
    // alone.
    text(input_name = "") {
      const name_at = new_string(String(input_name));
      try {
        const text_at = wasm._marvek_conversion_text(
          profile_number[this.profile], this.direction === "decompress" ? 1 : 0, this.header, this.flag_clear ? 1 : 0,
          this.bytes_in, this.bytes_out, this.ended_early ? 1 : 0, this.produced, this.expected, name_at) >>> 0;
        if (!text_at) throw new RangeError("not enough memory for a report's lines");
        return take_string(text_at);
      } finally {
        wasm._free(name_at);
      }
    }

    toString() {
      return this.text();
    }
  }

  const encoder = new TextEncoder();
  const decoder = new TextDecoder();

  function allocate(size) {
    const at = wasm._malloc(Math.max(size, 1)) >>> 0;
    if (!at) throw new RangeError(`not enough memory for ${size} bytes`);
    return at;
  }

  // A copy of `text` in the module's memory, NUL-terminated; the caller frees it.
  function new_string(text) {
    const bytes = encoder.encode(text);
    const at = allocate(bytes.length + 1);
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
    wasm._free(at);
    return text;
  }

  // An Error for a status that no caller's mistake explains.
  function failure(status) {
    const at = wasm._marvek_status_text(status) >>> 0;
    const heap = wasm.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return new Error(`the conversion failed: ${decoder.decode(heap.subarray(at, end))}`);
  }

  function check_profile(profile) {
    if (!Object.hasOwn(program_of, profile))
      throw new RangeError(`unknown profile ${JSON.stringify(String(profile))}: the profiles are "2k" and "4k"`);
    return profile;
  }

  // The bytes of `data` as a Uint8Array over them, once they are known to
  // be readable: a view whose buffer was transferred elsewhere (detached)
  // or shrank under it is a TypeError here, before any work.
  function bytes_of(data) {
    let bytes = null;
    try {
      if (data instanceof Uint8Array) bytes = data;
      else if (ArrayBuffer.isView(data)) bytes = new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
      else if (data instanceof ArrayBuffer ||
               (typeof SharedArrayBuffer !== "undefined" && data instanceof SharedArrayBuffer))
        bytes = new Uint8Array(data);
      // A view of a detached buffer reads as empty; only making another
      // view of it tells.
      bytes?.subarray(0, 0);
    } catch (error) {
      throw new TypeError(`the bytes cannot be read: their buffer is detached or out of bounds (${error.message})`);
    }
    if (bytes) return bytes;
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

  // The calls now running, by the number their callbacks are given as
  // context: a progress callback may itself run a conversion on another
  // Session.
  const calls = new Map();
  let next_call = 1;

  // The callbacks of every call, made once: marvek_read_fn,
  // marvek_write_fn and marvek_progress_fn.  The context is the call's
  // number.  No exception may leave a callback: one that unwound through
  // the module would skip the code that ends the call, and the Session
  // would stay busy with its memory held.  Each callback keeps the first
  // exception instead, returns its failure, and the call throws it again.
  // Pointers and sizes arrive as signed 32-bit numbers: ">>> 0" reads them
  // unsigned.
  function failed(call, error) {
    if (!call.failed_with) call.failed_with = { error };
  }
  const read_callback = wasm.addFunction((context, buffer, capacity) => {
    const call = calls.get(context);
    try {
      // A progress callback can detach or resize the input mid-call.
      if (call.input.length !== call.size)
        throw new TypeError("the bytes cannot be read: their buffer was detached or resized during the call");
      const count = Math.min(capacity >>> 0, call.size - call.at);
      wasm.HEAPU8.set(call.input.subarray(call.at, call.at + count), buffer >>> 0);
      call.at += count;
      return count;
    } catch (error) {
      failed(call, error);
      return MARVEK_READ_ERROR;
    }
  }, "iiii");
  const write_callback = wasm.addFunction((context, bytes, size) => {
    const call = calls.get(context);
    try {
      const start = bytes >>> 0;
      call.output.push(wasm.HEAPU8.slice(start, start + (size >>> 0)));
      call.output_size += size >>> 0;
      return 0;
    } catch (error) {
      failed(call, error);
      return 1;
    }
  }, "iiii");
  // `total` is the input's length in both directions (the library knows
  // no size for a stream to restore; the caller's bytes have one).
  const progress_callback = wasm.addFunction((context, done) => {
    const call = calls.get(context);
    try {
      call.progress(Number(done), call.size);
      // A restore from the module's copy reads no more of the input, so a
      // progress callback that detached or resized it is told here.
      if (call.copied && call.input.length !== call.size)
        throw new TypeError("the bytes cannot be read: their buffer was detached or resized during the call");
      return 0;
    } catch (error) {
      failed(call, error);
      return 1;
    }
  }, "iijj");

  const sessions = typeof FinalizationRegistry === "function"
    ? new FinalizationRegistry((handle) => wasm._marvek_session_free(handle))
    : null;

  function joined(parts, size) {
    if (parts.length === 1) return parts[0];
    const whole = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      whole.set(part, at);
      at += part.length;
    }
    return whole;
  }

  // A restore copies its input into the module's memory once, lets the
  // library restore it there into room the library sizes, and copies the
  // result out once: far fewer copies and calls across than streaming.
  // Where the module has no room for the input's copy, it streams.
  // Returns the status, with the result in call.output.
  function restore_copied(handle, call, report_at) {
    const src_at = wasm._malloc(Math.max(call.size, 1)) >>> 0;
    if (!src_at) return null;
    try {
      const restored_at = wasm._malloc(12) >>> 0;
      if (!restored_at) return null;
      try {
        wasm.HEAPU8.set(call.input, src_at);
        call.copied = true;
        const status = wasm._marvek_web_decompress(handle, src_at, call.size, report_at, restored_at);
        const words = wasm.HEAPU32;
        const [bytes_at, size, owner] = [words[restored_at >>> 2], words[(restored_at >>> 2) + 1],
                                         words[(restored_at >>> 2) + 2]];
        if (owner) {
          try {
            call.output.push(wasm.HEAPU8.slice(bytes_at, bytes_at + size));
            call.output_size = size;
          } finally {
            wasm._marvek_web_restored_free(owner);
          }
        }
        return status;
      } finally {
        wasm._free(restored_at);
      }
    } finally {
      wasm._free(src_at);
    }
  }

  // Runs one conversion on a Session's handle; returns [bytes, report,
  // whether a marvek2k stream ended early].
  function convert(handle, decompress, data, progress, smallest = false) {
    const input = bytes_of(data);
    const call = { input, size: input.length, at: 0, output: [], output_size: 0,
                   progress: check_function(progress, "progress"), failed_with: null, copied: false };
    const id = next_call++;
    const report_at = allocate(report_size);
    calls.set(id, call);
    let status;
    try {
      status = wasm._marvek_session_set_progress(handle, call.progress ? progress_callback : 0, id);
      if (status === MARVEK_OK) {
        status = decompress ? restore_copied(handle, call, report_at) : null;
        status ??= decompress
          ? wasm._marvek_session_decompress_stream(handle, read_callback, id, write_callback, id, report_at)
          : wasm._marvek_session_compress_stream(handle, smallest ? MARVEK_COMPRESS_SMALLEST : 0,
                                                 BigInt(input.length), read_callback, id, write_callback, id,
                                                 report_at);
      }
      if (call.failed_with) throw call.failed_with.error;
      if (status === MARVEK_ERROR_BUSY) throw new SessionBusyError();
      if (status === MARVEK_ERROR_TOO_LARGE)
        throw new RangeError(`the input is ${input.length} bytes: ${limit_text}`);
      if (status === MARVEK_ERROR_MEMORY) throw new RangeError(`not enough memory to convert ${input.length} bytes`);
      if (status === MARVEK_ERROR_ENDLESS) throw new EndlessStreamError();
      if (status !== MARVEK_OK && status !== MARVEK_ERROR_TRUNCATED) throw failure(status);
      return [joined(call.output, call.output_size), new Report(made_by_conversion, report_at), status === MARVEK_ERROR_TRUNCATED];
    } finally {
      calls.delete(id);
      wasm._free(report_at);
    }
  }

  // One run of a program: conversions in sequence over one shared window,
  // from the state of a freshly started program.  `report` is the latest
  // conversion's Report (null before the first).  close() gives its memory
  // back at once; otherwise that happens when it is collected.
  class Session {
    #handle;
    #profile;

    constructor(profile) {
      this.#profile = check_profile(profile);
      this.#handle = wasm._marvek_session_new(profile_number[profile]);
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
    // thrown on from here.  smallest: true writes the smallest stream for
    // the input instead, which every decoder of the format restores but
    // which is not the program's bytes; it is no file of the run and
    // leaves the window as the file before left it.
    compress(data, { progress, smallest = false } = {}) {
      if (typeof smallest !== "boolean") throw new TypeError(`smallest must be true or false, got ${typeof smallest}`);
      const [bytes, report] = convert(this.#live(), false, data, progress, smallest);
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
      const strict_call = strict_of(strict);
      const [bytes, report, truncated] = convert(this.#live(), true, data, progress);
      this.report = report;
      if (truncated && strict_call) throw new TruncatedError(bytes, report);
      return bytes;
    }

    // Back to the state of a freshly started program.  Throws
    // SessionBusyError while a call on the Session runs.
    reset() {
      if (wasm._marvek_session_reset(this.#live()) === MARVEK_ERROR_BUSY) throw new SessionBusyError();
      this.report = null;
    }

    // Gives the Session's memory back at once.  Throws SessionBusyError
    // while a call on it runs, and leaves it open.
    close() {
      if (!this.#handle) return;
      if (wasm._marvek_session_free(this.#handle) === MARVEK_ERROR_BUSY) throw new SessionBusyError();
      if (sessions) sessions.unregister(this);
      this.#handle = 0;
    }

    #live() {
      if (!this.#handle) throw new Error("this Session is closed");
      return this.#handle;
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

  // The most compress writes for an input of `size` bytes: never below
  // `size`; 0, which no stream is, for a size above LARGEST_INPUT ("too
  // large", as compress refuses such an input), as in the C interface.
  function compress_bound(size) {
    if (typeof size !== "number") throw new TypeError(`the size must be a number, got ${typeof size}`);
    if (!Number.isInteger(size) || size < 0)
      throw new RangeError(`the size must be a whole number of bytes, 0 or more, got ${size}`);
    return size > LARGEST_INPUT ? 0 : wasm._marvek_compress_bound(size) >>> 0;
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

  // marvek_inspection, as the C interface lays it out (marvek_web.cpp holds
  // the offsets to it): [name, byte offset, kind], kind 32 for an int, 64
  // for a uint64_t; the verdict's NUL-terminated text follows.
  const inspection_layout = [
    ["has_header", 4, 32], ["header", 8, 32], ["size", 16, 64], ["flag_set", 24, 32], ["shape_fits", 28, 32],
    ["other_program_hint", 32, 32], ["ends_on_token_boundary", 36, 32], ["reads_unwritten", 40, 32],
    ["produced", 48, 64], ["size_matches", 56, 32], ["restores_cleanly", 60, 32], ["compared", 64, 32],
    ["written_by_encoder", 68, 32], ["encoder_bytes", 72, 64],
  ];
  const counts = new Set(["header", "size", "produced", "encoder_bytes"]);
  const verdict_offset = 80;
  const inspection_size = 592;

  // What a file holds under each program's format: {"2k": ..., "4k": ...},
  // each with the fields of the C++ library's ProfileInspection and its
  // one-line verdict.  Any bytes at all are fine.
  function inspect(data) {
    const bytes = bytes_of(data);
    const at = allocate(bytes.length);
    try {
      const results = allocate(2 * inspection_size);
      try {
        wasm.HEAPU8.set(bytes, at);
        const status = wasm._marvek_inspect(at, bytes.length, results);
        if (status === MARVEK_ERROR_MEMORY) throw new RangeError(`not enough memory to inspect ${bytes.length} bytes`);
        if (status !== MARVEK_OK) throw failure(status);
        const found = {};
        PROFILES.forEach((profile, index) => {
          const base = results + index * inspection_size;
          const words = wasm.HEAPU32;
          const result = { profile };
          for (const [name, offset, kind] of inspection_layout) {
            const low = words[(base + offset) >>> 2];
            const value = kind === 32 ? low : low + words[(base + offset + 4) >>> 2] * 2 ** 32;
            result[name] = counts.has(name) ? value : value !== 0;
          }
          if (!result.compared) result.encoder_bytes = null;
          const heap = wasm.HEAPU8;
          let end = base + verdict_offset;
          while (heap[end] !== 0) ++end;
          result.verdict = decoder.decode(heap.subarray(base + verdict_offset, end));
          found[profile] = Object.freeze(result);
        });
        return Object.freeze(found);
      } finally {
        wasm._free(results);
      }
    } finally {
      wasm._free(at);
    }
  }

  // marvek_stream, as the C interface lays it out (marvek_web.cpp holds the
  // offsets to it): offset, length, size and restored are uint64_t, profile
  // and kind ints; the verdict's NUL-terminated text follows.
  const stream_layout = [["offset", 0], ["length", 8], ["size", 24], ["restored", 32]];
  const stream_profile_offset = 16;
  const stream_kind_offset = 40;
  const stream_verdict_offset = 44;
  const stream_size = 560;
  // MARVEK_STREAM_ENCODER, MARVEK_STREAM_CUT, MARVEK_STREAM_CLEAN.
  const stream_kinds = ["encoder", "cut", "clean"];
  const MARVEK_SCAN_ANY = 1;
  // The streams of one call are written into room for this many first;
  // more take a second call with room for all.
  const first_stream_room = 1024;

  // The streams marvek_scan finds in `bytes`, their offsets counted from
  // `base` (where the bytes are in the whole image).
  function scan_piece(bytes, any, base) {
    const at = allocate(bytes.length);
    try {
      wasm.HEAPU8.set(bytes, at);
      for (let room = first_stream_room; ;) {
        const results = allocate(room * stream_size + 8);
        try {
          const count_at = results + room * stream_size;
          const status = wasm._marvek_scan(at, bytes.length, any ? MARVEK_SCAN_ANY : 0, results, room, count_at);
          const count = wasm.HEAPU32[count_at >>> 2];
          if (status === MARVEK_ERROR_DST_TOO_SMALL) {
            room = count;
            continue;
          }
          if (status === MARVEK_ERROR_MEMORY) throw new RangeError(`not enough memory to scan ${bytes.length} bytes`);
          if (status !== MARVEK_OK) throw failure(status);
          const streams = [];
          const words = wasm.HEAPU32;
          for (let k = 0; k < count; ++k) {
            const record = results + k * stream_size;
            const stream = {};
            for (const [name, offset] of stream_layout)
              stream[name] = words[(record + offset) >>> 2] + words[(record + offset + 4) >>> 2] * 2 ** 32;
            stream.offset += base;
            stream.profile = words[(record + stream_profile_offset) >>> 2] === 4 ? "4k" : "2k";
            stream.kind = stream_kinds[words[(record + stream_kind_offset) >>> 2]];
            stream.verdict = static_string(record + stream_verdict_offset);
            // The fields in the order the Python interface gives them.
            const { offset, length, profile, size, restored, kind, verdict } = stream;
            streams.push(Object.freeze({ offset, length, profile, size, restored, kind, verdict }));
          }
          return streams;
        } finally {
          wasm._free(results);
        }
      }
    } finally {
      wasm._free(at);
    }
  }

  // The scan of an image of `size` bytes in pieces of `piece` bytes that
  // overlap, so that no more than a piece is ever in the module's memory:
  // a generator that yields each piece it needs as [offset, length], is
  // given its bytes back, and returns the streams.  The streams listed are
  // those one call on the whole image lists:
  // - a piece's streams are kept up to `overlap` bytes before its end;
  //   the next piece starts there (or after the last stream kept, when
  //   that ends later), so every offset is tried with at least `overlap`
  //   bytes after it, plenty to tell the encoder's stream from a false
  //   start or to see one cut;
  // - a stream the piece's end cuts may go on past it: the next piece
  //   starts at that stream and is long enough to hold more of it, twice
  //   as long each time it is still cut, until its end is seen; so does
  //   a marvek4k stream that ends within `overlap` of the piece's end;
  // - the last piece's streams are all kept.
  // A stream that only restores cleanly (with `any`) and reaches more than
  // `overlap` past a piece's end is not seen whole in any piece: it is not
  // listed.
  function* scan_in_pieces(size, any, piece, progress) {
    const overlap = Math.min(2 ** 20, Math.floor(piece / 4));
    const found = [];
    let start = 0;
    let length = Math.min(piece, size);
    for (;;) {
      const streams = scan_piece(yield [start, length], any, start);
      const end = start + length;
      if (end >= size) {
        found.push(...streams);
        progress?.(size, size);
        return found;
      }
      const keep_below = end - overlap;
      let next = keep_below;
      let unsettled = null;
      let left = null;
      for (const stream of streams) {
        // A cut stream runs to the end of the piece: it is the last.  So,
        // in effect, is a marvek4k stream that ends past keep_below: its
        // header keeps 16 bits of the size, and with the piece's end that
        // close, the bytes that tell whether it goes on past that end (as
        // a stream of 70,000 bytes goes on past 4,464) may lie beyond the
        // piece.  Either is taken again from a piece that starts at it.
        const again = stream.kind === "cut" ||
          (stream.kind !== "clean" && stream.profile === "4k" && stream.offset < keep_below &&
           stream.offset + stream.length > keep_below);
        if (again) unsettled = stream;
        if (again || stream.offset >= keep_below) {
          left = stream;
          break;
        }
        found.push(stream);
        if (stream.kind !== "clean") next = Math.max(next, stream.offset + stream.length);
      }
      // marvek_scan goes on inside a short stream (an empty file's header),
      // so a stream left for the next piece can start inside one that was
      // kept: the next piece starts no later than it.
      if (left) next = Math.min(next, left.offset);
      if (unsettled && unsettled.offset < keep_below) {
        next = unsettled.offset;
        const longer = Math.max(piece, 2 * (end - next));
        if (end - next >= LARGEST_INPUT)
          throw new RangeError(`the stream at offset ${next} goes on for more than ${
            LARGEST_INPUT} bytes: too long to scan in pieces`);
        length = Math.min(size - next, longer, LARGEST_INPUT);
      } else {
        length = Math.min(size - next, piece);
      }
      // (A piece grown for a stream cut at its start has not moved on.)
      if (next > start) progress?.(next, size);
      start = next;
    }
  }

  // The options of scan and scan_blob.
  function scan_options({ any = false, piece_size = 2 ** 28, progress } = {}) {
    if (typeof any !== "boolean") throw new TypeError(`any must be true or false, got ${typeof any}`);
    if (!Number.isInteger(piece_size) || piece_size < 4096 || piece_size > LARGEST_INPUT)
      throw new RangeError(`piece_size must be a whole number of bytes from 4096 to ${LARGEST_INPUT}, got ${piece_size}`);
    return { any, piece_size, progress: check_function(progress, "progress") };
  }

  // Every stream of either program inside `data`, in the order of their
  // offsets: [{offset, length, profile, size, restored, kind, verdict}],
  // as marvek_scan finds them (kind "encoder", "cut" or, with any,
  // "clean").  An image larger than piece_size is scanned in pieces.
  function scan(data, options) {
    const bytes = bytes_of(data);
    const { any, piece_size, progress } = scan_options(options);
    const steps = scan_in_pieces(bytes.length, any, piece_size, progress);
    for (let step = steps.next(); ; ) {
      if (step.done) return step.value;
      const [at, length] = step.value;
      step = steps.next(bytes.subarray(at, at + length));
    }
  }

  // The same for a Blob (a File too) of any size, read a piece at a time:
  // a Promise of the streams.
  async function scan_blob(blob, options) {
    if (typeof Blob === "undefined" || !(blob instanceof Blob))
      throw new TypeError(`expected a Blob or a File, got ${blob === null ? "null" : typeof blob}`);
    const { any, piece_size, progress } = scan_options(options);
    const steps = scan_in_pieces(blob.size, any, piece_size, progress);
    for (let step = steps.next(); ; ) {
      if (step.done) return step.value;
      const [at, length] = step.value;
      step = steps.next(new Uint8Array(await blob.slice(at, at + length).arrayBuffer()));
    }
  }

  // A NUL-terminated text that the library keeps.
  function static_string(at) {
    const heap = wasm.HEAPU8;
    let end = at;
    while (heap[end] !== 0) ++end;
    return decoder.decode(heap.subarray(at, end));
  }

  // The programs' usage lines, from the library.
  const usage_lines = static_string(wasm._marvek_usage_lines() >>> 0);
  // The library's version ("1.0.0"): the one of its C, C++ and Python
  // interfaces, from the project's one version.
  const version = static_string(wasm._marvek_version_string() >>> 0);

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
        return { direction: null, output_name: null, marker: null, refusal: usage_lines };
      }
      const other_at = wasm._marvek_name_other(at) >>> 0;
      if (!other_at) throw new RangeError("not enough memory for a name");
      const other = take_string(other_at);
      if (kind === 0) return { direction: "compress", output_name: other, marker: ".bin", refusal: null };
      if (kind === 1) return { direction: "decompress", output_name: other, marker: ".lz", refusal: null };
      const refusal_at = wasm._marvek_name_refusal(at) >>> 0;
      if (!refusal_at) throw new RangeError("not enough memory for a name");
      return { direction: null, output_name: null, marker: kind === 2 ? ".bin" : ".lz",
               refusal: take_string(refusal_at) };
    } finally {
      wasm._free(at);
    }
  }

  // The line the program prints before converting a dropped file.
  function dropped_line(input_name, output_name) {
    const input_at = new_string(String(input_name));
    try {
      const output_at = new_string(String(output_name));
      try {
        const line_at = wasm._marvek_name_line(input_at, output_at) >>> 0;
        if (!line_at) throw new RangeError("not enough memory for a name");
        return take_string(line_at);
      } finally {
        wasm._free(output_at);
      }
    } finally {
      wasm._free(input_at);
    }
  }

  // marvek4k's header holds the low 16 bits of the size: a stream that
  // restores to another count is cut, joined to another or followed by
  // other bytes.  The program's line for it, after its statistics lines,
  // which it takes as a failure while keeping what was restored; "" for any
  // other conversion.
  function header_mismatch_line(report, input_name) {
    const input_at = new_string(String(input_name));
    try {
      const line_at = wasm._marvek_header_mismatch_text(profile_number[report.profile],
                                                         report.direction === "decompress" ? 1 : 0, report.produced,
                                                         report.expected, input_at) >>> 0;
      if (!line_at) throw new RangeError("not enough memory for a name");
      return take_string(line_at);
    } finally {
      wasm._free(input_at);
    }
  }

  // The program's line for an input it refuses to compress as too large.
  function too_large_line(input_name) {
    const input_at = new_string(String(input_name));
    try {
      const line_at = wasm._marvek_too_large_line(input_at) >>> 0;
      if (!line_at) throw new RangeError("not enough memory for a name");
      return take_string(line_at);
    } finally {
      wasm._free(input_at);
    }
  }

  return Object.freeze({
    version, PROFILES, LARGEST_INPUT, Session, Report, TruncatedError, SessionBusyError, EndlessStreamError, compress,
    compress_bound, decompress, inspect, scan, scan_blob, dropped_name, dropped_line, too_large_line,
    header_mismatch_line,
    program_name: (profile) => program_of[check_profile(profile)],
  });
}
