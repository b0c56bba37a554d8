// The validator: checks every field of a record against the rules of its `validate` tag.
//
// Rules are separated by "," and checked in their written order; the first that fails is
// reported for the field, and each failing field gives one line of the report:
//   Key: '<path>' Error:Field validation for '<field>' failed on the '<rule>' tag
// where the path runs from the root record's type name through the field names
// (Config.Document.Images.JPEGQuality) and list elements are named Field[i].
//   required                 not the zero value (non-empty text or list, non-zero number, true)
//   required_if=F v [F v]    required when every named sibling equals its value, else passes
//   required_unless=F v ...  required unless some named sibling equals its value, else passes
//   eq, min, max, gte, lte, gt   compare numbers; texts by their character count, lists by
//                            length (eq on a text compares the text)
//   oneof=a b c              one of the listed texts, or numbers for integers and enumerations
//   omitempty                an empty value skips the rules after it
//   dive                     the rules after it apply to every element of a list
// Nested records are always validated. A rule the validator does not know, or a parameter
// it cannot read, is a program error and panics.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/error.h"
#include "setloom/record.h"

namespace zevo::setloom {

// One failing field.
struct FieldError {
    std::string path;   // Config.Document.Images.JPEGQuality
    std::string field;  // JPEGQuality
    std::string rule;   // max
};

// The report line of a failure.
std::string FormatFieldError(const FieldError& e);

struct ValidatorOptions {
    // A record-level check of the target, run after its fields; its failures are added to
    // the report.
    std::function<std::vector<FieldError>(RecordRef target)> custom;
};
using ValidatorOption = std::function<void(ValidatorOptions&)>;

ValidatorOption WithCustomCheck(std::function<std::vector<FieldError>(RecordRef target)> check);

// Every failing field of the record, in field order.
std::vector<FieldError> CheckRecord(RecordRef target, const std::vector<ValidatorOption>& options = {});
// The report of every failing field, one line each, or nothing.
common::Status ValidateRecord(RecordRef target, const std::vector<ValidatorOption>& options = {});

template <Described T>
common::Status Validate(const T& target, const std::vector<ValidatorOption>& options = {}) {
    return ValidateRecord(RecordRef::Of(target), options);
}

}  // namespace zevo::setloom
