// Every book of the public corpus (and its archive) through the zevo binary in every
// format a user is offered: the exit status and log records, epubcheck's verdict on
// every EPUB, the KFX checker's (ion-js and xz) on every kfx and azw8 book, bare and
// enveloped, qpdf's, poppler's and fontTools' on every PDF, every word of the book's
// texts in the output (in a PDF nearly every word, in reading order), the same output
// from a second run, and nothing left behind.
// One test per book, so a parallel ctest spreads the books over the cores.
// Formats whose writer this build lacks are skipped, recognised by the writer's own
// refusal.
#include <unicode/uchar.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/strings.h"
#include "e2e/pdf_check.h"
#include "e2e/testing.h"
#include "support/kfx_ionjs.h"
#include "support/run_zevo.h"

namespace {

namespace fs = std::filesystem;
using zevo::testing::ReadFileBytes;
using zevo::testing::RunResult;
using zevo::testing::ZevoSandbox;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const fs::path kCorpus = fs::path(ZEVO_SOURCE_DIR "/../shared/corpus/public").lexically_normal();
constexpr const char* kEpubcheck = "/usr/bin/epubcheck";
// Runs epubcheck over several packages in one Java process, each report after a line
// "=== <file>".
constexpr const char* kEpubcheckBatch = ZEVO_SOURCE_DIR "/tests/convert/epub/tools/EpubcheckBatch.java";

// A corpus source and what a conversion of it must give: success, or the failure of
// the book with the given reason.
struct Source {
    std::string file;
    std::string entry;  // the book inside an archive, read for its words
    std::string failure;
    // Words that do not reach the output as such by design: dropped, or joined to or
    // split from their neighbours.
    std::vector<std::string> lost = {};
    std::string unread = {};  // why the book's words are not looked for at all
    std::string pdfUnread = {};  // why the book's words are not looked for in its PDF
    // The footnote mode of a PDF debug run with bracketed note references; none without.
    std::string pdfDebug = {};
    std::string notesUnlinked = {};  // why its notes are not printed at the foot of its pages
    std::string floatUnread = {};    // why its text's words are not looked for with printed notes
};

const std::vector<Source>& Sources() {
    static const std::vector<Source> kSources = {
        // HTML elements inside a paragraph are not FB2: their text stays in the paragraph.
        {"coolreader-help-en-htmltags.fb2", "", ""},
        {"coolreader-manual-ru-bom.fb2", "", ""},
        {"fb2document-test-invalid.fb2", "",
         "unable to parse fb2 source (fb2document-test-invalid.fb2): unable to read FB2: XML syntax error on line 245, "
         "column 13: element <strong> closed by </emphasis>"},
        // Its title holds elements of no vocabulary ("text"), which a title drops.
        // Its links to comments nested in a wrapper section are no note references: their
        // words of superscript markup join each other, more than 1 % of the text's words.
        {"fb2document-test1-images.fb2", "", "", {"impostor", "text", "element", "here"}, "", "", "", "",
         "superscript link texts join their words"},
        {"fbreader-akunin-cp1251.fb2", "", ""},
        {"fbreader-karenina-cover-cp1251.fb2", "", ""},
        {"fbreader-karenina-nodesc-cp1251.fb2", "", ""},
        // Its paragraphs stand directly in the body: kept in an untitled section. Its
        // text has no spaces between words, so where a link's text becomes bracketed text
        // (an "fbreader-action:" link leads nowhere) or is followed by its address (plain
        // text), the words beside it join or part differently.
        {"fbreader-minihelp-ja.fb2", "", "",
         {"その本が", "ライブラリ", "その本がライブラリから読めるようになります", "ネットワークライブラリには",
          "設定ダイアログで", "のメニューからは", "さらに詳しくは公式サイトをご覧ください", "メールをください"}},
        // Its links carry a prefix bound to no namespace: they link nowhere, and its notes
        // are referred to by nothing.
        {"fbreader-whiteguard-nons-cp1251.fb2", "", "", {}, "", "", "", "its note links are not links"},
        {"fictionbook-java-test.fb2", "", ""},
        {"gribov-example-2.0.fb2", "", "", {}, "", "", "floatRenumbered"},
        {"gribov-example-2.1-cp1251.fb2", "", ""},
        {"gribov-example-2.1-cp1251.fb2.zip", "test2.1.fb2", ""},
        {"harris-ezhevichnoe-vino.fb2", "", ""},
        {"kan-javascript-cp1251-ns22.fb2", "", "", {}},
        {"kiyosaki-rich-dad-en.fb2", "", ""},
        {"krapivin-begstvo-vikingov-utf16.fb2", "", ""},
        {"krapivin-begstvo-vikingov.fb2", "", ""},
        {"kustov-informix.fb2", "", ""},
        {"memoir-caucasian-village-warsaw.fb2", "", ""},
        {"pandoc-images-embedded.fb2", "", ""},
        {"pandoc-reader-notes.fb2", "", ""},
        {"pandoc-reader-poem.fb2", "", ""},
        {"pandoc-tables.fb2", "", "", {}},
        {"pandoc-writer.fb2", "", "", {}, "", "", "default"},
        {"shcherbakov-wifi.fb2", "", ""},
        {"spellbook-bard1.fb2", "", "", {}},
        {"spellbook-emptybook.fb2", "", ""},
        {"spellbook-mage1.fb2", "", "", {}},
        {"spellbook-paladin1.fb2", "", ""},
        {"spellbook-test.fb2", "", ""},
    };
    return kSources;
}

const std::vector<std::string> kFormats = {"epub2", "epub3", "kepub", "kepub3", "txt", "md"};

void PrintTo(const Source& s, std::ostream* os) { *os << s.file; }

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

// epubcheck's findings (errors, fatal errors, warnings) on each package, or why it
// gave no verdict. One Java process checks them all: much of a check's cost is the
// warming up of the checker, which the later packages of a batch are spared. The quick
// compiler alone costs least for small books; the full one pays off over large ones.
std::vector<std::vector<std::string>> EpubcheckFindings(const std::vector<std::string>& epubs, bool large) {
    std::vector<std::vector<std::string>> out(epubs.size());
    std::string cmd = std::string("java -XX:+UseSerialGC ") + (large ? "" : "-XX:TieredStopAtLevel=1 ") + "-cp " +
                      kEpubcheck + " " + kEpubcheckBatch;
    for (const std::string& e : epubs) cmd += " '" + e + "'";
    cmd += " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {{"cannot run epubcheck"}};
    std::string output;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) output += buf;
    ::pclose(p);
    std::vector<bool> verdict(epubs.size());
    std::size_t at = epubs.size();
    for (std::string_view line : zevo::common::Split(output, "\n")) {
        if (line.starts_with("=== ")) {
            at = std::find(epubs.begin(), epubs.end(), line.substr(4)) - epubs.begin();
        } else if (at < epubs.size()) {
            if (line.starts_with("ERROR(") || line.starts_with("FATAL(") || line.starts_with("WARNING("))
                out[at].emplace_back(line);
            if (line.starts_with("Messages:") || line.starts_with("No errors or warnings detected")) verdict[at] = true;
        }
    }
    for (std::size_t i = 0; i < epubs.size(); ++i)
        if (!verdict[i]) out[i].push_back("epubcheck gave no verdict: " + output);
    return out;
}

bool SkipEpubcheck() {
    const char* skip = std::getenv("ZEVO_SKIP_EPUBCHECK");
    return skip != nullptr && *skip != '\0';
}

// The book's text as UTF-8, read from the corpus file (or its archive entry).
std::string SourceText(const Source& s) {
    const std::string path = (kCorpus / s.file).string();
    std::string data;
    if (s.entry.empty()) {
        data = ReadFileBytes(path);
    } else {
        for (auto& [name, bytes] : zevo::e2e::testing::ZipEntries(path, {s.entry}))
            if (name == s.entry) data = std::move(bytes);
    }
    return zevo::e2e::testing::BookAsUTF8(data);
}

