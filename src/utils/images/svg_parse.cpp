// The document walk: expat delivers the XML tokens (namespace prefixes are resolved
// here, so an unbound prefix counts as a foreign namespace), each element gets a state
// inherited from its parent, attributes are applied and shapes are compiled into the
// scene. In strict mode the first refusal stops the parser.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <expat.h>

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "utils/images/svg_parse.h"

namespace zevo::utils::images::svg {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Result;

namespace {

// Turns a document into a ParsedScene in one pass, with a Walker driven by expat callbacks. A
// start tag either pushes one State onto stack_ or opens a skipped subtree that is tracked by
// skip_ alone, and the matching end tag undoes just that. Prefix bindings and open opacity groups
// last as long as the State they belong to. Lenient results go to scene_.paths and scene_.groups,
// strict ones to scene_.vector. Callbacks cannot return a value, so a refusal waits in error_
// until Run reports it.
constexpr std::string_view kXMLNamespace = "http://www.w3.org/XML/1998/namespace";
// Limits the opacity groups open at one time, not the number in a document. End gives the slot
// back, so siblings can each have a group; with 4 open, a fifth one nested inside them is folded
// into its shapes' paint.
constexpr std::size_t kMaxOpenGroups = 4;

// Lenient mode walks through an "a" element to the shapes inside. In strict mode it counts as a
// non-container, so it reaches AddShape, where the shape compiler does not know the tag.
bool IsContainer(std::string_view tag, bool lenient) { return tag == "svg" || tag == "g" || (lenient && tag == "a"); }
bool IsShape(std::string_view tag) {
    return tag == "path" || tag == "rect" || tag == "circle" || tag == "ellipse" || tag == "line" ||
           tag == "polygon" || tag == "polyline";
}

// Steps by decoded characters, not bytes. expat may deliver one run of text in several pieces;
// testing each piece alone gives the same answer, since a run is blank exactly when its pieces
// are. Empty text passes.
bool OnlySpace(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = 1;
        char32_t r = common::utf8::Decode(s, i, n);
        if (!common::IsSpace(r)) return false;
        i += n;
    }
    return true;
}

// Splits at the first colon: "svg:rect" gives "svg" and "rect", while "rect" gives an empty
// prefix. Both parts are views into q and last no longer than it does.
std::pair<std::string_view, std::string_view> SplitQName(std::string_view q) {
    std::size_t c = q.find(':');
    if (c == std::string_view::npos) return {{}, q};
    return {q.substr(0, c), q.substr(c + 1)};
}

// A root width or height in user units (lenient): a number with px or an absolute unit
// (96 pixels to the inch); percentages and relative units give 0.
double RootLength(std::string_view v) {
    struct Unit { std::string_view suffix; double scale; };
    static constexpr Unit kUnits[] = {{"px", 1}, {"pt", 96.0 / 72}, {"pc", 16}, {"mm", 96 / 25.4},
                                      {"cm", 96 / 2.54}, {"in", 96}};
    double scale = 1;
    // At most one unit is taken off, and the rest is trimmed before reading, so "72 pt" becomes 72
    // * 96 / 72 = 96. "2em" matches no suffix, is not a number as a whole, and gives 0.
    for (const Unit& u : kUnits) {
        if (v.ends_with(u.suffix)) {
            v.remove_suffix(u.suffix.size());
            scale = u.scale;
            break;
        }
    }
    auto n = svgVectorNumberValue(common::TrimSpace(v));
    return n && *n > 0 ? *n * scale : 0;
}

// One entry for each open element that is not skipped. Opacity starts at 1 instead of being
// inherited, because it acts on the element as a group and would otherwise be applied again by its
// children. The tag is a copy, since expat's name does not outlive the callback.
struct State {
    std::string tag;
    SVGMatrix transform;
    VectorSVGStyle style;
    std::size_t bindings = 0;  // namespace bindings this element declared
    double opacity = 1;        // lenient: group opacity of the element
    bool group_open = false;   // lenient: a group opacity event was opened for it
};

// Holds the state of a single walk: Run moves the scene or the error out at the end, so an
// instance serves one document.
class Walker {
public:
    explicit Walker(bool lenient) : lenient_(lenient) {}

