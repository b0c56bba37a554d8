// The small value types the model keeps in its many records, its record handles and lists.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fb2/compact.h"
#include "fb2/list.h"
#include "fb2/model.h"
#include "fb2/pool.h"
#include "fb2/ptr.h"

using namespace zevo::fb2;

TEST(SparseString, HoldsTextLikeAString) {
    SparseString s;
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(s.str(), "");
    const std::string& none = s;  // reads as a string even when empty
    EXPECT_EQ(none.size(), 0u);

    s = std::string("#note-1");
    EXPECT_EQ(s, "#note-1");
    EXPECT_TRUE(s.starts_with('#'));
    EXPECT_EQ(s.substr(1), "note-1");
    EXPECT_EQ(s.size(), 7u);
    EXPECT_EQ(fmt::format("[{}]", s), "[#note-1]");
    EXPECT_EQ("x" + s, "x#note-1");

    SparseString copy = s;  // a copy owns its own text
    s = "other";
    EXPECT_EQ(copy, "#note-1");
    EXPECT_EQ(s, "other");
    EXPECT_LT(copy, s);

    SparseString moved = std::move(copy);
    EXPECT_EQ(moved, "#note-1");
    moved = "";  // an empty text gives the room back
    EXPECT_TRUE(moved.empty());
    moved = moved;
    EXPECT_TRUE(moved.empty());

    std::map<std::string, int, std::less<>> byName{{"other", 1}};
    EXPECT_EQ(byName.find(s.str())->second, 1);
    EXPECT_EQ(sizeof(SparseString), sizeof(void*));
}

// Texts on both sides of the seven bytes kept in the word itself, and the edits the
// readers make, checked against std::string doing the same.
TEST(CompactString, HoldsTextLikeAString) {
    // Longer texts come from the record pool up to its largest block (a 4-byte length
    // and 252 bytes) and from the allocator past it; the edits below cross that line.
    const std::string cases[] = {"", "a", "[12]", "1234567", "12345678", "#n100000", std::string(252, 'p'),
                                 std::string(253, 'q'), std::string(300, 'x'), std::string("a\0b", 3)};
    for (const std::string& want : cases) {
        CompactString s(want);
        EXPECT_EQ(s.view(), want);
        EXPECT_EQ(s.size(), want.size());
        EXPECT_EQ(s.empty(), want.empty());
        EXPECT_EQ(std::string(s.begin(), s.end()), want);
        EXPECT_EQ(fmt::format("{}", s), want);

        CompactString copy = s;  // a copy owns its own bytes
        s = "other text, long enough to leave the word";
        EXPECT_EQ(copy, want);
        CompactString moved = std::move(copy);
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved, want);
        moved = moved;
        EXPECT_EQ(moved, want);
        moved = moved.view().substr(want.size() / 2);  // assigned from a view of itself
        EXPECT_EQ(moved, want.substr(want.size() / 2));

        std::string edited = want;
        CompactString ed(want);
        ed += "tail";
        edited += "tail";
        ed.push_back('!');
        edited.push_back('!');
        EXPECT_EQ(ed, edited);
        ed.erase(0, 2);
        edited.erase(0, 2);
        EXPECT_EQ(ed, edited);
        ed.erase(ed.find_last_not_of("!l") + 1);
        edited.erase(edited.find_last_not_of("!l") + 1);
        EXPECT_EQ(ed, edited);
    }
    CompactString s("abc");
    EXPECT_LT(s, "abd");
    EXPECT_EQ(s + "d", "abcd");
    EXPECT_EQ("z" + s, "zabc");
    EXPECT_THROW(s.erase(4), std::out_of_range);
    s.clear();
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(sizeof(CompactString), sizeof(void*));
}

// Shared texts: equal ones read the same bytes, copies and assignments in either
// direction keep their value (ASan checks that a shared copy is never freed), and an
// edit gives a text of its own.
TEST(CompactString, SharedTextsShareOneCopy) {
    const std::string name = "footnote-title footnote-title-first";
    CompactString a = CompactString::Shared(name);
    CompactString b = CompactString::Shared(std::string(name));
    EXPECT_EQ(a, name);
    EXPECT_TRUE(a.shared());
    EXPECT_EQ(a.data(), b.data());
    EXPECT_NE(a.data(), CompactString::Shared("link-footnote").data());

    CompactString small = CompactString::Shared("p");  // short texts stay in the word
    EXPECT_FALSE(small.shared());
    EXPECT_EQ(small, "p");
    EXPECT_TRUE(CompactString::Shared("").empty());

    CompactString copy = a;
    EXPECT_EQ(copy.data(), a.data());
    CompactString owned("an owned text, long enough to leave the word");
    owned = a;
    EXPECT_EQ(owned.data(), a.data());
    a = CompactString("owned again, and long enough to leave the word");
    EXPECT_FALSE(a.shared());
    a = b;
    EXPECT_EQ(a, name);
    copy += " more";
    EXPECT_FALSE(copy.shared());
    EXPECT_EQ(copy, name + " more");
    EXPECT_EQ(b, name);
    CompactString moved = std::move(b);
    EXPECT_EQ(moved.data(), a.data());
}

