// Building the id, footnote and reverse link indexes. The walkers keep one path as a
// stack and copy it into each entry they store.
#include "fb2/indexes.h"

#include <array>
#include <stdexcept>

#include "common/strings.h"

namespace zevo::fb2 {

namespace {

namespace log = utils::log;

// Pushes an entry onto a path for the lifetime of the guard.
class Step {
public:
    // Needs to be a named local: a temporary would pop its entry at the end of the statement. The
    // destructor removes whatever is last, so guards on one path must end in the reverse order of
    // their start, which nested scopes ensure.
    Step(RefPath& path, RefPathEntry e) : path_(path) { path_.push_back(e); }
    ~Step() { path_.pop_back(); }
    // A copy would pop a second time and take away an entry that belongs to an outer guard.
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

private:
    RefPath& path_;
};

// ---- ids ----

class IDWalker {
public:
    explicit IDWalker(IDIndex& index) : index_(index) {}

    // The order matters because Assign lets the latest element with an id win. Binaries go first,
    // so an id shared by a binary and a section ends up as the section.
    void Book(FictionBook& b) {
        for (BinaryObject& bin : b.Binaries) {
            // The entry is the address of the list element itself, so kept paths hold only while
            // the book's lists are not moved or resized.
            Step s(path_, &bin);
            Store(bin.ID, kRefBinary);
        }
        Description& d = b.Description;
        {
            // The braces around this part end the guard before the bodies are walked; otherwise
            // Description would head their paths as well.
            Step s1(path_, &d);
            if (d.TitleInfo.Annotation) {
                Step s2(path_, &d.TitleInfo);
                Step s3(path_, d.TitleInfo.Annotation.get());
                WalkFlow(*d.TitleInfo.Annotation);
            }
            if (d.DocumentInfo.History) {
                Step s2(path_, &d.DocumentInfo);
                Step s3(path_, d.DocumentInfo.History.get());
                WalkFlow(*d.DocumentInfo.History);
            }
            // Runs after the flows above, so an author wins over an element of the annotation or
            // history with the same id.
            Authors(&d.TitleInfo, d.TitleInfo.Authors);
            Authors(&d.DocumentInfo, d.DocumentInfo.Authors);
        }
        for (Body& body : b.Bodies) {
            Step s1(path_, &body);
            Epigraphs(body.Epigraphs);
            if (body.Image) {
                Step s2(path_, body.Image.get());
                Store(body.Image->ID, kRefImage);
            }
            for (fb2::Section& sec : body.Sections) {
                // WalkSection and WalkFlow store the id of the element they get with the path as
                // it stands, so the caller pushes the element before the call.
                Step s2(path_, &sec);
                WalkSection(sec);
            }
        }
    }

private:
    // Elements without an id are skipped, or they would all fall together under one empty key. The
    // path passed on ends with the element that has the id.
    void Store(const std::string& id, std::string_view type) {
        if (id.empty()) return;
        index_.Assign(id, type, path_);
    }

    // A template because the two info types are different alternatives of a path entry; both lead
    // to the same steps. For an author of the title info the path is Description -> TitleInfo ->
    // Author.
    template <typename Info>
    void Authors(Info* info, List<Author>& authors) {
        Step s(path_, info);
        for (Author& a : authors) {
            Step s2(path_, &a);
            Store(a.ID, kRefAuthor);
        }
    }

    // Adds two entries per epigraph, the epigraph and its flow, so a path shows which of the two
    // an id belongs to.
    void Epigraphs(List<Epigraph>& eps) {
        for (Epigraph& ep : eps) {
            Step s1(path_, &ep);
            Step s2(path_, &ep.Flow);
            WalkFlow(ep.Flow);
        }
    }

    // Works together with Items and Item, which come back here for nested sections, so the stack
    // depth follows the nesting of the book.
    void WalkSection(fb2::Section& sec) {
        Store(sec.ID, kRefSection);
        Epigraphs(sec.Epigraphs);
        if (sec.Image) {
            Step s(path_, sec.Image.get());
            Store(sec.Image->ID, kRefImage);
        }
        if (sec.Annotation) {
            Step s(path_, sec.Annotation.get());
            WalkFlow(*sec.Annotation);
        }
        Items(sec.Content);
    }

