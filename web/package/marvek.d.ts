// TypeScript declarations of the marvek module (marvek.mjs): the codec of
// marvek2k and marvek4k in WebAssembly, for Node and browsers.

/** The two programs' formats: "2k" is marvek2k's, "4k" marvek4k's. */
export type Profile = "2k" | "4k";

/** Any bytes: a Uint8Array (a Node Buffer too), another typed array, a DataView or an ArrayBuffer. */
export type Bytes = ArrayBufferView | ArrayBuffer;

/** Called about every 64 KiB of input and once at the end, `total` the input's length (for decompress, the
 * stream's); an exception it throws stops the conversion. */
export type Progress = (done: number, total: number) => void;

export interface CompressOptions {
  progress?: Progress;
  /** The smallest stream any decoder restores, instead of the program's bytes. */
  smallest?: boolean;
}

export interface DecompressOptions {
  progress?: Progress;
  /** true (the default, also for null and undefined): a marvek2k stream that ends early throws TruncatedError. */
  strict?: boolean | null;
}

/** What one conversion did: everything the program's lines for it are made of. */
export class Report {
  private constructor();
  readonly profile: Profile;
  readonly direction: "compress" | "decompress";
  readonly header: number;
  readonly bytes_in: number;
  readonly bytes_out: number;
  readonly flag_clear: boolean;
  readonly ended_early: boolean;
  readonly produced: number;
  readonly expected: number;
  /** The header has the other program's shape. */
  readonly other_program_hint: boolean;
  readonly parse: "greedy" | "smallest";
  /** The program's lines, progress left out; given the input's name, the "ends early" line as well (the
   * programs name no output in these lines). */
  text(input_name?: string): string;
  toString(): string;
}

/** A strict decompress of a marvek2k stream that ends before the size its header announces. */
export class TruncatedError extends Error {
  private constructor();
  /** What the program writes for the stream. */
  readonly partial: Uint8Array;
  readonly produced: number;
  readonly expected: number;
  readonly report: Report;
}

/** A Session called, reset or closed from a callback of a call running on it: "the session is already running a
 * call, and this one came from that call's own callback".  The running call goes on. */
export class SessionBusyError extends Error {
  private constructor();
}

/** A stream to restore produced 4 GiB, which no file of the format restores to: restoring stopped there, as in
 * C++ and Python, and what it restored is dropped. */
export class EndlessStreamError extends Error {
  private constructor();
}

/** One run of a program: conversions in sequence over one shared window. */
export class Session {
  constructor(profile: Profile);
  readonly profile: Profile;
  /** The latest conversion's Report; null before the first. */
  report: Report | null;
  compress(data: Bytes, options?: CompressOptions): Uint8Array;
  decompress(data: Bytes, options?: DecompressOptions): Uint8Array;
  /** Back to a freshly started program. */
  reset(): void;
  /** Gives the Session's memory back at once. */
  close(): void;
}

/** What bytes are under one program's format. */
export interface ProfileInspection {
  readonly profile: Profile;
  readonly has_header: boolean;
  readonly header: number;
  readonly size: number;
  readonly flag_set: boolean;
  readonly shape_fits: boolean;
  readonly other_program_hint: boolean;
  readonly ends_on_token_boundary: boolean;
  readonly reads_unwritten: boolean;
  readonly produced: number;
  readonly size_matches: boolean;
  readonly restores_cleanly: boolean;
  readonly compared: boolean;
  readonly written_by_encoder: boolean;
  /** The size the program's encoder writes for what the stream restores; null when not compared. */
  readonly encoder_bytes: number | null;
  /** One line, such as "marvek4k, restores 1028 bytes, written by marvek4k's encoder". */
  readonly verdict: string;
}

