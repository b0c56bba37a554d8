// Reading and writing records as YAML by their field tables (used by Decode and Dump).
#pragma once

#include "common/error.h"
#include "config/model.h"
#include "setloom/record.h"
#include "utils/yaml/yaml.h"

namespace zevo::config::detail {

// Decodes the node over the record; the error is the YAML reader's text.
common::Status DecodeRecord(const utils::yaml::Node& node, setloom::RecordRef record);
// Decode over an already read document: errors as Decode's.
common::Status DecodeDocument(const utils::yaml::Document& doc, Config& cfg);
// The record as a mapping node owned by doc.
utils::yaml::Node* EncodeRecord(utils::yaml::Document& doc, setloom::RecordRef record);

}  // namespace zevo::config::detail