    void WalkFlow(fb2::Flow& f) {
        Store(f.ID, kRefFlow);
        Items(f.Items);
    }

    // Pushes the item and leaves the payload to Item, so a paragraph in a flow adds two entries:
    // FlowItem and then Paragraph.
    void Items(List<FlowItem>& items) {
        for (FlowItem& it : items) {
            Step s(path_, &it);
            Item(it);
        }
    }

    // Each branch returns before pushing when the payload is not set, so no null pointer gets onto
    // the path.
    void Item(FlowItem& it) {
        const FlowItemKind k = it.Kind;
        if (k == kFlowCite) {
            if (!it.Cite()) return;
            // The path takes the raw pointer; the item goes on owning the payload.
            Step s(path_, it.Cite().get());
            Store(it.Cite()->ID, kRefCite);
            Items(it.Cite()->Items);
        } else if (k == kFlowPoem) {
            if (!it.Poem()) return;
            Step s(path_, it.Poem().get());
            Store(it.Poem()->ID, kRefPoem);
            Epigraphs(it.Poem()->Epigraphs);
        } else if (k == kFlowImage) {
            if (!it.Image()) return;
            Step s(path_, it.Image().get());
            Store(it.Image()->ID, kRefImage);
        } else if (k == kFlowTable) {
            if (!it.Table()) return;
            Step s(path_, it.Table().get());
            Store(it.Table()->ID, kRefTable);
            // Rows store no id but are pushed all the same, so the path of a cell leads from the
            // table through its row.
            for (TableRow& row : it.Table()->Rows) {
                Step s2(path_, &row);
                for (TableCell& cell : row.Cells) {
                    Step s3(path_, &cell);
                    Store(cell.ID, kRefTableCell);
                }
            }
        } else if (k == kFlowSection) {
            if (!it.Section()) return;
            Step s(path_, it.Section().get());
            WalkSection(*it.Section());
        } else if (k == kFlowSubtitle) {
            if (!it.Subtitle()) return;
            Step s(path_, it.Subtitle().get());
            Store(it.Subtitle()->ID, kRefSubtitle);
        } else if (k == kFlowParagraph) {
            if (!it.Paragraph()) return;
            Step s(path_, it.Paragraph().get());
            Store(it.Paragraph()->ID, kRefParagraph);
        }
    }

    IDIndex& index_;
    RefPath path_;
};

// ---- references ----

class LinkWalker {
public:
    // Borrows the index and the logger, which must live through the walk.
    LinkWalker(ReverseLinkIndex& index, const log::Logger& log, bool keepPaths)
        : index_(index), log_(log), keepPaths_(keepPaths) {}

    // References to one target are appended in the order of this walk: cover images, annotation,
    // history, then the bodies from first to last.
    void Book(FictionBook& b) {
        Description& d = b.Description;
        {
            Step s1(path_, &d);
            {
                Step s2(path_, &d.TitleInfo);
                for (InlineImage& img : d.TitleInfo.Coverpage) {
                    Step s3(path_, &img);
                    Href(img.Href, kRefCoverpage);
                }
                if (d.TitleInfo.Annotation) {
                    Step s3(path_, d.TitleInfo.Annotation.get());
                    // Goes straight to the items, since the flow itself has no link; the flow is
                    // still pushed, so paths look the same as in the id index.
                    Items(d.TitleInfo.Annotation->Items);
                }
            }
            if (d.DocumentInfo.History) {
                Step s2(path_, &d.DocumentInfo);
                Step s3(path_, d.DocumentInfo.History.get());
                Items(d.DocumentInfo.History->Items);
            }
        }
        for (Body& body : b.Bodies) {
            Step s1(path_, &body);
            if (body.Image) {
                Step s2(path_, body.Image.get());
                Href(body.Image->Href, kRefBlockImage);
            }
            // The title may be absent; WalkTitle takes null and returns before it pushes anything.
            WalkTitle(body.Title.get());
            Epigraphs(body.Epigraphs);
            for (fb2::Section& sec : body.Sections) {
                Step s2(path_, &sec);
                WalkSection(sec);
            }
        }
    }

private:
    // Sorts a link by its form. #n1 goes under the key n1 with the type given by the caller. The
    // other forms ignore that type: an empty link, an external one and an unrecognized one each
    // get a kind of their own, the last two under the whole link text.
    void Href(std::string_view href, std::string_view type) {
        // Emptiness is tested first because the next test reads the first character. A lone #
        // passes and gives an empty key.
        if (!href.empty() && href[0] == '#') {
            Append(href.substr(1), type);
        } else if (href.empty()) {
            Append(kEmptyHrefKey, kRefEmptyHrefLink);
        } else if (HasExternalScheme(href)) {
            Append(href, kRefExternalLink);
        } else {
            log_.Warn("Link with unrecognized scheme", {log::String("href", href)});
            Append(href, kRefBrokenLink);
        }
    }