// The words of the book's texts; see BookWords for links_apart.
zevo::e2e::testing::WordCounts SourceWords(const Source& s, bool links_apart) {
    return zevo::e2e::testing::BookWords(SourceText(s), links_apart);
}

// What must be the same in two conversions of one book: the file's bytes, or for an
// EPUB its entries in order, extracted, with the EPUB 3 modification time (a clock
// value the format requires) blanked out.
std::vector<std::pair<std::string, std::string>> Reproducible(const std::string& path, bool epub) {
    if (!epub) return {{"", ReadFileBytes(path)}};
    auto entries = zevo::e2e::testing::ZipEntries(path, {""});
    static const std::string kModified = "<meta property=\"dcterms:modified\">";
    for (auto& [name, data] : entries) {
        if (!name.ends_with(".opf")) continue;
        if (auto at = data.find(kModified); at != std::string::npos) {
            at += kModified.size();
            data.erase(at, data.find('<', at) - at);
        }
    }
    return entries;
}

// The name of the first entry that differs between two outputs ("(bytes)" for a plain
// file, "(entries)" when one has more), or "" when they are the same.
std::string FirstDifference(const std::vector<std::pair<std::string, std::string>>& a,
                            const std::vector<std::pair<std::string, std::string>>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i]) return a[i].first.empty() ? "(bytes)" : a[i].first;
    return a.size() == b.size() ? "" : "(entries)";
}

std::string Extension(const std::string& format) {
    if (format == "kepub" || format == "kepub3") return ".kepub.epub";
    return IsEPUB(format) ? ".epub" : "." + format;
}

class CorpusBook : public ::testing::TestWithParam<Source> {};

// One test per book: a conversion to each format, then one epubcheck run over the
// packages.
TEST_P(CorpusBook, ConvertsToEveryFormat) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const Source& src = GetParam();
    const std::string source = (kCorpus / src.file).string();
    ZevoSandbox box;
    std::vector<std::string> epubs, epub_formats;
    for (const std::string& format : kFormats) {
        SCOPED_TRACE(format);
        const std::string dest = "out-" + format;
        RunResult r = box.Run({"convert", "--to", format, source, dest});
        const std::string out_dir = box.WorkFile(dest);

        // Whatever happens, nothing temporary stays behind: no temporary output, no
        // work directory.
        EXPECT_THAT(Leftovers(box.Work()), IsEmpty());
        EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Conversion ended with panic")));
        EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));

        if (!src.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_THAT(r.err, HasSubstr("\tConversion failed\t"));
            EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process file \\\"" +
                                         source + "\\\": " + src.failure + "\"}"));
            EXPECT_THAT(FilesEndingIn(out_dir, ""), IsEmpty());
            continue;
        }
        if (r.status != 0 && r.err.find(" output is not supported by this build") != std::string::npos) {
            std::printf("[ skipped ] %s output is not part of this build\n", format.c_str());
            continue;
        }

        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("\tConversion starting\t"));
        EXPECT_THAT(r.out, HasSubstr("\tConversion completed\t"));
        EXPECT_THAT(r.out, HasSubstr("\tProcessing completed\t"));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
        const std::vector<std::string> written = FilesEndingIn(out_dir, Extension(format));
        ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(FilesEndingIn(out_dir, ""));
        const std::string output = out_dir + "/" + written[0];

        // The same book and settings give the same output, identifiers included.
        RunResult again = box.Run({"convert", "--to", format, source, "again-" + format});
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        const std::string second = box.WorkFile("again-" + format) + "/" + written[0];
        EXPECT_EQ(FirstDifference(Reproducible(output, IsEPUB(format)), Reproducible(second, IsEPUB(format))), "");
        if (IsEPUB(format)) {
            // Checked under a plain name: the batch names each report by the file name,
            // which Java may not print faithfully outside ASCII.
            const std::string plain = box.WorkFile("check-" + format + ".epub");
            fs::copy_file(output, plain);
            epubs.push_back(plain);
            epub_formats.push_back(format);
        }

        if (!src.unread.empty()) {
            if (format == kFormats.front())
                std::printf("[ words ] not looked for in %s: %s\n", src.file.c_str(), src.unread.c_str());
            continue;
        }
        // Plain text writes a footnote reference or link as its bare text, joined to the
        // words around it as the book has it.
        zevo::e2e::testing::WordCounts want = SourceWords(src, format != "txt");
        for (const std::string& word : src.lost) want.erase(word);
        EXPECT_THAT(zevo::e2e::testing::MissingWords(want, zevo::e2e::testing::OutputWords(output, ReadFileBytes(output))),
                    IsEmpty());
    }

    if (epubs.empty() || SkipEpubcheck()) return;
    ASSERT_TRUE(fs::exists(kEpubcheck)) << "epubcheck is missing: scripts/install-deps installs it";
    const std::vector<std::vector<std::string>> findings = EpubcheckFindings(epubs, fs::file_size(source) > 1'000'000);
    for (std::size_t i = 0; i < epubs.size(); ++i) {
        for (const std::string& f : findings[i])
            std::printf("[ epubcheck ] %s %s: %s\n", src.file.c_str(), epub_formats[i].c_str(), f.c_str());
        EXPECT_THAT(findings[i], IsEmpty()) << epub_formats[i];
    }
}

