// Collection over the corpus of real books: every book that prepares is collected in
// each footnote mode, two preparations give the same blocks, and in the default mode
// every footnote reference carries a back-link registered for its note.
#include <filesystem>
#include <memory>
#include <set>

#include <gtest/gtest.h>

#include "content/prepare.h"
#include "convert/pdf/layout/collect.h"
#include "state/local_env.h"
#include "support/builtin_config.h"
#include "support/corpus.h"

namespace zevo::convert::pdf::layout {
namespace {

namespace fs = std::filesystem;

// Real books are prepared twice and collected, to show that the blocks depend on nothing but the
// book and the settings. Env owns the settings, the context that points to them and the work
// directories, which it removes when it ends. For each footnote mode the test makes one Env,
// collects both copies of a book over separate states, compares them block by block, and then
// follows the footnote links in the runs to the back-link registry. Books that preparation refuses
// are passed over.
class Env {
public:
    explicit Env(common::FootnotesMode mode) : env_(state::LocalEnv::New()) {
        env_->Cfg = zevo::testing::BuiltinConfig();
        env_->Cfg.Document.Footnotes.Mode = mode;
        env_->Cfg.Document.Annotation.Enable = true;
        env_->Cfg.Document.TOCPage.Placement = common::TOCPagePlacementAfter;
        env_->DefaultCover = std::string(state::DefaultCoverSVG());
        // The context holds a plain pointer to the environment, so env_ must live as long as ctx_.
        // Members are destroyed in reverse order, which ends the context first.
        ctx_ = state::ContextWithEnv({}, env_.get());
    }
    // The overload with an error code is used so that a directory that can't be removed throws
    // nothing out of the destructor.
    ~Env() {
        for (const std::string& d : dirs_) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }
    // A copy would remove the same directories a second time, perhaps while the other object's
    // books are in use.
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;

    // Returns null when preparation fails or gives no content. The work directory is noted before
    // the content is handed over, and it stays until Env ends, so the books must not be used after
    // that.
    std::unique_ptr<content::Content> Prepare(const fs::path& p) {
        zevo::testing::CorpusBook book = zevo::testing::LoadCorpusBook(p);
        content::BookInput in{std::move(book.data), book.bom, p.filename().string(), p.parent_path().string()};
        auto got = content::Prepare(ctx_, std::move(in), common::OutputFmtPdf, {});
        if (!got || !*got) return nullptr;
        dirs_.push_back((*got)->WorkDir);
        return std::move(*got);
    }
    const config::DocumentConfig& Doc() const { return env_->Cfg.Document; }

private:
    std::unique_ptr<state::LocalEnv> env_;
    common::Context ctx_;
    std::vector<std::string> dirs_;
};

TEST(PDFLayoutCorpus, EveryBookCollectsTheSameBlocksTwice) {
    if (!fs::is_directory(zevo::testing::CorpusDir())) {
        GTEST_SKIP() << "corpus not found at " << zevo::testing::CorpusDir();
    }
    for (common::FootnotesMode mode : {common::FootnotesModeDefault, common::FootnotesModeFloat}) {
        Env env(mode);
        for (const fs::path& p : zevo::testing::CorpusBooks()) {
            SCOPED_TRACE(p.filename().string() + " " + common::String(mode));
            auto first = env.Prepare(p);
            if (first == nullptr) continue;  // refused by preparation
            // Preparation is expected to be repeatable too: a book accepted once must not be
            // refused the second time.
            auto second = env.Prepare(p);
            ASSERT_NE(second, nullptr);
            content::WriterState firstState(*first);
            content::WriterState secondState(*second);
            auto a = collectPDFContent(&firstState, &env.Doc());
            auto b = collectPDFContent(&secondState, &env.Doc());
            ASSERT_TRUE(a.has_value()) << a.error().Message();
            ASSERT_TRUE(b.has_value());
            EXPECT_FALSE(a->Blocks.empty());
            EXPECT_EQ(a->Blocks.size(), b->Blocks.size());
            // The size check above doesn't stop the test, so the shorter length bounds the loop
            // and the first differing block is still reported.
            for (std::size_t i = 0; i < std::min(a->Blocks.size(), b->Blocks.size()); ++i) {
                // Tables are their own book's; everything else must be equal.
                model::pdfTextBlock x = a->Blocks[i];
                model::pdfTextBlock y = b->Blocks[i];
                // x and y are copies, so clearing their tables leaves the plans as they were
                // collected.
                x.SetTable(nullptr);
                y.SetTable(nullptr);
                ASSERT_EQ(x, y) << "block " << i;
            }
            std::set<std::string> references;  // one link can give several runs
            for (const model::pdfTextBlock& block : a->Blocks) {
                for (const model::pdfInlineRun& r : block.Runs) {
                    if (r.FootnoteID.empty() || r.LinkHref.empty()) continue;
                    if (mode != common::FootnotesModeDefault) {
                        ADD_FAILURE() << "a printed footnote keeps its link";
                        continue;
                    }
                    if (r.AnchorID.empty()) continue;  // footnote titles register nothing
                    references.insert(r.AnchorID.str());
                    auto ref = firstState.BackLinkRefByID(r.AnchorID);
                    ASSERT_TRUE(ref.has_value()) << r.AnchorID.str();
                    EXPECT_EQ(ref->TargetID, r.FootnoteID);
                }
            }
            std::size_t registered = 0;
            for (const auto& [id, refs] : firstState.BackLinkIndex) registered += refs.size();
            if (mode == common::FootnotesModeDefault) {
                // The counts need not be equal: the loop above reads the blocks' own runs and
                // doesn't look into table cell runs, which can hold registered references as well.
                EXPECT_LE(references.size(), registered);
            }
        }
    }
}

}  // namespace
}  // namespace zevo::convert::pdf::layout