    // Looks the key up first, so a string is built just for a key not seen yet. A reference is
    // added even when paths are not kept, with an empty path, so the counts per target do not
    // depend on keepPaths.
    void Append(std::string_view key, std::string_view type) {
        auto it = index_.find(key);
        if (it == index_.end()) it = index_.emplace(std::string(key), std::vector<ElementRef>{}).first;
        it->second.push_back(keepPaths_ ? ElementRef{type, path_} : ElementRef{type, {}});
    }

    void WalkTitle(fb2::Title* t) {
        if (t == nullptr) return;
        Step s1(path_, t);
        for (TitleItem& ti : t->Items) {
            // An item without a paragraph has no text to search, so it is passed over before
            // anything is pushed.
            if (!ti.Paragraph) continue;
            Step s2(path_, &ti);
            Step s3(path_, ti.Paragraph.get());
            Inline(ti.Paragraph->Text);
        }
    }

    void Epigraphs(List<Epigraph>& eps) {
        for (Epigraph& ep : eps) {
            Step s1(path_, &ep);
            Step s2(path_, &ep.Flow);
            Items(ep.Flow.Items);
        }
    }

    void WalkSection(fb2::Section& sec) {
        WalkTitle(sec.Title.get());
        Epigraphs(sec.Epigraphs);
        if (sec.Annotation) {
            Step s(path_, sec.Annotation.get());
            Items(sec.Annotation->Items);
        }
        Items(sec.Content);
    }

    void Items(List<FlowItem>& items) {
        for (FlowItem& it : items) {
            Step s(path_, &it);
            Item(it);
        }
    }

    // For lists that hold paragraphs directly, such as verses and text authors: the path gets the
    // paragraph with no FlowItem before it.
    void Paragraphs(List<Paragraph>& ps) {
        for (Paragraph& p : ps) {
            Step s(path_, &p);
            Inline(p.Text);
        }
    }

    void Item(FlowItem& it) {
        const FlowItemKind k = it.Kind;
        if (k == kFlowCite) {
            if (!it.Cite()) return;
            Step s(path_, it.Cite().get());
            Items(it.Cite()->Items);
            Paragraphs(it.Cite()->TextAuthors);
        } else if (k == kFlowPoem) {
            if (!it.Poem()) return;
            // Safe to bind here because the line above has ruled out an absent poem.
            Poem& poem = *it.Poem();
            Step s(path_, &poem);
            Epigraphs(poem.Epigraphs);
            Paragraphs(poem.Subtitles);
            for (Stanza& st : poem.Stanzas) {
                Step s2(path_, &st);
                Paragraphs(st.Verses);
            }
        } else if (k == kFlowImage) {
            if (!it.Image()) return;
            Step s(path_, it.Image().get());
            Href(it.Image()->Href, kRefBlockImage);
        } else if (k == kFlowTable) {
            if (!it.Table()) return;
            Step s(path_, it.Table().get());
            for (TableRow& row : it.Table()->Rows) {
                Step s2(path_, &row);
                for (TableCell& cell : row.Cells) {
                    Step s3(path_, &cell);
                    Inline(cell.Content);
                }
            }
        } else if (k == kFlowSection) {
            if (!it.Section()) return;
            Step s(path_, it.Section().get());
            WalkSection(*it.Section());
        } else if (k == kFlowSubtitle) {
            if (!it.Subtitle()) return;
            Step s(path_, it.Subtitle().get());
            Inline(it.Subtitle()->Text);
        } else if (k == kFlowParagraph) {
            if (!it.Paragraph()) return;
            Step s(path_, it.Paragraph().get());
            Inline(it.Paragraph()->Text);
        }
    }

