#include "convert/kfx/story/writer.h"

#include "common/strings.h"
#include "common/utf8.h"
#include "convert/kfx/position/position.h"

namespace zevo::convert::kfx::story {

namespace {

inline bool IsWhite(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// common::IsSpace of a rune past ASCII: below U+1680 only U+0085 and U+00A0 are white
// space, which spares most letters the look-up.
inline bool IsWhiteAbove7F(char32_t r) { return r < 0x1680 ? r == 0x85 || r == 0xA0 : common::IsSpace(r); }

// The bytes of the character at s[i] when it is one written as it is without a closer
// look (ASCII but space and controls, or two bytes but U+0085 and U+00A0), else 0.
inline std::size_t PlainAt(std::string_view s, std::size_t i) {
    if (i >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b > 0x20 && b < 0x80) return 1;
    if (b < 0xC2 || b > 0xDF || i + 1 >= s.size()) return 0;
    const auto b2 = static_cast<unsigned char>(s[i + 1]);
    if ((b2 & 0xC0) != 0x80 || (b == 0xC2 && (b2 == 0x85 || b2 == 0xA0))) return 0;
    return 2;
}

}  // namespace

std::int64_t countRunes(std::string_view s) { return position::CountCodePoints(s); }

std::int64_t normalizingWriter::WriteString(std::string_view s) {
    if (s.empty()) return 0;
    if (preserveWS_) {
        if (spaceOwed()) {
            text_.push_back(' ');
            ++runeCount_;
        }
        pendingSpace_ = false;
        suppressNextSpace_ = false;
        text_.append(s);
        const std::int64_t n = countRunes(s);
        runeCount_ += n;
        return n;
    }
    std::int64_t written = 0;
    text_.reserve(text_.size() + s.size());
    // Characters kept as they are go in a run at a time.
    std::size_t run = 0;
    bool inRun = false;
    auto flush = [&](std::size_t end) {
        if (inRun) text_.append(s.data() + run, end - run);
        inRun = false;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t size = 1;
        char32_t r = c;
        bool white;
        if (c < 0x80) {
            white = IsWhite(c);
        } else {
            r = common::utf8::Decode(s, i, size);
            white = IsWhiteAbove7F(r);
        }
        if (white) {
            flush(i);
            if ((!text_.empty() || pendingSpace_ || continueAfterInline_) && !suppressNextSpace_) pendingSpace_ = true;
            continueAfterInline_ = false;
        } else {
            if (spaceOwed()) {
                flush(i);
                text_.push_back(' ');
                ++runeCount_;
                ++written;
            }
            pendingSpace_ = suppressNextSpace_ = continueAfterInline_ = false;
            if (r == common::utf8::kRuneError && size == 1 && c >= 0x80) {
                flush(i);
                text_.append("\xEF\xBF\xBD");
            } else if (!inRun) {
                run = i;
                inRun = true;
            }
            ++runeCount_;
            ++written;
            i += size;
            // The characters after it up to the next one needing a look go in as they
            // are; so does a single space between two of them, which is what collapsing
            // would write for it.
            const std::size_t from = i;
            std::int64_t plain = 0;
            while (i < s.size()) {
                std::size_t k = PlainAt(s, i);
                if (k == 0) {
                    if (s[i] != ' ' || PlainAt(s, i + 1) == 0) break;
                    k = 1;
                }
                i += k;
                ++plain;
            }
            if (plain > 0) {
                if (!inRun) {
                    run = from;
                    inRun = true;
                }
                runeCount_ += plain;
                written += plain;
            }
            continue;
        }
        i += size;
    }
    flush(s.size());
    return written;
}

void normalizingWriter::WriteRaw(std::string_view s) {
    pendingSpace_ = false;
    suppressNextSpace_ = true;
    text_.append(s);
    runeCount_ += countRunes(s);
}

std::int64_t normalizingWriter::ContentStartOffset(std::string_view text) const {
    if (text.empty()) return runeCount_;
    if (!preserveWS_) {
        bool allWhite = true;
        for (std::size_t i = 0; i < text.size() && allWhite;) {
            std::size_t size = 1;
            const char32_t r = common::utf8::Decode(text, i, size);
            allWhite = common::IsSpace(r);
            i += size;
        }
        if (allWhite) return runeCount_;
    }
    return runeCount_ + (spaceOwed() ? 1 : 0);
}

void normalizingWriter::Reset() {
    text_.clear();
    runeCount_ = 0;
    pendingSpace_ = suppressNextSpace_ = continueAfterInline_ = false;
}

}  // namespace zevo::convert::kfx::story
