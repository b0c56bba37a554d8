/*
 * Checks how UUIDs are read from text, built from a SHA-256 digest and generated by time. Parsing
 * has to bring each accepted spelling to one canonical text and give an exact message for each
 * refused one. The generator tests then use that text form and the raw bytes to show that new
 * values carry their time, keep rising within a thread and never repeat among threads.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "common/uuid.h"

namespace zevo::common {
namespace {

constexpr std::string_view kCanonical = "0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b";

TEST(UUIDParse, AcceptsEveryForm) {
    for (std::string_view text : {
             "0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b",
             "0190A5C3-7E4B-7D2F-9A1B-3C4D5E6F7A8B",
             "{0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b}",
             "{0190A5C3-7E4B-7d2f-9A1B-3C4D5E6F7A8B}",
             "urn:uuid:0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b",
             "URN:UUID:0190A5C3-7E4B-7D2F-9A1B-3C4D5E6F7A8B",
             "0190a5c37e4b7d2f9a1b3c4d5e6f7a8b",
             "0190A5C37E4B7D2F9A1B3C4D5E6F7A8B",
         }) {
        // The forms differ only in case, hyphens, braces or prefix, so each has to yield the same
        // 16 bytes and print as the lower-case hyphenated text.
        auto u = UUID::Parse(text);
        ASSERT_TRUE(u.has_value()) << text << ": " << u.error().Message();
        EXPECT_EQ(u->String(), kCanonical) << text;
    }
}

TEST(UUIDParse, RefusesMalformedText) {
    // The length picks the form before a character is looked at: 32 for bare digits, 36 with
    // hyphens, 38 with braces, 45 with the nine-character urn prefix. Another length is reported
    // as such even if the hyphens are wrong too, as in the 33-character case.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "invalid UUID length: 0"},
        {"abc", "invalid UUID length: 3"},
        {"0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8", "invalid UUID length: 35"},
        {"0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b0", "invalid UUID length: 37"},
        {"0190a5c37e4b7d2f9a1b3c4d5e6f7a8", "invalid UUID length: 31"},
        {"0190a5c-37e4b-7d2f-9a1b-3c4d5e6f7a8b", "invalid UUID format"},    // hyphen one early
        {"0190a5c3-7e4b-7d2f-9a1b3-c4d5e6f7a8b", "invalid UUID format"},    // hyphen one late
        {"0190a5c3+7e4b+7d2f+9a1b+3c4d5e6f7a8b", "invalid UUID format"},
        {"0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8g", "invalid UUID format"},    // not hex
        {"0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a-b", "invalid UUID format"},    // hyphen for a digit
        {"(0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b)", "invalid UUID format"},  // not braces
        {"{0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b ", "invalid UUID format"},
        {"urn:uuix:0190a5c3-7e4b-7d2f-9a1b-3c4d5e6f7a8b", "invalid urn prefix: \"urn:uuix:\""},
        {"0190a5c3-7e4b7d2f9a1b3c4d5e6f7a8b", "invalid UUID length: 33"},
        {"0190a5c37e4b7d2f9a1b3c4d5e6f7a8x", "invalid UUID format"},
        {"0190a5c37e4b7d2f9a1b3c4d5e6f7a-b", "invalid UUID format"},
    };
    for (const auto& [text, message] : cases) {
        auto u = UUID::Parse(text);
        ASSERT_FALSE(u.has_value()) << text;
        EXPECT_EQ(u.error().Message(), message) << text;
    }
}

// RFC 9562's example of a name-based version-8 UUID: SHA-256 over the DNS namespace's
// bytes followed by "www.example.com".
TEST(UUIDFromSHA256, GivesTheNameBasedVersion8Layout) {
    const UUID ns = *UUID::Parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    SHA256 h;
    // The namespace goes in as its 16 raw bytes; hashing its 36-character text would give another
    // digest.
    h.Update(std::string_view(reinterpret_cast<const char*>(ns.bytes().data()), ns.bytes().size()));
    h.Update("www.example.com");
    // The digest has 32 bytes and a UUID 16, so only the front half is used, with the version and
    // variant bits written over it.
    const UUID u = UUID::FromSHA256(h.Final());
    EXPECT_EQ(u.String(), "5c146b14-3c52-8afd-938a-375d0df1fbf6");
    EXPECT_EQ(u.Version(), 8);
    EXPECT_TRUE(u.IsRFC9562Variant());
    EXPECT_EQ(UUID::FromSHA256(SHA256::Of("")).String(), "e3b0c442-98fc-8c14-9afb-f4c8996fb924");
}

TEST(UUIDNewV7, CarriesVersionVariantAndTime) {
    // The clock is read on both sides of the call, so the embedded time can be bounded without
    // knowing it exactly.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const UUID u = UUID::NewV7();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_EQ(u.Version(), 7);
    EXPECT_TRUE(u.IsRFC9562Variant());
    std::int64_t ms = 0;
    // The first six bytes hold the milliseconds since 1970, highest byte first, so each step
    // shifts the sum by 8 bits and adds the next byte.
    for (int i = 0; i < 6; ++i) ms = ms << 8 | u.bytes()[i];
    EXPECT_GE(ms, before);
    EXPECT_LE(ms, after + 1);  // the monotonic step may carry into the next millisecond

    const std::string text = u.String();
    EXPECT_EQ(text.size(), 36u);
    // In the 8-4-4-4-12 layout the third group starts at 8+1+4+1 = 14, and its first digit is the
    // version.
    EXPECT_EQ(text[14], '7');
    // The fourth group starts at 14+4+1 = 19. The variant fixes its top two bits to 10, which
    // leaves 8, 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    auto back = UUID::Parse(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, u);
}

TEST(UUIDNewV7, StrictlyIncreasesWithinTheProcess) {
    UUID prev = UUID::NewV7();
    std::string prev_text = prev.String();
    for (int i = 0; i < 20000; ++i) {
        const UUID next = UUID::NewV7();
        // Strictly less: 20000 calls in a row put many values into the same millisecond, so the
        // clock alone could not order them.
        ASSERT_LT(prev, next) << prev_text;
        const std::string next_text = next.String();
        ASSERT_LT(prev_text, next_text);  // the text sorts the same way
        ASSERT_EQ(next.Version(), 7);
        ASSERT_TRUE(next.IsRFC9562Variant());
        prev = next;
        prev_text = next_text;
    }
}

TEST(UUIDNewV7, UniqueAcrossThreads) {
    constexpr int kThreads = 4, kEach = 2000;
    // The outer vector gets its full size before a thread starts. Each thread then appends only to
    // its own inner vector, so no lock is needed.
    std::vector<std::vector<UUID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(UUID::NewV7());
        });
    }
    // The lists may be read only after the join, when no thread writes to them any more.
    for (auto& th : threads) th.join();
    std::set<UUID> all;
    for (const auto& list : made) {
        // Order is demanded within one thread only; between threads the lists just have to be
        // disjoint.
        for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    // The set drops duplicates, so it reaches 4 * 2000 = 8000 only if no two values are equal.
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
}

}  // namespace
}  // namespace zevo::common
