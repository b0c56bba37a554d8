// The writer every storyline text goes through: white space collapses (each run of
// Unicode White_Space, U+00A0 included, becomes one U+0020; none stays at the start and
// a trailing run stays pending, never written unless more text follows), and the
// characters written are counted, since style-event offsets count code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zevo::convert::kfx::story {

class normalizingWriter {
public:
    // Writes s; gives the characters written (in preserve mode a pending space written
    // before s is counted in RuneCount only).
    std::int64_t WriteString(std::string_view s);
    // Appends s unchanged (a title's line break): a pending space is dropped, and so is
    // white space right after it.
    void WriteRaw(std::string_view s);
    // Where the first visible character of text lands when text is written next.
    std::int64_t ContentStartOffset(std::string_view text) const;

    std::int64_t RuneCount() const { return runeCount_; }
    // RuneCount plus the pending space, when one is owed.
    std::int64_t RuneCountAfterPendingSpace() const { return runeCount_ + (spaceOwed() ? 1 : 0); }
    std::size_t Len() const { return text_.size(); }
    const std::string& String() const { return text_; }
    // The text, handed over; the writer is left empty as by Reset.
    std::string TakeString() {
        std::string out = std::move(text_);
        Reset();
        return out;
    }
    // Preserve mode: text is copied unchanged (code runs).
    void SetPreserveWhitespace(bool on) { preserveWS_ = on; }
    bool PreserveWhitespace() const { return preserveWS_; }
    // The writer follows an inline picture: white space counts although nothing is
    // written yet.
    void SetContinueAfterInline() { continueAfterInline_ = true; }
    // Empties the writer (its text taken by the owner); preserve mode is kept.
    void Reset();

private:
    bool spaceOwed() const { return pendingSpace_ && !suppressNextSpace_; }

    std::string text_;
    std::int64_t runeCount_ = 0;
    bool pendingSpace_ = false;
    bool preserveWS_ = false;
    bool suppressNextSpace_ = false;
    bool continueAfterInline_ = false;
};

inline normalizingWriter newNormalizingWriter() { return {}; }

// The characters of s, an invalid UTF-8 byte counting as one.
std::int64_t countRunes(std::string_view s);

}  // namespace zevo::convert::kfx::story
