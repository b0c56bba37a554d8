// The fragment dump of the KFX debug file: every fragment of a written container, type
// by type, with its id and its value in compact form, and a readable view of the
// document data.
#pragma once

#include <string>

#include "convert/kfx/container/container.h"
#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx {

// "=== KFX Fragments ===", then per type "### <type> (<n> fragments)" and each fragment's
// id and value lines. Run on a container that WriteContainer has completed.
std::string DumpFragments(const container::Container& c);

// The "  pretty:" view of a document data value (a string-keyed struct), or "" for any
// other value. Never ends with a newline.
std::string formatDocumentDataPretty(const model::Value& v);

// A number in the shortest "%g" form: the shortest digits that read back as the number,
// with an exponent of at least two digits ("1e+06", "1.5e-05") when the decimal exponent
// is below -4 or 6 and above.
std::string formatShortestG(double v);

}  // namespace zevo::convert::kfx
