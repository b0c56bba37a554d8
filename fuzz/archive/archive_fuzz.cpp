// ZIP intake over arbitrary bytes: the directory read (plain and with a forced code
// page for unmarked names), the safety check, the prefix walk and the streamed entry
// data. The walk must refuse an unsafe archive before visiting anything, visit only
// files under the prefix in directory order, and no stream may yield more than its
// entry declared or than the limit it was opened with. Then the intake's walk of the
// archive: it recognises the books among the entries (by name and content, with their
// byte-order marks) and hands each one over as a stream, which is read to its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "archive/archive.h"
#include "archive/codepage.h"
#include "convert/reader.h"
#include "convert/sources.h"
#include "support/input_file.h"

using namespace zevo;

namespace {

constexpr std::uint64_t kLimit = 1 << 16;  // small, so that entries past it are common

void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The input goes through a file, as Archive::Open reads from a path.
fuzz::InputFile& Input() {
    static fuzz::InputFile file("zevo-fuzz-archive");
    return file;
}

// Reads the whole entry; returns false when the stream refused it.
bool Drain(archive::Archive& a, const archive::Entry& e) {
    auto s = a.OpenEntry(e, kLimit);
    if (!s) return false;
    Check(e.size <= kLimit);
    char buf[16384];
    std::uint64_t total = 0;
    for (;;) {
        auto n = s->Read(buf);
        if (!n) return false;
        if (*n == 0) break;
        total += *n;
        Check(total <= e.size && total <= kLimit);
    }
    return static_cast<bool>(s->Close());
}

void WalkAll(archive::Archive& a) {
    const bool safe = static_cast<bool>(a.CheckSafe());
    // The prefix: the first half of the first entry's name, so that walks select
    // some entries and leave others.
    std::string prefix;
    if (!a.Entries().empty()) prefix = a.Entries().front().name.substr(0, a.Entries().front().name.size() / 2);
    std::uint64_t last = 0;
    bool first = true;
    int visits = 0;
    auto st = a.Walk(prefix, [&](archive::Archive& ar, const archive::Entry& e) -> common::Status {
        Check(safe && !e.is_dir && std::string_view(e.name).starts_with(prefix));
        Check(first || e.index > last);
        first = false;
        last = e.index;
        if (++visits <= 8) (void)Drain(ar, e);
        return common::Ok();
    });
    Check(static_cast<bool>(st) == safe);
}

// The intake's walk: every book it hands over has a name and an entry, and reads to
// its end (or fails) without exceeding the size limit by more than decoding can add.
void Intake(const archive::CodePage* code_page) {
    convert::IntakeOptions opts;
    opts.code_page = code_page;
    opts.max_archive_book_size = kLimit;
    (void)convert::ProcessArchive(common::Context{}, Input().Path(), "", "", "/out", opts,
                                  [](const common::Context&, convert::BookSource& book) -> common::Status {
                                      Check(!book.name.empty() && !book.entry.empty() && book.reader != nullptr);
                                      auto data = convert::ReadAll(*book.reader);
                                      if (!data) return common::Fail(data.error());
                                      Check(data->size() <= 2 * kLimit);
                                      return common::Ok();
                                  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!Input().Write(data, size)) std::abort();
    auto a = archive::Archive::Open(Input().Path());
    if (!a) return 0;
    WalkAll(*a);
    Intake(nullptr);

    bool unmarked = false;
    for (const archive::Entry& e : a->Entries()) unmarked |= e.non_utf8;
    if (unmarked) {
        static const auto cp866 = *archive::CodePage::Lookup("cp866");
        auto b = archive::Archive::Open(Input().Path(), &*cp866);
        Check(static_cast<bool>(b) && b->Entries().size() == a->Entries().size());
        for (const archive::Entry& e : b->Entries()) Check(!e.decoded || !e.decoded_name.empty() || e.name.empty());
        WalkAll(*b);
        Intake(&*cp866);
    }
    return 0;
}