    Result<ParsedScene> Run(std::string_view data);

private:
    static void XMLCALL OnStart(void* u, const XML_Char* name, const XML_Char** atts) {
        auto* w = static_cast<Walker*>(u);
        w->Guard([&] { w->Start(name, atts); });
    }
    static void XMLCALL OnEnd(void* u, const XML_Char*) {
        auto* w = static_cast<Walker*>(u);
        w->Guard([&] { w->End(); });
    }
    static void XMLCALL OnText(void* u, const XML_Char* s, int len) {
        auto* w = static_cast<Walker*>(u);
        // skip_ is tested before the content, so that a strict document may have text inside its
        // title, desc or metadata.
        if (w->skip_ > 0 || w->lenient_ || w->failed_) return;
        if (!OnlySpace(std::string_view(s, static_cast<std::size_t>(len)))) w->Refuse(Unsupported("text content"));
    }
    static void XMLCALL OnPI(void* u, const XML_Char*, const XML_Char*) {
        auto* w = static_cast<Walker*>(u);
        if (w->skip_ > 0 || w->lenient_ || w->failed_) return;
        w->Refuse(Unsupported("processing instruction"));
    }
    static void XMLCALL OnDoctype(void* u, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        auto* w = static_cast<Walker*>(u);
        // No test of skip_ is needed: a doctype can only stand before the root element, when
        // nothing is being skipped yet.
        if (w->lenient_ || w->failed_) return;
        w->Refuse(Unsupported("XML directive"));
    }
    static void XMLCALL OnXMLDecl(void* u, const XML_Char*, const XML_Char* encoding, int) {
        auto* w = static_cast<Walker*>(u);
        // The pointer is null when the declaration names no encoding. Run has already told expat
        // to read strict documents as UTF-8, so only a declaration that contradicts this is
        // refused.
        if (w->lenient_ || w->failed_ || encoding == nullptr) return;
        std::string_view enc(encoding);
        if (!common::EqualFoldAscii(enc, "utf-8"))
            w->Refuse(Error::Wrap(Errorf("encoding {} declared, but only UTF-8 is read", common::Quote(enc)),
                                  "parse SVG XML"));
    }

    template <typename F>
    void Guard(F&& f) {
        // After a stop expat can still deliver the end of an empty element whose start was
        // refused. Without this test End would then pop a State that belongs to the parent.
        if (failed_) return;
        // An exception must not unwind through expat's C frames, so it is turned into an ordinary
        // refusal that keeps the message.
        try {
            f();
        } catch (const std::exception& e) {
            Refuse(Errorf("read SVG: {}", e.what()));
        }
    }

    // The first error wins. XML_FALSE makes the stop final, and XML_Parse then returns an error
    // status of its own.
    void Refuse(Error e) {
        if (failed_) return;
        failed_ = true;
        error_ = std::move(e);
        XML_StopParser(parser_, XML_FALSE);
    }

    void Start(const XML_Char* qname, const XML_Char** atts);
    void End();
    // Binds the prefixes this element declares; returns how many.
    std::size_t Bind(const XML_Char** atts);
    // Undoes the last n bindings, newest first. If a prefix was bound to A outside and to B
    // inside, removing the inner binding leaves A in force for the siblings that follow. A prefix
    // with no namespace left is erased, which keeps the lists in bound_ non-empty, as back() in
    // Resolve requires.
    void Unbind(std::size_t n) {
        for (; n > 0; --n) {
            auto it = bound_.find(bindings_.back());
            it->second.pop_back();
            if (it->second.empty()) bound_.erase(it);
            bindings_.pop_back();
        }
    }
    std::string_view Resolve(std::string_view prefix) const;
    bool ApplyAttributes(State& st, const XML_Char** atts, std::vector<GeometryAttr>& geometry);
    void ApplyLenientProperty(State& st, std::string_view name, std::string_view value, bool& hidden);
    void AddShape(const State& st, const std::vector<GeometryAttr>& geometry);

