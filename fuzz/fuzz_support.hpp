// What the fuzz targets share besides their entry points.
#pragma once

// For the checks' own functions: their branches tell the fuzzer nothing
// about the codec, and tracing every comparison in them would cost most of
// each run on long inputs.  The sanitizers still cover them.
#define MARVEK_FUZZ_UNTRACED __attribute__((no_sanitize("coverage")))
