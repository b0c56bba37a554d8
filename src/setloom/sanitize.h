// The sanitiser: applies the `sanitize` tags of a record's fields in place.
//
// A tag list is split at ","; each item is "name" or "name=parameter" and they run in
// order until one ends the list. Every tag but assure_dir_exists_for_file ends the list
// without error on an empty text, and fails on a field that is not a text:
//   path_abs                    the absolute, cleaned path
//   path_clean                  the lexically cleaned path
//   path_toslash                separators to "/" (nothing to do where "/" is the separator)
//   assure_dir_exists           creates the directory with its parents
//   assure_dir_exists_for_file  creates the directory part of the path (also of "")
//   assure_file_access          requires that the file exist; the value stays as written
//   oneof_or_tag=a b ... tag    accepts the listed words, else applies the last word as a
//                               tag; either way the list ends there
//   test_call                   ends the list (no check function is registered here)
// Nested records are visited in place; list elements with the list's tags, their errors
// wrapped as "unable to sanitize slice/array element at index 'i': ...".
#pragma once

#include "common/error.h"
#include "setloom/record.h"

namespace zevo::setloom {

common::Status SanitizeRecord(RecordRef target);

template <Described T>
common::Status Sanitize(T& target) {
    return SanitizeRecord(RecordRef::Of(target));
}

}  // namespace zevo::setloom