    const bool lenient_;
    XML_Parser parser_ = nullptr;
    bool failed_ = false;
    Error error_;
    std::size_t skip_ = 0;      // depth inside a skipped subtree
    bool skip_meta_ = false;    // strict: the skipped subtree is title, desc or metadata
    // Stays set after the root has closed. stack_ is empty both before and after the root, so it
    // cannot tell the two apart.
    bool root_seen_ = false;
    // Set by any start tag, even one that is then refused, so Run can recognise a document without
    // elements.
    bool started_ = false;
    std::size_t open_groups_ = 0;  // lenient: composited groups open
    std::vector<State> stack_;
    // The prefixes ("" the default) bound by the open elements, in order, and each
    // prefix's namespaces from the outermost binding to the innermost: a look-up costs
    // the same however many declarations there are.
    std::vector<std::string> bindings_;
    std::unordered_map<std::string, std::vector<std::string>> bound_;
    ParsedScene scene_;
};

// Must run before the element's own name is resolved, because a declaration also covers the
// element that carries it: s:svg may itself declare xmlns:s. The returned count lets End undo
// exactly these bindings.
std::size_t Walker::Bind(const XML_Char** atts) {
    std::size_t n = 0;
    for (const XML_Char** a = atts; *a; a += 2) {
        std::string_view name(a[0]);
        if (name == "xmlns" || name.starts_with("xmlns:")) {
            std::string prefix(name == "xmlns" ? std::string_view() : name.substr(6));
            bound_[prefix].emplace_back(a[1]);
            bindings_.push_back(std::move(prefix));
            ++n;
        }
    }
    return n;
}

// The result is a view into bound_ or into the argument, so it has to be used before the binding
// is undone. An unprefixed name with no default namespace gives an empty string, as does an inner
// xmlns="".
std::string_view Walker::Resolve(std::string_view prefix) const {
    if (prefix == "xml") return kXMLNamespace;
    if (auto it = bound_.find(std::string(prefix)); it != bound_.end()) return it->second.back();
    return prefix;  // unbound: the prefix itself stands for an unknown namespace
}

// The checks run in a fixed order: skipped subtree, complexity, namespace, place in the tree,
// attributes, shape. In strict mode the earliest failure decides the error, so moving a check
// changes which refusal is reported.
void Walker::Start(const XML_Char* qname, const XML_Char** atts) {
    started_ = true;
    // Only the depth matters in here. For a title with one child element skip_ goes 1, 2, 1, 0,
    // and the walk resumes after the 0.
    if (skip_ > 0) {
        ++skip_;
        return;
    }
    // A skipped element gets no State, so End will never undo its bindings; that has to happen
    // here.
    auto skip_subtree = [&](std::size_t bound, bool meta) {
        Unbind(bound);
        skip_ = 1;
        skip_meta_ = meta;
    };
    // 256 open elements are accepted and the next level is refused. Once 10000 paths are stored,
    // any further element outside a skipped subtree is refused, even one that would draw nothing.
    if (!lenient_ && (stack_.size() >= kMaxOpenElements || scene_.vector.Paths.size() >= kMaxScenePaths)) {
        Refuse(Unsupported("scene complexity limit"));
        return;
    }
    std::size_t bound = Bind(atts);
    auto [prefix, local] = SplitQName(qname);
    std::string_view ns = Resolve(prefix);
    // An empty namespace is not foreign, so a document without any xmlns is still read as SVG.
    bool foreign = !ns.empty() && ns != kSVGNamespace;
    if (lenient_) {
        bool root = stack_.empty();
        if (root && (foreign || local != "svg")) {
            Refuse(Errorf("parse SVG: root element {} is not svg", common::Quote(qname)));
            return;
        }
        // Skips the whole subtree for another namespace, excessive depth, a parent that is a
        // shape, or a tag that is neither a shape nor a container. A nested svg is left out as
        // well, although it is a container.
        if (!root && (foreign || stack_.size() >= kMaxOpenElements || !IsContainer(stack_.back().tag, true) ||
                      !(IsShape(local) || (local != "svg" && IsContainer(local, true))))) {
            skip_subtree(bound, false);
            return;
        }
    } else {
        if (foreign) {
            Refuse(Unsupported("foreign element namespace"));
            return;
        }
    }

    State st;
    st.tag = std::string(local);
    st.bindings = bound;
    if (!stack_.empty()) {
        const State& parent = stack_.back();
        if (!lenient_) {
            // Comes before the test for title, desc and metadata, so even those are refused inside
            // a shape.
            if (parent.tag != "svg" && parent.tag != "g") {
                Refuse(Unsupported("nested shape content"));
                return;
            }
            if (local == "title" || local == "desc" || local == "metadata") {
                skip_subtree(bound, true);
                return;
            }
            if (local == "svg") {
                Refuse(Unsupported("nested SVG viewport"));
                return;
            }
        }
        // These are copies: the attributes applied below change this element alone, and its
        // siblings still start from the parent's values.
        st.style = parent.style;
        st.transform = parent.transform;
    } else if (!lenient_) {
        if (local != "svg" || root_seen_) {
            Refuse(Unsupported("expected one SVG root"));
            return;
        }
    }
    if (stack_.empty()) root_seen_ = true;

    std::vector<GeometryAttr> geometry;
    // The root can be hidden too. The scene then keeps a view box already read from it but has no
    // paths.
    if (!ApplyAttributes(st, atts, geometry)) {
        if (failed_) return;
        skip_subtree(bound, false);  // lenient: the element is not displayed
        return;
    }
    // The group is opened before the shape is added, so the event's index is that of the element's
    // first path. A group opened with 2 paths stored and closed with 5 covers indexes 2, 3 and 4.
    if (lenient_ && st.opacity < 1) {
        if (open_groups_ < kMaxOpenGroups) {
            st.group_open = true;
            ++open_groups_;
            scene_.groups.push_back({scene_.paths.size(), st.opacity, true});
        } else {
            // Each composited group costs a canvas of its own: deeper ones fold their
            // opacity into the paint of their shapes.
            st.style.FillOpacity *= st.opacity;
            st.style.StrokeOpacity *= st.opacity;
        }
    }
    if (!IsContainer(st.tag, lenient_)) {
        AddShape(st, geometry);
        if (failed_) return;
    }
    // Shapes are pushed as well, so that their end tag finds its own State and a child element
    // sees a shape as its parent.
    stack_.push_back(std::move(st));
}

void Walker::End() {
    if (skip_ > 0) {
        --skip_;
        return;
    }
    if (stack_.empty()) {
        Refuse(Error("unbalanced SVG elements"));
        return;
    }
    State& st = stack_.back();
    if (st.group_open) {
        --open_groups_;
        scene_.groups.push_back({scene_.paths.size(), st.opacity, false});
    }
    // st refers into stack_, so everything that needs it must come before the pop.
    Unbind(st.bindings);
    stack_.pop_back();
}

// Applies the attributes in document order, but keeps the inline style for last. A false result
// means a refusal if failed_ is set, and otherwise a hidden element. The collected geometry holds
// views into expat's attribute text, valid only during this callback.
bool Walker::ApplyAttributes(State& st, const XML_Char** atts, std::vector<GeometryAttr>& geometry) {
    std::string_view style_text;
    bool has_style = false;
    bool hidden = false;
    // The element's own State is not on the stack yet, so an empty stack means that this is the
    // root.
    const bool root = stack_.empty();
    for (const XML_Char** a = atts; *a; a += 2) {
        std::string_view qname(a[0]);
        std::string_view value = common::TrimSpace(a[1]);
        auto [prefix, local] = SplitQName(qname);
        if (qname == "xmlns" || prefix == "xmlns") continue;
        if (prefix == "xml" && (local == "space" || local == "lang")) continue;
        if (!prefix.empty()) {
            if (lenient_) continue;
            Refuse(Unsupported(fmt::format("namespaced attribute {}", local)));
            return false;
        }
        if (qname == "id" || qname == "version") continue;
        if (qname == "style") {
            style_text = value;
            has_style = true;
            continue;
        }
        if (qname == "viewBox") {
            // Off the root, a viewBox takes the same route as an unreadable one: strict mode
            // refuses it, lenient mode goes on without it.
            auto nums = (root && st.tag == "svg") ? svgVectorNumbers(value) : Fail(Error("misplaced"));
            bool ok = nums && nums->size() == 4 && (*nums)[2] >= 1e-6 && (*nums)[3] >= 1e-6;
            if (ok) {
                scene_.vector.X = (*nums)[0];
                scene_.vector.Y = (*nums)[1];
                scene_.vector.Width = (*nums)[2];
                scene_.vector.Height = (*nums)[3];
                scene_.has_view_box = true;
            } else if (!lenient_) {
                Refuse(Unsupported("invalid viewBox"));
                return false;
            }
            continue;
        }
        if (qname == "transform") {
            auto m = parseSVGVectorTransform(value, !lenient_);
            if (!m) {
                if (lenient_) continue;
                Refuse(m.error());
                return false;
            }
            st.transform = st.transform.Then(*m);
            // st.transform began as the parent's, so this tests the whole chain from the root.
            // Lists that are each within bounds can still multiply past them: scale(1000) on three
            // nested elements reaches 1e9, above the limit of 1e6.
            if (!lenient_ && !TransformInBounds(st.transform)) {
                Refuse(Unsupported("excessive inherited transform"));
                return false;
            }
            continue;
        }
        if (qname == "preserveAspectRatio") {
            if (lenient_) continue;
            if (st.tag == "svg" && (value == "xMidYMid meet" || value == "xMidYMid" || value == "none")) continue;
            Refuse(Unsupported("preserveAspectRatio"));
            return false;
        }
        // The answer depends on the tag. Values are only collected here, because a shape can be
        // compiled only when all its attributes are known.
        if (svgVectorGeometryAttribute(st.tag, qname)) {
            geometry.push_back({qname, value});
            continue;
        }
        if (lenient_) {
            if (qname == "opacity") {
                if (auto n = svgVectorNumberValue(value)) st.opacity = std::clamp(*n, 0.0, 1.0);
                continue;
            }
            ApplyLenientProperty(st, qname, value, hidden);
            continue;
        }
        if (auto s = setSVGVectorStyle(st.style, qname, value); !s) {
            Refuse(s.error());
            return false;
        }
    }
    // Read after the attribute loop so that inline style wins wherever it stands: fill="red" with
    // style="fill:blue" ends up blue even if style is written first.
    if (has_style) {
        for (std::string_view part : common::Split(style_text, ";")) {
            part = common::TrimSpace(part);
            if (part.empty()) continue;
            std::size_t colon = part.find(':');
            if (colon == std::string_view::npos) {
                if (lenient_) continue;
                Refuse(Unsupported("invalid inline style"));
                return false;
            }
            std::string_view name = common::TrimSpace(part.substr(0, colon));
            std::string_view value = common::TrimSpace(part.substr(colon + 1));
            if (lenient_) {
                // 10 is the length of "!important". The mark gives no priority here: declarations
                // apply in the order written, and the last one wins.
                if (value.ends_with("!important")) value = common::TrimSpace(value.substr(0, value.size() - 10));
                if (name == "opacity") {
                    if (auto n = svgVectorNumberValue(value)) st.opacity = std::clamp(*n, 0.0, 1.0);
                    continue;
                }
                ApplyLenientProperty(st, name, value, hidden);
                continue;
            }
            if (auto s = setSVGVectorStyle(st.style, name, value); !s) {
                Refuse(s.error());
                return false;
            }
        }
    }
    if (root && lenient_) {
        // svg is a container and never reaches AddShape, so its size has to be taken from the
        // collected geometry here.
        for (const GeometryAttr& g : geometry) {
            if (g.name == "width") scene_.width_attr = RootLength(g.value);
            if (g.name == "height") scene_.height_attr = RootLength(g.value);
        }
    }
    return !hidden;
}

// Paints beyond the strict subset that the lenient drawing understands: rgb() with
// numbers or percentages, and url() references (not drawn) with their fallback colour.
std::optional<std::optional<SVGColor>> LenientPaint(std::string_view v) {
    // The two optional levels differ in meaning. An empty outer one says that the text was not
    // understood, and the caller keeps the paint it had; an empty inner one is a valid "no paint".
    if (auto p = parseSVGVectorPaint(v)) return *p;
    if (common::EqualFoldAscii(v, "transparent")) return std::optional<SVGColor>{};
    if (v.starts_with("url(")) {
        std::size_t close = v.find(')');
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view fallback = common::TrimSpace(v.substr(close + 1));
        if (fallback.empty()) return std::optional<SVGColor>{};
        // The fallback may be any paint this function knows: "url(#a) red" gives red, and "url(#a)
        // none" gives no paint.
        return LenientPaint(fallback);
    }
    if (common::HasPrefixFoldAscii(v, "rgb(") && v.ends_with(')')) {
        std::string_view inner = v.substr(4, v.size() - 5);
        SVGColor c;
        std::uint8_t* out[3] = {&c.R, &c.G, &c.B};
        int k = 0;
        for (std::string_view part : common::Split(inner, ",")) {
            part = common::TrimSpace(part);
            // A fourth part has to be turned away before the write below, since out has three
            // entries.
            if (k == 3) return std::nullopt;
            bool percent = part.ends_with('%');
            if (percent) part.remove_suffix(1);
            auto n = svgVectorNumberValue(part);
            if (!n) return std::nullopt;
            // "rgb(50%, 0, 300)" gives 127.5, rounded to 128, then 0, and 300 clamped to 255.
            double x = percent ? *n * 255 / 100 : *n;
            *out[k++] = static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0, 255.0)));
        }
        if (k != 3) return std::nullopt;
        return std::optional<SVGColor>{c};
    }
    return std::nullopt;
}