// The text of the first element named tag in an XML document, entities decoded; none
// when there is no such element.
std::optional<std::string> ElementText(std::string_view doc, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const std::size_t at = doc.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + open.size(), end = doc.find(close, start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string out;
    zevo::e2e::testing::detail::AppendDecoded(doc.substr(start, end - start), out);
    return out;
}

// The book's title and language as its EPUB package document states them.
struct TitleLanguage {
    std::string title, language;
};

std::optional<TitleLanguage> PackageTitleLanguage(const std::string& epub) {
    for (const auto& [name, data] : zevo::e2e::testing::ZipEntries(epub, {""})) {
        if (!name.ends_with(".opf")) continue;
        auto title = ElementText(data, "dc:title"), language = ElementText(data, "dc:language");
        if (!title || !language) return std::nullopt;
        return TitleLanguage{*title, *language};
    }
    return std::nullopt;
}

// The entry of a ZIP archive whose name ends in "/" + file.
std::string ReportFile(const std::string& zip, const std::string& file) {
    for (auto& [name, data] : zevo::e2e::testing::ZipEntries(zip, {""}))
        if (name.ends_with("/" + file)) return std::move(data);
    return {};
}

// The book's words in reading order, the lost words of the table left out; a link's text
// stands apart from the words around it, or joins them as in plain text.
std::vector<std::string> ExpectedWordList(const Source& src, bool links_apart) {
    std::vector<std::string> out;
    for (std::string& w : zevo::e2e::testing::BookWordList(SourceText(src), links_apart))
        if (std::find(src.lost.begin(), src.lost.end(), w) == src.lost.end()) out.push_back(std::move(w));
    return out;
}

// The words of a bare KFX container's texts in reading order, as ion-js reads them.
std::vector<std::string> KFXWords(const std::string& container, std::string* error) {
    const auto texts = zevo::testing::RunKFXScript("storyline_rules.js", {container});
    std::vector<std::string> out;
    if (!texts.ok) {
        *error = texts.output;
        return out;
    }
    zevo::e2e::testing::ForEachWord(texts.output, [&](std::string w) { out.push_back(std::move(w)); });
    return out;
}

// One test per book for the Kindle formats: kfx and azw8, bare and in the LZMA envelope,
// each converted twice to the same bytes and passed by the KFX checker, with the title
// and language of the book's EPUB package; an enveloped book's pages, decoded by xz,
// give the container of its debug run's "book.inner.kfx", and the debug run writes the
// same book; then azw8 once more with the annotation and contents pages, checked alike.
TEST_P(CorpusBook, ConvertsToKindleFormats) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    ZEVO_REQUIRE_IONJS();
    const Source& src = GetParam();
    const std::string source = (kCorpus / src.file).string();
    ZevoSandbox box;

    std::optional<TitleLanguage> book;
    if (src.failure.empty()) {
        RunResult r = box.Run({"convert", "--to", "epub2", "--output-file", "book.epub", source});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        book = PackageTitleLanguage(box.WorkFile("book.epub"));
        ASSERT_TRUE(book.has_value()) << "no title or language in the package document";
    }

    // The storylines hold at least 99 % of the book's words (rounded up: a book of a few
    // words may lose one), in order.
    auto expectRecall = [&](const std::string& output) {
        if (!src.unread.empty()) return;
        // A link is a span of its paragraph's text, so its words join their neighbours
        // where the book puts no space between them.
        const std::vector<std::string> want = ExpectedWordList(src, false);
        std::string error;
        const std::vector<std::string> got = KFXWords(output, &error);
        EXPECT_EQ(error, "");
        const std::size_t allowed = (want.size() + 99) / 100;
        const std::size_t lost = want.size() - zevo::e2e::testing::InOrderMatches(want, got);
        EXPECT_LE(lost, allowed) << lost << " of " << want.size() << " words not found in order; not found at all: "
                                 << ::testing::PrintToString(zevo::e2e::testing::AbsentWords(want, got));
    };

    for (const std::string format : {"kfx", "azw8"}) {
        for (const std::string compression : {"none", "lzma"}) {
            SCOPED_TRACE(format + " " + compression);
            const std::string name = format + "-" + compression;
            const std::vector<std::string> convert = {"convert", "--to", format, "--kfx-compression", compression,
                                                      source};
            auto run = [&](std::vector<std::string> args, const std::string& dest) {
                args.push_back(dest);
                return box.Run(args);
            };
            RunResult r = run(convert, "out-" + name);
            EXPECT_THAT(Leftovers(box.Work()), IsEmpty());
            EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
            EXPECT_THAT(r.out + r.err, Not(HasSubstr("Conversion ended with panic")));
            EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
            EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
            if (!src.failure.empty()) {
                EXPECT_EQ(r.status, 1) << r.out << r.err;
                EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process file \\\"" +
                                             source + "\\\": " + src.failure + "\"}"));
                EXPECT_THAT(FilesEndingIn(box.WorkFile("out-" + name), ""), IsEmpty());
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_THAT(r.out, HasSubstr("\tKFX generation completed\t"));
            EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
            const std::vector<std::string> written = FilesEndingIn(box.WorkFile("out-" + name), "." + format);
            ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(FilesEndingIn(box.WorkFile("out-" + name), ""));
            const std::string output = box.WorkFile("out-" + name) + "/" + written[0];
            const std::string bytes = ReadFileBytes(output);
            EXPECT_EQ(bytes.substr(0, 4) == "CONT", compression == "none");

            // Two runs give the same file, byte for byte.
            RunResult again = run(convert, "again-" + name);
            ASSERT_EQ(again.status, 0) << again.out << again.err;
            EXPECT_TRUE(ReadFileBytes(box.WorkFile("again-" + name) + "/" + written[0]) == bytes)
                << "a second run wrote other bytes";

            // The package names a book without a title after its file, where the Kindle
            // metadata has no title entry; an undetermined language has no entry either.
            const std::string stem = src.file.substr(0, src.file.find(".fb2"));
            const bool untitled = book->title == stem || book->title == "Untitled";
            std::vector<std::string> check = {output, "--title", untitled ? "" : book->title, "--language",
                                              book->language == "und" ? "" : book->language};
            if (compression == "lzma") {
                std::vector<std::string> debug = convert;
                debug.insert(debug.begin(), "-d");
                RunResult d = run(debug, "debug-" + name);
                ASSERT_EQ(d.status, 0) << d.out << d.err;
                EXPECT_TRUE(ReadFileBytes(box.WorkFile("debug-" + name) + "/" + written[0]) == bytes)
                    << "the debug run wrote other bytes";
                const std::string report = box.WorkFile("zevo-report.zip");
                for (const char* file : {"book.debug.txt", "book.envelope.txt"})
                    EXPECT_FALSE(ReportFile(report, file).empty()) << file;
                // The style trace tells which style each element got.
                EXPECT_THAT(ReportFile(report, "book.style-trace.txt"), HasSubstr("] ASSIGN: s"));
                const std::string inner = ReportFile(report, "book.inner.kfx");
                ASSERT_EQ(inner.substr(0, 4), "CONT");
                box.Write("inner-" + name + ".kfx", inner);
                check.insert(check.end(), {"--inner", box.WorkFile("inner-" + name + ".kfx")});
            }
            const auto checked = zevo::testing::RunKFXScript("check.js", check);
            EXPECT_TRUE(checked.ok) << checked.output;

            if (format == "kfx" && compression == "none") expectRecall(output);
        }
    }
    if (!src.failure.empty()) return;

    // Once more with both generated pages in front of the book: the annotation page (for
    // a book whose title has an annotation), whose links lead into the bodies, and the
    // contents page, whose lines lead to every titled section.
    SCOPED_TRACE("azw8 with the annotation and contents pages");
    box.Write("generated.yaml", "version: 1\ndocument:\n  annotation:\n    enable: true\n"
                                "  toc_page:\n    placement: before\n");
    RunResult r = box.Run({"-c", box.WorkFile("generated.yaml"), "convert", "--to", "azw8", "--kfx-compression",
                           "none", source, "out-generated"});
    EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
    const std::vector<std::string> written = FilesEndingIn(box.WorkFile("out-generated"), ".azw8");
    ASSERT_EQ(written.size(), 1u);
    const std::string output = box.WorkFile("out-generated") + "/" + written[0];
    const std::string stem = src.file.substr(0, src.file.find(".fb2"));
    const bool untitled = book->title == stem || book->title == "Untitled";
    const auto checked = zevo::testing::RunKFXScript(
        "check.js",
        {output, "--title", untitled ? "" : book->title, "--language", book->language == "und" ? "" : book->language});
    EXPECT_TRUE(checked.ok) << checked.output;
    expectRecall(output);
}

// The words of a book's text a PDF is expected to hold, in reading order: the lost
// words of the table left out, and with them every word of characters no built-in face
// has (drawn as boxes, which carry no text).
std::vector<std::string> PDFDrawableWords(const Source& src, std::string_view utf8) {
    auto drawable = [](std::string_view w) {
        for (std::size_t i = 0, size = 0; i < w.size(); i += size) {
            const auto block = ublock_getCode(static_cast<UChar32>(zevo::common::utf8::Decode(w, i, size)));
            if (block == UBLOCK_HIRAGANA || block == UBLOCK_KATAKANA || block == UBLOCK_CJK_UNIFIED_IDEOGRAPHS ||
                block == UBLOCK_CJK_SYMBOLS_AND_PUNCTUATION || block == UBLOCK_HALFWIDTH_AND_FULLWIDTH_FORMS)
                return false;
        }
        return true;
    };
    std::vector<std::string> out;
    for (std::string& w : zevo::e2e::testing::BookWordList(utf8, true)) {
        if (!drawable(w) || std::find(src.lost.begin(), src.lost.end(), w) != src.lost.end()) continue;
        out.push_back(std::move(w));
    }
    return out;
}

std::vector<std::string> PDFExpectedWords(const Source& src) { return PDFDrawableWords(src, SourceText(src)); }

// A book's text split the way printed notes part it: the book without its notes bodies
// and without its references to their notes (renumbered references show other marks),
// the texts of the notes a reader meets (those the text refers to, and those these
// refer to) without their titles (a printed note is headed by its label instead), and
// the ids of all notes.
struct NotesSplit {
    std::string main;
    std::string notes;
    std::vector<std::string> ids;
};

std::string AttributeValue(std::string_view tag, std::string_view name) {
    for (const char quote : {'"', '\''}) {
        const std::string key = " " + std::string(name) + "=" + quote;
        const std::size_t at = tag.find(key);
        if (at == std::string_view::npos) continue;
        const std::size_t start = at + key.size();
        return std::string(tag.substr(start, tag.find(quote, start) - start));
    }
    return "";
}