    // Looks at the segment itself and then at its children, so an image inside a link gives two
    // references: one for the link's target and one for the image's. Nested segments each add an
    // entry to the path.
    void Inline(List<InlineSegment>& segs) {
        for (InlineSegment& seg : segs) {
            Step s(path_, &seg);
            if (seg.Kind == kInlineLink) {
                Href(seg.Href(), kRefInlineLink);
            } else if (seg.Kind == kInlineImage && seg.Image()) {
                // The path ends at the segment, with no entry for the image itself, while a cover
                // image is pushed as an InlineImage.
                Href(seg.Image()->Href, kRefInlineImage);
            }
            if (!seg.Children.empty()) Inline(seg.Children);
        }
    }

    ReverseLinkIndex& index_;
    const log::Logger& log_;
    bool keepPaths_;
    RefPath path_;
};

}  // namespace

// ---- the id index ----

std::uint8_t IDIndex::KindOf(std::string_view type) {
    // A handful of kinds, nearly always the constants above: their views match first.
    for (std::size_t k = 0; k < types_.size(); ++k)
        if (types_[k].data() == type.data() && types_[k].size() == type.size()) return static_cast<std::uint8_t>(k);
    // Compares the characters when no view was identical, so the same kind held at another address
    // gets its old number and not a second one.
    for (std::size_t k = 0; k < types_.size(); ++k)
        if (types_[k] == type) return static_cast<std::uint8_t>(k);
    // The number has to fit in a byte. With 256 kinds, numbered 0 to 255, the next one throws,
    // before the list is changed.
    if (types_.size() > 0xFF) throw std::length_error("IDIndex: too many kinds");
    types_.push_back(type);
    return static_cast<std::uint8_t>(types_.size() - 1);
}

// The last call wins. An id already there keeps its position and gets the new kind and path: first
// a binary at position 0, later a section, it stays at 0 as a section. The kind is worked out
// first, so when KindOf throws no entry has been added.
void IDIndex::Assign(std::string_view id, std::string_view type, const RefPath& path) {
    const std::uint8_t kind = KindOf(type);
    auto [it, added] = kinds_.try_emplace(id, kind);
    if (!added) it->second = kind;
    if (!keepPaths_) return;
    // paths_ runs parallel to kinds_, so an entry's distance from the beginning is also the place
    // of its path. This needs new entries to go to the end of kinds_ and none to be taken out
    // alone.
    const auto pos = static_cast<std::size_t>(it - kinds_.begin());
    if (added) {
        paths_.push_back(path);
    } else {
        paths_[pos] = path;
    }
}

// The first call wins, the reverse of Assign: a known id gives false and its entry stays as it is.
bool IDIndex::Add(std::string_view id, std::string_view type, const RefPath& path) {
    if (kinds_.contains(id)) return false;
    kinds_.try_emplace(id, KindOf(type));
    // Must go with each new entry while paths are kept, or later positions would point at the
    // paths of other ids.
    if (keepPaths_) paths_.push_back(path);
    return true;
}

// pos must be below the number of entries; it is not checked. When paths are not kept, paths_ is
// empty and the shared empty path is used, which is static so that it is still there after the
// call.
IDIndex::Entry IDIndex::At(std::size_t pos) const {
    static const RefPath kNoPath;
    const auto& e = *(kinds_.begin() + static_cast<std::ptrdiff_t>(pos));
    return Entry{e.first, types_[e.second], pos < paths_.size() ? paths_[pos] : kNoPath};
}

// The distance of the found entry from the beginning is the position At expects.
std::optional<IDIndex::Entry> IDIndex::Find(std::string_view id) const {
    auto it = kinds_.find(id);
    if (it == kinds_.end()) return std::nullopt;
    return At(static_cast<std::size_t>(it - kinds_.begin()));
}

IDIndex::Entry IDIndex::at(std::string_view id) const {
    auto it = kinds_.find(id);
    if (it == kinds_.end()) throw std::out_of_range("IDIndex::at");
    return At(static_cast<std::size_t>(it - kinds_.begin()));
}

// Clears the flag as well, so that a later Assign or Add does not start filling paths_ from 0, out
// of step with the entries. Swapping with an empty vector gives the memory back, which clear()
// would not do.
void IDIndex::DropPaths() {
    keepPaths_ = false;
    std::vector<RefPath>().swap(paths_);
}

void IDIndex::shrink_to_fit() {
    kinds_.shrink_to_fit();
    paths_.shrink_to_fit();
}

bool HasExternalScheme(std::string_view href) {
    static constexpr std::array<std::string_view, 5> kPrefixes = {"http://", "https://", "ftp://", "ftps://",
                                                                  "mailto:"};
    for (std::string_view p : kPrefixes) {
        if (href.size() > p.size() && common::EqualFoldAscii(href.substr(0, p.size()), p)) return true;
    }
    return false;
}

// The book is not const because path entries are plain pointers to its elements. With keepPaths
// the index is tied to this very book object, not to a copy of it.
IDIndex BuildIDIndex(FictionBook& book, bool keepPaths) {
    IDIndex index(keepPaths);
    IDWalker(index).Book(book);
    return index;
}

// Stores positions instead of pointers, so the result stays usable for a book of the same layout.
// It looks at the sections directly under a footnote body, not at nested ones.
FootnoteRefs BuildFootnotesIndex(const FictionBook& book, const utils::log::Logger& log) {
    FootnoteRefs index;
    // Counts first so that the index can reserve once. The sum is an upper bound, as sections
    // without an id and duplicates are left out later: footnote bodies of 3 and 4 sections reserve
    // room for 7.
    std::size_t notes = 0;
    for (const Body& body : book.Bodies)
        if (body.Footnotes()) notes += body.Sections.size();
    index.reserve(notes);
    for (std::size_t b = 0; b < book.Bodies.size(); ++b) {
        const Body& body = book.Bodies[b];
        if (!body.Footnotes()) continue;
        for (std::size_t s = 0; s < body.Sections.size(); ++s) {
            const std::string& id = body.Sections[s].ID;
            if (id.empty()) {
                log.Debug("Footnote section without ID during index building, skipping");
                continue;
            }
            FootnoteRef ref;
            // Counts all bodies, not just those with footnotes: with a main body at 0 and the
            // notes after it, BodyIdx is 1 and can be used on book.Bodies directly.
            ref.BodyIdx = static_cast<int>(b);
            ref.SectionIdx = static_cast<int>(s);
            // emplace leaves an existing entry alone, so the first section with an id keeps it and
            // later ones are merely logged. BuildIDIndex does the opposite and lets the last one
            // win.
            if (!index.emplace(id, ref).second)
                log.Debug("Duplicate footnote ID detected during index building, skipping", {utils::log::String("id", id)});
        }
    }
    return index;
}

// Maps a link target to the places that refer to it. Targets are not checked against the ids of
// the book, so a key may name an id that no element has. With keepPaths the paths point into the
// book.
ReverseLinkIndex BuildReverseLinkIndex(FictionBook& book, const utils::log::Logger& log, bool keepPaths) {
    ReverseLinkIndex index;
    LinkWalker(index, log, keepPaths).Book(book);
    return index;
}

}  // namespace zevo::fb2
