// The envelope checker: one table of envelopes mutated region by region, each refused
// with its own message; the Ion pre-check's bounds, nesting and VarUInt rules; and the
// description of a checked envelope.
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "common/context.h"
#include "convert/kfx/envelope/envelope.h"
#include "convert/kfx/envelope/testing.h"
#include "convert/kfx/ion/symbol_table.h"
#include "support/hex.h"

namespace env = zevo::convert::kfx::envelope;
namespace sym = env::sym;
using env::testing::Assemble;
using env::testing::IndexOf;
using env::testing::Regions;
using zevo::common::Context;
using zevo::common::Ok;
using zevo::convert::kfx::ion::Writer;
using zevo::testing::FromHex;

namespace {

// Takes envelopes that Encode built, damages one part of each and compares the message with which
// Inspect refuses it. LZMABase encodes a container once per size and keeps its regions and page
// blobs; MutatedAt hands copies of them to a callback, rebuilds the frame if the callback left it
// empty, and Assemble then adds a fitting index row and trailer. Offsets and lengths therefore
// stay consistent unless a case breaks them on purpose, so the check under test is the one that
// answers. The remaining tests feed raw Ion bytes to checkIon, cancel a check early, and compare
// the printed description.
constexpr std::uint64_t kSize = 10000;  // three pages of 4096
constexpr std::uint64_t kMiB = 1 << 20;

// One page for a frame: its blob and the annotations of the page struct and the blob.
struct Page {
    // An owned copy, so a case can overwrite, resize or replace it without touching the cached
    // base.
    std::string blob;
    // Unlike the blob's annotation this one is written unconditionally, so 0 does not mean none
    // here.
    std::int64_t page_annotation = sym::PlainText;
    std::int64_t blob_annotation = sym::Compressed;  // 0: none
    bool extra_field = false;
    std::int64_t field = sym::Data;
};

// The annotations of the envelope list and of its metadata struct (0: none).
struct Shape {
    std::int64_t envelope = sym::Envelope;
    std::int64_t metadata = sym::EnvelopeMetadata;
};

using MetaFn = std::function<void(Writer&)>;

// With lzma false no algorithm field is written, which suits plaintext pages and leaves room for a
// case to write an algorithm of its own without making a duplicate.
void StandardMeta(Writer& w, bool lzma) {
    env::writeUintField(w, sym::Size, kSize);
    env::writeUintField(w, sym::PageSizeField, 4096);
    if (lzma) w.WriteStringField(sym::CompressionAlgorithm, "LZMA");
}

// The frame datagram; extra imports follow ProtectedData in its symbol table.
std::string FrameOf(const MetaFn& meta, const std::vector<Page>& pages,
                    const std::vector<zevo::convert::kfx::ion::SymbolTableImport>& extra = {}, Shape shape = {}) {
    auto d = env::datagram([&](Writer& w) {
        if (!extra.empty()) {
            // A datagram of its own making: a second symbol table replaces the first.
            zevo::convert::kfx::ion::LocalSymbolTable table;
            // The new table starts numbering afresh, so ProtectedData has to be imported again,
            // and first, to keep the symbol IDs that the rest of the frame uses.
            table.Imports.push_back({"ProtectedData", 1, 64});
            for (const auto& imp : extra) table.Imports.push_back(imp);
            zevo::convert::kfx::ion::WriteLocalSymbolTable(w, table);
        }
        if (shape.envelope != 0) w.WriteAnnotation(shape.envelope);
        w.BeginList();
        if (shape.metadata != 0) w.WriteAnnotation(shape.metadata);
        w.BeginStruct();
        meta(w);
        w.EndStruct();
        for (const auto& p : pages) {
            // The loop writes whatever the Page says and checks nothing, so a page can carry a
            // wrong annotation, field name or blob and still be well-formed Ion with correct
            // lengths.
            w.WriteAnnotation(p.page_annotation);
            w.BeginStruct();
            w.WriteSymbolField(p.field);
            if (p.blob_annotation != 0) w.WriteAnnotation(p.blob_annotation);
            w.WriteBlob(p.blob);
            // Reuses the size symbol as a second field, placed after the blob so that the data
            // field is still found first.
            if (p.extra_field) env::writeUintField(w, sym::Size, 1);
            w.EndStruct();
        }
        w.EndList();
        return Ok();
    });
    // A failed build is recorded as a test failure and yields an empty string; MutatedAt takes an
    // empty frame as a request to build the standard one.
    EXPECT_TRUE(d);
    return d ? *d : std::string();
}

// The regions and page blobs of a real LZMA envelope of a container of some size.
struct Base {
    // The complete envelope, from the magic to the trailer; regions and pages are copies of parts
    // of it.
    std::string bytes;
    Regions regions;
    std::vector<Page> pages;
    std::uint64_t page_size = 0;
};

// Encodes on the first call for a size and returns the stored result afterwards, which matters
// because the table asks for the same base dozens of times. References stay valid while further
// sizes are added, since std::map does not move its elements.
const Base& LZMABase(std::uint64_t size = kSize) {
    static std::map<std::uint64_t, Base> bases;
    // The entry is inserted before it is filled, so after a failed encode later calls get the same
    // empty base instead of trying again.
    auto [at, added] = bases.try_emplace(size);
    if (!added) return at->second;
    Base& b = at->second;
    auto enc = env::Encode(Context{}, env::testing::Container(size), "lzma");
    EXPECT_TRUE(enc);
    if (!enc) return b;
    b.bytes = enc->Bytes;
    b.regions = env::testing::Split(b.bytes, enc->Info);
    b.page_size = enc->Info.PageSize;
    // The page blobs come from Inspect itself, so the mutations rest on the checker accepting the
    // untouched envelope; if it does not, pages stays empty and the failure is recorded here.
    auto checked = env::Inspect(Context{}, b.bytes);
    EXPECT_TRUE(checked);
    if (checked)
        for (auto blob : checked->Blobs) b.pages.push_back(Page{std::string(blob)});
    return b;
}

// The LZMA envelope of a container of the given size with the regions changed by fn
// (the frame and the index are rebuilt unless fn sets them).
std::string MutatedAt(std::uint64_t size, const std::function<void(Regions&, std::vector<Page>&)>& fn) {
    const Base& base = LZMABase(size);
    Regions r = base.regions;
    std::vector<Page> pages = base.pages;
    // Empty means "build it for me" for both regions, so a callback cannot ask for an envelope
    // with an empty frame or index.
    r.index.clear();
    r.frame.clear();
    fn(r, pages);
    if (r.frame.empty())
        r.frame = FrameOf(
            [&](Writer& w) {
                // Uses the base's own size and page size rather than StandardMeta, whose values
                // only fit a container of kSize bytes.
                env::writeUintField(w, sym::Size, size);
                env::writeUintField(w, sym::PageSizeField, base.page_size);
                w.WriteStringField(sym::CompressionAlgorithm, "LZMA");
            },
            pages);
    // Assemble measures the regions as they are now, so a frame or prefix that grew or shrank is
    // still located correctly by the row and the trailer.
    return Assemble(r, size);
}

std::string Mutated(const std::function<void(Regions&, std::vector<Page>&)>& fn) { return MutatedAt(kSize, fn); }

std::string WithMeta(const MetaFn& meta) {
    return Mutated([&](Regions& r, std::vector<Page>& pages) { r.frame = FrameOf(meta, pages); });
}

// Overwrites one byte in the header of page 0. Byte 0 is the filter, byte 1 the LZMA properties,
// bytes 2 to 5 the dictionary size and 6 to 13 the decoded size, both little-endian. Setting byte
// 4 from 0x80 to 0x40 turns 8 MiB into 4 MiB; setting byte 6 to 1 turns 4096 (00 10) into 4097 (01
// 10).
std::string WithHeaderByte(std::size_t at, char value) {
    return Mutated([&](Regions&, std::vector<Page>& pages) { pages[0].blob[at] = value; });
}

// A datagram of the values fn writes.
std::string Datagram(const std::function<void(Writer&)>& fn) {
    auto d = env::datagram([&](Writer& w) {
        fn(w);
        return Ok();
    });
    EXPECT_TRUE(d);
    return d ? *d : std::string();
}

// An index datagram of one row whose values row writes, in a list annotated as the
// index table unless annotated is false.
std::string IndexWith(const std::function<void(Writer&)>& row, bool annotated = true) {
    return Datagram([&](Writer& w) {
        if (annotated) w.WriteAnnotation(sym::EnvelopeIndexTable);
        w.BeginList();
        row(w);
        w.EndList();
    });
}

// The standard frame of the base pages, with the given shape.
std::string StandardFrame(const std::vector<Page>& pages, Shape shape = {}) {
    return FrameOf([](Writer& w) { StandardMeta(w, true); }, pages, {}, shape);
}

// A list holding body (lengths of 14 bytes on as a VarUInt).
std::string ListOf(const std::string& body) {
    if (body.size() < 14) return char(0xB0 | body.size()) + body;
    return "\xBE" + std::string(1, char(0x80 | body.size())) + body;
}

// Lists nested depth deep around an int.
std::string Nested(int depth, std::string inner = "\x20") {
    for (int i = 0; i < depth; ++i) inner = ListOf(inner);
    return inner;
}

}  // namespace