// The members a segment seldom has read empty until set, each set one leaves the
// others as they were, and a copy keeps them all while owning its own.
TEST(InlineSegment, SeldomSetMembersReadEmptyUntilSet) {
    InlineSegment seg;
    seg.Kind = kInlineLink;
    seg.Text = "x";
    auto all = [](const InlineSegment& s) {
        return std::vector<std::string>{std::string(s.Lang()), std::string(s.Name()), std::string(s.Style()),
                                        std::string(s.Href()), std::string(s.LinkType())};
    };
    EXPECT_EQ(all(seg), std::vector<std::string>(5));
    EXPECT_FALSE(seg.Image());
    seg.SetHref("");  // an empty value sets nothing
    EXPECT_EQ(all(seg), std::vector<std::string>(5));

    seg.SetHref("#n1");
    seg.SetLinkType("note");
    EXPECT_EQ(all(seg), (std::vector<std::string>{"", "", "", "#n1", "note"}));
    seg.SetLang("ru");
    seg.SetName("anchor-name-longer-than-a-word");
    seg.SetStyle("s");
    seg.SetLinkType("");
    EXPECT_EQ(all(seg), (std::vector<std::string>{"ru", "anchor-name-longer-than-a-word", "s", "#n1", ""}));
    seg.SetImage(MakePtr<InlineImage>(InlineImage{.Href = "#i", .Type = "", .Alt = "pic"}));

    InlineSegment copy = seg;
    seg.SetHref("#n2");
    seg.SetLang("en");
    seg.Text = "y";
    EXPECT_EQ(all(copy), (std::vector<std::string>{"ru", "anchor-name-longer-than-a-word", "s", "#n1", ""}));
    EXPECT_EQ(copy.Text, "x");
    EXPECT_EQ(copy.Kind, kInlineLink);
    EXPECT_EQ(copy.Image(), seg.Image());  // the image record is shared, as the handle is
    EXPECT_EQ(copy.Image()->Alt, "pic");

    InlineSegment plain;
    copy = plain;  // assigning a plain segment drops the members
    EXPECT_EQ(all(copy), std::vector<std::string>(5));
    EXPECT_FALSE(copy.Image());
    InlineSegment moved = std::move(seg);
    EXPECT_EQ(moved.Href(), "#n2");
    EXPECT_EQ(moved.Lang(), "en");
    EXPECT_EQ(moved.Image()->Href, "#i");
}

