/*
 * Checks an envelope from the outside inwards: magic and trailer, the index the trailer points to,
 * the two markers, and last the frame with its pages. Every Ion region is opened through
 * newReader, which walks the raw bytes with checkIon before a reader is built on them. The index
 * row supplies the decoded size that metadata and pages are then measured against, so Inspect
 * fills Info before it calls readFrame. The first failed check ends the inspection, and the
 * resulting blobs stay valid only as long as the input bytes.
 */
#include <algorithm>
#include <array>

#include "common/quote.h"
#include "convert/kfx/envelope/envelope.h"

namespace zevo::convert::kfx::envelope {

namespace {

using common::Fail;
using common::Failf;
using common::Ok;
using common::Result;
using common::Status;
using ion::IonType;

constexpr std::string_view kProtectedData = "com.amazon.drm.ProtectedData@2.0";
// One tag byte and the eight bytes of the index offset.
constexpr std::size_t kTrailer = 9;
// Bounds the mutual recursion of checkValue and checkSequence, so that deeply nested input cannot
// exhaust the stack.
constexpr int kMaxDepth = 16;

// Needs at least 8 bytes; the minimum size tested at the top of Inspect guarantees them.
std::uint64_t BE64(std::string_view b) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | std::uint8_t(b[std::size_t(i)]);
    return v;
}

// Starts at the last byte, the most significant one: 00 00 80 00 gives 0x00800000, or 8388608. The
// caller must make sure that at + n lies within b.
std::uint64_t LE(std::string_view b, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + std::size_t(i)]);
    return v;
}

// Built once on first use and kept for the life of the program, because newReader hands its
// address to each reader.
const ion::Catalog& ProtectedDataCatalog() {
    static const ion::Catalog catalog = [] {
        ion::Catalog c;
        c.Add(symbolTable());
        return c;
    }();
    return catalog;
}

Status checkSequence(const common::Context& ctx, std::string_view bytes, int depth, bool in_struct);

// Returns the full size of the value at the start of bytes, header included, so that the caller
// can step to the next one. The high nibble of the first byte is the type and the low nibble
// normally the length: 71 42 is a symbol with a one-byte body and gives 2.
Result<std::size_t> checkValue(const common::Context& ctx, std::string_view bytes, int depth) {
    if (bytes.empty()) return Failf("truncated Ion value");
    const auto d = std::uint8_t(bytes[0]);
    const int t = d >> 4, l = d & 0x0F;
    if (t == 15) return Failf("invalid Ion type");
    // A version marker resets the symbol table in Ion, so one in the middle of a region would
    // change the meaning of the ids after it.
    if (t == 14 && l == 0) return Failf("unexpected Ion version marker inside datagram");
    if (l == 15) return Failf("null Ion value is unsupported in KFX envelopes");
    std::size_t header = 1;
    std::uint64_t length = std::uint64_t(l);
    // A boolean keeps its value in the low nibble: 0x11 is true and has no body, so the nibble
    // must not be taken as a length.
    if (t == 1) {
        length = 0;
    } else if (l == 14 || (t == 13 && l == 1)) {
        // The length follows as a VarUInt when the nibble is 14, and also for a struct with nibble
        // 1, the form with sorted fields. BE 90 starts a list with a 2-byte header and a 16-byte
        // body, 18 bytes in all.
        auto v = varUint(bytes.substr(1));
        if (!v) return Fail(v.error());
        header += v->Used;
        length = v->Value;
    }
    // header never exceeds bytes.size(), so the subtraction cannot wrap, whereas header + length
    // could overflow for a huge stated length.
    if (length > bytes.size() - header) return Failf("ion value length exceeds input");
    const std::string_view body = bytes.substr(header, std::size_t(length));
    if (t == 11 || t == 12 || t == 13) {
        if (auto s = checkSequence(ctx, body, depth + 1, t == 13); !s) return Fail(s.error());
    } else if (t == 14) {
        // An annotation wrapper holds the length of its ids, the ids, and exactly one value. In E4
        // 81 B2 71 42 the ids take one byte (B2), the remaining 71 42 must be used up completely
        // by the inner value, and the result is 5.
        auto a = varUint(body);
        if (!a) return Fail(a.error());
        if (a->Value == 0 || a->Value > body.size() - a->Used) return Failf("invalid Ion annotation length");
        // The wrapped value is checked by direct recursion, past the depth test in checkSequence,
        // so the limit is applied here as well.
        if (depth > kMaxDepth - 1) return Failf("ion annotation nesting exceeds 16 levels");
        const std::string_view rest = body.substr(a->Used + std::size_t(a->Value));
        auto n = checkValue(ctx, rest, depth + 1);
        if (!n) return n;
        if (*n != rest.size()) return Failf("extra bytes in Ion annotation");
    }
    return header + std::size_t(length);
}

