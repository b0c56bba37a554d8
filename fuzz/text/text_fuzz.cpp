// Hyphenation and sentence splitting over arbitrary text: neither may lose or change
// a byte. Hyphenating with an empty hyphen gives the text back (less a leading
// byte-order mark), and the sentences put together give the text back. The first
// byte picks the language.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "content/text/hyphenator.h"
#include "content/text/splitter.h"

using namespace zevo;

namespace {

struct Lang {
    content::text::Hyphenator hyph;
    content::text::Splitter split;
};

const Lang& Pick(std::uint8_t b) {
    static const Lang langs[] = {
        {content::text::NewHyphenator(*common::LanguageTag::Parse("en-US"), {}),
         content::text::NewSplitter(*common::LanguageTag::Parse("en-US"), {})},
        {content::text::NewHyphenator(*common::LanguageTag::Parse("ru"), {}),
         content::text::NewSplitter(*common::LanguageTag::Parse("ru"), {})},
        {content::text::NewHyphenator(*common::LanguageTag::Parse("de"), {}),
         content::text::NewSplitter(*common::LanguageTag::Parse("de"), {})},
    };
    return langs[b % 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Lang& l = Pick(data[0]);
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
    if (l.hyph.HyphString(text, "") != body) std::abort();
    l.hyph.Hyphenate(text);

    std::string joined;
    for (std::string_view s : l.split.Sentences(text)) {
        if (s.empty()) std::abort();
        joined.append(s);
    }
    if (joined != text) std::abort();
    return 0;
}