// Calls link(id, start, end) for every link of xml to "#id" (start and end bound the
// element).
void ForEachInternalLink(const std::string& xml, const std::function<void(const std::string&, std::size_t, std::size_t)>& link) {
    for (std::size_t at = 0; (at = xml.find("<a ", at)) != std::string::npos;) {
        const std::size_t open = xml.find('>', at);
        if (open == std::string::npos) break;
        const std::string_view tag = std::string_view(xml).substr(at, open - at);
        std::string href;
        for (const char* attr : {"l:href", "xlink:href", "href"})
            if (href.empty()) href = AttributeValue(tag, attr);
        const std::size_t close = tag.ends_with("/") ? open + 1 : std::min(xml.find("</a>", open) + 4, xml.size());
        if (href.starts_with("#")) link(href.substr(1), at, close);
        at = open;
    }
}

NotesSplit SplitNotes(std::string xml) {
    NotesSplit out;
    std::string notes;
    for (std::size_t at = 0; (at = xml.find("<body", at)) != std::string::npos;) {
        const std::size_t open = xml.find('>', at);
        if (open == std::string::npos) break;
        const std::string name = zevo::common::ToLower(AttributeValue(std::string_view(xml).substr(at, open - at), "name"));
        if (name != "notes" && name != "comments" && name != "примечания" && name != "комментарии") {
            at = open;
            continue;
        }
        const std::size_t close = std::min(xml.find("</body>", open), xml.size());
        notes += xml.substr(open + 1, close - open - 1);
        xml.erase(at, std::min(close + 7, xml.size()) - at);
    }
    // The top-level sections of the notes, their titles left out.
    std::map<std::string, std::string> texts;
    int depth = 0;
    std::size_t start = 0;
    std::string id;
    for (std::size_t at = 0; (at = notes.find("<", at)) != std::string::npos; ++at) {
        if (notes.compare(at, 8, "<section") == 0 && depth++ == 0) {
            start = at;
            id = AttributeValue(std::string_view(notes).substr(at, notes.find('>', at) - at), "id");
        } else if (notes.compare(at, 10, "</section>") == 0 && depth > 0 && --depth == 0 && !id.empty()) {
            std::string text = notes.substr(start, at - start);
            for (std::size_t t = 0; (t = text.find("<title", t)) != std::string::npos;) {
                const std::size_t close = text.find("</title>", t);
                text.erase(t, close == std::string::npos ? std::string::npos : close + 8 - t);
            }
            out.ids.push_back(id);
            texts.emplace(id, std::move(text));
        }
    }
    std::vector<std::string> met;
    std::set<std::string> seen;
    auto meet = [&](const std::string& id) {
        if (texts.contains(id) && seen.insert(id).second) met.push_back(id);
    };
    // References in the bodies (the annotation's are not printed without its page).
    const std::size_t bodies = std::min(xml.find("<body"), xml.size());
    ForEachInternalLink(xml, [&](const std::string& id, std::size_t at, std::size_t) {
        if (at > bodies) meet(id);
    });
    for (std::size_t i = 0; i < met.size(); ++i) {
        const std::string text = texts[met[i]];
        ForEachInternalLink(text, [&](const std::string& id, std::size_t, std::size_t) { meet(id); });
    }
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    ForEachInternalLink(xml, [&](const std::string& id, std::size_t from, std::size_t to) {
        if (texts.contains(id)) cuts.emplace_back(from, to);
    });
    for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) xml.erase(it->first, it->second - it->first);
    out.main = std::move(xml);
    out.notes = "<FictionBook><body>";
    for (const std::string& m : met) out.notes += texts[m];
    out.notes += "</body></FictionBook>";
    return out;
}

// A text's first word as the word lists hold it; "" when it has none.
std::string FirstWord(std::string_view text) {
    std::string first;
    zevo::e2e::testing::ForEachWord(text, [&](std::string w) {
        if (first.empty()) first = std::move(w);
    });
    return first;
}

// The first word of the title of every section with an id ("" for an untitled one).
std::vector<std::pair<std::string, std::string>> SectionTitleWords(const std::string& xml) {
    std::vector<std::pair<std::string, std::string>> out;
    for (std::size_t at = 0; (at = xml.find("<section", at)) != std::string::npos; ++at) {
        const std::size_t open = xml.find('>', at);
        if (open == std::string::npos) break;
        const std::string id = AttributeValue(std::string_view(xml).substr(at, open - at), "id");
        if (id.empty()) continue;
        std::size_t next = xml.find_first_not_of(" \t\r\n", open + 1);
        std::string title;
        if (next != std::string::npos && xml.compare(next, 6, "<title") == 0) {
            const std::size_t close = xml.find("</title>", next);
            bool inTag = false;
            for (std::size_t i = next; i < std::min(close, xml.size()); ++i) {
                if (xml[i] == '<') inTag = true;
                if (!inTag) title += xml[i];
                if (xml[i] == '>') {
                    inTag = false;
                    title += ' ';
                }
            }
        }
        out.emplace_back(id, FirstWord(title));
    }
    return out;
}

// What is wrong with a PDF's named destinations and outline: every section with an id,
// "annotation-page" (when the title's annotation has words) and "toc-page" (when there
// is an outline) must be listed by
// pdfinfo -dests on a page whose words hold the first word of the section's title; every
// link's destination name must be listed; the outline (read by qpdf), walked parent
// before children, must go through the pages in order.
std::vector<std::string> DestinationFindings(const std::string& pdf, const std::string& xml) {
    std::vector<std::string> out;
    const auto dests = zevo::e2e::testing::RunPDFTool("/usr/bin/pdfinfo -dests " + zevo::e2e::testing::Quoted(pdf));
    std::map<std::string, int> page;
    for (std::string_view line : zevo::common::Split(dests.output, "\n")) {
        const std::size_t q = line.find('"');
        if (q == std::string_view::npos || line.back() != '"') continue;
        page.emplace(std::string(line.substr(q + 1, line.size() - q - 2)), std::atoi(std::string(line).c_str()));
    }
    std::string error;
    const auto pages = zevo::e2e::testing::PDFPageWords(pdf, &error);
    if (!error.empty()) return {error};
    auto shows = [&](int p, const std::string& word) {
        if (p < 1 || static_cast<std::size_t>(p) > pages.size()) return false;
        if (word.empty()) return true;
        // A word hyphenated at a line end is looked for joined again, without its hyphen.
        const auto& words = pages[static_cast<std::size_t>(p) - 1];
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::string text = words[i].text;
            for (std::size_t j = i + 1; j < words.size() && text.ends_with('-'); ++j) {
                bool found = false;
                zevo::e2e::testing::ForEachWord(text, [&](std::string x) { found = found || x == word; });
                if (found) return true;
                text.pop_back();
                text += words[j].text;
            }
            bool found = false;
            zevo::e2e::testing::ForEachWord(text, [&](std::string x) { found = found || x == word; });
            if (found) return true;
        }
        return false;
    };
    for (const auto& [id, word] : SectionTitleWords(xml)) {
        const auto it = page.find(id);
        if (it == page.end()) {
            out.push_back("section " + id + " is no destination");
        } else if (!shows(it->second, word)) {
            out.push_back("section " + id + " on page " + std::to_string(it->second) + " without \"" + word + "\"");
        }
    }
    // Every link to a named destination finds it in the name tree.
    const std::string bytes = ReadFileBytes(pdf);
    for (std::size_t at = 0; (at = bytes.find("/Dest <", at)) != std::string::npos;) {
        at += 7;
        const std::size_t end = bytes.find('>', at);
        if (end == std::string::npos) break;
        std::string name;
        for (std::size_t i = at; i + 1 < end; i += 2) name += static_cast<char>(std::stoi(bytes.substr(i, 2), nullptr, 16));
        if (!page.contains(name)) out.push_back("a link to " + name + ", which is no destination");
        at = end;
    }
    // The annotation page of the title's annotation, when it has words.
    const std::size_t info = xml.find("<title-info");
    const std::size_t infoEnd = info == std::string::npos ? info : xml.find("</title-info>", info);
    const std::size_t note = infoEnd == std::string::npos ? infoEnd : xml.find("<annotation", info);
    if (note < infoEnd) {
        const std::size_t noteEnd = std::min(xml.find("</annotation>", note), infoEnd);
        if (!zevo::e2e::testing::BookWordList("<body>" + xml.substr(note, noteEnd - note) + "</body>", true).empty() &&
            !page.contains("annotation-page"))
            out.push_back("annotation-page is no destination");
    }

    const auto json = zevo::e2e::testing::RunPDFTool("/usr/bin/qpdf --json --json-key=outlines " +
                                                     zevo::e2e::testing::Quoted(pdf));
    const nlohmann::json outline = nlohmann::json::parse(json.output, nullptr, false);
    if (outline.is_discarded()) return {"qpdf --json: " + json.output};
    int last = 0;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& items) {
        for (const nlohmann::json& item : items) {
            const std::string title = item.value("title", "");
            const int p = item.value("destpageposfrom1", 0);
            if (p < last) out.push_back("outline entry \"" + title + "\" on page " + std::to_string(p) + " after " +
                                        std::to_string(last));
            if (p < 1 || static_cast<std::size_t>(p) > pages.size())
                out.push_back("outline entry \"" + title + "\" on no page");
            last = std::max(last, p);
            walk(item.value("kids", nlohmann::json::array()));
        }
    };
    const nlohmann::json entries = outline.value("outlines", nlohmann::json::array());
    walk(entries);
    // The contents page lists the contents the outline shows.
    if (!entries.empty() && !page.contains("toc-page")) out.push_back("toc-page is no destination");
    return out;
}

