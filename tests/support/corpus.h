// Test helpers for the corpus of real books. The books are not part of the checkout:
// they are read at run time from the shared folder beside it, and tests skip (with a
// notice naming CorpusDir()) when it is absent.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zevo::testing {

// The corpus folder.
const std::filesystem::path& CorpusDir();

// The .fb2 books directly in the corpus folder, sorted by path.
std::vector<std::filesystem::path> CorpusBooks();

struct CorpusBook {
    std::string data;
    bool bom = false;  // the file began with a byte-order mark
};

// A book as the intake hands it over: a file with a byte-order mark is decoded to
// UTF-8 (the mark dropped). A marked file that does not decode fails the running test
// and is handed over as it is.
CorpusBook LoadCorpusBook(const std::filesystem::path& p);

}  // namespace zevo::testing
