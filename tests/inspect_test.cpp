// inspect() on a table of files: each program's own, the smallest parse,
// streams cut short, a stream that reads what it never wrote, arbitrary
// bytes, an empty file and headers announcing 2 GiB.  Every verdict is
// held to its text, for both profiles.
#include <gtest/gtest.h>

#include "library/internal.hpp"
#include "marvek/marvek.hpp"

#include <string>
#include <vector>

#include "test_support.hpp"

namespace marvek::testing {
namespace {

// One row of the table: a file and the exact verdict each profile must give for it. A null verdict
// leaves that text open, while the checks on counts and flags still run. The pointers own nothing,
// so what they point to must outlive the loop over the table.
struct InspectCase {
    const char* name;
    Bytes file;
    const char* verdict_2k;
    const char* verdict_4k;
};

// The size must not exceed the stream's, since the end iterator is not clamped.
Bytes cut(const Bytes& stream, std::size_t size) {
    return Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(size));
}

std::vector<InspectCase> cases() {
    const Bytes sample = make_input(Shape::text, 1028, 0x20, 1);
    const Bytes by_2k = compress(sample, Profile::profile_2k);
    const Bytes by_4k = compress(sample, Profile::profile_4k);
    const Bytes smallest_2k = compress(sample, Profile::profile_2k, {.smallest = true});
    const Bytes smallest_4k = compress(sample, Profile::profile_4k, {.smallest = true});
    const std::string saved_2k = std::to_string(by_2k.size() - smallest_2k.size());
    const std::string saved_4k = std::to_string(by_4k.size() - smallest_4k.size());
    static std::vector<std::string> texts;  // the verdicts made from the sizes, kept for the table's pointers
    texts = {"marvek2k, restores cleanly, not the programs' parse (smaller by " + saved_2k +
                 " bytes than marvek2k e would make)",
             "marvek4k, restores cleanly, not the programs' parse (smaller by " + saved_4k +
                 " bytes than marvek4k e would make)"};
    // A first pair that copies from just behind the fill region: the
    // window there holds whatever the previous file left.
    const Bytes reads_carried = {0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x10};
    // A first pair whose distance is exactly the first byte's position:
    // it copies from window position 0, the fill region's first byte, and
    // restores cleanly; one further back reads what the fill never wrote.
    // Its bytes are as long as the encoder's stream for the same fill bytes.
    const Bytes from_position_0_2k = {0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x22};
    const Bytes past_position_0_2k = {0x03, 0x00, 0x00, 0x80, 0x00, 0x00, 0x21};
    const Bytes from_position_0_4k = {0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x12};
    const Bytes past_position_0_4k = {0x03, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x11};
    // marvek4k's header holds the low 16 bits of the size: a file past
    // 64 KiB restores to more than its header's number.
    const Bytes over_64k_4k = compress(make_input(Shape::text, 70000, 0x20, 3), Profile::profile_4k);
    Bytes noise(3000);
    std::uint32_t x = 12345;
    for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    noise[3] &= 0x7F;
    return {
        {"marvek2k's file", by_2k, "marvek2k, restores 1028 bytes, written by marvek2k's encoder",
         "marvek4k, not a marvek4k file: bytes 2 and 3 of its header are not FF FF (its header has marvek2k's shape)"},
        {"marvek4k's file", by_4k,
         "marvek2k, does not restore cleanly: restores 1758 of the 2147419140 bytes its header announces (its "
         "header has marvek4k's shape)",
         "marvek4k, restores 1028 bytes, written by marvek4k's encoder"},
        {"marvek2k's smallest", smallest_2k, texts[0].c_str(),
         "marvek4k, not a marvek4k file: bytes 2 and 3 of its header are not FF FF (its header has marvek2k's shape)"},
        {"marvek4k's smallest", smallest_4k, nullptr, texts[1].c_str()},
        {"marvek2k's file cut in a pair", cut(by_2k, by_2k.size() - 1), nullptr, nullptr},
        {"marvek2k's file cut after a flag byte", Bytes{0x05, 0x00, 0x00, 0x80, 0xFF, 0x61, 0x62, 0x63, 0x64, 0x65,
                                                         0x66, 0x67, 0x68, 0x1F},
         "marvek2k, does not restore cleanly: ends after a flag byte with no token; restores 8 bytes, more than the "
         "5 its header announces",
         nullptr},
        {"marvek4k's file cut in half", cut(by_4k, by_4k.size() / 2), nullptr, nullptr},
        {"reads a position it never wrote", reads_carried,
         "marvek2k, does not restore cleanly: reads a window position it has not written, at byte 0", nullptr},
        {"marvek2k's boundary pair", from_position_0_2k,
         "marvek2k, restores cleanly, not the programs' parse (the same size as marvek2k e would make)",
         "marvek4k, not a marvek4k file: bytes 2 and 3 of its header are not FF FF (its header has marvek2k's shape)"},
        {"one byte past marvek2k's boundary", past_position_0_2k,
         "marvek2k, does not restore cleanly: reads a window position it has not written, at byte 0", nullptr},
        {"marvek4k's boundary pair", from_position_0_4k, nullptr,
         "marvek4k, restores cleanly, not the programs' parse (the same size as marvek4k e would make)"},
        {"one byte past marvek4k's boundary", past_position_0_4k, nullptr,
         "marvek4k, does not restore cleanly: reads a window position it has not written, at byte 0"},
        {"marvek4k's file over 64 KiB", over_64k_4k, nullptr,
         "marvek4k, restores 70000 bytes, written by marvek4k's encoder"},
        {"the header alone", {0x00, 0x00, 0x00, 0x80}, "marvek2k, restores 0 bytes, written by marvek2k's encoder",
         "marvek4k, not a marvek4k file: bytes 2 and 3 of its header are not FF FF (its header has marvek2k's shape)"},
        {"2 GiB announced", {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x17, 0xFF},
         "marvek2k, does not restore cleanly: restores 5 of the 2147483647 bytes its header announces (its header "
         "has marvek4k's shape)",
         "marvek4k, does not restore cleanly: restores 4 bytes, whose low 16 bits are not the header's 65535"},
        {"arbitrary bytes", noise, "marvek2k, not a marvek2k file: the flag bit of its header is clear",
         "marvek4k, not a marvek4k file: bytes 2 and 3 of its header are not FF FF"},
        {"three bytes", {0x01, 0x02, 0x03}, "marvek2k, no header: the file holds only 3 bytes",
         "marvek4k, no header: the file holds only 3 bytes"},
        {"an empty file", {}, "marvek2k, no header: the file is empty", "marvek4k, no header: the file is empty"},
    };
}

TEST(Inspect, TellsEachProgramsVerdict) {
    for (const InspectCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Inspection found = inspect(c.file);
        if (c.verdict_2k) {
            EXPECT_EQ(found.profile_2k.verdict, c.verdict_2k);
        }
        if (c.verdict_4k) {
            EXPECT_EQ(found.profile_4k.verdict, c.verdict_4k);
        }
        EXPECT_EQ(found.text(), found.profile_2k.verdict + "\n" + found.profile_4k.verdict + "\n");
        for (const ProfileInspection* p : {&found.profile_2k, &found.profile_4k}) {
            // What a program restores from the file is what inspect counts.
            const Conversion restored = decode_memory(codec_profile(p->profile), c.file);
            EXPECT_EQ(p->produced, restored.decoded.produced) << program_name(p->profile);
            EXPECT_EQ(p->has_header, c.file.size() >= 4);
            EXPECT_EQ(p->compared, p->shape_fits && p->restores_cleanly);
            if (p->written_by_encoder) {
                EXPECT_EQ(p->encoder_bytes, c.file.size());
            }
        }
    }
}

// Tries each length from the bare header to one byte short of the whole. It starts at 4 because
// shorter files get the no-header verdict instead.
TEST(Inspect, CutStreamsTellWhereTheyEnd) {
    const Bytes stream = compress(make_input(Shape::text, 3000, 0xFF, 2), Profile::profile_2k);
    for (std::size_t size = 4; size < stream.size(); ++size) {
        const ProfileInspection p = inspect(cut(stream, size)).profile_2k;
        SCOPED_TRACE(size);
        EXPECT_FALSE(p.restores_cleanly);
        EXPECT_FALSE(p.size_matches);
        EXPECT_TRUE(p.shape_fits);
        // A prefix holds the encoder's tokens in their order, so cutting adds no read of an
        // unwritten position.
        EXPECT_FALSE(p.reads_unwritten);
        // With position 0, rfind matches at the start or not at all; the reason after the colon is
        // left open, as it varies with the cut.
        EXPECT_EQ(p.verdict.rfind("marvek2k, does not restore cleanly: ", 0), 0u) << p.verdict;
    }
    const ProfileInspection whole = inspect(stream).profile_2k;
    EXPECT_TRUE(whole.written_by_encoder);
    EXPECT_EQ(whole.size, 3000u);
    EXPECT_TRUE(whole.flag_set);
}

// The progress is told each step of the work, and an exception it throws
// comes out of inspect: the walk alone (bytes no program wrote), and the
// walk, restore and compress of an encoder's file.
TEST(Inspect, AProgressExceptionStopsIt) {
    struct Stop {};
    const Bytes data = make_input(Shape::text, 600000, 0xFF, 4);
    const Bytes packed = compress(data, Profile::profile_2k);
    std::vector<std::uint64_t> totals;
    const Inspection found = inspect(packed, {.progress = [&](std::uint64_t done, std::uint64_t total) {
                                          EXPECT_LE(done, total);
                                          if (totals.empty() || totals.back() != total) totals.push_back(total);
                                      }});
    EXPECT_TRUE(found.profile_2k.written_by_encoder);
    // The 2k walk and restore over the file, the compress of what it
    // restored, the 4k walk over the file.
    EXPECT_EQ(totals, (std::vector<std::uint64_t>{packed.size(), data.size(), packed.size()}));
    const auto stop = [](std::uint64_t, std::uint64_t) { throw Stop{}; };
    for (const Bytes& file : {packed, Bytes(300000)}) EXPECT_THROW(inspect(file, {.progress = stop}), Stop);
}

}  // namespace
}  // namespace marvek::testing
