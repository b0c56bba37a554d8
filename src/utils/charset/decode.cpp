// Decoders: ICU converters straight to UTF-8 (ucnv_convertEx), and byte tables for the
// single-byte encodings that ICU lacks or maps differently from the web.
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>

#include <array>

#include "common/quote.h"
#include "common/utf8.h"
#include "utils/charset/charset.h"
#include "utils/charset/single_byte.h"

namespace zevo::utils::charset {
namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// The ICU converter of an encoding; nullptr where a byte table or our own code decodes.
const char* IcuName(Encoding e) {
    switch (e) {
        case Encoding::UTF8: return "UTF-8";
        case Encoding::IBM866: return "ibm866";
        case Encoding::ISO8859_2: return "ISO-8859-2";
        case Encoding::ISO8859_3: return "ISO-8859-3";
        case Encoding::ISO8859_4: return "ISO-8859-4";
        case Encoding::ISO8859_5: return "ISO-8859-5";
        case Encoding::ISO8859_6: return "ISO-8859-6";
        case Encoding::ISO8859_7: return "ISO-8859-7";
        case Encoding::ISO8859_8:
        case Encoding::ISO8859_8I: return "ISO-8859-8";
        case Encoding::ISO8859_10: return "ISO-8859-10";
        case Encoding::ISO8859_13: return "ISO-8859-13";
        case Encoding::ISO8859_14: return "ISO-8859-14";
        case Encoding::ISO8859_15: return "ISO-8859-15";
        case Encoding::KOI8R: return "KOI8-R";
        case Encoding::Macintosh: return "macintosh";
        case Encoding::Windows1250: return "windows-1250";
        case Encoding::Windows1251: return "windows-1251";
        case Encoding::Windows1252: return "windows-1252";
        case Encoding::Windows1254: return "windows-1254";
        case Encoding::Windows1256: return "windows-1256";
        case Encoding::Windows1257: return "windows-1257";
        case Encoding::Windows1258: return "windows-1258";
        case Encoding::XMacCyrillic: return "x-mac-cyrillic";
        // The web's GBK decoder is the gb18030 decoder.
        case Encoding::GBK:
        case Encoding::GB18030: return "gb18030";
        case Encoding::Big5: return "Big5-HKSCS";
        case Encoding::EUCJP: return "EUC-JP";
        case Encoding::ISO2022JP: return "ISO-2022-JP";
        case Encoding::ShiftJIS: return "windows-31j";
        case Encoding::EUCKR: return "windows-949";
        case Encoding::UTF16BE: return "UTF-16BE";
        case Encoding::UTF16LE: return "UTF-16LE";
        case Encoding::ISO8859_16:
        case Encoding::KOI8U:
        case Encoding::Windows874:
        case Encoding::Windows1253:
        case Encoding::Windows1255:
        case Encoding::Replacement:
        case Encoding::XUserDefined: return nullptr;
    }
    return nullptr;
}

// Every malformed or unmapped sequence becomes one U+FFFD (ICU's own substitution would
// write U+001A for single bytes of some tables). gb18030 also reads a lone 0x80 as the
// euro sign, as the web's decoder does.
struct CallbackContext {
    bool euro80;
};
constexpr CallbackContext kPlain{false};
constexpr CallbackContext kGB18030{true};

void ReplaceInvalid(const void* context, UConverterToUnicodeArgs* args, const char* units, int32_t length,
                    UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to write
    *err = U_ZERO_ERROR;
    const auto* ctx = static_cast<const CallbackContext*>(context);
    UChar sub = 0xFFFD;
    if (ctx->euro80 && length == 1 && static_cast<unsigned char>(units[0]) == 0x80) sub = 0x20AC;
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

common::Error IcuError(Encoding e, std::string_view what, UErrorCode code) {
    return common::Errorf("{} decoder for {}: {}", what, Name(e), u_errorName(code));
}

}  // namespace

struct Decoder::Impl {
    ConverterPtr source;             // ICU decoders
    ConverterPtr utf8;
    const ByteTable* table = nullptr;  // byte-table decoders
};

Decoder::Decoder(Encoding e, std::unique_ptr<Impl> impl) : enc_(e), impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

common::Result<Decoder> Decoder::ForLabel(std::string_view label) {
    auto enc = Lookup(label);
    if (!enc) return common::Failf("unsupported charset: {}", common::Quote(label));
    return For(*enc);
}

common::Result<Decoder> Decoder::For(Encoding e) {
    auto impl = std::make_unique<Impl>();
    if (const char* name = IcuName(e)) {
        UErrorCode status = U_ZERO_ERROR;
        impl->source.reset(ucnv_open(name, &status));
        if (U_FAILURE(status)) return common::Fail(IcuError(e, "open", status));
        impl->utf8.reset(ucnv_open("UTF-8", &status));
        if (U_FAILURE(status)) return common::Fail(IcuError(e, "open", status));
        const CallbackContext* ctx = e == Encoding::GB18030 || e == Encoding::GBK ? &kGB18030 : &kPlain;
        ucnv_setToUCallBack(impl->source.get(), ReplaceInvalid, ctx, nullptr, nullptr, &status);
        if (U_FAILURE(status)) return common::Fail(IcuError(e, "set up", status));
    } else if (e != Encoding::Replacement) {
        auto table = TableFor(e);
        if (!table) return common::Fail(table.error());
        impl->table = *table;
    }
    return Decoder(e, std::move(impl));
}

common::Result<std::string> Decoder::Decode(std::string_view bytes) {
    if (enc_ == Encoding::Replacement) {
        // The whole input is one error; nothing of it can be read.
        return bytes.empty() ? std::string() : common::utf8::Encode(common::utf8::kRuneError);
    }
    if (impl_->table != nullptr) return impl_->table->Decode(bytes);
    if (enc_ == Encoding::UTF8 && common::utf8::Valid(bytes)) return std::string(bytes);

    UConverter* src = impl_->source.get();
    UConverter* dst = impl_->utf8.get();
    // Room for the common case (two UTF-8 bytes per input byte at most for the
    // alphabetic tables); the loop grows the buffer when text needs more.
    std::string out;
    out.resize(bytes.size() * 2 + 64);
    std::array<UChar, 4096> pivot;
    UChar* pivot_source = pivot.data();
    UChar* pivot_target = pivot.data();
    const char* in = bytes.data();
    const char* in_end = in + bytes.size();
    std::size_t written = 0;
    bool reset = true;
    for (;;) {
        UErrorCode status = U_ZERO_ERROR;
        char* target = out.data() + written;
        ucnv_convertEx(dst, src, &target, out.data() + out.size(), &in, in_end, pivot.data(), &pivot_source,
                       &pivot_target, pivot.data() + pivot.size(), reset, true, &status);
        written = static_cast<std::size_t>(target - out.data());
        reset = false;
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            ucnv_resetToUnicode(src);
            ucnv_resetFromUnicode(dst);
            return common::Fail(IcuError(enc_, "run", status));
        }
        break;
    }
    out.resize(written);
    return out;
}

}  // namespace zevo::utils::charset
