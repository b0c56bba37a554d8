// Every corpus book, prepared and written in each EPUB format, checked by epubcheck:
// no error and no warning, whether it comes from a chapter document or from a package
// document (content.opf, toc.ncx, nav.xhtml, cover.xhtml); the summary line tells the
// two apart. The package metadata is read back as well. Skips when epubcheck, Java or
// the corpus is absent, or when ZEVO_SKIP_EPUBCHECK is set (the checks take minutes
// of processor time).
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/formats.h"
#include "config/config.h"
#include "content/prepare.h"
#include "convert/encoding.h"
#include "convert/epub/generate.h"
#include "convert/metainfo/metainfo.h"
#include "convert/epub/testing.h"
#include "state/local_env.h"
#include "support/scratch.h"

using namespace zevo;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = ZEVO_SOURCE_DIR "/../shared/corpus/public";
constexpr const char* kEpubcheck = "/usr/bin/epubcheck";
constexpr const char* kBatchRunner = ZEVO_SOURCE_DIR "/tests/convert/epub/tools/EpubcheckBatch.java";

bool HaveEpubcheck() { return fs::exists(kEpubcheck) && std::system("java -version > /dev/null 2>&1") == 0; }

std::string Load(const fs::path& p, bool& bom) {
    std::string data = zevo::testing::ReadFileBytes(p);
    std::array<unsigned char, 4> head;
    head.fill(0x01);
    for (std::size_t i = 0; i < head.size() && i < data.size(); ++i) head[i] = static_cast<unsigned char>(data[i]);
    bom = false;
    if (auto kind = convert::DetectUTF(head); kind != convert::encUnknown) {
        if (auto decoded = convert::DecodeAll(data, kind)) {
            data = std::move(*decoded);
            bom = true;
        }
    }
    return data;
}

// epubcheck's findings (severity ERROR, FATAL or WARNING) for each of files, checked
// in one Java process.
std::vector<std::vector<std::string>> Findings(const std::vector<std::string>& files) {
    std::vector<std::vector<std::string>> out(files.size());
    if (files.empty()) return out;
    // The quick compiler alone and the serial collector: a third of the processor time.
    std::string cmd = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -cp " + std::string(kEpubcheck) + " '" +
                      std::string(kBatchRunner) + "'";
    for (const std::string& f : files) cmd += " '" + f + "'";
    cmd += " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        for (auto& o : out) o.push_back("ERROR: cannot run epubcheck");
        return out;
    }
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < files.size(); ++i) index[files[i]] = i;
    std::vector<std::string>* current = nullptr;
    std::string line;
    std::array<char, 4096> buf;
    while (fgets(buf.data(), buf.size(), p) != nullptr) {
        line += buf.data();
        if (!line.ends_with('\n')) continue;
        line.pop_back();
        if (line.starts_with("=== ")) {
            auto it = index.find(line.substr(4));
            current = it == index.end() ? nullptr : &out[it->second];
        } else if (current != nullptr &&
                   (line.starts_with("ERROR(") || line.starts_with("FATAL(") || line.starts_with("WARNING("))) {
            current->push_back(line);
        }
        line.clear();
    }
    if (pclose(p) == -1 || current == nullptr)
        for (auto& o : out) o.push_back("ERROR: epubcheck did not report on every file");
    return out;
}

// Whether a message names a chapter document: an XHTML file of the content folder
// other than the navigation document and the generated pages.
bool FromContentDocument(const std::string& msg) {
    auto at = msg.find("/OEBPS/");
    if (at == std::string::npos) return false;
    std::string rest = msg.substr(at + 7);
    rest = rest.substr(0, rest.find('('));
    return rest.ends_with(".xhtml") && rest != "nav.xhtml" && rest != "cover.xhtml" && !rest.starts_with("toc-page") &&
           !rest.starts_with("annotation-page");
}

