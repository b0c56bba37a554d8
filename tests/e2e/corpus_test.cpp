// Every book of the public corpus (and its archive) through the zevo binary in every
// format a user is offered: the exit status and log records, epubcheck's verdict on
// every EPUB, the book's paragraph words in the output, and nothing left behind.
// One test per book and format, so a parallel ctest spreads them over the cores.
// Formats whose writer this build lacks are skipped, recognised by the writer's own
// refusal.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "book_text.h"
#include "common/strings.h"
#include "run_zevo.h"

namespace {

namespace fs = std::filesystem;
using zevo::testing::ReadFileBytes;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const fs::path kCorpus = ZEVO_SOURCE_DIR "/../shared/corpus/public";
constexpr const char* kEpubcheck = "/usr/bin/epubcheck";

// Words of a book's paragraphs that do not reach the output by design, in one format
// or (format empty) in all.
struct Loss {
    std::string format;
    std::string word;
};

// A corpus source and what a conversion of it must give: success, or the failure of
// the book with the given reason.
struct Source {
    std::string file;
    std::string entry;  // the book inside an archive, read for its words
    std::string failure;
    std::vector<Loss> lost = {};
    std::string unread = {};  // why the book's words are not looked for at all
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> kSources = {
        // HTML elements inside a paragraph are not FB2: the reader splits the paragraph
        // around them and drops their text, warning "Unexpected tag in p, ignoring".
        {"coolreader-help-en-htmltags.fb2", "", "", {{"", "electronic"}, {"", "books"}, {"", "primary"}}},
        {"coolreader-manual-ru-bom.fb2", "", ""},
        {"fb2document-test-invalid.fb2", "", "unable to parse fb2 source (fb2document-test-invalid.fb2): "},
        {"fb2document-test1-images.fb2", "", ""},
        {"fbreader-akunin-cp1251.fb2", "", ""},
        {"fbreader-karenina-cover-cp1251.fb2", "", ""},
        {"fbreader-karenina-nodesc-cp1251.fb2", "", ""},
        {"fbreader-minihelp-ja.fb2", "", "", {},
         "its paragraphs stand directly in the body, which the reader skips (\"Unexpected tag in body, ignoring\")"},
        {"fbreader-whiteguard-nons-cp1251.fb2", "", ""},
        // Plain text leaves out the title of a poem inside an epigraph.
        {"fictionbook-java-test.fb2", "", "", {{"txt", "Jabberwocky"}}},
        {"gribov-example-2.0.fb2", "", ""},
        {"gribov-example-2.1-cp1251.fb2", "", ""},
        {"gribov-example-2.1-cp1251.fb2.zip", "test2.1.fb2", ""},
        {"harris-ezhevichnoe-vino.fb2", "", ""},
        {"kan-javascript-cp1251-ns22.fb2", "", ""},
        {"kiyosaki-rich-dad-en.fb2", "", ""},
        {"krapivin-begstvo-vikingov-utf16.fb2", "", ""},
        {"krapivin-begstvo-vikingov.fb2", "", ""},
        {"kustov-informix.fb2", "", ""},
        {"memoir-caucasian-village-warsaw.fb2", "", ""},
        {"pandoc-images-embedded.fb2", "", ""},
        {"pandoc-reader-notes.fb2", "", ""},
        {"pandoc-reader-poem.fb2", "", ""},
        {"pandoc-tables.fb2", "", ""},
        {"pandoc-writer.fb2", "", ""},
        {"shcherbakov-wifi.fb2", "", ""},
        {"spellbook-bard1.fb2", "", ""},
        {"spellbook-emptybook.fb2", "", ""},
        {"spellbook-mage1.fb2", "", ""},
        {"spellbook-paladin1.fb2", "", ""},
        {"spellbook-test.fb2", "", ""},
    };
    return kSources;
}

const std::vector<std::string> kFormats = {"epub2", "epub3", "kepub", "kepub3", "txt", "md"};

struct Case {
    Source source;
    std::string format;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.source.file << " to " << c.format; }

std::vector<Case> Cases() {
    std::vector<Case> out;
    for (const Source& s : Sources())
        for (const std::string& f : kFormats) out.push_back({s, f});
    return out;
}

bool IsEPUB(const std::string& format) { return format != "txt" && format != "md"; }

// The files below dir whose names end in ext, relative to it.
std::vector<std::string> FilesEndingIn(const std::string& dir, const std::string& ext) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string().ends_with(ext))
            out.push_back(fs::relative(e.path(), dir).string());
    return out;
}

// Names below dir a run must never leave: its temporary outputs and their companions.
std::vector<std::string> Leftovers(const std::string& dir) {
    std::vector<std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.path().filename().string().starts_with(".zevo-")) out.push_back(e.path().string());
    return out;
}