// Walks values until the bytes are used up exactly; an empty container passes. Top-level values
// have depth 0, and 16 is the deepest level accepted. Each round removes at least the one-byte
// header, so the loop ends.
Status checkSequence(const common::Context& ctx, std::string_view bytes, int depth, bool in_struct) {
    if (depth > kMaxDepth) return Failf("ion nesting exceeds 16 levels");
    while (!bytes.empty()) {
        if (auto s = ctx.Check("kfx.envelope.ion"); !s) return s;
        if (in_struct) {
            auto f = varUint(bytes);
            if (!f) return Fail(f.error());
            bytes.remove_prefix(f->Used);
        }
        auto n = checkValue(ctx, bytes, depth);
        if (!n) return Fail(n.error());
        bytes.remove_prefix(*n);
    }
    return Ok();
}

// Looks at the current value without moving the reader. An empty annotation demands that there is
// none; otherwise there must be exactly one, compared by its text and not by its id.
Status expect(const ion::Reader& r, IonType type, std::string_view annotation) {
    if (r.Type() != type || r.IsNull())
        return Failf("expected non-null Ion {}, got {}", ion::TypeName(type), ion::TypeName(r.Type()));
    const auto& ids = r.AnnotationIDs();
    if (annotation.empty()) {
        if (!ids.empty()) return Failf("expected annotation {}", common::Quote(annotation));
        return Ok();
    }
    if (ids.size() != 1 || r.Symbols().Text(ids[0]) != annotation)
        return Failf("expected annotation {}", common::Quote(annotation));
    return Ok();
}

// Next returns false both at the end and on a read failure. Err is a Status that tests false on
// failure, so a real error is passed on before the value is called missing.
Status requireNext(ion::Reader& r, IonType type, std::string_view annotation) {
    if (!r.Next()) {
        if (!r.Err()) return r.Err();
        return Failf("missing Ion value");
    }
    return expect(r, type, annotation);
}

// The sign is tested before the cast, which would turn -1 into the largest 64-bit number.
Result<std::uint64_t> unsignedValue(const ion::Reader& r) {
    if (r.IsNull()) return Failf("expected nonnegative Ion integer");
    auto v = r.Int();
    if (!v) return Fail(v.error());
    if (*v < 0) return Failf("expected nonnegative Ion integer");
    return std::uint64_t(*v);
}

// Succeeds only at a clean end of the current level: a further value is refused, and a read
// failure that looks like an end comes back through Err.
Status done(ion::Reader& r) {
    if (r.Next()) return Failf("unexpected extra Ion value");
    return r.Err();
}

Status finishContainer(ion::Reader& r) {
    if (auto s = done(r); !s) return s;
    return r.StepOut();
}

// Requires the exact symbol context of the format: 9 system symbols and the 64 of ProtectedData
// make 73, with no local symbols and a single import besides $ion.
Status checkImport(const ion::Reader& r) {
    const auto& st = r.Symbols();
    if (st.MaxID() != 73 || !st.Symbols.empty()) return Failf("unsupported ProtectedData symbol table");
    int found = 0;
    for (const auto& imp : st.Imports) {
        if (imp.Name == "$ion") continue;
        if (imp.Name != "ProtectedData" || imp.Version != 1 || imp.MaxID != 64)
            return Failf("unsupported ProtectedData import");
        ++found;
    }
    if (found != 1) return Failf("missing ProtectedData v1 import");
    return Ok();
}

struct IndexRow {
    std::uint64_t FrameOffset = 0, FrameLength = 0, Third = 0, DecodedSize = 0;
};

