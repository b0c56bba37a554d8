// Envelopes built by Encode: page sizes at their boundaries, every LZMA page decoded
// by liblzma's own .lzma decoder and by xz, plaintext pages, the layout of the trailer
// and index, the prefix bytes, and the refusals.
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "common/context.h"
#include "common/files.h"
#include "convert/kfx/envelope/envelope.h"
#include "convert/kfx/envelope/testing.h"
#include "support/hex.h"
#include "support/scratch.h"

namespace env = zevo::convert::kfx::envelope;
using zevo::common::Context;
using zevo::testing::Hex;

namespace {

// A .lzma stream (header and data) decoded by liblzma, or "error ..." .
std::string DecodeAlone(std::string_view stream) {
    lzma_stream s = LZMA_STREAM_INIT;
    // The largest limit turns off the decoder's memory check, so a large dictionary size in the
    // header cannot make it refuse.
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return "error init";
    std::string out(1 << 16, '\0');
    s.next_in = reinterpret_cast<const std::uint8_t*>(stream.data());
    s.avail_in = stream.size();
    std::size_t n = 0;
    for (;;) {
        // The output pointer is set again on every pass, because growing the string may move its
        // buffer.
        s.next_out = reinterpret_cast<std::uint8_t*>(out.data() + n);
        s.avail_out = out.size() - n;
        // The whole input is supplied at once, so the decoder is told from the start that no more
        // will follow. A stream that is cut short then ends in an error code and not in an endless
        // loop.
        const lzma_ret r = lzma_code(&s, LZMA_FINISH);
        n = out.size() - s.avail_out;
        if (r == LZMA_STREAM_END) break;
        if (r != LZMA_OK) {
            // The decoder's memory has to be released on this path as well as at the normal end.
            lzma_end(&s);
            return "error " + std::to_string(int(r));
        }
        // Doubles the buffer, from 64 KiB to 128 KiB and so on, only once it is completely full.
        if (s.avail_out == 0) out.resize(out.size() * 2);
    }
    // Input left over after the end of the stream means that the page holds more than one stream,
    // or stray bytes, and counts as an error.
    const bool all_read = s.avail_in == 0;
    lzma_end(&s);
    out.resize(n);
    return all_read ? out : "error trailing bytes";
}

std::uint64_t BE64(std::string_view b) {
    std::uint64_t v = 0;
    // Reads the bytes as unsigned: a signed byte of 0x80 or more would be sign-extended and
    // overwrite the bits above it. The bytes 01 00 give 256.
    for (unsigned char c : b) v = (v << 8) | c;
    return v;
}

}  // namespace