TEST(EnvelopeInspect, EveryRuleRefusesItsMutation) {
    const std::string good = LZMABase().bytes;
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;
    };
    std::string trailer = good;
    // The trailer is the last 9 bytes: the type byte 0x28, a positive Ion int of 8 bytes, and then
    // the index offset. This changes the type byte and leaves the offset intact.
    trailer[trailer.size() - 9] = 0x29;
    std::string far = good;
    // Fifth byte from the end, so bit 32 upwards of the big-endian offset: 0x7F adds 127 * 2^32,
    // far beyond the input, while the type byte stays valid.
    far[far.size() - 5] = 0x7F;
    const Case cases[] = {
        {"16 bytes", good.substr(0, 16), "invalid or truncated KFX envelope signature"},
        {"bad magic", "X" + good.substr(1), "invalid or truncated KFX envelope signature"},
        {"trailer 0x29", trailer, "invalid fixed-width envelope index trailer"},
        {"index offset beyond", far, "envelope index offset out of bounds"},
        {"index without prolog", Mutated([](Regions& r, auto&) { r.index = "\x20"; }),
         "read envelope index: missing independent binary Ion prolog"},
        {"five numbers",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // The first four numbers are right and only the fifth is surplus, so the refusal can
             // come from nothing but the count.
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0, kSize, 0}});
         }),
         "read envelope index: four-number index row required: unexpected extra Ion value"},
        {"two rows",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             const std::int64_t p = std::int64_t(r.prefix.size()), f = std::int64_t(r.frame.size());
             // Both rows are valid and equal, which shows that a repeated row is refused as well
             // as a differing one.
             r.index = IndexOf({{p, f, 0, kSize}, {p, f, 0, kSize}});
         }),
         "read envelope index: single indexed frame required: unexpected extra Ion value"},
        {"negative number", Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // The sign is refused while the row is being read, before its numbers are compared
             // with the limits.
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0, -1}});
         }),
         "read envelope index: expected nonnegative Ion integer"},
        {"third number 1",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 1, kSize}});
         }),
         "unsupported envelope index row or decoded size (limit 1 GiB)"},
        {"frame offset 0",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             r.index = IndexOf({{0, std::int64_t(r.frame.size()), 0, kSize}});
         }),
         "envelope frame offset/length out of bounds"},
        {"frame past the index",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // The enddoc region takes 5 bytes, so five more bring the end of the frame exactly up
             // to the index. A frame must end before that point, leaving room for the enddoc.
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size() + 5), 0, kSize}});
         }),
         "envelope frame offset/length out of bounds"},
        {"over 1 GiB",
         Mutated([](Regions& r, auto& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // One byte over the limit of 1 << 30; the row is refused before the frame's own size
             // field is compared with it.
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0, (1 << 30) + 1}});
         }),
         "unsupported envelope index row or decoded size (limit 1 GiB)"},
        {"index not annotated",
         Mutated([](Regions& r, auto& pages) {
             r.frame = StandardFrame(pages);
             const std::int64_t p = std::int64_t(r.prefix.size()), f = std::int64_t(r.frame.size());
             r.index = IndexWith(
                 [&](Writer& w) {
                     // The row is a correct one, so the missing annotation on the outer list is
                     // the only fault.
                     w.BeginList();
                     for (std::int64_t v : {p, f, std::int64_t(0), std::int64_t(kSize)}) w.WriteInt(v);
                     w.EndList();
                 },
                 false);
         }),
         "read envelope index: expected annotation \"com.amazon.drm.EnvelopeIndexTable@1.0\""},
        {"index of a struct", Mutated([](Regions& r, auto&) {
             r.index = Datagram([](Writer& w) {
                 w.WriteAnnotation(sym::EnvelopeIndexTable);
                 w.BeginStruct();
                 w.EndStruct();
             });
         }),
         "read envelope index: expected non-null Ion list, got struct"},
        {"row without its list", Mutated([](Regions& r, auto&) {
             // 41 stands directly in the table's list, where a list of four numbers is expected.
             // It need not match any offset, because the row is refused before it is used.
             r.index = IndexWith([](Writer& w) { w.WriteInt(41); });
         }),
         "read envelope index: expected non-null Ion list, got int"},
        {"three numbers", Mutated([](Regions& r, auto&) { r.index = IndexOf({{41, 1, 0}}); }),
         "read envelope index: missing Ion value"},
        {"number as text", Mutated([](Regions& r, auto&) {
             r.index = IndexWith([](Writer& w) {
                 w.BeginList();
                 w.WriteString("41");
                 w.EndList();
             });
         }),
         "read envelope index: expected non-null Ion int, got string"},
        {"value after the index",
         Mutated([](Regions& r, auto& pages) {
             r.frame = StandardFrame(pages);
             // The extra int 0 follows the finished table but lies within the index region, which
             // runs up to the trailer.
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0, kSize}}) + "\x20";
         }),
         "read envelope index: unexpected extra Ion value"},
        {"decoded size 0",
         Mutated([](Regions& r, auto& pages) {
             r.frame = StandardFrame(pages);
             r.index = IndexOf({{std::int64_t(r.prefix.size()), std::int64_t(r.frame.size()), 0, 0}});
         }),
         "unsupported envelope index row or decoded size (limit 1 GiB)"},
        {"frame at the index",
         Mutated([](Regions& r, auto& pages) {
             r.frame = StandardFrame(pages);
             // The offset equals the one the trailer gives for the index; a length of 1 keeps this
             // apart from the zero-length case.
             r.index = IndexOf({{std::int64_t(r.prefix.size() + r.frame.size() + r.end_marker.size()), 1, 0, kSize}});
         }),
         "envelope frame offset/length out of bounds"},
        {"frame of length 0",
         Mutated([](Regions& r, auto& pages) {
             r.frame = StandardFrame(pages);
             r.index = IndexOf({{std::int64_t(r.prefix.size()), 0, 0, kSize}});
         }),
         "envelope frame offset/length out of bounds"},
        {"prefix without prolog", Mutated([](Regions& r, auto&) { r.prefix = r.prefix.substr(4); }),
         "read envelope markers: missing independent binary Ion prolog"},
        {"doctype of another doctype",
         Mutated([](Regions& r, auto&) { r.prefix.back() = 0x31; }),  // ProtectedData@1.0
         "unsupported doctype symbol"},
        {"enddoc under a table of its own",
         Mutated([](Regions& r, auto&) {
             // What datagram writes for no values at all, which is also the common start of every
             // datagram it builds.
             const std::string empty = Datagram([](Writer&) {});
             const std::string own = Datagram([](Writer& w) {
                 zevo::convert::kfx::ion::LocalSymbolTable table;
                 table.Imports.push_back({"ProtectedData", 1, 64});
                 // Declares no symbols, so the IDs of ProtectedData are unchanged and the import
                 // alone is at fault.
                 table.Imports.push_back({"Other", 1, 0});
                 zevo::convert::kfx::ion::WriteLocalSymbolTable(w, table);
                 w.WriteAnnotation(sym::Enddoc);
                 w.WriteSymbolID(sym::ProtectedData);
             });
             // Cuts off that common start, so the region begins with the second symbol table. A
             // version marker left in the middle of the markers would be refused for a different
             // reason.
             r.end_marker = own.substr(empty.size());
         }),
         "unsupported ProtectedData import"},
        {"enddoc of another doctype",
         Mutated([](Regions& r, auto&) { r.end_marker = FromHex("e4 81 b4 71 31"); }),  // ProtectedData@1.0
         "unsupported enddoc symbol"},
        {"enddoc missing", Mutated([](Regions& r, auto&) { r.end_marker = "\x20"; }),
         "expected non-null Ion symbol, got int"},
        {"doctype annotated enddoc",
         Mutated([](Regions& r, auto&) { r.prefix[r.prefix.size() - 3] = char(0xB4); }),
         "expected annotation \"doctype\""},
        {"extra marker value", Mutated([](Regions& r, auto&) { r.end_marker += "\x20"; }),
         "envelope markers: unexpected extra Ion value"},
        {"enddoc inside the prefix",
         Mutated([](Regions& r, auto&) {
             // The end region keeps one byte of padding, which holds no value.
             r.prefix += r.end_marker;
             // An empty end region would let the frame end at the index and be refused by the
             // bounds check, before the markers are read.
             r.end_marker = std::string(1, '\0');
         }),
         "envelope prefix: unexpected extra Ion value"},
        {"frame of another envelope version",
         Mutated([](Regions& r, std::vector<Page>& pages) { r.frame = StandardFrame(pages, {.envelope = 10}); }),
         "read frame 0: expected annotation \"com.amazon.drm.Envelope@2.0\""},
        {"frame of a struct",
         Mutated([](Regions& r, std::vector<Page>&) {
             r.frame = Datagram([](Writer& w) {
                 w.WriteAnnotation(sym::Envelope);
                 w.BeginStruct();
                 w.EndStruct();
             });
         }),
         "read frame 0: expected non-null Ion list, got struct"},
        {"metadata not annotated",
         Mutated([](Regions& r, std::vector<Page>& pages) { r.frame = StandardFrame(pages, {.metadata = 0}); }),
         "read frame 0: expected annotation \"com.amazon.drm.EnvelopeMetadata@2.0\""},
        {"page data under another name",
         Mutated([](Regions&, std::vector<Page>& pages) { pages[1].field = sym::Size; }),
         "read frame 0: page 1: missing data field"},
        {"value after the envelope",
         Mutated([](Regions& r, std::vector<Page>& pages) { r.frame = StandardFrame(pages) + "\x20"; }),
         "read frame 0: unexpected extra Ion value"},
        {"no page_size", WithMeta([](Writer& w) { env::writeUintField(w, sym::Size, kSize); }),
         "read frame 0: missing envelope size/page_size"},
        {"page_size 8192",
         WithMeta([](Writer& w) {
             // A page size that differs from the one expected for 10000 bytes, which is 4096.
             env::writeUintField(w, sym::Size, kSize);
             env::writeUintField(w, sym::PageSizeField, 8192);
         }),
         "read frame 0: unsupported or inconsistent page_size: 8192"},
        {"size of another container",
         WithMeta([](Writer& w) {
             // The index row still says 10000, so the frame's size contradicts it.
             env::writeUintField(w, sym::Size, 5);
             env::writeUintField(w, sym::PageSizeField, 4096);
         }),
         "read frame 0: unsupported or inconsistent size: 5"},
        {"size twice",
         WithMeta([](Writer& w) {
             StandardMeta(w, true);
             // The repeated value is the same as the first, and the algorithm stands between them:
             // a duplicate is refused whatever it holds and wherever it comes.
             env::writeUintField(w, sym::Size, kSize);
         }),
         "read frame 0: duplicate envelope metadata \"size\""},
        {"encryption key",
         WithMeta([](Writer& w) {
             StandardMeta(w, true);
             w.WriteStringField(14, "key");
         }),
         "read frame 0: unsupported encryption/signing or metadata field \"encryption_key\""},
        {"field beyond the symbols",
         WithMeta([](Writer& w) {
             StandardMeta(w, true);
             // ProtectedData takes the absolute IDs 10 to 73, after the nine Ion system symbols,
             // so 74 is the first ID without a name.
             w.WriteStringField(74, "x");
         }),
         "read frame 0: unknown envelope metadata field"},
        {"another algorithm",
         WithMeta([](Writer& w) {
             // Leaves out the standard algorithm field, which would otherwise make this one a
             // duplicate.
             StandardMeta(w, false);
             w.WriteStringField(sym::CompressionAlgorithm, "XZ");
         }),
         "read frame 0: unsupported envelope compression algorithm"},
        {"page_size as a string",
         WithMeta([](Writer& w) {
             env::writeUintField(w, sym::Size, kSize);
             w.WriteStringField(sym::PageSizeField, "4096");
         }),
         "read frame 0: expected non-null Ion int, got string"},
        {"filter 1", WithHeaderByte(0, 1), "read frame 0: page 0: unsupported LZMA filter 1"},
        {"properties", WithHeaderByte(1, 0x5E), "read frame 0: page 0: unsupported LZMA properties/dictionary"},
        {"dictionary 4 MiB", WithHeaderByte(4, 0x40), "read frame 0: page 0: unsupported LZMA properties/dictionary"},
        {"declared size", WithHeaderByte(6, 1), "read frame 0: page 0: LZMA decoded size mismatch"},
        {"truncated header",
         Mutated([](Regions&, std::vector<Page>& pages) { pages[1].blob.resize(13); }),
         "read frame 0: page 1: truncated flagged LZMA header"},
        {"one page fewer", Mutated([](Regions&, std::vector<Page>& pages) { pages.pop_back(); }),
         "read frame 0: page count does not match decoded size"},
        {"one page more", Mutated([](Regions&, std::vector<Page>& pages) { pages.push_back(pages.back()); }),
         "read frame 0: too many envelope pages"},
        {"encrypted page",
         Mutated([](Regions&, std::vector<Page>& pages) { pages[0].page_annotation = 69; }),
         "read frame 0: page 0: unsupported/encrypted page: expected annotation \"com.amazon.drm.PlainText@2.0\""},
        {"blob not marked compressed",
         Mutated([](Regions&, std::vector<Page>& pages) { pages[2].blob_annotation = 0; }),
         "read frame 0: page 2 data: expected annotation \"com.amazon.drm.Compressed@1.0\""},
        {"page with a second field",
         Mutated([](Regions&, std::vector<Page>& pages) { pages[0].extra_field = true; }),
         "read frame 0: page 0: unexpected extra Ion value"},
        {"plaintext page of the wrong length",
         Mutated([](Regions& r, std::vector<Page>& pages) {
             // Pages without the compressed annotation go with metadata that names no algorithm.
             // The other blobs are still LZMA data of the wrong length, but page 0 is checked
             // first and gives the message.
             for (auto& p : pages) p.blob_annotation = 0;
             pages[0].blob = std::string(4095, 'x');
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, false); }, pages);
         }),
         "read frame 0: page 0: plaintext length mismatch"},
        {"null blob",
         Mutated([](Regions& r, std::vector<Page>&) {
             // The whole frame region goes through the Ion pre-check before its values are read,
             // so the null is reported although a list without pages would be refused too. 0xAF is
             // the blob type with the null length 15.
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, {});
             // Replaces the closing of the list with one more value: a null blob.
             r.frame += "\xAF";
         }),
         "read frame 0: null Ion value is unsupported in KFX envelopes"},
        {"frame cut short",
         Mutated([](Regions& r, std::vector<Page>& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // The outer list still declares its full length, now one byte more than the region
             // holds. Assemble measures the shortened frame, so the index row stays in bounds.
             r.frame.pop_back();
         }),
         "read frame 0: ion value length exceeds input"},
        {"lists 17 deep",
         Mutated([](Regions& r, std::vector<Page>&) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, {});
             // As with the null blob, the pre-check answers before the missing pages are noticed.
             r.frame += Nested(17);
         }),
         "read frame 0: ion nesting exceeds 16 levels"},
        {"ProtectedData of 65 symbols",
         Mutated([](Regions& r, std::vector<Page>& pages) {
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages);
             // 88 21 40 is the field max_id (symbol 8), a one-byte int and its value 64; the third
             // byte becomes 65. The length is unchanged, so only the declared symbol count
             // differs.
             r.frame[r.frame.find(FromHex("88 21 40")) + 2] = 0x41;
         }),
         "read frame 0: unsupported ProtectedData symbol table"},
        {"a second import",
         Mutated([](Regions& r, std::vector<Page>& pages) {
             // The second import has no symbols and comes after ProtectedData, so all the IDs in
             // the frame still mean the same.
             r.frame = FrameOf([](Writer& w) { StandardMeta(w, true); }, pages, {{"Other", 1, 0}});
         }),
         "read frame 0: unsupported ProtectedData import"},
        // The page-size boundaries: 1 byte, 1 MiB, 1 MiB + 1, 20 MiB.
        {"1 byte, one page more", MutatedAt(1, [](Regions&, auto& pages) { pages.push_back(pages.back()); }),
         "read frame 0: too many envelope pages"},
        {"1 MiB, one page fewer", MutatedAt(kMiB, [](Regions&, auto& pages) { pages.pop_back(); }),
         "read frame 0: page count does not match decoded size"},
        {"1 MiB + 1, the 1-byte last page declared 2",
         MutatedAt(kMiB + 1, [](Regions&, auto& pages) { pages.back().blob[6] = 2; }),
         "read frame 0: page 64: LZMA decoded size mismatch"},
        {"20 MiB in pages declared 32768",
         MutatedAt(20 * kMiB,
                   [](Regions& r, auto& pages) {
                       r.frame = FrameOf(
                           [](Writer& w) {
                               // Encode uses pages of 65536 bytes at this size and the blob
                               // headers still say so. The 320 blobs are also too few for pages of
                               // 32768, but the size of page 0 is compared before the count is
                               // known to be short.
                               env::writeUintField(w, sym::Size, 20 * kMiB);
                               env::writeUintField(w, sym::PageSizeField, 32768);
                               w.WriteStringField(sym::CompressionAlgorithm, "LZMA");
                           },
                           pages);
                   }),
         "read frame 0: page 0: LZMA decoded size mismatch"},
    };
    for (const auto& c : cases) {
        auto got = env::Inspect(Context{}, c.bytes);
        // Stops the table at the first envelope that is accepted, since the next line reads the
        // error, which a success does not have.
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().Message(), c.error) << c.name;
    }
    // The untouched envelope must pass, or the refusals above would not show that the mutations
    // caused them.
    EXPECT_TRUE(env::Inspect(Context{}, good));
}