void Walker::ApplyLenientProperty(State& st, std::string_view name, std::string_view value, bool& hidden) {
    if (name == "display") {
        // Each declaration replaces the earlier answer, so display:inline in the style undoes
        // display="none" given as an attribute.
        hidden = value == "none";
        return;
    }
    if (name == "fill" || name == "stroke") {
        if (auto p = LenientPaint(value)) (name == "fill" ? st.style.Fill : st.style.Stroke) = *p;
        return;
    }
    // Worked on as a copy, so a property that fails leaves no partial change in the element's
    // style. The failure itself is dropped.
    VectorSVGStyle copy = st.style;
    if (setSVGVectorStyle(copy, name, value)) st.style = std::move(copy);
}

void Walker::AddShape(const State& st, const std::vector<GeometryAttr>& geometry) {
    ShapeOptions o;
    o.lenient = lenient_;
    // The root's attributes are applied before any shape starts, so both sources are settled by
    // now. A usable viewBox takes precedence, because it defines the user units that percentages
    // are turned into.
    o.viewport_width = scene_.has_view_box ? scene_.vector.Width : scene_.width_attr;
    o.viewport_height = scene_.has_view_box ? scene_.vector.Height : scene_.height_attr;
    auto p = compileSVGVectorShape(st.tag, geometry, o);
    if (lenient_) {
        // An empty outline, such as that of a rect with width 0, is not stored, so it does not
        // shift the indexes in the group events.
        if (p && !p->empty()) scene_.paths.push_back({std::move(*p), st.transform, st.style});
        return;
    }
    if (!p) {
        Refuse(p.error());
        return;
    }
    VectorSVGPath vp;
    // Assigns only the style part that VectorSVGPath inherits; the transform and the outline are
    // filled in separately.
    static_cast<VectorSVGStyle&>(vp) = st.style;
    vp.Transform = st.transform;
    if (!ToFixedPoint(*p, vp.Path)) {
        Refuse(Unsupported(fmt::format("compile {}: coordinate out of range", st.tag)));
        return;
    }
    scene_.vector.Paths.push_back(std::move(vp));
}