TEST(EnvelopeEncode, PageSizesAndLZMAPagesDecodeIndependently) {
    struct Case {
        std::size_t size;
        std::uint64_t page_size;
        std::size_t pages;
    };
    // The sizes sit on the limits where the page size changes. 1048576 bytes still use 4096-byte
    // pages, 256 of them, while one byte more moves to 16384 and needs 65, the last page holding a
    // single byte. 10000 bytes need three pages, as a partial page counts as one.
    const Case cases[] = {
        {1, 4096, 1},
        {10000, 4096, 3},
        {1048576, 4096, 256},
        {1048577, 16384, 65},
        {20u << 20, 65536, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string container = env::testing::Container(c.size);
        auto enc = env::Encode(Context{}, container, "lzma");
        ASSERT_TRUE(enc) << enc.error().Message();
        const auto& info = enc->Info;
        EXPECT_EQ(info.Mode, "lzma");
        EXPECT_EQ(info.PageSize, c.page_size);
        EXPECT_EQ(info.DecodedSize, c.size);
        EXPECT_EQ(info.EncodedSize, enc->Bytes.size());
        ASSERT_EQ(info.Pages.size(), c.pages);
        const std::string_view bytes = enc->Bytes;
        // The envelope ends in nine bytes: 0x28, which in Ion binary opens a positive integer of
        // eight bytes, and then the offset of the index in big-endian order. A reader can thus
        // find the index from the end.
        EXPECT_EQ(std::uint8_t(bytes[bytes.size() - 9]), 0x28);
        EXPECT_EQ(BE64(bytes.substr(bytes.size() - 8)), info.IndexOffset);

        auto checked = env::Inspect(Context{}, bytes);
        ASSERT_TRUE(checked) << checked.error().Message();
        std::string joined;
        std::uint64_t offset = 0;
        for (std::size_t i = 0; i < checked->Blobs.size(); ++i) {
            const auto& page = info.Pages[i];
            // The decoded offsets must follow each other without a gap: every page starts where
            // the sizes before it add up to.
            EXPECT_EQ(page.DecodedOffset, offset);
            EXPECT_EQ(page.Filter, 0);
            // 0x5D packs the usual LZMA settings lc=3, lp=0 and pb=2, as (2 * 5 + 0) * 9 + 3 = 93.
            // The dictionary is 8 MiB for every page, however small the page is.
            EXPECT_EQ(page.Properties, 0x5D);
            EXPECT_EQ(page.Dictionary, 8388608u);
            offset += page.DecodedSize;
            // The first byte of a stored page is not part of the .lzma stream, so it is skipped.
            // Each page gets a new decoder, which shows that it needs nothing from the pages
            // before it.
            const std::string piece = DecodeAlone(checked->Blobs[i].substr(1));
            // A decoding error comes back as text, so it normally fails on the length, and the
            // message shows its beginning.
            ASSERT_EQ(piece.size(), page.DecodedSize) << "page " << i << ": " << piece.substr(0, 40);
            joined += piece;
        }
        EXPECT_TRUE(joined == container) << "the decoded pages differ from the container";
        if (c.size == 1) {
            EXPECT_EQ(info.Pages[0].StoredSize, checked->Blobs[0].size());
        }
    }
}

TEST(EnvelopeEncode, XZDecodesEveryPage) {
    // A second, separate decoder. The test is skipped where the tool is missing, so it must not be
    // the only check of the format.
    if (std::system("command -v xz > /dev/null 2>&1") != 0) GTEST_SKIP() << "xz is not installed";
    const std::string container = env::testing::Container(10000);
    auto enc = env::Encode(Context{}, container, "lzma");
    ASSERT_TRUE(enc) << enc.error().Message();
    auto checked = env::Inspect(Context{}, enc->Bytes);
    ASSERT_TRUE(checked);
    zevo::testing::ScratchDir dir;
    std::string joined;
    for (std::size_t i = 0; i < checked->Blobs.size(); ++i) {
        const std::string path = dir.Write("page" + std::to_string(i) + ".lzma", checked->Blobs[i].substr(1));
        FILE* p = popen(("xz --format=lzma -d -c '" + path + "'").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[8192];
        // The pipe is read to its end before it is closed; otherwise xz could be stopped in the
        // middle of writing and report a failure.
        for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) joined.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << "page " << i;
    }
    EXPECT_TRUE(joined == container);
}

TEST(EnvelopeEncode, PlaintextPagesAreThePieces) {
    const std::string container = env::testing::Container(10000);
    auto enc = env::Encode(Context{}, container, "plaintext");
    ASSERT_TRUE(enc) << enc.error().Message();
    EXPECT_EQ(enc->Info.Mode, "plaintext");
    EXPECT_EQ(enc->Bytes.find("LZMA"), std::string::npos) << "no compression_algorithm";
    auto checked = env::Inspect(Context{}, enc->Bytes);
    ASSERT_TRUE(checked);
    // 10000 bytes split into 4096, 4096 and 1808. The blobs are compared from their first byte, as
    // plaintext pages have no extra byte in front.
    ASSERT_EQ(checked->Blobs.size(), 3u);
    EXPECT_EQ(checked->Blobs[0], std::string_view(container).substr(0, 4096));
    EXPECT_EQ(checked->Blobs[2], std::string_view(container).substr(8192));
    const auto& pages = enc->Info.Pages;
    EXPECT_EQ(pages[2].DecodedOffset, 8192u);
    EXPECT_EQ(pages[2].DecodedSize, 1808u);
    // The three compression fields have no meaning here and must all be zero; the sum checks them
    // together.
    EXPECT_EQ(pages[2].Filter + pages[2].Properties + pages[2].Dictionary, 0u);
    EXPECT_NE(enc->Info.Summary().find("compression=none, pages=3, page_size=4096, inner=10000"), std::string::npos)
        << enc->Info.Summary();
}

TEST(EnvelopeEncode, PrefixAndEndMarkerBytes) {
    // A container of one byte keeps every region short enough to compare byte by byte.
    auto enc = env::Encode(Context{}, "x", "plaintext");
    ASSERT_TRUE(enc);
    const auto regions = env::testing::Split(enc->Bytes, enc->Info);
    // The marker, $ion_symbol_table::{imports: [{name: "ProtectedData", version: 1, max_id: 64}]},
    // then doctype::'com.amazon.drm.ProtectedData@2.0' (ids 50 and 66).
    const std::string prolog = "e0 01 00 ea ee 9e 81 83 de 9a 86 be 97 de 95 84 8d " + Hex("ProtectedData") +
                               " 85 21 01 88 21 40";
    // The number 50 is written as b2, its high bit marking the last byte, and 71 42 is a one-byte
    // symbol with the id 66. The end marker differs only in its annotation, b4 for 52, and has no
    // prolog of its own.
    EXPECT_EQ(Hex(regions.prefix), prolog + " e4 81 b2 71 42");
    EXPECT_EQ(Hex(regions.end_marker), "e4 81 b4 71 42");
    // Envelope@2.0::[EnvelopeMetadata@2.0::{size: 1, page_size: 4096}, PlainText@2.0::{data: {{eA==}}}]
    EXPECT_EQ(Hex(regions.frame),
              prolog + " ee 96 81 c3 be 92 ea 81 c4 d7 8c 21 01 8d 22 10 00 e6 81 c6 d3 98 a1 78");
    // EnvelopeIndexTable@1.0::[[41, 60, 0, 1]]
    EXPECT_EQ(Hex(regions.index), prolog + " eb 81 99 b8 b7 21 29 21 3c 20 21 01");
}

TEST(EnvelopeEncode, Refusals) {
    const char big = 0;
    struct Case {
        std::string_view container;
        const char* mode;
        const char* error;
    };
    // The mode is matched exactly: capitals are refused, and an empty mode does not stand for a
    // default.
    const Case cases[] = {
        {"", "lzma", "decoded stream must contain 1 byte to 1 GiB"},
        // Only the length is looked at before the refusal.
        {std::string_view(&big, env::MaxDecodedSize + 1), "lzma", "decoded stream must contain 1 byte to 1 GiB"},
        {"abc", "LZMA", "unsupported envelope mode \"LZMA\""},
        {"abc", "", "unsupported envelope mode \"\""},
    };
    for (const auto& c : cases) {
        auto enc = env::Encode(Context{}, c.container, c.mode);
        ASSERT_FALSE(enc) << c.error;
        EXPECT_EQ(enc.error().Message(), c.error);
    }
}

TEST(EnvelopeEncode, CancellationAndReproducibility) {
    std::stop_source stop;
    // The stop is requested before the call, so even an input of three bytes must end in the
    // cancellation error, recognisable by its kind and not only by its text.
    stop.request_stop();
    auto canceled = env::Encode(Context{stop.get_token()}, "abc", "lzma");
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().Message(), "context canceled");
    EXPECT_TRUE(canceled.error().Is(zevo::common::ErrCanceled()));

    // 300000 bytes make 74 pages of 4096, enough that any dependence on the order in which pages
    // are finished could show up in the bytes.
    const std::string container = env::testing::Container(300000);
    auto a = env::Encode(Context{}, container, "lzma");
    auto b = env::Encode(Context{}, container, "lzma");
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->Bytes == b->Bytes);
}