// Leaves the enclosing function with the error of a failed Status, whatever Result it returns. The
// expression is evaluated once, and the do/while makes the macro a single statement, so it can
// stand in an unbraced if.
#define ZEVO_TRY(expr)                                   \
    do {                                                 \
        if (auto zevo_s_ = (expr); !zevo_s_) return Fail(zevo_s_.error()); \
    } while (0)

// Accepts one list holding one row of four numbers. The done call at each level refuses a fifth
// number, a second row and a second top-level value. Only the shape is checked here; Inspect
// judges the ranges.
Result<IndexRow> readIndex(const common::Context& ctx, std::string_view bytes) {
    auto r = newReader(ctx, bytes);
    if (!r) return Fail(r.error());
    ZEVO_TRY(requireNext(*r, IonType::List, "com.amazon.drm.EnvelopeIndexTable@1.0"));
    ZEVO_TRY(checkImport(*r));
    ZEVO_TRY(r->StepIn());
    ZEVO_TRY(requireNext(*r, IonType::List, ""));
    ZEVO_TRY(r->StepIn());
    std::array<std::uint64_t, 4> v{};
    for (auto& x : v) {
        ZEVO_TRY(requireNext(*r, IonType::Int, ""));
        auto u = unsignedValue(*r);
        if (!u) return Fail(u.error());
        x = *u;
    }
    if (auto s = done(*r); !s) return Fail(common::Error::Wrap(s.error(), "four-number index row required"));
    ZEVO_TRY(r->StepOut());
    if (auto s = done(*r); !s) return Fail(common::Error::Wrap(s.error(), "single indexed frame required"));
    ZEVO_TRY(r->StepOut());
    ZEVO_TRY(done(*r));
    return IndexRow{v[0], v[1], v[2], v[3]};
}

// Layout of the 14 bytes: filter at 0, properties at 1, dictionary at 2 to 5, decoded size at 6 to
// 13. The size must be the real one, so the all-ones value that means "unknown" in classic LZMA is
// refused too.
Status pageHeader(std::string_view blob, std::uint64_t expected) {
    if (blob.size() < 14) return Failf("truncated flagged LZMA header");
    if (blob[0] != 0) return Failf("unsupported LZMA filter {}", int(std::uint8_t(blob[0])));
    if (std::uint8_t(blob[1]) != 0x5D || LE(blob, 2, 4) != dictionarySize)
        return Failf("unsupported LZMA properties/dictionary");
    if (LE(blob, 6, 8) != expected) return Failf("LZMA decoded size mismatch");
    return Ok();
}

}  // namespace

// Each byte adds 7 bits, and the high bit marks the last one: 01 80 gives 128 with 2 bytes used.
// The test before each shift keeps the value below 2^57, so that 7 more bits still fit in 64.
Result<VarUInt> varUint(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (value > (std::uint64_t(1) << 57) - 1) return Failf("ion VarUInt overflow");
        const auto b = std::uint8_t(bytes[i]);
        value = (value << 7) | (b & 0x7F);
        if (b & 0x80) return VarUInt{value, i + 1};
    }
    return Failf("truncated Ion VarUInt ({} bytes)", bytes.size());
}

Status checkIon(const common::Context& ctx, std::string_view bytes) {
    if (!ion::HasBVM(bytes)) return Failf("missing independent binary Ion prolog");
    return checkSequence(ctx, bytes.substr(ion::kBVM.size()), 0, false);
}

Result<ion::Reader> newReader(const common::Context& ctx, std::string_view bytes) {
    if (auto s = checkIon(ctx, bytes); !s) return Fail(s.error());
    return ion::Reader(bytes, &ProtectedDataCatalog());
}