// The metadata of the package read back as a library would: what the book states.
std::vector<std::string> MetadataProblems(const content::Content& c, const config::DocumentConfig& cfg,
                                          const std::string& epub) {
    std::vector<std::string> out;
    auto pkg = convert::epub::testing::ReadPackage(convert::epub::testing::Entry(epub, "OEBPS/content.opf"));
    if (!pkg) return {"content.opf does not read: " + pkg.error().Message()};
    const fb2::TitleInfo& ti = c.Book->Description.TitleInfo;
    if (pkg->titles.size() != 1 || pkg->titles[0].empty()) out.push_back("no title");
    if (!cfg.Metainformation.Transliterate && !ti.BookTitle.Value.empty() && pkg->titles.size() == 1 &&
        pkg->titles[0].find(ti.BookTitle.Value) == std::string::npos)
        out.push_back("title " + pkg->titles[0] + " lost the book title " + ti.BookTitle.Value);
    std::size_t named = 0;
    for (const fb2::Author& a : ti.Authors)
        if (!convert::metainfo::DefaultPersonName(a).empty()) ++named;
    if (pkg->authors.size() != named)
        out.push_back(fmt::format("{} authors for {} named in the book", pkg->authors.size(), named));
    if (pkg->languages != std::vector<std::string>{ti.Lang.String()}) out.push_back("language");
    if (pkg->identifiers["BookId"] != c.Book->Description.DocumentInfo.ID) out.push_back("identifier");
    if (!ti.Sequences.empty() && pkg->series != ti.Sequences.front().Name) out.push_back("series " + pkg->series);
    return out;
}

// A format, and whether the run turns on everything that changes the chapter
// documents: floating notes, the page map, soft hyphens, drop caps, every vignette,
// the annotation page and untitled chapters in the contents.
struct Variant {
    common::OutputFmt fmt;
    common::FootnotesMode notes = common::FootnotesModeDefault;
    bool rich = false;
};

void PrintTo(const Variant& v, std::ostream* os) {
    *os << common::String(v.fmt);
    if (v.rich) *os << " " << common::String(v.notes) << " all features";
}

void Enrich(config::DocumentConfig& doc, common::FootnotesMode notes) {
    doc.Footnotes.Mode = notes;
    doc.PageMap.Enable = true;
    doc.PageMap.Size = 500;
    doc.PageMap.AdobeDE = true;
    doc.InsertSoftHyphen = true;
    doc.Dropcaps.Enable = true;
    for (config::VignettePositions* v : {&doc.Vignettes.Book, &doc.Vignettes.Chapter, &doc.Vignettes.Section})
        *v = {"builtin", "builtin", "builtin"};
    doc.Annotation.Enable = true;
    doc.Annotation.Title = "Annotation";
    doc.TOCPage.ChaptersWithoutTitle = true;
}

class EpubcheckCorpus : public ::testing::TestWithParam<Variant> {};

}  // namespace