// At the page-size boundaries the envelopes Encode builds pass with their page size and
// count (the table above refuses each of them mutated).
TEST(EnvelopeInspect, PageSizeBoundaries) {
    struct Boundary {
        std::uint64_t size, page_size;
        std::size_t pages;
    };
    // Counts round up: 1048577 bytes in pages of 16384 make 64 full pages and one page of a single
    // byte. One byte over 1 MiB thus moves from pages of 4096 to pages of 16384.
    for (const Boundary& b : {Boundary{1, 4096, 1}, Boundary{kMiB, 4096, 256}, Boundary{kMiB + 1, 16384, 65},
                              Boundary{20 * kMiB, 65536, 320}}) {
        SCOPED_TRACE(b.size);
        auto got = env::Inspect(Context{}, LZMABase(b.size).bytes);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->Info.PageSize, b.page_size);
        EXPECT_EQ(got->Info.Pages.size(), b.pages);
        // The last page must end exactly at the container's size; for 1 MiB + 1 it starts at 64 *
        // 16384 = 1048576 and holds 1 byte.
        EXPECT_EQ(got->Info.Pages.back().DecodedOffset + got->Info.Pages.back().DecodedSize, b.size);
    }
}

TEST(EnvelopeInspect, PreCheckOfIonRegions) {
    // Each region must start with the version marker, so every case but the first puts it in front
    // and tests only what follows.
    const std::string bvm(zevo::convert::kfx::ion::kBVM);
    struct Case {
        const char* name;
        std::string bytes;
        const char* error;  // nullptr: passes
    };
    const Case cases[] = {
        {"no marker", "\x20", "missing independent binary Ion prolog"},
        {"16 levels", bvm + Nested(16), nullptr},
        {"17 levels", bvm + Nested(17), "ion nesting exceeds 16 levels"},
        {"truncated value in a struct", bvm + FromHex("d1 81 8a"), "truncated Ion value"},
        {"reserved type", bvm + FromHex("f0"), "invalid Ion type"},
        {"marker inside", bvm + FromHex("b4 e0 01 00 ea"), "unexpected Ion version marker inside datagram"},
        {"null", bvm + FromHex("0f"), "null Ion value is unsupported in KFX envelopes"},
        {"typed null", bvm + FromHex("8f"), "null Ion value is unsupported in KFX envelopes"},
        {"too long", bvm + FromHex("83 61 62"), "ion value length exceeds input"},
        {"empty annotation list", bvm + FromHex("e3 80 81 20"), "invalid Ion annotation length"},
        {"annotations filling the wrapper", bvm + FromHex("e2 81 8a"), "truncated Ion value"},
        {"annotations longer than the wrapper", bvm + FromHex("e3 85 8a 20"), "invalid Ion annotation length"},
        {"two values in a wrapper", bvm + FromHex("e4 81 8a 20 20"), "extra bytes in Ion annotation"},
        {"VarUInt overflow", bvm + FromHex("8e 7f 7f 7f 7f 7f 7f 7f 7f 7f 80"), "ion VarUInt overflow"},
        {"truncated VarUInt", bvm + FromHex("8e 01 02"), "truncated Ion VarUInt (2 bytes)"},
        {"bool is one byte", bvm + FromHex("11 10"), nullptr},
        {"padding skipped by length", bvm + FromHex("03 ff ff ff"), nullptr},
    };
    // In the cases above, 0xE3 opens an annotation wrapper of 3 bytes: 81 8A 20 is one byte of
    // annotations, the symbol 10 and the int 0. The overflowing VarUInt has ten groups of 7 bits,
    // 70 in all, and the truncated one has no byte with the end bit 0x80. Padding of 3 bytes is
    // skipped unread, so its 0xFF bytes do not count as invalid types.
    for (const auto& c : cases) {
        auto s = env::checkIon(Context{}, c.bytes);
        if (c.error == nullptr) {
            // The streamed text is evaluated only when the expectation fails, so error() is not
            // read on a status that passed.
            EXPECT_TRUE(s) << c.name << ": " << s.error().Message();
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_EQ(s.error().Message(), c.error) << c.name;
        }
    }
    // An annotation wrapper inside 16 lists stands at depth 16.
    const std::string wrapped = bvm + Nested(16, FromHex("e3 81 8a 20"));
    // The wrapper counts as a level of its own: 15 lists around it pass, while 16 lists are fine
    // around a plain int but too many around an annotated one.
    ASSERT_TRUE(env::checkIon(Context{}, bvm + Nested(15, FromHex("e3 81 8a 20"))));
    auto s = env::checkIon(Context{}, wrapped);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "ion annotation nesting exceeds 16 levels");
}