// Expects the reader on the metadata struct and leaves it just behind. Info.DecodedSize must
// already be set, as the size field is compared with it. Mode changes only when a compression
// algorithm is named, so the caller's preset stands for plaintext.
Status Envelope::readMetadata(ion::Reader& r) {
    ZEVO_TRY(r.StepIn());
    bool seen_size = false, seen_page = false, seen_algo = false;
    while (r.Next()) {
        const auto name = r.FieldName();
        if (!name) return Failf("unknown envelope metadata field");
        // The pointer identifies the field as well as its flag, and the branches below compare it
        // to choose the handling.
        bool* seen = *name == "size"                    ? &seen_size
                     : *name == "page_size"             ? &seen_page
                     : *name == "compression_algorithm" ? &seen_algo
                                                        : nullptr;
        if (seen == nullptr) return Failf("unsupported encryption/signing or metadata field {}", common::Quote(*name));
        if (*seen) return Failf("duplicate envelope metadata {}", common::Quote(*name));
        *seen = true;
        if (seen == &seen_algo) {
            ZEVO_TRY(expect(r, IonType::String, ""));
            auto s = r.String();
            if (!s) return Fail(s.error());
            if (*s != "LZMA") return Failf("unsupported envelope compression algorithm");
            Info.Mode = std::string(kModeLZMA);
            continue;
        }
        ZEVO_TRY(expect(r, IonType::Int, ""));
        auto v = unsignedValue(r);
        if (!v) return Fail(v.error());
        if (seen == &seen_size) {
            if (*v != Info.DecodedSize) return Failf("unsupported or inconsistent {}: {}", *name, *v);
        } else {
            // The accepted sizes are all above zero, so every page in readFrame moves the offset
            // forward.
            if (*v != 4096 && *v != 16384 && *v != 32768 && *v != 65536)
                return Failf("unsupported or inconsistent {}: {}", *name, *v);
            Info.PageSize = *v;
        }
    }
    // Comes before the test for missing fields; otherwise a read that broke off early would be
    // reported as incomplete metadata.
    ZEVO_TRY(r.Err());
    if (!seen_size || !seen_page) return Failf("missing envelope size/page_size");
    return r.StepOut();
}

// The metadata comes first because its mode and page size decide how each page is checked. Pages
// carry no offset of their own: their position follows from their order and the running offset.
Status Envelope::readFrame(const common::Context& ctx, std::string_view frame) {
    auto opened = newReader(ctx, frame);
    if (!opened) return Fail(opened.error());
    ion::Reader& r = *opened;
    ZEVO_TRY(requireNext(r, IonType::List, "com.amazon.drm.Envelope@2.0"));
    ZEVO_TRY(checkImport(r));
    ZEVO_TRY(r.StepIn());
    ZEVO_TRY(requireNext(r, IonType::Struct, "com.amazon.drm.EnvelopeMetadata@2.0"));
    ZEVO_TRY(readMetadata(r));
    const bool lzma = Info.Mode == kModeLZMA;
    std::uint64_t offset = 0;
    for (std::int64_t n = 0; r.Next(); ++n) {
        ZEVO_TRY(ctx.Check("kfx.envelope.inspect"));
        // Past this test at least one byte is still due, so expected below is never 0.
        if (offset >= Info.DecodedSize) return Failf("too many envelope pages");
        if (auto s = expect(r, IonType::Struct, "com.amazon.drm.PlainText@2.0"); !s)
            return Fail(common::Wrapf(s.error(), "page {}: unsupported/encrypted page", n));
        ZEVO_TRY(r.StepIn());
        if (auto s = requireNext(r, IonType::Blob, lzma ? "com.amazon.drm.Compressed@1.0" : ""); !s)
            return Fail(common::Wrapf(s.error(), "page {} data", n));
        if (r.FieldName() != std::optional<std::string_view>("data")) return Failf("page {}: missing data field", n);
        auto blob = r.Blob();
        if (!blob) return Fail(common::Wrapf(blob.error(), "page {} blob", n));
        // Every page is full except perhaps the last: 10000 bytes in pages of 4096 give 4096, 4096
        // and 1808.
        const std::uint64_t expected = std::min(Info.PageSize, Info.DecodedSize - offset);
        PageInfo page{n, offset, expected, blob->size(), 0, 0, 0};
        if (lzma) {
            if (auto s = pageHeader(*blob, expected); !s) return Fail(common::Wrapf(s.error(), "page {}", n));
            page.Filter = std::uint8_t((*blob)[0]);
            page.Properties = std::uint8_t((*blob)[1]);
            page.Dictionary = std::uint32_t(LE(*blob, 2, 4));
        } else if (blob->size() != expected) {
            return Failf("page {}: plaintext length mismatch", n);
        }
        if (auto s = finishContainer(r); !s) return Fail(common::Wrapf(s.error(), "page {}", n));
        Blobs.push_back(*blob);
        Info.Pages.push_back(page);
        offset += expected;
    }
    ZEVO_TRY(r.Err());
    // Catches too few pages; too many are already refused inside the loop.
    if (offset != Info.DecodedSize) return Failf("page count does not match decoded size");
    ZEVO_TRY(r.StepOut());
    return done(r);
}

