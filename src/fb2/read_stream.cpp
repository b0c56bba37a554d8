// Reading ahead: the sections of a book's bodies, and the blocks directly in them, read
// into model records as the XML reader ends their elements, then taken by the walk of
// ParseBookXML where it reaches them.
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "fb2/read.h"
#include "fb2/read_internal.h"

namespace zevo::fb2 {

namespace {

namespace log = utils::log;

// Holds the entries logged while a part is read ahead, for the levels the book's
// logger admits; they are logged through it when the walk reaches the part.
class HoldSink : public log::Sink {
public:
    explicit HoldSink(log::Logger target) : target_(std::move(target)) {}
    bool Admits(log::Level l) const override { return target_.Enabled(l); }
    void Write(const log::Entry& e) override { held.push_back(e); }

    std::vector<log::Entry> held;

private:
    log::Logger target_;
};

// An ancestor with this many attributes or more keeps the parts below it in the tree:
// the namespace look-ups index such an element's declarations once for the whole walk,
// which reading ahead part by part would repeat for every part.
constexpr std::size_t kHeavyAncestor = 16;

bool Heavy(const xml::Element& e) { return e.Attrs().size() >= kHeavyAncestor; }

// A block of a section or body is read ahead only when this many elements come before
// it in its parent: a short section keeps its few blocks, read with it, and what reading
// each ahead costs is spent only where a long run of them would fill the tree.
constexpr int kWholeChildren = 8;

bool FewBefore(const xml::Element& e) {
    int n = 0;
    for (const xml::Node* s = e.Prev(); s != nullptr; s = s->Prev())
        if (s->IsElement() && ++n == kWholeChildren) return false;
    return true;
}

}  // namespace

struct StreamedParse::State {
    // A part read ahead: a section's record, or the items of another block.
    struct Part {
        const xml::Element* element = nullptr;
        Ptr<Section> section;
        List<FlowItem> items;
        std::unique_ptr<std::vector<log::Entry>> held;
    };

    explicit State(const log::Logger& log) : sink(std::make_shared<HoldSink>(log)), hold({sink}) {}

    bool Release(const xml::Element& e);
    // Whether parts are read ahead below parent, an open element.
    bool OnPath(const xml::Element* parent);
    // The part at the cursor when it is e's, else nullptr.
    Part* At(const xml::Element& e) {
        if (cursor >= parts.size() || parts[cursor].element != &e) return nullptr;
        return &parts[cursor];
    }
    // Logs the part's held-back entries through log and moves past it: while walking it
    // is dropped (the walk takes each part once, in order); while reading ahead it stays
    // until the enclosing section is read, should that fail and leave it to the walk.
    void Done(Part& p, const log::Logger& log) {
        if (p.held) {
            for (log::Entry& e : *p.held)
                log.Log(e.level, e.message, walking ? std::move(e.fields) : e.fields, e.where);
        }
        if (walking) parts.pop_front();
        else ++cursor;
    }