// What is wrong with the back-links of a PDF in the default footnote mode: the notes'
// back-links "[page N]", in reading order, must be one per mark (each note's reference
// mark with what follows it, as one word or two of pdftotext's: a raised mark is a word
// of its own) and name the page, counted from 1, where that mark is first found, never
// their own page.
std::vector<std::string> BacklinkPageFindings(const std::string& pdf, const std::vector<std::string>& marks) {
    std::string error;
    const auto pages = zevo::e2e::testing::PDFPageWords(pdf, &error);
    if (!error.empty()) return {error};
    std::vector<std::pair<std::size_t, int>> backlinks;  // (page, N), pages from 1
    for (std::size_t p = 0; p < pages.size(); ++p) {
        const auto& words = pages[p];
        for (std::size_t i = 0; i < words.size(); ++i) {
            std::string text = words[i].text;
            if (text == "[page" && i + 1 < words.size()) text += " " + words[++i].text;
            if (const std::string nbsp = "[page\u00a0"; text.starts_with(nbsp)) text = "[page " + text.substr(nbsp.size());
            if (text.starts_with("[page ") && text.ends_with("]"))
                backlinks.emplace_back(p + 1, std::atoi(text.c_str() + 6));
        }
    }
    std::vector<std::string> out;
    if (backlinks.size() != marks.size())
        out.push_back(std::to_string(backlinks.size()) + " back-links for " + std::to_string(marks.size()) + " notes");
    for (std::size_t k = 0; k < backlinks.size() && k < marks.size(); ++k) {
        std::size_t markPage = 0;
        for (std::size_t p = 0; p < pages.size() && markPage == 0; ++p) {
            const auto& words = pages[p];
            for (std::size_t i = 0; i < words.size(); ++i)
                if (words[i].text == marks[k] || (i + 1 < words.size() && words[i].text + words[i + 1].text == marks[k]))
                    markPage = p + 1;
        }
        const auto [page, n] = backlinks[k];
        if (static_cast<std::size_t>(n) != markPage || page == markPage)
            out.push_back("the back-link on page " + std::to_string(page) + " says [page " + std::to_string(n) +
                          "], its mark " + marks[k] + " is on page " + std::to_string(markPage));
    }
    return out;
}

using Json = nlohmann::ordered_json;

// The keys of every record of the PDF debug dumps, in the order they are written.
const std::map<std::string, std::vector<std::string>>& PDFDebugKeyOrders() {
    static const std::map<std::string, std::vector<std::string>> kOrders = {
        {"plan", {"units", "toc", "landmarks", "generated"}},
        {"unit", {"index", "kind", "id", "title", "depth", "title_depth", "force_new_page", "body_name", "section_id",
                  "is_top_level"}},
        {"style", {"name", "font_family", "font_weight", "font_style", "font_size", "line_height", "letter_spacing",
                   "first_line_indent", "text_align", "vertical_align", "color", "underline", "strikethrough",
                   "preserve_space", "no_wrap", "space_before", "space_after", "margin_left", "margin_right",
                   "padding_top", "padding_right", "padding_bottom", "padding_left", "width", "min_width",
                   "max_width", "background_color", "border_width", "border_color", "hyphenation", "keep_together",
                   "keep_with_next_lines", "page_break_before", "page_break_after", "hidden", "orphans", "widows"}},
        {"block", {"index", "kind", "id", "depth", "style_name", "style_classes", "image_id", "text"}},
        {"footnotes", {"enabled", "source_page_count", "final_page_count", "footnote_text_height", "plan_count",
                       "reserve_count", "continuation_page_count", "pages_without_printed_refs", "skipped_count",
                       "overflow_count", "plans", "reserves", "packed_continuation_chunks", "skipped", "overflow"}},
        {"page", {"number", "object_id", "content_id", "anchors", "lines", "images", "backgrounds", "borders",
                  "strokes", "links"}},
        {"line", {"text", "x", "y", "font_size", "letter_spacing", "font_resource", "font_family", "font_weight",
                  "font_style", "color", "underline", "strikethrough", "width", "advance_width", "drawn_width",
                  "available_width", "right_edge", "visual_left", "visual_right", "overflow", "visual_overflow",
                  "justified", "extra_word_spacing", "extra_char_spacing", "line_break"}},
        {"glyph_line", {"page", "line", "text", "x", "y", "font_size", "font_resource", "glyphs"}},
        {"glyph", {"index", "fragment", "pdf_cid", "source", "rune", "x", "y", "advance", "x_offset", "y_offset",
                   "missing_glyph"}},
        {"justification", {"page", "line", "text", "decision", "natural_width", "drawn_width", "available_width",
                           "residual", "justification_gaps", "glyph_count", "extra_word_spacing",
                           "extra_char_spacing", "word_spacing_cap", "char_spacing_cap", "word_spacing_capped",
                           "char_spacing_capped", "residual_after_word_spacing", "residual_after_char_spacing",
                           "break_candidate_summary", "rejected_candidates_recorded", "line_break"}},
        {"image", {"page", "image_id", "resource_name", "x", "y", "width", "height"}},
        {"link", {"page", "object_id", "href", "internal", "rect"}},
        {"font", {"resource_name", "family", "bold", "italic", "post_script_name", "pdf_base_font", "outline_kind",
                  "pdf_cid_font_subtype", "pdf_embedded_font_file", "units_per_em", "ascent", "descent",
                  "cap_height", "bbox", "flags", "italic_angle", "original_font_file_size",
                  "embedded_font_file_size", "embedded_font_file_stream_size", "to_unicode_stream_size", "subset",
                  "used_glyph_count", "used_glyph_ids", "original_glyph_ids", "pdf_cids", "subset_glyph_ids",
                  "glyph_id_map"}},
    };
    return kOrders;
}

// Whether the record's keys come in the order of its kind, each once.
void ExpectPDFDebugKeyOrder(const Json& record, const std::string& kind) {
    const std::vector<std::string>& order = PDFDebugKeyOrders().at(kind);
    std::size_t at = 0;
    for (const auto& [k, v] : record.items()) {
        const auto found = std::find(order.begin() + static_cast<std::ptrdiff_t>(at), order.end(), k);
        ASSERT_NE(found, order.end()) << kind << ": key " << k << " out of order in " << record.dump();
        at = static_cast<std::size_t>(found - order.begin()) + 1;
    }
}

void ExpectPDFDebugListKeyOrder(const Json& list, const std::string& kind) {
    ASSERT_TRUE(list.is_array()) << kind;
    for (const Json& r : list) ExpectPDFDebugKeyOrder(r, kind);
}

