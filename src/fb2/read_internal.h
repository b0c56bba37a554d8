// The element and value readers behind ParseBookXML, shared by its source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/error.h"
#include "common/hashsort.h"
#include "common/language.h"
#include "common/viewindex.h"
#include "fb2/model.h"
#include "fb2/read.h"
#include "utils/log/log.h"
#include "xml/tree.h"

namespace zevo::fb2::detail {

namespace log = utils::log;
using common::Result;

// ---- reading rules shared by all element readers ----

// The element's text: its character data before the first child token that is
// neither character data nor a comment. The view points into the document when the
// text is a single run, else into scratch.
std::string_view ElementText(const xml::Element& e, std::string& scratch);
std::string ElementText(const xml::Element& e);
// The same, trimmed of Unicode white space.
std::string TrimmedText(const xml::Element& e);
// All character data of the element and its descendants, in document order.
std::string ExtractAllText(const xml::Element& e);

// attrValue: with an empty space, the first attribute of that local name whatever
// its prefix; else the first whose prefix is space itself or is bound to a namespace
// name ending in "/" + space.
// The look-up costs no more than the attributes it passes, so an element or an ancestor
// with very many attributes or namespace declarations keeps reading linear.
std::string_view AttrValue(const xml::Element& e, std::string_view space, std::string_view key);

// While alive, the namespace declarations of elements with many attributes are indexed
// once for all look-ups of AttrValue on this thread (one per document being read), and the
// look-ups keep their working space from one to the next.
class NamespaceCache {
public:
    NamespaceCache();
    ~NamespaceCache();
    NamespaceCache(const NamespaceCache&) = delete;
    NamespaceCache& operator=(const NamespaceCache&) = delete;

    // One element's declarations as places among its attributes: in order; by prefix,
    // for single look-ups; and as keys of the prefixes sorted by hash and text
    // (common/hashsort.h, each key's position the declaration's place), each with its
    // namespace name at the same place in sortedName, for matching many prefixes at once,
    // reading both in order. The last two hold the first declaration of each prefix and
    // are built when first asked for.
    struct Decls {
        std::vector<std::uint32_t> at;
        common::ViewIndex byPrefix;
        bool hashed = false;
        std::vector<common::ShortKey> sorted;
        std::vector<std::string_view> sortedName;
        bool ordered = false;
        // For an element with very many declarations: every prefixed attribute of its
        // subtree in document order, with the place of the declaration here that binds
        // its prefix, all matched at once; asked in document order, each look-up reads
        // the next few of them rather than probing the table at random.
        std::vector<std::pair<const xml::Attr*, std::uint32_t>> resolved;
        std::size_t cursor = 0;
        bool batched = false;
    };

    // Working space of the look-ups that resolve many prefixes at once.
    struct Scratch {
        std::vector<const xml::Attr*> pending;
        std::vector<common::ShortKey> keys, sort;
        std::vector<std::uint32_t> firstOf;
        std::vector<std::uint8_t> bound;
    };

    std::unordered_map<const xml::Element*, Decls> decls;
    Scratch scratch;

private:
    NamespaceCache* outer_;
};
inline std::string_view PlainAttr(const xml::Element& e, std::string_view key) { return AttrValue(e, "", key); }
inline std::string_view LinkAttr(const xml::Element& e, std::string_view key) { return AttrValue(e, "xlink", key); }
// The language attribute ("xml:lang" or a prefix bound to the XML namespace).
inline std::string_view XMLLang(const xml::Element& e) { return AttrValue(e, "xml", "lang"); }

// Decimal integers with an optional sign; an error naming the text otherwise.
Result<std::int64_t> ParseInt(std::string_view s);
Result<double> ParseFloat(std::string_view s);

// Case-insensitive comparison under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);

// Logs the warning about a skipped child: msg with the fields parent and tag.
void WarnSkipped(const log::Logger& log, std::string_view msg, const xml::Element& parent, const xml::Element& child);

// ---- values ----

common::LanguageTag ParseBookLang(std::string_view text, const log::Logger& log);
Result<ShareMode> ParseShareMode(std::string_view s);
Result<ShareDirective> ParseShareDirective(std::string_view s);
// Parses a date value ("2010-05-01", "2010-05-01Z", "2010-05-01+03:00").
Result<Time> ParseDateValue(std::string_view s);

// ---- elements of the description and the document ----

TextField ParseTextField(const xml::Element& e);
Date ParseDate(const xml::Element& e, const log::Logger& log);
Author ParseAuthor(const xml::Element& e, const log::Logger& log);
Sequence ParseSequence(const xml::Element& e, const log::Logger& log);
Result<Description> ParseDescription(const xml::Element& e, const log::Logger& log);
Result<BinaryObject> ParseBinary(const xml::Element& e, const log::Logger& log);

// normalizeBase64: the text without any Unicode white space.
std::string NormalizeBase64(std::string_view s);
// Three quarters of the text length, rounded down.
inline std::int64_t EstimateDecodedSize(std::size_t textLength) {
    return static_cast<std::int64_t>(textLength / 4 * 3 + textLength % 4 * 3 / 4);
}

// ---- bodies and everything inside them ----

Result<Body> ParseBody(const xml::Element& e, const log::Logger& log);
// A section, and the items of one block element of a flow whose tag is parentTag (as
// the section and body readers read them).
Result<Ptr<Section>> ReadSection(const xml::Element& e, const log::Logger& log);
Result<List<FlowItem>> ReadFlowItem(const xml::Element& e, std::string_view parentTag, const log::Logger& log);
Result<Flow> ParseFlow(const xml::Element& e, const log::Logger& log);
Paragraph ParseParagraph(const xml::Element& e, bool special, const log::Logger& log);
void ReadParagraph(Paragraph& p, const xml::Element& e, bool special, const log::Logger& log);
InlineImage ParseInlineImage(const xml::Element& e);
Image ParseImage(const xml::Element& e);

// ---- reading ahead (StreamedParse) ----

// How the body and section readers read a child element (by local names): on its own
// as a section, on its own as the items of a block of a section or of a body, or only
// as part of its parent.
enum class EarlyRead { None, Section, SectionItems, BodyItems };
EarlyRead EarlyReadOf(std::string_view parent, std::string_view child);

// The record read ahead for e (a released element), while a StreamedParse is being read
// or taken from on this thread; its held-back log records are logged through log.
// nullopt when there is none for e.
std::optional<Ptr<Section>> TakeEarlySection(const xml::Element& e, const log::Logger& log);
std::optional<List<FlowItem>> TakeEarlyItems(const xml::Element& e, const log::Logger& log);

// While alive, the parts state read ahead are taken on this thread, each once, in order.
class EarlyWalk {
public:
    explicit EarlyWalk(StreamedParse::State* state);
    ~EarlyWalk();
    EarlyWalk(const EarlyWalk&) = delete;
    EarlyWalk& operator=(const EarlyWalk&) = delete;

private:
    StreamedParse::State* outer_;
};

}  // namespace zevo::fb2::detail