TEST_P(EpubcheckCorpus, NoFindings) {
    if (!HaveEpubcheck()) GTEST_SKIP() << "epubcheck (with Java) is not installed";
    if (const char* skip = std::getenv("ZEVO_SKIP_EPUBCHECK"); skip != nullptr && *skip != '\0')
        GTEST_SKIP() << "ZEVO_SKIP_EPUBCHECK is set";
    if (!fs::exists(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const common::OutputFmt fmt = GetParam().fmt;

    // ZEVO_EPUBCHECK_CONFIG names a configuration file laid over the built-in one, to
    // check other settings than the defaults.
    const char* configFile = std::getenv("ZEVO_EPUBCHECK_CONFIG");
    auto loaded = config::LoadConfiguration(configFile != nullptr ? configFile : "");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    auto env = state::LocalEnv::New();
    env->Cfg = *loaded;
    if (GetParam().rich) Enrich(env->Cfg.Document, GetParam().notes);
    env->DefaultCover = std::string(state::DefaultCoverSVG());
    common::Context ctx = state::ContextWithEnv({}, env.get());

    std::vector<fs::path> books;
    for (const auto& e : fs::directory_iterator(kCorpus))
        if (e.path().extension() == ".fb2") books.push_back(e.path());
    std::sort(books.begin(), books.end());

    // ZEVO_EPUBCHECK_KEEP names a folder that keeps the packages for a closer look.
    zevo::testing::ScratchDir tmp;
    fs::path outDir = tmp.Path();
    if (const char* keep = std::getenv("ZEVO_EPUBCHECK_KEEP"); keep != nullptr && *keep != '\0') {
        outDir = keep;
        fs::create_directories(outDir);
    }
    std::vector<std::pair<std::string, std::string>> written;  // book, package
    std::vector<std::string> metadata;                         // book: problem
    for (const fs::path& book : books) {
        SCOPED_TRACE(book.filename().string());
        content::BookInput in;
        in.Data = Load(book, in.BOMDecoded);
        in.SrcName = book.string();
        auto prepared = content::Prepare(ctx, std::move(in), fmt, {});
        if (!prepared) {
            // A book that preparation refuses (not well-formed XML) never reaches the writer.
            std::printf("[ epubcheck ] %s not prepared: %s\n", book.filename().c_str(),
                        prepared.error().Message().c_str());
            continue;
        }
        content::Content& c = **prepared;
        std::string path = (outDir / (book.stem().string() + std::string(common::Ext(fmt)))).string();
        auto status = convert::epub::Generate(ctx, c, path, path, env->Cfg.Document, false, {});
        std::error_code ec;
        fs::remove_all(c.WorkDir, ec);
        ASSERT_TRUE(status) << status.error().Message();
        for (const std::string& problem : MetadataProblems(c, env->Cfg.Document, path))
            metadata.push_back(book.filename().string() + ": " + problem);
        written.emplace_back(book.filename().string(), path);
    }

    // A few Java processes, each checking a share of the books.
    constexpr std::size_t kWorkers = 3;
    std::vector<std::vector<std::string>> found(written.size());
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            std::vector<std::string> files;
            std::vector<std::size_t> at;
            for (std::size_t i = w; i < written.size(); i += kWorkers) {
                files.push_back(written[i].second);
                at.push_back(i);
            }
            auto res = Findings(files);
            for (std::size_t k = 0; k < at.size(); ++k) found[at[k]] = std::move(res[k]);
        });
    for (auto& t : workers) t.join();

    std::vector<std::string> contentFindings, packageFindings;
    std::map<std::string, int> contentCodes, packageCodes;
    for (std::size_t i = 0; i < written.size(); ++i) {
        for (const std::string& msg : found[i]) {
            // The Adobe page map is not part of the EPUB standard: the attribute that
            // names it is reported by design, when it is switched on.
            const bool pageMapAttr = msg.find("attribute \"page-map\" not allowed") != std::string::npos;
            if (env->Cfg.Document.PageMap.AdobeDE && pageMapAttr) continue;
            const bool chapter = FromContentDocument(msg);
            (chapter ? contentFindings : packageFindings).push_back(written[i].first + ": " + msg);
            ++(chapter ? contentCodes : packageCodes)[msg.substr(0, msg.find(')') + 1)];
        }
    }
    auto codes = [](const std::map<std::string, int>& m) {
        std::string out;
        for (const auto& [code, n] : m) out += " " + code + " x" + std::to_string(n);
        return out.empty() ? std::string(" none") : out;
    };
    std::printf("[ epubcheck ] %s: %zu books; chapter documents:%s; package documents:%s\n",
                ::testing::UnitTest::GetInstance()->current_test_info()->name(), written.size(),
                codes(contentCodes).c_str(), codes(packageCodes).c_str());
    EXPECT_FALSE(written.empty());
    EXPECT_THAT(contentFindings, ::testing::IsEmpty());
    EXPECT_THAT(packageFindings, ::testing::IsEmpty());
    EXPECT_THAT(metadata, ::testing::IsEmpty());
}

