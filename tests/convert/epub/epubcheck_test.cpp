// Every corpus book, prepared and written in each EPUB format, checked by epubcheck:
// no error may come from a chapter document. Findings in the package documents
// (content.opf, toc.ncx, nav.xhtml) are listed but not counted here. Skips when
// epubcheck, Java or the corpus is absent, or when ZEVO_SKIP_EPUBCHECK is set (the
// checks take minutes of processor time).
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/config.h"
#include "content/prepare.h"
#include "convert/encoding.h"
#include "convert/epub/generate.h"
#include "state/local_env.h"
#include "support/temp_dir.h"

using namespace zevo;
namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = ZEVO_SOURCE_DIR "/../shared/corpus/public";
constexpr const char* kEpubcheck = "/usr/bin/epubcheck";

bool HaveEpubcheck() { return fs::exists(kEpubcheck) && std::system("java -version > /dev/null 2>&1") == 0; }

std::string Load(const fs::path& p, bool& bom) {
    std::ifstream in(p, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), {}};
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

// epubcheck's messages of severity ERROR or FATAL, one per line.
std::vector<std::string> Errors(const std::string& epub) {
    // The quick compiler alone and the serial collector: a third of the processor time.
    std::string cmd =
        "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar " + std::string(kEpubcheck) + " '" + epub + "' 2>&1";
    std::vector<std::string> out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {"cannot run epubcheck"};
    std::string line;
    std::array<char, 4096> buf;
    while (fgets(buf.data(), buf.size(), p) != nullptr) {
        line += buf.data();
        if (!line.ends_with('\n')) continue;
        line.pop_back();
        if (line.starts_with("ERROR(") || line.starts_with("FATAL(")) out.push_back(line);
        line.clear();
    }
    pclose(p);
    return out;
}

// Whether a message names a chapter document (anything in the content folder that is
// XHTML, the navigation document aside).
bool FromContentDocument(const std::string& msg) {
    auto at = msg.find("/OEBPS/");
    if (at == std::string::npos) return false;
    std::string rest = msg.substr(at + 7);
    rest = rest.substr(0, rest.find('('));
    return rest.ends_with(".xhtml") && rest != "nav.xhtml";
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

TEST_P(EpubcheckCorpus, NoErrorFromChapterDocuments) {
    if (!HaveEpubcheck()) GTEST_SKIP() << "epubcheck (with Java) is not installed";
    if (const char* skip = std::getenv("ZEVO_SKIP_EPUBCHECK"); skip != nullptr && *skip != '\0')
        GTEST_SKIP() << "ZEVO_SKIP_EPUBCHECK is set";
    if (!fs::exists(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    const common::OutputFmt fmt = GetParam().fmt;

    auto loaded = config::LoadConfiguration("");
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
    test_support::TempDir tmp;
    fs::path outDir = tmp.Path();
    if (const char* keep = std::getenv("ZEVO_EPUBCHECK_KEEP"); keep != nullptr && *keep != '\0') {
        outDir = keep;
        fs::create_directories(outDir);
    }
    std::vector<std::pair<std::string, std::string>> written;  // book, package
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
        auto status = convert::epub::Generate(ctx, c, path, path, env->Cfg.Document, {});
        std::error_code ec;
        fs::remove_all(c.WorkDir, ec);
        ASSERT_TRUE(status) << status.error().Message();
        written.emplace_back(book.filename().string(), path);
    }

    // A few checks at a time: each is a Java process of its own.
    std::vector<std::vector<std::string>> found(written.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < written.size(); i = next++) found[i] = Errors(written[i].second);
        });
    for (auto& t : workers) t.join();

    std::vector<std::string> contentErrors;
    std::map<std::string, int> packageCodes;
    for (std::size_t i = 0; i < written.size(); ++i) {
        for (const std::string& msg : found[i]) {
            if (FromContentDocument(msg))
                contentErrors.push_back(written[i].first + ": " + msg);
            else
                ++packageCodes[msg.substr(0, msg.find(')') + 1)];
        }
    }
    std::string codes;
    for (const auto& [code, n] : packageCodes) codes += " " + code + " x" + std::to_string(n);
    std::printf("[ epubcheck ] %s: %zu books, %zu errors from chapter documents; package documents:%s\n",
                ::testing::PrintToString(GetParam()).c_str(), written.size(), contentErrors.size(),
                codes.empty() ? " none" : codes.c_str());
    EXPECT_FALSE(written.empty());
    EXPECT_THAT(contentErrors, ::testing::IsEmpty());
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