Result<ParsedScene> Walker::Run(std::string_view data) {
    // With no encoding given, expat follows the document's byte order mark or declaration. Naming
    // UTF-8 overrides the declaration, which is why OnXMLDecl has to check it separately.
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(lenient_ ? nullptr : "UTF-8"),
                                                                   XML_ParserFree);
    if (!parser) return Fail(Error("parse SVG XML: out of memory"));
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, OnStart, OnEnd);
    XML_SetCharacterDataHandler(parser_, OnText);
    XML_SetProcessingInstructionHandler(parser_, OnPI);
    XML_SetStartDoctypeDeclHandler(parser_, OnDoctype);
    XML_SetXmlDeclHandler(parser_, OnXMLDecl);

    constexpr std::size_t kChunk = std::size_t{1} << 30;
    std::size_t off = 0;
    XML_Status status = XML_STATUS_OK;
    // XML_Parse takes its length as an int, so large input goes in pieces of 1 GiB. The body runs
    // at least once: empty input still needs a final call, or expat would never report the missing
    // root.
    do {
        std::size_t n = std::min(kChunk, data.size() - off);
        bool last = off + n == data.size();
        status = XML_Parse(parser_, data.data() + off, static_cast<int>(n), last ? XML_TRUE : XML_FALSE);
        off += n;
    } while (status == XML_STATUS_OK && off < data.size());
    // Must come before the status test: a refusal also leaves an error status, and expat's message
    // for an aborted parse would hide the real cause.
    if (failed_) return Fail(std::move(error_));
    if (status != XML_STATUS_OK) {
        XML_Error code = XML_GetErrorCode(parser_);
        if (!lenient_ && code == XML_ERROR_NO_ELEMENTS && !started_) return Fail(Unsupported("missing positive viewBox"));
        // expat counts lines from 1 but columns from 0, hence the + 1.
        Error cause = Errorf("line {}, column {}: {}", XML_GetCurrentLineNumber(parser_),
                             XML_GetCurrentColumnNumber(parser_) + 1, XML_ErrorString(code));
        bool in_meta = !lenient_ && skip_ > 0 && skip_meta_;
        return Fail(Error::Wrap(cause, in_meta ? "skip SVG metadata" : "parse SVG XML"));
    }
    if (!lenient_) {
        if (!root_seen_ || !stack_.empty() || !(scene_.vector.Width > 0 && scene_.vector.Height > 0))
            return Fail(Unsupported("missing positive viewBox"));
    }
    return std::move(scene_);
}

}  // namespace

Result<ParsedScene> ParseSVGScene(std::string_view data, bool lenient) {
    Walker w(lenient);
    return w.Run(data);
}

}  // namespace zevo::utils::images::svg