// epubcheck's findings (errors, fatal errors, warnings) on a package, or why it did
// not report. The quick compiler alone and the serial collector make a short check
// cheaper.
std::vector<std::string> EpubcheckFindings(const std::string& epub) {
    const std::string cmd = std::string("java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar ") + kEpubcheck + " '" +
                            epub + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {"cannot run epubcheck"};
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
    const int st = ::pclose(p);
    std::vector<std::string> out;
    bool summary = false;
    for (std::string_view line : zevo::common::Split(output, "\n")) {
        if (line.starts_with("ERROR(") || line.starts_with("FATAL(") || line.starts_with("WARNING(")) out.emplace_back(line);
        summary = summary || line.starts_with("Messages:") || line.starts_with("No errors or warnings detected");
    }
    if (!summary || (out.empty() && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)))
        out.push_back("epubcheck gave no verdict: " + output);
    return out;
}

bool SkipEpubcheck() {
    const char* skip = std::getenv("ZEVO_SKIP_EPUBCHECK");
    return skip != nullptr && *skip != '\0';
}

// The book's paragraph words, read from the corpus file (or its archive entry); see
// ParagraphWords for links_apart.
zevo::testing::WordCounts SourceWords(const Source& s, bool links_apart) {
    const std::string path = (kCorpus / s.file).string();
    std::string data;
    if (s.entry.empty()) {
        data = ReadFileBytes(path);
    } else {
        for (auto& [name, bytes] : zevo::testing::ZipEntries(path, {s.entry}))
            if (name == s.entry) data = std::move(bytes);
    }
    return zevo::testing::ParagraphWords(zevo::testing::BookAsUTF8(data), links_apart);
}

class CorpusBook : public ::testing::TestWithParam<Case> {};

TEST_P(CorpusBook, Converts) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const Case& tc = GetParam();
    ZevoSandbox box;
    const std::string source = (kCorpus / tc.source.file).string();
    RunResult r = box.Run({"convert", "--to", tc.format, source, "out"});
    const std::string out_dir = box.WorkFile("out");

    // Whatever happens, nothing temporary stays behind: no temporary output, no work
    // directory.
    EXPECT_THAT(Leftovers(box.Work()), IsEmpty());
    EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("Conversion ended with panic")));
    EXPECT_THAT(r.err, Not(HasSubstr("AddressSanitizer")));
    EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));

    if (!tc.source.failure.empty()) {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr("\tConversion failed\t"));
        EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t"));
        EXPECT_THAT(r.err, HasSubstr(tc.source.failure));
        EXPECT_THAT(FilesEndingIn(out_dir, ""), IsEmpty());
        return;
    }
    if (r.status != 0 && r.err.find(" output is not supported by this build") != std::string::npos)
        GTEST_SKIP() << tc.format << " output is not part of this build";

    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("\tConversion starting\t"));
    EXPECT_THAT(r.out, HasSubstr("\tConversion completed\t"));
    EXPECT_THAT(r.out, HasSubstr("\tProcessing completed\t"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
    const std::string ext = tc.format == "kepub" || tc.format == "kepub3" ? ".kepub.epub"
                            : IsEPUB(tc.format)                           ? ".epub"
                                                                          : "." + tc.format;
    const std::vector<std::string> written = FilesEndingIn(out_dir, ext);
    ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(FilesEndingIn(out_dir, ""));
    const std::string output = out_dir + "/" + written[0];

    if (tc.source.unread.empty()) {
        // Plain text writes a footnote reference or link as its bare text, joined to the
        // words around it as the book has it.
        zevo::testing::WordCounts want = SourceWords(tc.source, tc.format != "txt");
        for (const Loss& l : tc.source.lost)
            if (l.format.empty() || l.format == tc.format) want.erase(l.word);
        EXPECT_THAT(zevo::testing::MissingWords(want, zevo::testing::OutputWords(output, ReadFileBytes(output))),
                    IsEmpty());
    } else {
        std::printf("[ words ] not looked for in %s: %s\n", tc.source.file.c_str(), tc.source.unread.c_str());
    }

    if (!IsEPUB(tc.format) || SkipEpubcheck()) return;
    ASSERT_TRUE(fs::exists(kEpubcheck)) << "epubcheck is missing: scripts/install-deps installs it";
    const std::vector<std::string> findings = EpubcheckFindings(output);
    for (const std::string& f : findings) std::printf("[ epubcheck ] %s %s: %s\n", tc.source.file.c_str(),
                                                      tc.format.c_str(), f.c_str());
    EXPECT_THAT(findings, IsEmpty());
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name = info.param.source.file + "_" + info.param.format;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusBook, ::testing::ValuesIn(Cases()), CaseName);

// The table above names every book and archive of the corpus, and nothing else.
TEST(CorpusTable, NamesEverySourceThere) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    std::set<std::string> there, listed;
    for (const auto& e : fs::directory_iterator(kCorpus))
        if (e.path().extension() == ".fb2" || e.path().extension() == ".zip") there.insert(e.path().filename());
    for (const Source& s : Sources()) listed.insert(s.file);
    EXPECT_EQ(listed, there);
}

}  // namespace