// An envelope made from a container's file, read a batch of pages at a time, is the one
// made from its bytes, past the first batch too; a file that cannot be read is named.
TEST(EnvelopeEncode, FromAFileAsFromItsBytes) {
    zevo::testing::ScratchDir dir;
    const std::string path = dir.Path() + "/book.kfx";
    // The same path is written again for each size, so every write has to replace the previous
    // content. The largest size makes 245 pages.
    for (std::size_t size : {std::size_t{1}, std::size_t{300000}, std::size_t{1000000}}) {
        const std::string container = env::testing::Container(size);
        ASSERT_TRUE(zevo::common::WriteFile(path, container));
        for (const char* mode : {"lzma", "plaintext"}) {
            SCOPED_TRACE(std::to_string(size) + " " + mode);
            auto want = env::Encode(Context{}, container, mode);
            auto got = env::EncodeFile(Context{}, path, mode);
            // The message comes from whichever call failed: if the file version succeeded, it must
            // have been the one made from bytes.
            ASSERT_TRUE(want && got) << (got ? want.error().Message() : got.error().Message());
            EXPECT_TRUE(got->Bytes == want->Bytes);
            EXPECT_EQ(got->Info.Pages.size(), want->Info.Pages.size());
        }
    }
    const std::string missing = dir.Path() + "/missing.kfx";
    auto failed = env::EncodeFile(Context{}, missing, "lzma");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().Message().find(missing), std::string::npos) << failed.error().Message();
}