// A block item holds one block record: each setter shows its record through its own
// accessor only, clearing another member leaves it, and copies share the record.
TEST(FlowItem, HoldsOneBlockReadThroughItsKind) {
    auto para = MakePtr<Paragraph>();
    auto sec = MakePtr<Section>();
    auto img = MakePtr<Image>();
    auto shown = [](const FlowItem& it) {
        std::string out;
        for (bool set : {bool(it.Paragraph()), bool(it.Subtitle()), bool(it.Poem()), bool(it.Cite()),
                         bool(it.Table()), bool(it.Image()), bool(it.Section())})
            out += set ? '1' : '0';
        return out;
    };
    struct Case {
        void (*set)(FlowItem&, const Ptr<Paragraph>&, const Ptr<Section>&, const Ptr<Image>&);
        std::string want;
    };
    const Case cases[] = {
        {[](FlowItem& it, auto& p, auto&, auto&) { it.SetParagraph(p); }, "1000000"},
        {[](FlowItem& it, auto& p, auto&, auto&) { it.SetSubtitle(p); }, "0100000"},
        {[](FlowItem& it, auto&, auto&, auto&) { it.SetPoem(MakePtr<Poem>()); }, "0010000"},
        {[](FlowItem& it, auto&, auto&, auto&) { it.SetCite(MakePtr<Cite>()); }, "0001000"},
        {[](FlowItem& it, auto&, auto&, auto&) { it.SetTable(MakePtr<Table>()); }, "0000100"},
        {[](FlowItem& it, auto&, auto&, auto& i) { it.SetImage(i); }, "0000010"},
        {[](FlowItem& it, auto&, auto& s, auto&) { it.SetSection(s); }, "0000001"},
    };
    for (const Case& c : cases) {
        FlowItem it;
        it.Kind = kFlowParagraph;
        EXPECT_EQ(shown(it), "0000000");
        c.set(it, para, sec, img);
        EXPECT_EQ(shown(it), c.want);
        it.SetSection(nullptr);  // clearing a member that is not set
        it.SetParagraph(nullptr);
        EXPECT_EQ(shown(it), c.want == "0000001" || c.want == "1000000" ? "0000000" : c.want);

        c.set(it, para, sec, img);
        FlowItem copy = it;
        EXPECT_EQ(shown(copy), c.want);
        EXPECT_EQ(copy.Kind, kFlowParagraph);
        FlowItem moved = std::move(copy);
        EXPECT_EQ(shown(copy), "0000000");
        EXPECT_EQ(shown(moved), c.want);
        moved = FlowItem();
        EXPECT_EQ(shown(moved), "0000000");
        moved = it;
        EXPECT_EQ(shown(moved), c.want);
    }
    FlowItem it;
    it.SetParagraph(para);
    FlowItem copy = it;
    EXPECT_EQ(copy.Paragraph().get(), para.get());  // the record is shared
    EXPECT_EQ(para.use_count(), 3);
    it.SetSection(sec);  // another block replaces the paragraph
    EXPECT_EQ(shown(it), "0000001");
    EXPECT_EQ(para.use_count(), 2);
}

TEST(KindName, EqualNamesAreEqualKindsWhereverMade) {
    struct Case {
        std::string_view name;
    };
    // Known kinds of both record families, the empty kind and ones the run has not seen.
    const Case cases[] = {{kInlineText}, {kInlineLink}, {kFlowEmptyLine}, {kFlowSection}, {""}, {"foo"}, {"bar-baz"}};
    for (const Case& c : cases) {
        KindName a(c.name);
        KindName b(std::string(c.name));
        EXPECT_EQ(a, b) << c.name;
        EXPECT_EQ(a, c.name);
        EXPECT_EQ(a.view(), c.name);
        EXPECT_EQ(a.empty(), c.name.empty());
        EXPECT_EQ(fmt::format("{}", a), c.name);
        EXPECT_EQ(std::string(a), c.name);
    }
    EXPECT_NE(KindName(kInlineImage), KindName(kInlineText));
    EXPECT_NE(KindName("foo"), KindName("bar-baz"));
    EXPECT_EQ(KindName(), KindName(""));
    EXPECT_EQ(kInlineImage, KindName(kFlowImage));  // one name, one kind
}

TEST(KindName, NamesMetFirstOnSeveralThreadsAgree) {
    constexpr int kThreads = 4;
    std::vector<std::vector<KindName>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&seen, t] {
            for (int i = 0; i < 50; ++i) seen[t].emplace_back("threaded-" + std::to_string(i));
        });
    }
    for (auto& th : threads) th.join();
    for (int i = 0; i < 50; ++i) {
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t][i], seen[0][i]);
        EXPECT_EQ(seen[0][i].view(), "threaded-" + std::to_string(i));
    }
}

TEST(Ptr, SharesOneRecordAmongCopiesOnAnyThread) {
    Ptr<Paragraph> none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.get(), nullptr);
    EXPECT_TRUE(none == nullptr);

    Ptr<Paragraph> p = MakePtr<Paragraph>();
    p->ID = "p1";
    Ptr<const Paragraph> view = p;  // the same record, read-only
    Ptr<Paragraph> copy = p;
    EXPECT_EQ(view.get(), p.get());
    EXPECT_TRUE(copy == p);
    EXPECT_EQ(p.use_count(), 3);

    // Copies made and dropped on several threads leave the count as it was.
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&p] {
            for (int i = 0; i < 10000; ++i) Ptr<Paragraph> held = p;
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(p.use_count(), 3);

    p = nullptr;  // the record stays while any handle holds it
    copy.reset();
    EXPECT_EQ(view->ID, "p1");
    EXPECT_EQ(view.use_count(), 1);
    EXPECT_EQ(sizeof(Ptr<Paragraph>), sizeof(void*));
}

namespace {

Paragraph WithID(std::string_view id) {
    Paragraph p;
    p.ID = id;
    return p;
}

}  // namespace

