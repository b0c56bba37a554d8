/*
 * Appends a labelled, quoted value piece by piece to the buffer that copies of the writer share.
 */
#include "utils/debug/tree_writer.h"

#include "common/quote.h"

namespace zevo::utils::debug {

void TreeWriter::TextBlock(int depth, std::string_view label, std::string_view value) {
    Indent(depth);
    w->append(label);
    w->append(": ");
    if (!value.empty()) common::AppendQuoted(*w, value);
    w->push_back('\n');
}

}  // namespace zevo::utils::debug
