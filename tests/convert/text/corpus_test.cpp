// The writer over the corpus of real books: every book that prepares converts to
// plain text and Markdown, and Markdown readers read every paragraph of the book back
// with its words in order.
#include <unicode/uchar.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>

#include <gtest/gtest.h>

#include "support/scratch.h"
#include "common/formats.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "content/prepare.h"
#include "convert/text/companions.h"
#include "convert/text/generate.h"
#include "convert/text/testing.h"
#include "state/local_env.h"
#include "support/corpus.h"

namespace zevo::convert::text {
namespace {

namespace fs = std::filesystem;

using zevo::testing::CorpusBook;
using zevo::testing::CorpusBooks;
using zevo::testing::LoadCorpusBook;
using testing::AvailableReaders;
using testing::MarkdownReader;

const fs::path& kCorpus = zevo::testing::CorpusDir();

// The one book that is not well-formed XML: preparation refuses it before any writer.
bool IsRefused(const fs::path& p) { return p.filename() == "fb2document-test-invalid.fb2"; }

class Env {
public:
    Env() : env_(state::LocalEnv::New()) {
        env_->Cfg = testing::BuiltinConfig();
        env_->DefaultCover = std::string(state::DefaultCoverSVG());
        ctx_ = state::ContextWithEnv({}, env_.get());
    }
    common::Result<std::unique_ptr<content::Content>> Prepare(const fs::path& p, common::OutputFmt format) {
        CorpusBook book = LoadCorpusBook(p);
        content::BookInput in{std::move(book.data), book.bom, p.filename().string(), p.parent_path().string()};
        auto got = content::Prepare(ctx_, std::move(in), format, {});
        if (got && *got) dirs_.push_back((*got)->WorkDir);
        return got;
    }
    // The work directories go with the environment, as the driver removes them after each book.
    ~Env() {
        for (const std::string& d : dirs_) {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    const common::Context& Ctx() const { return ctx_; }
    config::DocumentConfig& Doc() { return env_->Cfg.Document; }

private:
    std::unique_ptr<state::LocalEnv> env_;
    common::Context ctx_;
    std::vector<std::string> dirs_;
};

// Runs of letters and digits.
std::vector<std::string> Words(std::string_view s) {
    std::vector<std::string> out;
    std::string cur;
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        char32_t r = common::utf8::Decode(s, i, size);
        if (u_isalnum(static_cast<UChar32>(r))) {
            cur.append(s.substr(i, size));
        } else if (!cur.empty()) {
            out.push_back(std::move(cur));
            cur.clear();
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// The text a reader sees of inline content: links without text show their address,
// and footnote references stand apart as bracketed labels. Plain text writes external
// links as "text (address)" and, in the default footnote mode, a reference's text as
// the book has it.
struct Reading {
    const fb2::FootnoteRefs& notes;
    bool plain = false;
    bool notesInline = false;
};

void SegmentText(const fb2::List<fb2::InlineSegment>& segs, const Reading& r, std::string& out, bool& image) {
    for (const fb2::InlineSegment& s : segs) {
        if (s.Kind == fb2::kInlineImage) {
            image = true;
            continue;
        }
        std::string inner(s.Text);
        SegmentText(s.Children, r, inner, image);
        if (s.Kind == fb2::kInlineLink) {
            const bool internal = s.Href().starts_with('#');
            if (internal && r.notes.contains(s.Href().substr(1)) && !r.notesInline) inner = " " + inner + " ";
            if (common::TrimSpace(inner).empty()) {
                inner = s.Href();
            } else if (!internal && r.plain && !s.Href().empty() && common::TrimSpace(inner) != s.Href()) {
                inner += " " + s.Href() + " ";
            }
        }
        out += inner;
    }
}

// Every paragraph-like text of the book in document order: paragraphs, subtitles,
// verses and text authors of every flow, poem, citation, epigraph and annotation.
class ParagraphCollector {
public:
    explicit ParagraphCollector(Reading r) : r_(std::move(r)) {}
    std::vector<std::vector<std::string>> paragraphs;

    void Book(const fb2::FictionBook& b) {
        if (b.Description.TitleInfo.Annotation) Flow(b.Description.TitleInfo.Annotation->Items);
        for (const fb2::Body& body : b.Bodies) {
            for (const fb2::Epigraph& e : body.Epigraphs) Epigraph(e);
            for (const fb2::Section& s : body.Sections) Section(s);
        }
    }

private:
    void Para(const fb2::Paragraph& p) {
        std::string text;
        bool image = false;
        SegmentText(p.Text, r_, text, image);
        if (image) return;  // images read as their labels, not as the book's words
        if (auto w = Words(text); !w.empty()) paragraphs.push_back(std::move(w));
    }
    void Paras(const fb2::List<fb2::Paragraph>& ps) {
        for (const fb2::Paragraph& p : ps) Para(p);
    }
    void Epigraph(const fb2::Epigraph& e) {
        Flow(e.Flow.Items);
        Paras(e.TextAuthors);
    }
    void Section(const fb2::Section& s) {
        for (const fb2::Epigraph& e : s.Epigraphs) Epigraph(e);
        if (s.Annotation) Flow(s.Annotation->Items);
        Flow(s.Content);
    }
    void Flow(const fb2::List<fb2::FlowItem>& items) {
        for (const fb2::FlowItem& it : items) {
            if (it.Kind == fb2::kFlowParagraph && it.Paragraph()) Para(*it.Paragraph());
            if (it.Kind == fb2::kFlowSubtitle && it.Subtitle()) Para(*it.Subtitle());
            if (it.Kind == fb2::kFlowSection && it.Section()) Section(*it.Section());
            if (it.Kind == fb2::kFlowCite && it.Cite()) {
                Flow(it.Cite()->Items);
                Paras(it.Cite()->TextAuthors);
            }
            if (it.Kind == fb2::kFlowPoem && it.Poem()) {
                for (const fb2::Epigraph& e : it.Poem()->Epigraphs) Epigraph(e);
                Paras(it.Poem()->Subtitles);
                for (const fb2::Stanza& st : it.Poem()->Stanzas) {
                    if (st.Subtitle) Para(*st.Subtitle);
                    Paras(st.Verses);
                }
                Paras(it.Poem()->TextAuthors);
            }
        }
    }

    Reading r_;
};

// Finds each paragraph's words as one contiguous run of the reader's words. Most
// paragraphs follow the one before; sections placed after their parent are found by
// starting again from the beginning.
class WordStream {
public:
    explicit WordStream(std::vector<std::string> words) : words_(std::move(words)) {
        for (std::size_t i = 0; i < words_.size(); ++i) at_[words_[i]].push_back(i);
    }

    bool Find(const std::vector<std::string>& para) {
        auto it = at_.find(para.front());
        if (it == at_.end()) return false;
        const std::vector<std::size_t>& starts = it->second;
        auto from = std::lower_bound(starts.begin(), starts.end(), next_);
        for (int round = 0; round < 2; ++round) {
            for (auto s = from; s != starts.end(); ++s) {
                if (Matches(*s, para)) {
                    next_ = *s + para.size();
                    return true;
                }
            }
            from = starts.begin();
        }
        return false;
    }

private:
    bool Matches(std::size_t start, const std::vector<std::string>& para) const {
        if (start + para.size() > words_.size()) return false;
        return std::equal(para.begin(), para.end(), words_.begin() + static_cast<std::ptrdiff_t>(start));
    }

    std::vector<std::string> words_;
    std::unordered_map<std::string, std::vector<std::size_t>> at_;
    std::size_t next_ = 0;
};

TEST(TextCorpusTest, EveryBookConvertsToTextAndMarkdown) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    ASSERT_FALSE(CorpusBooks().empty());
    for (const fs::path& p : CorpusBooks()) {
        for (common::OutputFmt format : {common::OutputFmtTxt, common::OutputFmtMd}) {
            SCOPED_TRACE(p.filename().string() + " " + common::String(format));
            Env env;
            env.Doc().Images.Markdown = common::MarkdownImageModeExternal;
            auto c = env.Prepare(p, format);
            if (IsRefused(p)) {
                EXPECT_FALSE(c.has_value());
                continue;
            }
            ASSERT_TRUE(c.has_value()) << c.error().Message();
            zevo::testing::ScratchDir dir;
            const std::string tmp = dir / ".zevo-output-1.tmp";
            const std::string out = dir / ("book" + std::string(common::Ext(format)));
            auto s = Generate(env.Ctx(), **c, tmp, out, env.Doc(), false, {});
            ASSERT_TRUE(s.has_value()) << s.error().Message();
            ASSERT_TRUE(PublishCompanions(tmp, out, false));

            const std::string text = zevo::testing::ReadFileBytes(tmp);
            EXPECT_TRUE(common::utf8::Valid(text));
            ASSERT_TRUE(text.ends_with('\n'));
            EXPECT_FALSE(text.ends_with("\n\n"));
            EXPECT_EQ(text.find("\n\n\n"), std::string::npos) << "blocks are separated by one blank line";
            EXPECT_GT(text.size(), 100u);
            // Every external image link names a file that was published beside the book.
            for (std::size_t at = text.find("](images-"); at != std::string::npos;
                 at = text.find("](images-", at + 1)) {
                std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
                EXPECT_TRUE(fs::is_regular_file(fs::path(dir.Path()) / target)) << target;
            }
        }
    }
}

// Each paragraph's words, in order, somewhere in text; reports the first few missing.
void ExpectEveryParagraph(const std::vector<std::vector<std::string>>& paragraphs, std::string_view text) {
    WordStream got(Words(text));
    int missing = 0;
    for (const auto& para : paragraphs) {
        if (got.Find(para)) continue;
        if (++missing <= 3) {
            std::string shown;
            for (const std::string& w : para) shown += w + " ";
            ADD_FAILURE() << "paragraph not read back: " << shown;
        }
    }
    EXPECT_EQ(missing, 0) << "of " << paragraphs.size() << " paragraphs";
}

// The plain text holds every paragraph as it is; the Markdown, as the readers render it.
TEST(TextCorpusTest, EveryParagraphReadsBack) {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "corpus not found at " << kCorpus;
    if (AvailableReaders().size() < 2) GTEST_SKIP() << "Markdown readers not installed (cmark, pandoc)";
    for (const fs::path& p : CorpusBooks()) {
        if (IsRefused(p)) continue;
        for (common::OutputFmt format : {common::OutputFmtTxt, common::OutputFmtMd}) {
            Env env;
            env.Doc().Annotation.Enable = true;  // the annotation is read back as text too
            auto c = env.Prepare(p, format);
            ASSERT_TRUE(c.has_value()) << c.error().Message();
            const bool plain = format == common::OutputFmtTxt;
            ParagraphCollector want({(*c)->FootnotesIndex, plain,
                                     plain && (*c)->FootnotesMode == common::FootnotesModeDefault});
            want.Book(*(*c)->Book);
            auto out = Render(c->get(), &env.Doc(), "/nonexistent/book" + std::string(common::Ext(format)));
            ASSERT_TRUE(out.has_value()) << out.error().Message();
            if (format == common::OutputFmtTxt) {
                SCOPED_TRACE(p.filename().string() + " as plain text");
                ExpectEveryParagraph(want.paragraphs, *out);
                continue;
            }
            for (const MarkdownReader& reader : AvailableReaders()) {
                SCOPED_TRACE(p.filename().string() + " read by " + reader.name);
                auto text = reader.ReadText(*out);
                ASSERT_TRUE(text.has_value());
                ExpectEveryParagraph(want.paragraphs, *text);
            }
        }
    }
}

}  // namespace
}  // namespace zevo::convert::text