// A list is checked against a vector of the same texts through a run of edits that
// takes it through no record, one record and a block of them, back and forth.
TEST(List, EditsKeepOrderAndRecordIdentity) {
    List<Paragraph> list;
    std::vector<std::string> want;
    auto check = [&](std::string_view step) {
        ASSERT_EQ(list.size(), want.size()) << step;
        EXPECT_EQ(list.empty(), want.empty()) << step;
        std::size_t i = 0;
        for (const Paragraph& p : list) EXPECT_EQ(p.ID, want[i++]) << step;
        EXPECT_EQ(i, want.size()) << step;
    };
    auto add = [&](std::string id) {
        list.push_back(WithID(id));
        want.push_back(std::move(id));
    };

    add("a");
    check("one record");
    Paragraph* first = &list.front();
    add("b");
    add("c");
    EXPECT_EQ(&list.front(), first) << "growing moves no record";
    check("three");

    list.erase(list.begin() + 1);
    want.erase(want.begin() + 1);
    check("middle erased");
    list.insert(list.begin(), WithID("z"));
    want.insert(want.begin(), "z");
    check("inserted first");
    EXPECT_EQ(&list[1], first);

    list.erase(list.begin(), list.end());
    want.clear();
    check("all erased");
    add("solo");
    list.erase(list.begin());
    want.clear();
    check("the one record erased");
    list.insert(list.end(), WithID("x"));
    want.push_back("x");
    check("inserted into an empty list");
    list.reserve(4);
    add("y");
    check("reserved");
    list.clear();
    want.clear();
    check("cleared");
    add("again");
    check("reused");
}

TEST(List, CopiesAndAppendedHandlesShareRecords) {
    for (std::size_t n : {0u, 1u, 2u, 5u}) {
        List<Paragraph> list;
        for (std::size_t i = 0; i < n; ++i) list.push_back(WithID(std::to_string(i)));

        List<Paragraph> copy = list;
        List<Paragraph> handed;
        for (std::size_t i = 0; i < list.size(); ++i) handed.Append(list.Shared(i));
        ASSERT_EQ(copy.size(), n);
        ASSERT_EQ(handed.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(&copy[i], &list[i]) << n;
            EXPECT_EQ(&handed[i], &list[i]) << n;
        }

        List<Paragraph> moved = std::move(copy);
        EXPECT_TRUE(copy.empty());
        EXPECT_EQ(moved.size(), n);
        list = List<Paragraph>();  // the records live on in the other lists
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(handed[i].ID, std::to_string(i)) << n;
        moved = handed;
        handed = std::move(moved);
        EXPECT_EQ(handed.size(), n);
    }
}

TEST(Pool, ServesDistinctBlocksAndReusesFreedOnesOnAnyThread) {
    using detail::PoolAllocate;
    using detail::PoolFree;
    using detail::PoolSlabBytes;

    // Every size up to the largest served, and one above it: blocks are 8-aligned and
    // do not overlap (each keeps its own fill).
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t size = 1; size <= detail::kPoolMaxBlock + 8; ++size) {
        auto* p = static_cast<unsigned char*>(PoolAllocate(size));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 8, 0u) << size;
        std::memset(p, static_cast<int>(size & 0xFF), size);
        blocks.emplace_back(p, size);
    }
    for (auto [p, size] : blocks) {
        for (std::size_t k = 0; k < size; ++k) ASSERT_EQ(p[k], static_cast<unsigned char>(size & 0xFF)) << size;
        PoolFree(p, size);
    }

    // Freed blocks of a size come back for that size: cycles of making and dropping
    // carve no new slabs.
    constexpr std::size_t kSize = 200;
    constexpr int kCount = 1000;
    std::vector<void*> made(kCount);
    for (auto& p : made) p = PoolAllocate(kSize);
    for (void* p : made) PoolFree(p, kSize);
    const std::size_t settled = PoolSlabBytes();
    for (int round = 0; round < 3; ++round) {
        for (auto& p : made) p = PoolAllocate(kSize);
        for (void* p : made) PoolFree(p, kSize);
    }
    EXPECT_EQ(PoolSlabBytes(), settled);

    // A thread that ends hands back what it made and dropped; blocks made on one thread
    // may be dropped on another.
    std::thread([&] {
        for (auto& p : made) p = PoolAllocate(kSize + 8);
        for (void* p : made) PoolFree(p, kSize + 8);
    }).join();
    const std::size_t afterThread = PoolSlabBytes();
    for (auto& p : made) p = PoolAllocate(kSize + 8);
    EXPECT_EQ(PoolSlabBytes(), afterThread);
    std::thread([&] {
        for (void* p : made) PoolFree(p, kSize + 8);
    }).join();
    for (auto& p : made) p = PoolAllocate(kSize + 8);
    for (void* p : made) PoolFree(p, kSize + 8);
    EXPECT_EQ(PoolSlabBytes(), afterThread);

    // Records made and dropped while a thread ends, after its handover (a thread-local
    // destroyed after the pool's own), come from shared slabs carved block by block.
    struct AtExit {
        std::vector<void*>* blocks = nullptr;
        ~AtExit() {
            if (blocks == nullptr) return;
            for (auto& p : *blocks) p = PoolAllocate(kSize + 24);
            for (void* p : *blocks) PoolFree(p, kSize + 24);
        }
    };
    const std::size_t beforeExit = PoolSlabBytes();
    std::thread([&] {
        static thread_local AtExit atExit;  // made before the thread's first use of the pool
        atExit.blocks = &made;
        PoolFree(PoolAllocate(8), 8);
    }).join();
    EXPECT_LE(PoolSlabBytes() - beforeExit, std::size_t{8} * 64 * 1024);
}

