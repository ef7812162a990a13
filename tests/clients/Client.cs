// C# through P/Invoke on libmarvek.so (marvek.dll on Windows), as a game
// tool would call it: every kind of call on the cases of
// tests/clients/make_cases.py, for both profiles.
//
//     mcs -out:client.exe Client.cs && mono client.exe CASES_DIR
//
// The library is found as "marvek" on the system's search path
// (LD_LIBRARY_PATH here).
using System;
using System.Collections.Generic;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

[StructLayout(LayoutKind.Sequential)]
struct Report {
    public int profile;
    public int direction;
    public uint header;
    public int flag_clear;
    public ulong bytes_in;
    public ulong bytes_out;
    public ulong produced;
    public ulong expected;
    public int ended_early;
    public int other_program_hint;
    public int parse;
}

[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
delegate UIntPtr ReadFn(IntPtr context, IntPtr buffer, UIntPtr capacity);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
delegate int WriteFn(IntPtr context, IntPtr bytes, UIntPtr size);
[UnmanagedFunctionPointer(CallingConvention.Cdecl)]
delegate int ProgressFn(IntPtr context, ulong done, ulong total);

static class Marvek {
    const string Library = "marvek";
    public const int OK = 0, TRUNCATED = -1, DST_TOO_SMALL = -2, TOO_LARGE = -3, BUSY = -4, STOPPED = -9;
    public const int PROFILE_2K = 2, PROFILE_4K = 4;

    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern uint marvek_version_number();
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr marvek_version_string();
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr marvek_status_text(int status);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern UIntPtr marvek_compress_bound(UIntPtr size);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_compress(int profile, byte[] src, UIntPtr src_size, [Out] byte[] dst,
                                             UIntPtr dst_capacity, out UIntPtr dst_size);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_decompress(int profile, byte[] src, UIntPtr src_size, [Out] byte[] dst,
                                               UIntPtr dst_capacity, out UIntPtr dst_size);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_report_text(ref Report report, byte[] input_name, [Out] byte[] dst,
                                                UIntPtr dst_capacity, out UIntPtr dst_size);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern IntPtr marvek_session_new(int profile);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_free(IntPtr session);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_set_progress(IntPtr session, ProgressFn progress, IntPtr context);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_compress(IntPtr session, uint flags, byte[] src, UIntPtr src_size,
                                                     [Out] byte[] dst, UIntPtr dst_capacity, out UIntPtr dst_size,
                                                     out Report report);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_decompress(IntPtr session, byte[] src, UIntPtr src_size,
                                                       [Out] byte[] dst, UIntPtr dst_capacity, out UIntPtr dst_size,
                                                       out Report report);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_compress_stream(IntPtr session, uint flags, ulong src_size, ReadFn read,
                                                            IntPtr read_context, WriteFn write,
                                                            IntPtr write_context, out Report report);
    [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
    public static extern int marvek_session_decompress_stream(IntPtr session, ReadFn read, IntPtr read_context,
                                                              WriteFn write, IntPtr write_context,
                                                              out Report report);
}

static class Client {
    static string cases;
    static int failures;

    static void Check(bool condition, string what) {
        if (condition) return;
        ++failures;
        Console.Error.WriteLine("FAIL: " + what);
    }

    static byte[] File_(params string[] parts) {
        return File.ReadAllBytes(Path.Combine(cases, Path.Combine(parts)));
    }

    static bool Same(byte[] a, int size, byte[] b) {
        if (size != b.Length) return false;
        for (int i = 0; i < size; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    static byte[] Name(string name) {
        return Encoding.UTF8.GetBytes(name + "\0");
    }

    // The call's status, its bytes and its report, through memory or
    // through callbacks that hand the input out 1000 bytes at a time.
    static int Convert(IntPtr session, bool compress, byte[] data, int capacity, bool streaming,
                       out byte[] output, out int size, out Report report) {
        if (!streaming) {
            output = new byte[Math.Max(capacity, 1)];
            UIntPtr got;
            int status = compress
                ? Marvek.marvek_session_compress(session, 0, data, (UIntPtr)data.Length, output, (UIntPtr)capacity,
                                                 out got, out report)
                : Marvek.marvek_session_decompress(session, data, (UIntPtr)data.Length, output, (UIntPtr)capacity,
                                                   out got, out report);
            size = (int)got;
            return status;
        }
        int at = 0;
        var written = new MemoryStream();
        ReadFn read = (context, buffer, room) => {
            int count = Math.Min(Math.Min((int)room, 1000), data.Length - at);
            Marshal.Copy(data, at, buffer, count);
            at += count;
            return (UIntPtr)count;
        };
        WriteFn write = (context, bytes, count) => {
            var piece = new byte[(int)count];
            Marshal.Copy(bytes, piece, 0, piece.Length);
            written.Write(piece, 0, piece.Length);
            return 0;
        };
        int result = compress
            ? Marvek.marvek_session_compress_stream(session, 0, (ulong)data.Length, read, IntPtr.Zero, write,
                                                    IntPtr.Zero, out report)
            : Marvek.marvek_session_decompress_stream(session, read, IntPtr.Zero, write, IntPtr.Zero, out report);
        output = written.ToArray();
        size = output.Length;
        return result;
    }

    static void CheckProfile(string p, int profile, string[] names) {
        foreach (string name in names) {
            byte[] data = File_("in", name + ".bin"), packed = File_(p, "first", name + ".lz");
            int bound = (int)Marvek.marvek_compress_bound((UIntPtr)data.Length);
            var output = new byte[bound + data.Length];
            UIntPtr size;
            int status = Marvek.marvek_compress(profile, data, (UIntPtr)data.Length, output, (UIntPtr)bound, out size);
            Check(status == Marvek.OK && Same(output, (int)size, packed), p + " " + name + ": compress");
            status = Marvek.marvek_compress(profile, data, (UIntPtr)data.Length, output, (UIntPtr)(packed.Length - 1),
                                            out size);
            Check(status == Marvek.DST_TOO_SMALL && (int)size == packed.Length, p + " " + name + ": one byte short");
            status = Marvek.marvek_decompress(profile, packed, (UIntPtr)packed.Length, output, (UIntPtr)data.Length,
                                              out size);
            Check(status == Marvek.OK && Same(output, (int)size, data), p + " " + name + ": decompress");
        }
        string[,] steps = { { "run", "in" }, { "rerun", "run" }, { "cut", "cut" } };
        foreach (bool streaming in new[] { false, true }) {
            for (int step = 0; step < 3; ++step) {
                bool compress = step == 0;
                IntPtr session = Marvek.marvek_session_new(profile);
                foreach (string name in names) {
                    byte[] data = compress ? File_("in", name + ".bin") : File_(p, steps[step, 1], name + ".lz");
                    byte[] expected = File_(p, steps[step, 0], name + (compress ? ".lz" : ".bin"));
                    byte[] output;
                    int size;
                    Report report;
                    int status = Convert(session, compress, data, expected.Length, streaming, out output, out size,
                                         out report);
                    string what = p + " " + steps[step, 0] + " " + name + (streaming ? " (streaming)" : " (memory)");
                    Check(status == (report.ended_early != 0 ? Marvek.TRUNCATED : Marvek.OK), what + ": status " + status);
                    Check(Same(output, size, expected), what + ": the bytes differ");
                    Check(report.profile == profile && report.direction == (compress ? 0 : 1) &&
                          report.bytes_in == (ulong)data.Length, what + ": the report");
                    var text = new byte[4096];
                    UIntPtr length;
                    string from = name + (compress ? ".bin" : ".lz");
                    status = Marvek.marvek_report_text(ref report, Name(from), text, (UIntPtr)text.Length, out length);
                    Check(status == Marvek.OK && Same(text, (int)length, File_(p, steps[step, 0], name + ".txt")),
                          what + ": the lines differ");
                }
                Check(Marvek.marvek_session_free(session) == Marvek.OK, p + ": free");
            }
        }

        // Progress: a call on the session from inside it is refused, a
        // nonzero return stops the conversion.
        {
            byte[] data = File_("in", "big.bin"), packed = File_(p, "first", "big.lz");
            IntPtr session = Marvek.marvek_session_new(profile);
            int calls = 0, refused = 0;
            ulong last = 0;
            bool stop = false;
            ProgressFn progress = (context, done, total) => {
                ++calls;
                last = done;
                byte[] ignored;
                int size;
                Report report;
                if (Convert(session, true, new byte[] { 1 }, 64, false, out ignored, out size, out report) ==
                    Marvek.BUSY)
                    ++refused;
                return stop && calls == 2 ? 1 : 0;
            };
            Marvek.marvek_session_set_progress(session, progress, IntPtr.Zero);
            byte[] output;
            int got;
            Report r;
            int status = Convert(session, true, data, packed.Length, false, out output, out got, out r);
            Check(status == Marvek.OK && Same(output, got, packed), p + ": compress with progress");
            Check(calls > 10 && refused == calls && last == (ulong)data.Length, p + ": progress told " + calls);
            stop = true;
            calls = 0;
            status = Convert(session, true, data, packed.Length, false, out output, out got, out r);
            Check(status == Marvek.STOPPED, p + ": a stopping progress gives " + status);
            Check(Marvek.marvek_session_free(session) == Marvek.OK, p + ": free");
            GC.KeepAlive(progress);
        }
    }

    static int Main(string[] arguments) {
        cases = arguments[0];
        string[] names = File.ReadAllText(Path.Combine(cases, "list")).Split(new[] { '\n' },
                                                                              StringSplitOptions.RemoveEmptyEntries);
        string version = Marshal.PtrToStringAnsi(Marvek.marvek_version_string());
        Check(Marvek.marvek_version_number() >= 10000 && version.Split('.').Length == 3, "the version");
        Check(Marshal.PtrToStringAnsi(Marvek.marvek_status_text(Marvek.OK)) == "success", "the text of MARVEK_OK");
        Check(Marvek.marvek_session_new(3) == IntPtr.Zero, "an unknown profile");
        Check(Marshal.SizeOf(typeof(Report)) == 64, "the report's layout");
        CheckProfile("2k", Marvek.PROFILE_2K, names);
        CheckProfile("4k", Marvek.PROFILE_4K, names);
        if (failures > 0) {
            Console.Error.WriteLine(failures + " failures");
            return 1;
        }
        Console.WriteLine("C# on marvek " + version + ": " + names.Length + " cases, both profiles, all passed");
        return 0;
    }
}