/** A stream of either program found inside a larger file by scan. */
export interface FoundStream {
  /** Where its header starts, and its bytes from there, header included (to the end of the image when cut). */
  readonly offset: number;
  readonly length: number;
  readonly profile: Profile;
  /** The size its header announces (marvek2k's 31 bits, marvek4k's low 16 bits). */
  readonly size: number;
  /** The bytes it restores (when cut: before the cut). */
  readonly restored: number;
  /** "encoder": the program's encoder wrote it; "cut": the image ends inside it, and up to there it is the
   * encoder's; "clean" (only with any): it only restores cleanly to its header's size, as random bytes often do. */
  readonly kind: "encoder" | "cut" | "clean";
  /** The finding in inspect's words. */
  readonly verdict: string;
}

export interface ScanOptions {
  /** Also list the streams that only restore cleanly (random bytes hold many). */
  any?: boolean;
  /** An image larger than this (4096 bytes to LARGEST_INPUT; 256 MiB by default) is scanned in pieces. */
  piece_size?: number;
  /** Told the bytes scanned so far and the image's size, after each piece. */
  progress?: Progress;
}

export interface DroppedName {
  readonly direction: "compress" | "decompress" | null;
  readonly output_name: string | null;
  readonly marker: ".bin" | ".lz" | null;
  /** The program's reason for refusing the name; null when it takes it. */
  readonly refusal: string | null;
}

/** The library's version, such as "1.0.0". */
export const version: string;
export const PROFILES: readonly Profile[];
/** The largest input compress takes: 2147483647 (the format holds files below 2 GiB). */
export const LARGEST_INPUT: number;
/** The bytes `marvek2k e` / `marvek4k e` write for `data`, as the first conversion of a run. */
export function compress(data: Bytes, profile: Profile, options?: CompressOptions): Uint8Array;
/** The most compress writes for `size` bytes, never below `size`; 0 ("too large") above LARGEST_INPUT. */
export function compress_bound(size: number): number;
/** The bytes `marvek2k d` / `marvek4k d` write for `data`, as the first conversion of a run. */
export function decompress(data: Bytes, profile: Profile, options?: DecompressOptions): Uint8Array;
export function inspect(data: Bytes): { readonly "2k": ProfileInspection; readonly "4k": ProfileInspection };
/** Every stream of either program inside `data`, in the order of their offsets. */
export function scan(data: Bytes, options?: ScanOptions): FoundStream[];
/** The same for a Blob or File of any size, read a piece at a time. */
export function scan_blob(blob: Blob, options?: ScanOptions): Promise<FoundStream[]>;
export function dropped_name(name: string): DroppedName;
/** The "**" line the program prints before converting a dropped file. */
export function dropped_line(input_name: string, output_name: string): string;
/** The line the program prints for an input of 2 GiB or more that it refuses to compress. */
export function too_large_line(input_name: string): string;
/** The line marvek4k prints after a restore whose count does not have its header's low 16 bits; "" otherwise. */
export function header_mismatch_line(report: Report, input_name: string): string;
/** "marvek2k" or "marvek4k". */
export function program_name(profile: Profile): string;

declare const marvek: {
  readonly version: typeof version;
  readonly PROFILES: typeof PROFILES;
  readonly LARGEST_INPUT: typeof LARGEST_INPUT;
  readonly Session: typeof Session;
  readonly Report: typeof Report;
  readonly TruncatedError: typeof TruncatedError;
  readonly SessionBusyError: typeof SessionBusyError;
  readonly EndlessStreamError: typeof EndlessStreamError;
  readonly compress: typeof compress;
  readonly compress_bound: typeof compress_bound;
  readonly decompress: typeof decompress;
  readonly inspect: typeof inspect;
  readonly scan: typeof scan;
  readonly scan_blob: typeof scan_blob;
  readonly dropped_name: typeof dropped_name;
  readonly dropped_line: typeof dropped_line;
  readonly too_large_line: typeof too_large_line;
  readonly header_mismatch_line: typeof header_mismatch_line;
  readonly program_name: typeof program_name;
};
export default marvek;