// Blocks of three sizes carved side by side from the same slabs, each filled with a
// byte of its own, so that a block whose memory was given back or handed out twice
// shows it (under AddressSanitizer as a use after free).
class PoolBlocks {
public:
    explicit PoolBlocks(std::size_t count) : blocks_(count) {}

    static std::size_t SizeOf(std::size_t i) { return 16 + (i % 3) * 8; }
    static unsigned char Fill(std::size_t i, int round) { return static_cast<unsigned char>(i * 7 + round * 31); }

    void Make(int round) {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            blocks_[i] = static_cast<unsigned char*>(detail::PoolAllocate(SizeOf(i)));
            std::memset(blocks_[i], Fill(i, round), SizeOf(i));
        }
    }
    template <typename Pred>
    void Free(Pred which) {
        for (std::size_t i = 0; i < blocks_.size(); ++i)
            if (which(i) && blocks_[i] != nullptr) detail::PoolFree(std::exchange(blocks_[i], nullptr), SizeOf(i));
    }
    void FreeAll() {
        Free([](std::size_t) { return true; });
    }
    // Whether every block still held has its fill.
    bool Intact(int round) const {
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i] == nullptr) continue;
            for (std::size_t k = 0; k < SizeOf(i); ++k)
                if (blocks_[i][k] != Fill(i, round)) return false;
        }
        return true;
    }

private:
    std::vector<unsigned char*> blocks_;
};

TEST(Pool, TrimGivesBackOnlyWhollyFreeSlabs) {
    using detail::PoolSlabBytes;
    constexpr std::size_t kSlab = 64 * 1024;
    constexpr std::size_t kCount = 30000;  // about eleven slabs
    TrimRecordPool();

    // Records still held in a few slabs keep those slabs, and their bytes; every other
    // slab carved for them goes back.
    PoolBlocks blocks(kCount);
    const std::size_t before = PoolSlabBytes();
    blocks.Make(0);
    const std::size_t carved = PoolSlabBytes() - before;
    ASSERT_GE(carved, 10 * kSlab);
    const auto kept = [](std::size_t i) { return i < kCount / 8 && i % 101 == 0; };
    blocks.Free([&](std::size_t i) { return !kept(i); });
    const std::size_t held = PoolSlabBytes();
    const std::size_t gaveBack = TrimRecordPool();
    EXPECT_GE(gaveBack, carved - 3 * kSlab);
    EXPECT_EQ(PoolSlabBytes(), held - gaveBack);
    EXPECT_EQ(TrimRecordPool(), 0u);  // nothing more is wholly free
    EXPECT_TRUE(blocks.Intact(0));

    // New records come from the free blocks left in the kept slabs and from new slabs,
    // never from a slab given back; the kept records are not overwritten.
    PoolBlocks fresh(kCount);
    fresh.Make(1);
    EXPECT_TRUE(fresh.Intact(1));
    EXPECT_TRUE(blocks.Intact(0));
    blocks.FreeAll();
    fresh.FreeAll();

    // Some slack may be kept for the records to come.
    const std::size_t slack = 4 * kSlab;
    const std::size_t all = PoolSlabBytes();
    const std::size_t trimmed = TrimRecordPool(slack);
    EXPECT_GE(trimmed, 8 * kSlab);
    EXPECT_GE(all - trimmed, slack);
    EXPECT_EQ(TrimRecordPool(slack), 0u);
    EXPECT_GE(TrimRecordPool(), slack);
}

