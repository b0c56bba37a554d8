// The thirteen built-in faces, each inflated and parsed once per process when it is first
// asked for.
#include <mutex>

#include "common/embed.h"
#include "common/strings.h"
#include "convert/pdf/fonts/face.h"
#include "utils/deflate/gunzip.h"

namespace zevo::embed {
std::span<const EmbeddedFile> convert_pdf_fonts_data();
}

namespace zevo::convert::pdf::fonts {

using common::Error;
using common::Fail;
using common::Result;
using common::Status;

namespace {

builtinFamily builtinSerif, builtinSans, builtinMono, builtinMath, builtinSymbols, builtinSymbols2;
std::once_flag builtinOnce;
Status builtinErr;

std::string_view embeddedFont(std::string_view label) {
    std::string name = std::string(label) + ".ttf.gz";
    const auto* f = embed::Find(embed::convert_pdf_fonts_data(), name);
    return f ? f->data : std::string_view();
}

// One built-in face, inflated and parsed the first time something asks for it, so
// that a book holds only the faces it uses.
struct builtinSlot {
    const char* label;
    bool fixedPitch;
    bool italic;
    std::once_flag once;
    Result<std::shared_ptr<const builtinFontFace>> face;
};

// Serif and sans in the order regular, bold, italic, bold italic; then the two
// monospace faces, math, symbols and symbols 2.
builtinSlot builtinSlots[] = {
    {"NotoSerif-Regular", false, false, {}, {}},        {"NotoSerif-Bold", false, false, {}, {}},
    {"NotoSerif-Italic", false, true, {}, {}},          {"NotoSerif-BoldItalic", false, true, {}, {}},
    {"NotoSans-Regular", false, false, {}, {}},         {"NotoSans-Bold", false, false, {}, {}},
    {"NotoSans-Italic", false, true, {}, {}},           {"NotoSans-BoldItalic", false, true, {}, {}},
    {"NotoSansMono-Regular", true, false, {}, {}},      {"NotoSansMono-Bold", true, false, {}, {}},
    {"NotoSansMath-Regular", false, false, {}, {}},     {"NotoSansSymbols-Regular", false, false, {}, {}},
    {"NotoSansSymbols2-Regular", false, false, {}, {}},
};
constexpr std::size_t kSerif = 0, kSans = 4, kMono = 8, kMath = 10, kSymbols = 11, kSymbols2 = 12;
constexpr std::size_t kSlotCount = 13;

const Result<std::shared_ptr<const builtinFontFace>>& slotFace(std::size_t i) {
    builtinSlot& slot = builtinSlots[i];
    std::call_once(slot.once, [&slot] {
        auto face = loadBuiltinFont(slot.label, embeddedFont(slot.label), slot.fixedPitch, slot.italic);
        if (!face) {
            slot.face = Fail(common::Wrapf(face.error(), "load builtin font {}", slot.label));
        } else {
            slot.face = std::make_shared<const builtinFontFace>(std::move(*face));
        }
    });
    return slot.face;
}

// The first slot of the family a family name maps to.
std::size_t familySlot(std::string_view fontFamily) {
    std::string name = common::ToLower(common::TrimSpace(fontFamily));
    if (name == "noto sans math") return kMath;
    if (name == "noto sans symbols") return kSymbols;
    if (name == "noto sans symbols 2") return kSymbols2;
    if (name.find("monospace") != std::string::npos || name.find("courier") != std::string::npos || name == "mono")
        return kMono;
    if (name.find("sans") != std::string::npos) return kSans;
    return kSerif;
}

// The slot of a family's variant: no italic monospace face (the upright faces stand
// in), one face for each of math and the symbols.
std::size_t variantSlot(std::size_t family, bool bold, bool italic) {
    if (family == kSerif || family == kSans) return family + (bold ? 1 : 0) + (italic ? 2 : 0);
    if (family == kMono) return family + (bold ? 1 : 0);
    return family;
}

builtinFamily familyOf(std::size_t family) {
    return {*slotFace(variantSlot(family, false, false)), *slotFace(variantSlot(family, true, false)),
            *slotFace(variantSlot(family, false, true)), *slotFace(variantSlot(family, true, true))};
}

Status loadAll() {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (const auto& face = slotFace(i); !face) return Fail(face.error());
    }
    builtinSerif = familyOf(kSerif);
    builtinSans = familyOf(kSans);
    builtinMono = familyOf(kMono);
    builtinMath = familyOf(kMath);
    builtinSymbols = familyOf(kSymbols);
    builtinSymbols2 = familyOf(kSymbols2);
    return {};
}

}  // namespace

Result<std::string> gunzipFont(std::string_view data) { return utils::deflate::Gunzip(data); }

Result<builtinFontFace> loadBuiltinFont(std::string_view label, std::string_view gzData, bool fixedPitch, bool italic) {
    auto data = gunzipFont(gzData);
    if (!data) return Fail(data.error());
    auto face = loadRawFont(label, std::make_shared<const std::string>(std::move(*data)), fixedPitch, italic);
    if (!face) return Fail(face.error());
    face->Builtin = true;
    return face;
}

Status initBuiltinFonts() {
    std::call_once(builtinOnce, [] { builtinErr = loadAll(); });
    return builtinErr;
}

const builtinFamily& builtinFamilyFor(std::string_view fontFamily) {
    switch (familySlot(fontFamily)) {
        case kMath: return builtinMath;
        case kSymbols: return builtinSymbols;
        case kSymbols2: return builtinSymbols2;
        case kMono: return builtinMono;
        case kSans: return builtinSans;
        default: return builtinSerif;
    }
}

Result<std::shared_ptr<const builtinFontFace>> builtinFont(std::string_view fontFamily, bool bold, bool italic) {
    return slotFace(variantSlot(familySlot(fontFamily), bold, italic));
}

}  // namespace zevo::convert::pdf::fonts