Result<Envelope> Inspect(const common::Context& ctx, std::string_view bytes) {
    ZEVO_TRY(ctx.Check("kfx.envelope.check"));
    // 17 is the magic plus the trailer, which keeps the subtractions below from wrapping.
    if (bytes.size() < 17 || !bytes.starts_with(kMagic)) return Failf("invalid or truncated KFX envelope signature");
    if (std::uint8_t(bytes[bytes.size() - kTrailer]) != 0x28) return Failf("invalid fixed-width envelope index trailer");
    const std::uint64_t x = BE64(bytes.substr(bytes.size() - 8));
    const std::string_view stored = bytes.substr(kMagic.size(), bytes.size() - kMagic.size() - kTrailer);
    if (x >= stored.size()) return Failf("envelope index offset out of bounds");
    const std::string_view index = stored.substr(std::size_t(x));

    auto row = readIndex(ctx, index);
    if (!row) return Fail(common::Error::Wrap(row.error(), "read envelope index"));
    const std::uint64_t p = row->FrameOffset, f = row->FrameLength, n = row->DecodedSize;
    // The order of the tests keeps x - p from wrapping. The frame must also leave at least one
    // byte before the index for the end marker: with x = 640 and p = 100, the longest frame
    // accepted is 539.
    if (p == 0 || p >= x || f == 0 || f >= x - p) return Failf("envelope frame offset/length out of bounds");
    if (row->Third != 0 || n == 0 || n > MaxDecodedSize)
        return Failf("unsupported envelope index row or decoded size (limit 1 GiB)");

    const std::string_view prefix = stored.substr(0, std::size_t(p));
    // The end marker cannot be read by itself, as it has no version marker. Joined to the prefix
    // with the frame cut out, it is read with the prefix's symbol table. The string is declared
    // outside the block so that it outlives the reader.
    std::string markers(prefix);
    markers += stored.substr(std::size_t(p + f), std::size_t(x - p - f));
    {
        auto r = newReader(ctx, markers);
        if (!r) return Fail(common::Error::Wrap(r.error(), "read envelope markers"));
        for (std::string_view name : {std::string_view("doctype"), std::string_view("enddoc")}) {
            ZEVO_TRY(requireNext(*r, IonType::Symbol, name));
            auto text = r->SymbolText();
            if (!text) return Fail(text.error());
            if (*text != kProtectedData) return Failf("unsupported {} symbol", name);
            // Repeated for both markers, because another symbol table could stand between them.
            ZEVO_TRY(checkImport(*r));
        }
        if (auto s = done(*r); !s) return Fail(common::Error::Wrap(s.error(), "envelope markers"));
    }
    {
        // The joined read cannot tell where the cut was. Reading the prefix alone shows that it
        // holds doctype and nothing more, so enddoc really lies behind the frame.
        auto r = newReader(ctx, prefix);
        if (!r) return Fail(r.error());
        ZEVO_TRY(requireNext(*r, IonType::Symbol, "doctype"));
        if (auto s = done(*r); !s) return Fail(common::Error::Wrap(s.error(), "envelope prefix"));
    }

    Envelope env;
    // Preset for readFrame, which replaces the mode only if the metadata names a compression
    // algorithm.
    env.Info.Mode = std::string(kModePlaintext);
    env.Info.EncodedSize = bytes.size();
    env.Info.DecodedSize = n;
    env.Info.FrameOffset = p;
    env.Info.FrameLength = f;
    env.Info.IndexOffset = x;
    env.Info.IndexLength = index.size();
    if (auto s = env.readFrame(ctx, stored.substr(std::size_t(p), std::size_t(f))); !s)
        return Fail(common::Error::Wrap(s.error(), "read frame 0"));
    return env;
}

}  // namespace zevo::convert::kfx::envelope