TEST(Pool, TrimCountsBlocksFreedOnOtherThreadsOnlyOnceTheyAreShared) {
    using detail::PoolSlabBytes;
    constexpr std::size_t kSlab = 64 * 1024;
    constexpr std::size_t kCount = 30000;
    TrimRecordPool();

    // Made on a thread that ended, dropped here: the slabs go back.
    PoolBlocks made(kCount);
    std::size_t carved = 0;
    std::thread([&] {
        const std::size_t before = PoolSlabBytes();
        made.Make(0);
        carved = PoolSlabBytes() - before;
    }).join();
    ASSERT_GE(carved, 10 * kSlab);
    made.FreeAll();
    EXPECT_GE(TrimRecordPool(), carved - 2 * kSlab);

    // Dropped on a thread still running: its lists hold the blocks, which it is served
    // again after the trim, so their slabs stay; once it ends they are shared and go.
    std::promise<void> dropped, trimmed;
    std::size_t carvedThere = 0;
    bool intact = false;
    std::thread worker([&] {
        PoolBlocks blocks(kCount);
        const std::size_t before = PoolSlabBytes();
        blocks.Make(0);
        carvedThere = PoolSlabBytes() - before;
        blocks.FreeAll();
        dropped.set_value();
        trimmed.get_future().wait();
        blocks.Make(1);
        intact = blocks.Intact(1);
        blocks.FreeAll();
    });
    dropped.get_future().wait();
    TrimRecordPool();
    EXPECT_GE(PoolSlabBytes(), carvedThere);
    trimmed.set_value();
    worker.join();
    EXPECT_TRUE(intact);
    EXPECT_GE(TrimRecordPool(), carvedThere - 2 * kSlab);
}

TEST(Pool, BlocksSetAsideWaitForTheTrimAndLeaveTheirSlabsFree) {
    using detail::PoolAllocate;
    using detail::PoolFree;
    using detail::PoolSlabBytes;
    constexpr std::size_t kSlab = 64 * 1024;
    constexpr std::size_t kCount = 30000;
    TrimRecordPool();

    // A book's records let go a part at a time while a writer makes records of the same
    // sizes: the writer's take no block of the book's, so the book's slabs go back whole.
    PoolBlocks book(kCount);
    const std::size_t before = PoolSlabBytes();
    book.Make(0);
    const std::size_t carved = PoolSlabBytes() - before;
    ASSERT_GE(carved, 10 * kSlab);
    PoolBlocks writer(kCount / 4);
    const auto kept = [](std::size_t i) { return i < kCount / 8 && i % 101 == 0; };  // in the first slabs
    for (std::size_t part = 0; part < 4; ++part) {
        {
            const RecordPoolSetAside aside;
            book.Free([&](std::size_t i) { return i % 4 == part && !kept(i); });
        }
        if (part == 1) writer.Make(1);
    }
    EXPECT_TRUE(writer.Intact(1));
    EXPECT_TRUE(book.Intact(0));
    const std::size_t gaveBack = TrimRecordPool();
    EXPECT_GE(gaveBack, carved - 3 * kSlab);
    EXPECT_TRUE(writer.Intact(1));
    EXPECT_TRUE(book.Intact(0));

    // After the trim the blocks left in the kept slabs are served again: making records
    // that fit in them carves nothing.
    const std::size_t held = PoolSlabBytes();
    std::vector<void*> again(1000);
    for (auto& p : again) p = PoolAllocate(24);
    EXPECT_EQ(PoolSlabBytes(), held);
    for (void* p : again) PoolFree(p, 24);

    // A block set aside is not served before the trim, nested scopes or not; the thread's
    // other free blocks are.
    void* plain = PoolAllocate(40);
    void* asideBlock = PoolAllocate(40);
    {
        const RecordPoolSetAside outer;
        {
            const RecordPoolSetAside inner;
            PoolFree(asideBlock, 40);
        }
    }
    PoolFree(plain, 40);
    EXPECT_EQ(PoolAllocate(40), plain);
    void* next = PoolAllocate(40);
    EXPECT_NE(next, asideBlock);
    PoolFree(next, 40);
    PoolFree(plain, 40);
    writer.FreeAll();
    book.FreeAll();
    TrimRecordPool();
}