TEST(EpubcheckFixture, StylesheetKeepsOnlyPackagedReferences) {
    // A book whose stylesheet names a file beside it, files that are missing or
    // outside its folder, remote addresses, an imported sheet and a missing binary: only
    // the font beside it is packaged, everything else leaves the written stylesheet.
    if (!HaveEpubcheck()) GTEST_SKIP() << "epubcheck (with Java) is not installed";
    if (const char* skip = std::getenv("ZEVO_SKIP_EPUBCHECK"); skip != nullptr && *skip != '\0')
        GTEST_SKIP() << "ZEVO_SKIP_EPUBCHECK is set";
    zevo::testing::ScratchDir tmp;
    const fs::path book = fs::path(tmp.Path()) / "book";
    fs::create_directories(book / "fonts");
    fs::copy_file(ZEVO_SOURCE_DIR "/tests/fixtures/fonts/zevo-book.ttf", book / "fonts/kept.ttf");
    fs::copy_file(ZEVO_SOURCE_DIR "/tests/fixtures/fonts/zevo-book.ttf", fs::path(tmp.Path()) / "outside.ttf");
    tmp.Write("book/other.css", "p { color: red }");

    auto loaded = config::LoadConfiguration("");
    ASSERT_TRUE(loaded) << loaded.error().Message();
    auto env = state::LocalEnv::New();
    env->Cfg = *loaded;
    common::Context ctx = state::ContextWithEnv({}, env.get());
    std::vector<std::string> files;
    for (common::OutputFmt fmt : {common::OutputFmtEpub2, common::OutputFmtEpub3}) {
        SCOPED_TRACE(common::String(fmt));
        content::BookInput in;
        in.Data = Load(ZEVO_SOURCE_DIR "/tests/fixtures/fb2/stylesheet-references.fb2", in.BOMDecoded);
        in.SrcName = (book / "references.fb2").string();
        in.BookDir = book.string();
        auto prepared = content::Prepare(ctx, std::move(in), fmt, {});
        ASSERT_TRUE(prepared) << prepared.error().Message();
        const std::string path = (tmp / ("references" + std::string(common::Ext(fmt))));
        auto status = convert::epub::Generate(ctx, **prepared, path, path, env->Cfg.Document, false, {});
        std::error_code ec;
        fs::remove_all((*prepared)->WorkDir, ec);
        ASSERT_TRUE(status) << status.error().Message();
        const std::string css = convert::epub::testing::Entry(path, "OEBPS/stylesheet.css");
        EXPECT_THAT(css, ::testing::HasSubstr("url(\"fonts/kept.ttf\") format( \"truetype\" )")) << css;
        for (const char* gone : {"missing.woff2", "outside", "example.com", "other.css", "no-such-binary", "Gone"})
            EXPECT_EQ(css.find(gone), std::string::npos) << gone << " in\n" << css;
        EXPECT_THAT(css, ::testing::HasSubstr("color: black"));  // the rest of the rule stays
        files.push_back(path);
    }
    const auto found = Findings(files);
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_THAT(found[i], ::testing::IsEmpty()) << files[i];
}

INSTANTIATE_TEST_SUITE_P(
    Formats, EpubcheckCorpus,
    ::testing::Values(Variant{common::OutputFmtEpub2}, Variant{common::OutputFmtEpub3}, Variant{common::OutputFmtKepub},
                      Variant{common::OutputFmtKepub3},
                      Variant{common::OutputFmtEpub2, common::FootnotesModeFloat, true},
                      Variant{common::OutputFmtEpub3, common::FootnotesModeFloatRenumbered, true},
                      Variant{common::OutputFmtKepub, common::FootnotesModeFloatRenumbered, true},
                      Variant{common::OutputFmtKepub3, common::FootnotesModeFloat, true}),
    [](const auto& info) {
        std::string name = common::String(info.param.fmt);
        if (info.param.rich) name += "_" + common::String(info.param.notes) + "_all_features";
        return name;
    });
