// The label registry of the web's encodings: every label of every encoding.
#include <algorithm>
#include <array>
#include <vector>

#include "utils/charset/charset.h"

namespace zevo::utils::charset {
namespace {

// Resolves the text labels found in web content to an Encoding and gives each Encoding its
// canonical name. A constant table pairs labels with encodings, grouped by encoding for the
// reader; the first lookup makes a copy sorted by label, which later lookups share and search by
// halves. Lookup brings the caller's label into the table's form (trimmed, lower case) before
// searching, so the table itself must hold labels in that form. Name goes the other way through a
// switch and does not use the table. Decoder::ForLabel starts with Lookup, and the decoder's
// messages and its Name method use the names from here.
struct LabelRow {
    std::string_view label;  // lower case
    Encoding enc;
};

using E = Encoding;

// Rows may stand in any order, since lookups use a sorted copy. Each label must be in lower case,
// no longer than kMaxLabel and present only once: an upper-case letter or a longer label could
// never match, and of two equal labels the sort does not fix which comes first.
constexpr LabelRow kLabels[] = {
    // UTF-8
    {"unicode-1-1-utf-8", E::UTF8}, {"unicode11utf8", E::UTF8}, {"unicode20utf8", E::UTF8},
    {"utf-8", E::UTF8}, {"utf8", E::UTF8}, {"x-unicode20utf8", E::UTF8},
    // Legacy single-byte encodings
    {"866", E::IBM866}, {"cp866", E::IBM866}, {"csibm866", E::IBM866}, {"ibm866", E::IBM866},
    {"csisolatin2", E::ISO8859_2}, {"iso-8859-2", E::ISO8859_2}, {"iso-ir-101", E::ISO8859_2},
    {"iso8859-2", E::ISO8859_2}, {"iso88592", E::ISO8859_2}, {"iso_8859-2", E::ISO8859_2},
    {"iso_8859-2:1987", E::ISO8859_2}, {"l2", E::ISO8859_2}, {"latin2", E::ISO8859_2},
    {"csisolatin3", E::ISO8859_3}, {"iso-8859-3", E::ISO8859_3}, {"iso-ir-109", E::ISO8859_3},
    {"iso8859-3", E::ISO8859_3}, {"iso88593", E::ISO8859_3}, {"iso_8859-3", E::ISO8859_3},
    {"iso_8859-3:1988", E::ISO8859_3}, {"l3", E::ISO8859_3}, {"latin3", E::ISO8859_3},
    {"csisolatin4", E::ISO8859_4}, {"iso-8859-4", E::ISO8859_4}, {"iso-ir-110", E::ISO8859_4},
    {"iso8859-4", E::ISO8859_4}, {"iso88594", E::ISO8859_4}, {"iso_8859-4", E::ISO8859_4},
    {"iso_8859-4:1988", E::ISO8859_4}, {"l4", E::ISO8859_4}, {"latin4", E::ISO8859_4},
    {"csisolatincyrillic", E::ISO8859_5}, {"cyrillic", E::ISO8859_5}, {"iso-8859-5", E::ISO8859_5},
    {"iso-ir-144", E::ISO8859_5}, {"iso8859-5", E::ISO8859_5}, {"iso88595", E::ISO8859_5},
    {"iso_8859-5", E::ISO8859_5}, {"iso_8859-5:1988", E::ISO8859_5},
    {"arabic", E::ISO8859_6}, {"asmo-708", E::ISO8859_6}, {"csiso88596e", E::ISO8859_6},
    {"csiso88596i", E::ISO8859_6}, {"csisolatinarabic", E::ISO8859_6}, {"ecma-114", E::ISO8859_6},
    {"iso-8859-6", E::ISO8859_6}, {"iso-8859-6-e", E::ISO8859_6}, {"iso-8859-6-i", E::ISO8859_6},
    {"iso-ir-127", E::ISO8859_6}, {"iso8859-6", E::ISO8859_6}, {"iso88596", E::ISO8859_6},
    {"iso_8859-6", E::ISO8859_6}, {"iso_8859-6:1987", E::ISO8859_6},
    {"csisolatingreek", E::ISO8859_7}, {"ecma-118", E::ISO8859_7}, {"elot_928", E::ISO8859_7},
    {"greek", E::ISO8859_7}, {"greek8", E::ISO8859_7}, {"iso-8859-7", E::ISO8859_7},
    {"iso-ir-126", E::ISO8859_7}, {"iso8859-7", E::ISO8859_7}, {"iso88597", E::ISO8859_7},
    {"iso_8859-7", E::ISO8859_7}, {"iso_8859-7:1987", E::ISO8859_7}, {"sun_eu_greek", E::ISO8859_7},
    {"csiso88598e", E::ISO8859_8}, {"csisolatinhebrew", E::ISO8859_8}, {"hebrew", E::ISO8859_8},
    {"iso-8859-8", E::ISO8859_8}, {"iso-8859-8-e", E::ISO8859_8}, {"iso-ir-138", E::ISO8859_8},
    {"iso8859-8", E::ISO8859_8}, {"iso88598", E::ISO8859_8}, {"iso_8859-8", E::ISO8859_8},
    {"iso_8859-8:1988", E::ISO8859_8}, {"visual", E::ISO8859_8},
    {"csiso88598i", E::ISO8859_8I}, {"iso-8859-8-i", E::ISO8859_8I}, {"logical", E::ISO8859_8I},
    {"csisolatin6", E::ISO8859_10}, {"iso-8859-10", E::ISO8859_10}, {"iso-ir-157", E::ISO8859_10},
    {"iso8859-10", E::ISO8859_10}, {"iso885910", E::ISO8859_10}, {"l6", E::ISO8859_10},
    {"latin6", E::ISO8859_10},
    {"iso-8859-13", E::ISO8859_13}, {"iso8859-13", E::ISO8859_13}, {"iso885913", E::ISO8859_13},
    {"iso-8859-14", E::ISO8859_14}, {"iso8859-14", E::ISO8859_14}, {"iso885914", E::ISO8859_14},
    {"csisolatin9", E::ISO8859_15}, {"iso-8859-15", E::ISO8859_15}, {"iso8859-15", E::ISO8859_15},
    {"iso885915", E::ISO8859_15}, {"iso_8859-15", E::ISO8859_15}, {"l9", E::ISO8859_15},
    {"iso-8859-16", E::ISO8859_16},
    {"cskoi8r", E::KOI8R}, {"koi", E::KOI8R}, {"koi8", E::KOI8R}, {"koi8-r", E::KOI8R}, {"koi8_r", E::KOI8R},
    {"koi8-ru", E::KOI8U}, {"koi8-u", E::KOI8U},
    {"csmacintosh", E::Macintosh}, {"mac", E::Macintosh}, {"macintosh", E::Macintosh},
    {"x-mac-roman", E::Macintosh},
    {"dos-874", E::Windows874}, {"iso-8859-11", E::Windows874}, {"iso8859-11", E::Windows874},
    {"iso885911", E::Windows874}, {"tis-620", E::Windows874}, {"windows-874", E::Windows874},
    {"cp1250", E::Windows1250}, {"windows-1250", E::Windows1250}, {"x-cp1250", E::Windows1250},
    {"cp1251", E::Windows1251}, {"windows-1251", E::Windows1251}, {"x-cp1251", E::Windows1251},
    {"ansi_x3.4-1968", E::Windows1252}, {"ascii", E::Windows1252}, {"cp1252", E::Windows1252},
    {"cp819", E::Windows1252}, {"csisolatin1", E::Windows1252}, {"ibm819", E::Windows1252},
    {"iso-8859-1", E::Windows1252}, {"iso-ir-100", E::Windows1252}, {"iso8859-1", E::Windows1252},
    {"iso88591", E::Windows1252}, {"iso_8859-1", E::Windows1252}, {"iso_8859-1:1987", E::Windows1252},
    {"l1", E::Windows1252}, {"latin1", E::Windows1252}, {"us-ascii", E::Windows1252},
    {"windows-1252", E::Windows1252}, {"x-cp1252", E::Windows1252},
    {"cp1253", E::Windows1253}, {"windows-1253", E::Windows1253}, {"x-cp1253", E::Windows1253},
    {"cp1254", E::Windows1254}, {"csisolatin5", E::Windows1254}, {"iso-8859-9", E::Windows1254},
    {"iso-ir-148", E::Windows1254}, {"iso8859-9", E::Windows1254}, {"iso88599", E::Windows1254},
    {"iso_8859-9", E::Windows1254}, {"iso_8859-9:1989", E::Windows1254}, {"l5", E::Windows1254},
    {"latin5", E::Windows1254}, {"windows-1254", E::Windows1254}, {"x-cp1254", E::Windows1254},
    {"cp1255", E::Windows1255}, {"windows-1255", E::Windows1255}, {"x-cp1255", E::Windows1255},
    {"cp1256", E::Windows1256}, {"windows-1256", E::Windows1256}, {"x-cp1256", E::Windows1256},
    {"cp1257", E::Windows1257}, {"windows-1257", E::Windows1257}, {"x-cp1257", E::Windows1257},
    {"cp1258", E::Windows1258}, {"windows-1258", E::Windows1258}, {"x-cp1258", E::Windows1258},
    {"x-mac-cyrillic", E::XMacCyrillic}, {"x-mac-ukrainian", E::XMacCyrillic},
    // Legacy multi-byte Chinese (simplified) encodings
    {"chinese", E::GBK}, {"csgb2312", E::GBK}, {"csiso58gb231280", E::GBK}, {"gb2312", E::GBK},
    {"gb_2312", E::GBK}, {"gb_2312-80", E::GBK}, {"gbk", E::GBK}, {"iso-ir-58", E::GBK}, {"x-gbk", E::GBK},
    {"gb18030", E::GB18030},
    // Legacy multi-byte Chinese (traditional) encodings
    {"big5", E::Big5}, {"big5-hkscs", E::Big5}, {"cn-big5", E::Big5}, {"csbig5", E::Big5}, {"x-x-big5", E::Big5},
    // Legacy multi-byte Japanese encodings
    {"cseucpkdfmtjapanese", E::EUCJP}, {"euc-jp", E::EUCJP}, {"x-euc-jp", E::EUCJP},
    {"csiso2022jp", E::ISO2022JP}, {"iso-2022-jp", E::ISO2022JP},
    {"csshiftjis", E::ShiftJIS}, {"ms932", E::ShiftJIS}, {"ms_kanji", E::ShiftJIS}, {"shift-jis", E::ShiftJIS},
    {"shift_jis", E::ShiftJIS}, {"sjis", E::ShiftJIS}, {"windows-31j", E::ShiftJIS}, {"x-sjis", E::ShiftJIS},
    // Legacy multi-byte Korean encodings
    {"cseuckr", E::EUCKR}, {"csksc56011987", E::EUCKR}, {"euc-kr", E::EUCKR}, {"iso-ir-149", E::EUCKR},
    {"korean", E::EUCKR}, {"ks_c_5601-1987", E::EUCKR}, {"ks_c_5601-1989", E::EUCKR}, {"ksc5601", E::EUCKR},
    {"ksc_5601", E::EUCKR}, {"windows-949", E::EUCKR},
    // Legacy miscellaneous encodings
    {"csiso2022kr", E::Replacement}, {"hz-gb-2312", E::Replacement}, {"iso-2022-cn", E::Replacement},
    {"iso-2022-cn-ext", E::Replacement}, {"iso-2022-kr", E::Replacement}, {"replacement", E::Replacement},
    {"unicodefffe", E::UTF16BE}, {"utf-16be", E::UTF16BE},
    {"csunicode", E::UTF16LE}, {"iso-10646-ucs-2", E::UTF16LE}, {"ucs-2", E::UTF16LE}, {"unicode", E::UTF16LE},
    {"unicodefeff", E::UTF16LE}, {"utf-16", E::UTF16LE}, {"utf-16le", E::UTF16LE},
    {"x-user-defined", E::XUserDefined},
};

// Bounds both the input Lookup accepts and its stack buffer. It must be at least the length of the
// longest label in kLabels; a longer label added without raising it would be refused before the
// search.
constexpr std::size_t kMaxLabel = 19;  // "cseucpkdfmtjapanese"

// Built on the first call and then kept for the life of the program, so the returned reference
// stays valid. Initialization of a local static is thread-safe, and the vector is const
// afterwards, so concurrent lookups need no lock. The copied rows still view the string literals
// of kLabels.
const std::vector<LabelRow>& SortedLabels() {
    static const std::vector<LabelRow> sorted = [] {
        std::vector<LabelRow> v(std::begin(kLabels), std::end(kLabels));
        // Plain byte order of the labels; the search in Lookup must compare in the same order or
        // it would miss rows.
        std::sort(v.begin(), v.end(), [](const LabelRow& a, const LabelRow& b) { return a.label < b.label; });
        return v;
    }();
    return sorted;
}

// The five characters stripped around a label. Unlike std::isspace it ignores the locale and does
// not count vertical tab, so a label next to one is not found.
bool IsAsciiWS(char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

}  // namespace

// Works on its own copy of the view, so the caller's text is unchanged and ForLabel can quote the
// label as it was given. For example, "\tLatin1\n" is trimmed to six characters, lowered to
// "latin1" and found as Windows1252. An unknown label gives nullopt, which ForLabel turns into its
// error.
std::optional<Encoding> Lookup(std::string_view label) {
    while (!label.empty() && IsAsciiWS(label.front())) label.remove_prefix(1);
    while (!label.empty() && IsAsciiWS(label.back())) label.remove_suffix(1);
    // Catches labels made only of white space, and keeps the copy below inside buf: 19 characters
    // fit exactly, 20 are refused.
    if (label.empty() || label.size() > kMaxLabel) return std::nullopt;
    std::array<char, kMaxLabel> buf{};
    for (std::size_t i = 0; i < label.size(); ++i) {
        char c = label[i];
        // Only A to Z change, whatever the locale: 'W' is 22 places after 'A' and becomes 'w'.
        // Bytes of 0x80 and above pass through unchanged and so match no row, as the labels are
        // all ASCII.
        buf[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The length is passed explicitly because a label of 19 characters fills buf and leaves no
    // terminating zero.
    const std::string_view key(buf.data(), label.size());
    const auto& rows = SortedLabels();
    auto it = std::lower_bound(rows.begin(), rows.end(), key,
                               [](const LabelRow& r, std::string_view k) { return r.label < k; });
    // lower_bound gives the first row not less than the key, which need not be equal: "latin7"
    // lands on "logical" and is rejected here. A key after the last row gives end(), so that test
    // must come before the row is read.
    if (it == rows.end() || it->label != key) return std::nullopt;
    return it->enc;
}

// The views point to string literals and never expire. Every name, put in lower case, is also a
// label in kLabels, so Lookup(Name(e)) gives e back.
std::string_view Name(Encoding e) {
    switch (e) {
        case E::UTF8: return "UTF-8";
        case E::IBM866: return "IBM866";
        case E::ISO8859_2: return "ISO-8859-2";
        case E::ISO8859_3: return "ISO-8859-3";
        case E::ISO8859_4: return "ISO-8859-4";
        case E::ISO8859_5: return "ISO-8859-5";
        case E::ISO8859_6: return "ISO-8859-6";
        case E::ISO8859_7: return "ISO-8859-7";
        case E::ISO8859_8: return "ISO-8859-8";
        // Kept apart from ISO-8859-8 although both open the same ICU converter; only the reported
        // name differs.
        case E::ISO8859_8I: return "ISO-8859-8-I";
        case E::ISO8859_10: return "ISO-8859-10";
        case E::ISO8859_13: return "ISO-8859-13";
        case E::ISO8859_14: return "ISO-8859-14";
        case E::ISO8859_15: return "ISO-8859-15";
        case E::ISO8859_16: return "ISO-8859-16";
        case E::KOI8R: return "KOI8-R";
        case E::KOI8U: return "KOI8-U";
        case E::Macintosh: return "macintosh";
        case E::Windows874: return "windows-874";
        case E::Windows1250: return "windows-1250";
        case E::Windows1251: return "windows-1251";
        // Also the name reported for labels such as "latin1" and "ascii", so a decoder's name can
        // differ from the label it was opened with.
        case E::Windows1252: return "windows-1252";
        case E::Windows1253: return "windows-1253";
        case E::Windows1254: return "windows-1254";
        case E::Windows1255: return "windows-1255";
        case E::Windows1256: return "windows-1256";
        case E::Windows1257: return "windows-1257";
        case E::Windows1258: return "windows-1258";
        case E::XMacCyrillic: return "x-mac-cyrillic";
        case E::GBK: return "GBK";
        case E::GB18030: return "gb18030";
        case E::Big5: return "Big5";
        case E::EUCJP: return "EUC-JP";
        case E::ISO2022JP: return "ISO-2022-JP";
        case E::ShiftJIS: return "Shift_JIS";
        case E::EUCKR: return "EUC-KR";
        // Labels such as "iso-2022-kr" and "hz-gb-2312" end up here; the decoder for it turns any
        // non-empty input into a single U+FFFD.
        case E::Replacement: return "replacement";
        case E::UTF16BE: return "UTF-16BE";
        case E::UTF16LE: return "UTF-16LE";
        case E::XUserDefined: return "x-user-defined";
    }
    // Reached only by a value outside the enumerators, for which the name is empty. Without a
    // default case, compilers that check switches can warn when a new encoding has no name.
    return {};
}

}  // namespace zevo::utils::charset