// Converts source to PDF with the leading arguments (a configuration) and then again
// with --debug into dirs of the given name: the two files are the same, and the report
// holds the stylesheet, the style trace and the ten dumps, each a JSON value with no raw "<", ">" or
// "&" and its records' keys in order. Returns the dumps by file name.
std::map<std::string, Json> PDFDebugRun(ZevoSandbox& box, const std::vector<std::string>& leading,
                                        const std::string& source, const std::string& name) {
    std::map<std::string, Json> out;
    auto run = [&](bool debug, const std::string& dest) {
        std::vector<std::string> args;
        if (debug) args.push_back("-d");
        args.insert(args.end(), leading.begin(), leading.end());
        for (const std::string a : {"convert", "--to", "pdf"}) args.push_back(a);
        args.push_back(source);
        args.push_back(dest);
        return box.Run(args);
    };
    const RunResult plain = run(false, "plain-" + name);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    const RunResult debug = run(true, "debug-" + name);
    EXPECT_EQ(debug.status, 0) << debug.out << debug.err;
    EXPECT_THAT(debug.out + debug.err, Not(HasSubstr("\tERROR\t")));
    const std::vector<std::string> written = FilesEndingIn(box.WorkFile("plain-" + name), ".pdf");
    if (written.size() != 1) {
        ADD_FAILURE() << "no PDF written";
        return out;
    }
    EXPECT_TRUE(ReadFileBytes(box.WorkFile("plain-" + name) + "/" + written[0]) ==
                ReadFileBytes(box.WorkFile("debug-" + name) + "/" + written[0]))
        << "the debug run wrote other bytes";

    const std::string report = box.WorkFile("zevo-report.zip");
    EXPECT_THAT(ReportFile(report, "book.pdf-style-trace.txt"), HasSubstr("ASSIGN: "));
    EXPECT_FALSE(ReportFile(report, "book.stylesheet.css").empty()) << "no copy of the stylesheet";
    for (const char* file : {"book.pdf-structure-plan.json", "book.pdf-resolved-styles.json",
                             "book.pdf-text-blocks.json", "book.pdf-printed-footnotes.json",
                             "book.pdf-layout-pages.json", "book.pdf-line-glyphs.json", "book.pdf-justification.json",
                             "book.pdf-images.json", "book.pdf-links.json", "book.pdf-fonts.json"}) {
        SCOPED_TRACE(file);
        const std::string text = ReportFile(report, file);
        if (text.empty()) {
            ADD_FAILURE() << "not in the report";
            continue;
        }
        EXPECT_EQ(text.find_first_of("<>&"), std::string::npos);
        EXPECT_EQ(text.back(), '\n');
        out[file] = Json::parse(text, nullptr, false);
        EXPECT_FALSE(out[file].is_discarded()) << "not JSON";
    }
    const Json& plan = out["book.pdf-structure-plan.json"];
    ExpectPDFDebugKeyOrder(plan, "plan");
    ExpectPDFDebugListKeyOrder(plan["units"], "unit");
    ExpectPDFDebugListKeyOrder(out["book.pdf-resolved-styles.json"], "style");
    ExpectPDFDebugListKeyOrder(out["book.pdf-text-blocks.json"], "block");
    ExpectPDFDebugKeyOrder(out["book.pdf-printed-footnotes.json"], "footnotes");
    ExpectPDFDebugListKeyOrder(out["book.pdf-layout-pages.json"], "page");
    for (const Json& page : out["book.pdf-layout-pages.json"]) ExpectPDFDebugListKeyOrder(page["lines"], "line");
    ExpectPDFDebugListKeyOrder(out["book.pdf-line-glyphs.json"], "glyph_line");
    for (const Json& line : out["book.pdf-line-glyphs.json"]) ExpectPDFDebugListKeyOrder(line["glyphs"], "glyph");
    ExpectPDFDebugListKeyOrder(out["book.pdf-justification.json"], "justification");
    ExpectPDFDebugListKeyOrder(out["book.pdf-images.json"], "image");
    ExpectPDFDebugListKeyOrder(out["book.pdf-links.json"], "link");
    ExpectPDFDebugListKeyOrder(out["book.pdf-fonts.json"], "font");
    EXPECT_EQ(out["book.pdf-layout-pages.json"].size(),
              out["book.pdf-printed-footnotes.json"].value("final_page_count", 0));
    return out;
}

// The texts of every line of the layout-pages dump, one after another.
std::string PDFDebugLineTexts(const Json& pages) {
    std::string out;
    for (const Json& page : pages)
        for (const Json& line : page["lines"]) out += line["text"].get<std::string>() + "\n";
    return out;
}

// A stylesheet of the built-in rules with note references between single guillemets.
std::string BracketedNotesStylesheet() {
    return ReadFileBytes(ZEVO_SOURCE_DIR "/src/config/builtin/stylesheet.css") +
           "\n.link-footnote::before { content: \"‹\"; }\n.link-footnote::after { content: \"›\"; }\n";
}

