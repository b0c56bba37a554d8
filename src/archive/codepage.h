// A character set forced on archive entry names that are not marked as UTF-8,
// looked up by its IANA name (through ICU's converter registry).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

namespace zevo::archive {

class CodePage {
public:
    // Looks name up among the IANA character-set names and aliases (letter case and
    // punctuation do not matter). An unknown name is an error; a registered name for
    // which no decoder exists gives nothing.
    static common::Result<std::optional<CodePage>> Lookup(std::string_view name);

    // The registry's canonical (preferred IANA) name, e.g. "IBM866".
    const std::string& Name() const { return iana_; }

    // Decodes bytes of this character set to UTF-8. Bytes that are not a valid
    // sequence of the set, or that have no Unicode mapping, are an error.
    common::Result<std::string> Decode(std::string_view bytes) const;

private:
    CodePage(std::string iana, std::string converter) : iana_(std::move(iana)), converter_(std::move(converter)) {}
    std::string iana_;
    std::string converter_;  // ICU's converter name
};

}  // namespace zevo::archive