    std::shared_ptr<HoldSink> sink;
    log::Logger hold;
    // In document order: the parts whose elements are still in the tree (a part read
    // into its section's record is dropped with the section's reading).
    std::deque<Part> parts;
    // The next part to take: while reading a section ahead, its first child's part; in
    // the walk always the first part.
    std::size_t cursor = 0;
    bool walking = false;
    // After a part failed to read nothing more is read ahead.
    bool stopped = false;
    // The parent of the last element that ended, while it is open, and whether parts
    // are read ahead below it.
    const xml::Element* parent = nullptr;
    bool parentOnPath = false;
};

namespace {

thread_local StreamedParse::State* t_early = nullptr;

// Makes state the one taken from on this thread while alive.
class EarlyScope {
public:
    explicit EarlyScope(StreamedParse::State* state) : outer_(t_early) { t_early = state; }
    ~EarlyScope() { t_early = outer_; }
    EarlyScope(const EarlyScope&) = delete;
    EarlyScope& operator=(const EarlyScope&) = delete;

private:
    StreamedParse::State* outer_;
};

}  // namespace

bool StreamedParse::State::OnPath(const xml::Element* parent) {
    const xml::Element* p = parent;
    while (p->Local() == "section") {
        if (Heavy(*p) || p->Parent() == nullptr) return false;
        p = p->Parent();
    }
    if (p->Local() != "body" || Heavy(*p)) return false;
    const xml::Element* root = p->Parent();
    if (root == nullptr || root->Parent() != nullptr || root->Local() != "FictionBook" || Heavy(*root)) return false;
    // The book is the document's first element.
    for (const xml::Node* n = root->Prev(); n != nullptr; n = n->Prev())
        if (n->IsElement()) return false;
    return true;
}

bool StreamedParse::State::Release(const xml::Element& e) {
    if (&e == parent) parent = nullptr;
    if (stopped || e.Parent() == nullptr) return false;
    if (e.Parent() != parent) {
        parent = e.Parent();
        parentOnPath = OnPath(parent);
    }
    if (!parentOnPath || (e.Local() != "section" && FewBefore(e))) return false;
    const detail::EarlyRead how = detail::EarlyReadOf(parent->Local(), e.Local());
    if (how == detail::EarlyRead::None) return false;

    // The parts of e's children are the last ones: deeper parts went into their
    // sections' records as those were read.
    std::size_t first = parts.size();
    while (first > 0 && parts[first - 1].element->Parent() == &e) --first;
    sink->held.clear();
    cursor = first;
    Part part;
    part.element = &e;
    bool ok;
    {
        EarlyScope scope(this);
        detail::NamespaceCache namespaces;
        if (how == detail::EarlyRead::Section) {
            auto s = detail::ReadSection(e, hold);
            ok = s.has_value();
            if (ok) part.section = std::move(*s);
        } else {
            auto items = detail::ReadFlowItem(e, how == detail::EarlyRead::SectionItems ? "section" : "body", hold);
            ok = items.has_value();
            if (ok) part.items = std::move(*items);
        }
    }
    const bool all = cursor == parts.size();
    cursor = 0;
    if (!ok || !all) {
        // Left whole for the walk, which reads it (and the parts of its children) again.
        stopped = true;
        sink->held.clear();
        return false;
    }
    parts.resize(first);
    if (!sink->held.empty()) {
        part.held = std::make_unique<std::vector<log::Entry>>(std::move(sink->held));
        sink->held.clear();
    }
    parts.push_back(std::move(part));
    return true;
}

StreamedParse::StreamedParse(const utils::log::Logger& log) : state_(std::make_unique<State>(log)) {}
StreamedParse::~StreamedParse() = default;

void StreamedParse::Attach(xml::ReadOptions& opts) {
    opts.release = [s = state_.get()](const xml::Element& e) { return s->Release(e); };
}

namespace detail {

std::optional<Ptr<Section>> TakeEarlySection(const xml::Element& e, const log::Logger& log) {
    if (t_early == nullptr) return std::nullopt;
    StreamedParse::State::Part* p = t_early->At(e);
    if (p == nullptr || p->section == nullptr) return std::nullopt;
    Ptr<Section> s = t_early->walking ? std::move(p->section) : p->section;
    t_early->Done(*p, log);
    return s;
}

std::optional<List<FlowItem>> TakeEarlyItems(const xml::Element& e, const log::Logger& log) {
    if (t_early == nullptr) return std::nullopt;
    StreamedParse::State::Part* p = t_early->At(e);
    if (p == nullptr || p->section != nullptr) return std::nullopt;
    List<FlowItem> items = t_early->walking ? std::move(p->items) : p->items;
    t_early->Done(*p, log);
    return items;
}

EarlyWalk::EarlyWalk(StreamedParse::State* state) : outer_(t_early) {
    t_early = state;
    state->walking = true;
    state->cursor = 0;
}

EarlyWalk::~EarlyWalk() { t_early = outer_; }

}  // namespace detail

}  // namespace zevo::fb2