// One test per book for PDF, with default settings and with drop caps, the annotation
// page and the contents page on: each converted twice to the same bytes, checked by
// qpdf, its fonts listed by pdffonts (embedded, with ToUnicode, TrueType ones as
// subsets) and loaded by fontTools, and at least 99 % of the book's words recovered in
// order by pdftotext; with the generated pages on, its destinations and outline as
// DestinationFindings checks them. A missing tool skips its check with a notice.
TEST_P(CorpusBook, ConvertsToPDF) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const Source& src = GetParam();
    const std::string source = (kCorpus / src.file).string();
    ZevoSandbox box;
    box.Write("dropcaps.yaml",
              "version: 1\ndocument:\n  dropcaps:\n    enable: true\n  annotation:\n    enable: true\n"
              "  toc_page:\n    placement: before\n");
    auto have = [](const std::string& tool) {
        if (zevo::e2e::testing::HavePDFTool(tool)) return true;
        std::printf("[ skipped ] %s is not installed: its check is left out\n", tool.c_str());
        return false;
    };
    const bool qpdf = have("/usr/bin/qpdf"), pdffonts = have("/usr/bin/pdffonts"),
               pdftotext = have("/usr/bin/pdftotext"),
               fonttools = zevo::e2e::testing::RunPDFTool("/usr/bin/python3 -c 'import fontTools'").status == 0;
    if (!fonttools) std::printf("[ skipped ] python3-fonttools is not installed: its check is left out\n");

    for (const std::string settings : {"default", "dropcaps"}) {
        SCOPED_TRACE(settings);
        auto run = [&](const std::string& dest) {
            std::vector<std::string> args;
            if (settings == "dropcaps") args = {"-c", box.WorkFile("dropcaps.yaml")};
            for (const std::string a : {"convert", "--to", "pdf"}) args.push_back(a);
            args.push_back(source);
            args.push_back(dest);
            return box.Run(args);
        };
        const std::string dest = "pdf-" + settings;
        RunResult r = run(dest);
        EXPECT_THAT(Leftovers(box.Work()), IsEmpty());
        EXPECT_THAT(ZevoSandbox::Listing(box.Tmp()), IsEmpty());
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("Conversion ended with panic")));
        EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
        if (!src.failure.empty()) {
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            EXPECT_THAT(r.err, HasSubstr("\tProgram ended with error\t{\"error\": \"unable to process file \\\"" +
                                         source + "\\\": " + src.failure + "\"}"));
            EXPECT_THAT(FilesEndingIn(box.WorkFile(dest), ""), IsEmpty());
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr("\tConversion completed\t"));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
        const std::vector<std::string> written = FilesEndingIn(box.WorkFile(dest), ".pdf");
        ASSERT_EQ(written.size(), 1u) << ::testing::PrintToString(FilesEndingIn(box.WorkFile(dest), ""));
        const std::string output = box.WorkFile(dest) + "/" + written[0];
        const std::string bytes = ReadFileBytes(output);

        RunResult again = run("again-" + dest);
        ASSERT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_TRUE(ReadFileBytes(box.WorkFile("again-" + dest) + "/" + written[0]) == bytes)
            << "a second run wrote other bytes";

        // Checked under a plain name: the tools' messages name the file.
        const std::string plain = box.WorkFile("check-" + settings + ".pdf");
        fs::copy_file(output, plain);
        if (qpdf) {
            EXPECT_THAT(zevo::e2e::testing::QpdfFindings(plain), IsEmpty());
        }
        if (settings == "dropcaps" && qpdf && pdftotext && have("/usr/bin/pdfinfo")) {
            EXPECT_THAT(DestinationFindings(plain, SourceText(src)), IsEmpty());
        }
        // Its notes' marks end the sentences that refer to them; with the contents page
        // first, the references move to page 2 and their back-links say so.
        if (src.file == "pandoc-reader-notes.fb2" && pdftotext) {
            EXPECT_THAT(BacklinkPageFindings(plain, {"1.", "2."}), IsEmpty());
        }
        std::size_t fonts = 0;
        if (pdffonts) {
            std::string error;
            for (const zevo::e2e::testing::PDFFontRow& f : zevo::e2e::testing::PDFFonts(plain, &error)) {
                SCOPED_TRACE(f.name);
                ++fonts;
                EXPECT_EQ(f.emb, "yes");
                EXPECT_EQ(f.uni, "yes");
                if (f.type.find("TrueType") != std::string::npos) {
                    EXPECT_EQ(f.sub, "yes");
                }
            }
            EXPECT_EQ(error, "");
        }
        if (fonttools) {
            const std::string report = zevo::e2e::testing::FontToolsOnEmbeddedFonts(plain, box.Work());
            std::size_t ok = 0;
            for (std::string_view line : zevo::common::Split(report, "\n")) {
                if (line.starts_with("ok ")) {
                    ++ok;
                } else if (!line.empty()) {
                    ADD_FAILURE() << "fontTools: " << line;
                }
            }
            if (pdffonts) {
                EXPECT_EQ(ok, fonts);
            }
        }
        if (!src.pdfUnread.empty() && settings == "default")
            std::printf("[ words ] not looked for in the PDF of %s: %s\n", src.file.c_str(), src.pdfUnread.c_str());
        if (pdftotext && src.unread.empty() && src.pdfUnread.empty()) {
            std::string error;
            const std::vector<std::string> want = PDFExpectedWords(src);
            // At most 1 % lost (rounded up: a book of a few words may lose one), in the
            // order pdftotext reads the pages or, where its layout analysis reorders
            // lines (around characters no face has), in the order they are drawn.
            const std::size_t allowed = (want.size() + 99) / 100;
            std::size_t lost = 0;
            std::vector<std::string> got;
            for (const bool raw : {false, true}) {
                got = zevo::e2e::testing::JoinDropcapLetters(zevo::e2e::testing::PDFTextWords(plain, raw, &error), want);
                lost = want.size() - zevo::e2e::testing::InOrderMatches(want, got);
                if (lost <= allowed) break;
            }
            EXPECT_EQ(error, "");
            EXPECT_LE(lost, allowed) << lost << " of " << want.size()
                                     << " words not found in order; not found at all: "
                                     << ::testing::PrintToString(zevo::e2e::testing::AbsentWords(want, got));
        }
    }

    if (!src.pdfDebug.empty() && src.failure.empty()) {
        SCOPED_TRACE("debug run, footnotes " + src.pdfDebug);
        box.Write("brackets.css", BracketedNotesStylesheet());
        box.Write("brackets.yaml", "version: 1\ndocument:\n  stylesheet_path: " + box.WorkFile("brackets.css") +
                                       "\n  footnotes:\n    mode: " + src.pdfDebug + "\n");
        const auto dumps = PDFDebugRun(box, {"-c", box.WorkFile("brackets.yaml")}, source, "debug");
        if (dumps.empty()) return;
        EXPECT_THAT(PDFDebugLineTexts(dumps.at("book.pdf-layout-pages.json")), HasSubstr("‹"))
            << "note references between guillemets";
        if (src.pdfDebug == "default") {
            EXPECT_EQ(dumps.at("book.pdf-printed-footnotes.json")["enabled"], false);
        }
    }
}

// A book of our own whose stylesheet puts note references in brackets and the text of
// external links between angle quotes: the debug dumps show the inserted texts in the
// paragraphs and in a table cell, and the link with its raw "&".
TEST(PDFDebugReport, ABookWithPseudoElementContent) {
    ZevoSandbox box;
    box.Write("book.fb2",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:l=\"http://www.w3.org/1999/xlink\"><stylesheet type=\"text/css\">"
              ".link-footnote::before { content: \"[\"; color: red; } .link-footnote::after { content: \"]\" } "
              ".link-external::before { content: '&lt;&lt;' }</stylesheet><description><title-info>"
              "<author><first-name>Ann</first-name><last-name>Writer</last-name></author>"
              "<book-title>Marks &amp; notes</book-title><lang>en</lang></title-info><document-info>"
              "<id>0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a02</id></document-info></description>"
              "<body><section id=\"s1\"><title><p>One &lt;and&gt; two</p></title>"
              "<p>First<a l:href=\"#n1\" type=\"note\">1</a> and "
              "<a l:href=\"https://example.org/?a=1&amp;b=2\">a site</a>.</p>"
              "<table><tr><th>Head</th></tr><tr><td>Cell<a l:href=\"#n2\" type=\"note\">2</a></td></tr></table>"
              "</section></body><body name=\"notes\"><section id=\"n1\"><title><p>1</p></title><p>Note one.</p>"
              "</section><section id=\"n2\"><title><p>2</p></title><p>Note two.</p></section></body>"
              "</FictionBook>\n");
    const auto dumps = PDFDebugRun(box, {}, box.WorkFile("book.fb2"), "fixture");
    ASSERT_FALSE(dumps.empty());
    EXPECT_FALSE(ReportFile(box.WorkFile("zevo-report.zip"), "book.stylesheet.css").empty());
    const std::string lines = PDFDebugLineTexts(dumps.at("book.pdf-layout-pages.json"));
    EXPECT_THAT(lines, HasSubstr("First[1]"));
    EXPECT_THAT(lines, HasSubstr("Cell[2]"));
    EXPECT_THAT(lines, HasSubstr("<<a site"));
    EXPECT_THAT(lines, HasSubstr("One <and> two"));
    bool blockText = false;
    for (const Json& b : dumps.at("book.pdf-text-blocks.json"))
        blockText = blockText || b.value("text", "").find("First[1] and <<a site.") != std::string::npos;
    EXPECT_TRUE(blockText) << "the block text rebuilt with the inserted texts";
    bool site = false;
    for (const Json& l : dumps.at("book.pdf-links.json"))
        site = site || (l["href"] == "https://example.org/?a=1&b=2" && l["internal"] == false);
    EXPECT_TRUE(site) << dumps.at("book.pdf-links.json").dump();
    EXPECT_FALSE(dumps.at("book.pdf-fonts.json").empty());
    EXPECT_THAT(ReportFile(box.WorkFile("zevo-report.zip"), "book.pdf-style-trace.txt"),
                HasSubstr("ASSIGN: "));
}

