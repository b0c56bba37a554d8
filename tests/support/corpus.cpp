#include "support/corpus.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "convert/encoding.h"
#include "support/scratch.h"

namespace zevo::testing {

namespace fs = std::filesystem;

const fs::path& CorpusDir() {
    static const fs::path dir = ZEVO_SOURCE_DIR "/../shared/corpus/public";
    return dir;
}

std::vector<fs::path> CorpusBooks() {
    // An absent corpus gives no books, so the tests that need it skip.
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(CorpusDir(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".fb2") out.push_back(it->path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

CorpusBook LoadCorpusBook(const fs::path& p) {
    CorpusBook out{ReadFileBytes(p), false};
    // Bytes past the end of a short file read as 0x01, which starts no mark.
    std::array<unsigned char, 4> head;
    head.fill(0x01);
    for (std::size_t i = 0; i < head.size() && i < out.data.size(); ++i) {
        head[i] = static_cast<unsigned char>(out.data[i]);
    }
    if (auto kind = convert::DetectUTF(head); kind != convert::encUnknown) {
        auto decoded = convert::DecodeAll(out.data, kind);
        EXPECT_TRUE(decoded) << p;
        if (decoded) out.data = std::move(*decoded);
        out.bom = true;
    }
    return out;
}

}  // namespace zevo::testing
