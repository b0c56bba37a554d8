// The thirteen built-in faces, inflated and parsed once per process on first use.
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

Result<std::shared_ptr<const builtinFontFace>> loadBuiltin(std::string_view label, bool fixedPitch, bool italic) {
    auto face = loadBuiltinFont(label, embeddedFont(label), fixedPitch, italic);
    if (!face) return Fail(common::Wrapf(face.error(), "load builtin font {}", label));
    return std::make_shared<const builtinFontFace>(std::move(*face));
}

// "-Regular", "-Bold", "-Italic", "-BoldItalic" of name, the last two italic.
Result<builtinFamily> loadBuiltinFamily(std::string_view name, bool fixedPitch) {
    builtinFamily fam;
    std::shared_ptr<const builtinFontFace>* slots[] = {&fam.Regular, &fam.Bold, &fam.Italic, &fam.BoldIt};
    const char* suffixes[] = {"-Regular", "-Bold", "-Italic", "-BoldItalic"};
    for (int i = 0; i < 4; ++i) {
        auto face = loadBuiltin(std::string(name) + suffixes[i], fixedPitch, i >= 2);
        if (!face) return Fail(face.error());
        *slots[i] = std::move(*face);
    }
    return fam;
}

builtinFamily sameFaceFamily(const std::shared_ptr<const builtinFontFace>& f) { return {f, f, f, f}; }

Status loadAll() {
    auto serif = loadBuiltinFamily("NotoSerif", false);
    if (!serif) return Fail(serif.error());
    builtinSerif = std::move(*serif);
    auto sans = loadBuiltinFamily("NotoSans", false);
    if (!sans) return Fail(sans.error());
    builtinSans = std::move(*sans);
    // No italic monospace face: the upright faces stand in.
    auto monoRegular = loadBuiltin("NotoSansMono-Regular", true, false);
    if (!monoRegular) return Fail(monoRegular.error());
    auto monoBold = loadBuiltin("NotoSansMono-Bold", true, false);
    if (!monoBold) return Fail(monoBold.error());
    builtinMono = {*monoRegular, *monoBold, *monoRegular, *monoBold};
    auto math = loadBuiltin("NotoSansMath-Regular", false, false);
    if (!math) return Fail(math.error());
    auto symbols = loadBuiltin("NotoSansSymbols-Regular", false, false);
    if (!symbols) return Fail(symbols.error());
    auto symbols2 = loadBuiltin("NotoSansSymbols2-Regular", false, false);
    if (!symbols2) return Fail(symbols2.error());
    builtinMath = sameFaceFamily(*math);
    builtinSymbols = sameFaceFamily(*symbols);
    builtinSymbols2 = sameFaceFamily(*symbols2);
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
    std::string name = common::ToLower(common::TrimSpace(fontFamily));
    if (name == "noto sans math") return builtinMath;
    if (name == "noto sans symbols") return builtinSymbols;
    if (name == "noto sans symbols 2") return builtinSymbols2;
    if (name.find("monospace") != std::string::npos || name.find("courier") != std::string::npos || name == "mono")
        return builtinMono;
    if (name.find("sans") != std::string::npos) return builtinSans;
    return builtinSerif;
}

Result<std::shared_ptr<const builtinFontFace>> builtinFont(std::string_view fontFamily, bool bold, bool italic) {
    if (auto st = initBuiltinFonts(); !st) return Fail(st.error());
    return builtinFamilyFor(fontFamily).match(bold, italic);
}

}  // namespace zevo::convert::pdf::fonts