// On a page of 30 points of text height the rule and a note's first lines ask for more
// than the 15.72 points a page may keep at its foot: the printed-footnotes dump records
// each clamped reserve, and the notes go on continuation pages.
TEST(PDFDebugReport, NotesOverflowingTheReserveOfASmallPage) {
    ZevoSandbox box;
    box.Write("book.fb2",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
              "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info><book-title>Small</book-title>"
              "<lang>en</lang></title-info><document-info><id>0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a03</id>"
              "</document-info></description><body><section>"
              "<p>One<a l:href=\"#n1\" type=\"note\">1</a> two three.</p>"
              "<p>Four five<a l:href=\"#n2\" type=\"note\">2</a> six.</p></section></body>"
              "<body name=\"notes\"><section id=\"n1\"><title><p>1</p></title>"
              "<p>A note long enough to need more than one line of text on this small page.</p></section>"
              "<section id=\"n2\"><title><p>2</p></title><p>Another note.</p></section></body></FictionBook>\n");
    box.Write("small.yaml",
              "version: 1\ndocument:\n  images:\n    screen:\n      width: 2400\n      height: 1300\n"
              "      dpi: 1200\n  footnotes:\n    mode: float\n");
    const auto dumps = PDFDebugRun(box, {"-c", box.WorkFile("small.yaml")}, box.WorkFile("book.fb2"), "small");
    ASSERT_FALSE(dumps.empty());
    const Json& notes = dumps.at("book.pdf-printed-footnotes.json");
    EXPECT_EQ(notes["enabled"], true);
    std::vector<std::int64_t> pages;
    for (const Json& o : notes.value("overflow", Json::array())) {
        EXPECT_EQ(o["kind"], "reserve");
        EXPECT_EQ(o["reason"], "clamped_to_main_text_minimum");
        EXPECT_NEAR(o["limit"].get<double>(), 78 - 2 * 24 - 14.28, 1e-9);
        EXPECT_GT(o["value"].get<double>(), o["limit"].get<double>());
        pages.push_back(o.value("page_index", std::int64_t{0}));
    }
    EXPECT_EQ(pages, (std::vector<std::int64_t>{0, 1})) << notes.dump();
    EXPECT_EQ(notes["overflow_count"], 2);
    EXPECT_GT(notes["continuation_page_count"].get<std::int64_t>(), 0);
}

// Books with notes also go to PDF in the float footnote modes, their notes printed at
// the foot of the page: qpdf finds nothing wrong, the main text's words are recovered in
// order (at most 1 % lost), every word of the notes is found, and no note reference is
// a link. With the labels made findable by a template, every printed note is headed
// under the text of its page, on a page (or after a page) that shows its mark; in
// floatRenumbered the marks of a page count 1, 2, 3 (a continuation page counts on).
TEST_P(CorpusBook, ConvertsToPDFWithPrintedNotes) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const Source& src = GetParam();
    if (!src.failure.empty()) return;
    const NotesSplit split = SplitNotes(SourceText(src));
    const bool printed = split.notes != "<FictionBook><body></body></FictionBook>" && src.notesUnlinked.empty();
    if (split.ids.empty()) {
        std::printf("[ skipped ] %s has no notes to print\n", src.file.c_str());
        return;
    }
    const bool qpdf = zevo::e2e::testing::HavePDFTool("/usr/bin/qpdf");
    const bool pdftotext = zevo::e2e::testing::HavePDFTool("/usr/bin/pdftotext");
    if (!qpdf || !pdftotext) std::printf("[ skipped ] qpdf or pdftotext is not installed: their checks are left out\n");
    const std::string source = (kCorpus / src.file).string();
    const std::vector<std::string> mainWords = PDFDrawableWords(src, split.main);
    std::vector<std::string> noteWords = PDFDrawableWords(src, split.notes);
    std::sort(noteWords.begin(), noteWords.end());
    noteWords.erase(std::unique(noteWords.begin(), noteWords.end()), noteWords.end());
    ZevoSandbox box;
    for (const std::string mode : {"float", "floatRenumbered"}) {
        SCOPED_TRACE(mode);
        box.Write(mode + ".yaml", "version: 1\ndocument:\n  footnotes:\n    mode: " + mode +
                                      "\n    label_template: \"NOTE{{ .BodyNumber }}x{{ .NoteNumber }}\"\n");
        const std::string dest = "pdf-" + mode;
        RunResult r = box.Run({"-c", box.WorkFile(mode + ".yaml"), "convert", "--to", "pdf", source, dest});
        EXPECT_THAT(r.err, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(r.err, Not(HasSubstr("runtime error:")));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("\tERROR\t")));
        const std::vector<std::string> written = FilesEndingIn(box.WorkFile(dest), ".pdf");
        ASSERT_EQ(written.size(), 1u);
        const std::string plain = box.WorkFile("check-" + mode + ".pdf");
        fs::copy_file(box.WorkFile(dest) + "/" + written[0], plain);
        const std::string bytes = ReadFileBytes(plain);
        for (const std::string& id : split.ids) {
            std::string hex;
            for (unsigned char ch : id) hex += fmt::format("{:02X}", ch);
            EXPECT_EQ(bytes.find("/Dest <" + hex + ">"), std::string::npos) << "a link to note " << id;
        }
        if (qpdf) {
            EXPECT_THAT(zevo::e2e::testing::QpdfFindings(plain), IsEmpty());
        }
        if (!pdftotext) continue;

        std::string error;
        if (!src.floatUnread.empty())
            std::printf("[ words ] not looked for with printed notes in %s: %s\n", src.file.c_str(),
                        src.floatUnread.c_str());
        const std::size_t allowed = src.floatUnread.empty() ? (mainWords.size() + 99) / 100 : mainWords.size();
        std::size_t lost = 0;
        std::vector<std::string> got;
        for (const bool raw : {false, true}) {
            got = zevo::e2e::testing::PDFTextWords(plain, raw, &error);
            lost = mainWords.size() - zevo::e2e::testing::InOrderMatches(mainWords, got);
            if (lost <= allowed) break;
        }
        EXPECT_LE(lost, allowed) << lost << " of " << mainWords.size() << " words of the text not found in order; "
                                 << "not found at all: "
                                 << ::testing::PrintToString(zevo::e2e::testing::AbsentWords(mainWords, got));
        if (printed) {
            EXPECT_THAT(zevo::e2e::testing::AbsentWords(noteWords, got), IsEmpty()) << "words of the notes";
        }

        const auto pages = zevo::e2e::testing::PDFPageWords(plain, &error);
        EXPECT_EQ(error, "");
        auto heading = [](const std::string& w) {
            return w.size() > 6 && w.starts_with("NOTE") && w.find('x') != std::string::npos &&
                   std::all_of(w.begin() + 4, w.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == 'x'; });
        };
        int previousLast = 0;
        std::size_t headings = 0;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            const auto& words = pages[p];
            std::vector<std::size_t> marks;  // the index of each heading's mark
            for (std::size_t i = 1; i < words.size(); ++i)
                if (heading(words[i].text)) marks.push_back(i - 1);
            if (marks.empty()) {
                previousLast = 0;
                continue;
            }
            headings += marks.size();
            double textBottom = 0;
            for (std::size_t i = 0; i < marks.front(); ++i) textBottom = std::max(textBottom, words[i].yMax);
            for (std::size_t i = marks.front(); i < words.size(); ++i)
                EXPECT_GE(words[i].yMin, textBottom - 0.5) << "note text above the page's text: " << words[i].text;
            if (mode == "float") {
                for (std::size_t m : marks) {
                    const std::string& mark = words[m].text;
                    bool shown = false;
                    for (std::size_t i = 0; i < m && !shown; ++i) shown = words[i].text.find(mark) != std::string::npos;
                    for (std::size_t i = 0; p > 0 && i < pages[p - 1].size() && !shown; ++i)
                        shown = pages[p - 1][i].text.find(mark) != std::string::npos;
                    EXPECT_TRUE(shown) << "the mark " << mark << " is not shown before its note";
                }
            } else {
                std::vector<int> numbers;
                for (std::size_t m : marks) numbers.push_back(std::atoi(words[m].text.c_str()));
                EXPECT_TRUE(numbers.front() == 1 || numbers.front() == previousLast + 1)
                    << ::testing::PrintToString(numbers) << " after " << previousLast;
                for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
                previousLast = numbers.back();
            }
        }
        EXPECT_EQ(headings > 0, printed) << "printed notes";
    }
}

std::string CaseName(const ::testing::TestParamInfo<Source>& info) {
    std::string name = info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// Largest books first: a parallel run starts the longest tests early.
std::vector<Source> LargestFirst() {
    std::vector<std::pair<std::uintmax_t, Source>> sized;
    for (const Source& s : Sources()) {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(kCorpus / s.file, ec);
        sized.emplace_back(ec ? 0 : size, s);
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Source> out;
    for (auto& [size, s] : sized) out.push_back(std::move(s));
    return out;
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusBook, ::testing::ValuesIn(LargestFirst()), CaseName);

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