TEST(EnvelopeInspect, CancelledBeforeAnything) {
    std::stop_source stop;
    // Stop is requested before the call. The envelope itself is valid and LZMABase builds it with
    // a separate Context, so cancellation is the only reason left for a refusal.
    stop.request_stop();
    auto got = env::Inspect(Context{stop.get_token()}, LZMABase().bytes);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(zevo::common::ErrCanceled()));
}

TEST(EnvelopeInspect, DescribesTheEnvelope) {
    auto enc = env::Encode(Context{}, env::testing::Container(kSize), "plaintext");
    ASSERT_TRUE(enc);
    // The numbers follow from each other: 8 + 41 + 10092 + 5 + 50 + 9 = 10205 bytes in all, 205
    // more than the 10000 inside, hence -2.05%. Stored offsets leave out the magic, so the index
    // at 41 + 10092 + 5 = 10138 is at physical 10146. A change in the length of any region shifts
    // every later line.
    EXPECT_EQ(enc->Info.String(),
              "KFX envelope: ProtectedData@2.0, unencrypted, compression=none, pages=3, page_size=4096, "
              "inner=10000, outer=10205, savings=-2.05%\n"
              "Shared symbols: ProtectedData v1, max_id=64 (absolute SIDs 10-73)\n"
              "Records: Envelope@2.0, EnvelopeMetadata@2.0, PlainText@2.0, EnvelopeIndexTable@1.0\n"
              "Offsets: stored positions exclude the 8-byte DRMION magic; physical positions include it\n"
              "Magic: physical=0 length=8\n"
              "Prefix: physical=8 length=41\n"
              "Frame: stored=41 physical=49 length=10092 (independent Ion prolog)\n"
              "Enddoc: stored=10133 physical=10141 length=5\n"
              "Index: stored=10138 physical=10146 length=50 (independent Ion prolog)\n"
              "Index row: [41, 10092, 0, 10000]\n"
              "Trailer: physical=10196 length=9, 0x28 + BE64(10138)\n"
              "Page 0: decoded=[0,4096) declared=4096 stored_blob=4096\n"
              "Page 1: decoded=[4096,8192) declared=4096 stored_blob=4096\n"
              "Page 2: decoded=[8192,10000) declared=1808 stored_blob=1808\n");
    // A container of one byte is enough to show the codec lines, which the plaintext description
    // does not have.
    auto lzma = env::Encode(Context{}, "x", "lzma");
    ASSERT_TRUE(lzma);
    const std::string text = lzma->Info.String();
    EXPECT_NE(text.find("Page codec: Compressed@1.0, classic LZMA1, explicit size, EOS marker required\n"),
              std::string::npos);
    // The stored length is left out of the expected text because it depends on what the compressor
    // produces.
    EXPECT_NE(text.find("Page 0: decoded=[0,1) declared=1 stored_blob="), std::string::npos);
    // 0x5D is 93 = (PB 2 * 5 + LP 0) * 9 + LC 3, the packing LZMA uses for its three parameters.
    EXPECT_NE(text.find(" filter=0 properties=0x5D (LC=3 LP=0 PB=2) dictionary=8388608\n"), std::string::npos);
}
