// Building the element trees of the XHTML documents.
#include <array>

#include "common/strings.h"
#include "convert/epub/render.h"

namespace zevo::convert::epub {

// The new element goes in as the parent's last child, so the order of calls is the order in the
// document; parent must not be null.
xml::Element* Renderer::Elem(xml::Element* parent, std::string_view name) {
    xml::Element* e = doc_->NewElement(name);
    parent->AppendChild(e);
    return e;
}

void Renderer::Attr(xml::Element* e, std::string_view name, std::string_view value) { doc_->SetAttr(e, name, value); }

// The book's id goes through ids_.Book, as the contents page does for its link fragments, so both
// give the same text.
void Renderer::IDAttr(xml::Element* e, std::string_view bookID) {
    if (!bookID.empty()) Attr(e, "id", ids_.Book(bookID));
}

void Renderer::LangAttr(xml::Element* e, std::string_view lang) {
    if (std::string v = XMLLang(lang); !v.empty()) Attr(e, "xml:lang", v);
}

void Renderer::Text(xml::Element* parent, std::string_view text) {
    if (!text.empty()) parent->AppendChild(doc_->NewCharData(text));
}

// The search starts at e itself, then climbs; null comes back when no listed element encloses it,
// or for a null e.
xml::Element* FindBlockLevelParent(xml::Element* e) {
    static constexpr std::array<std::string_view, 17> kBlocks = {"p",  "div", "blockquote", "td",      "th",    "li",
                                                                 "dd", "dt",  "section",    "article", "aside", "h1",
                                                                 "h2", "h3",  "h4",         "h5",      "h6"};
    for (; e != nullptr; e = e->Parent()) {
        for (std::string_view b : kBlocks)
            if (e->QName() == b) return e;
    }
    return nullptr;
}

// Matches whole words, case-sensitively: "sub" in "subtitle sub" fails on 0 to 8 and matches on 9
// to 12.
bool HasStyle(std::string_view cls, std::string_view list) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && common::IsSpace(static_cast<unsigned char>(list[i]))) ++i;
        std::size_t j = i;
        while (j < list.size() && !common::IsSpace(static_cast<unsigned char>(list[j]))) ++j;
        // Trailing space leaves j equal to i, an empty word that must not match an empty cls.
        if (j > i && list.substr(i, j - i) == cls) return true;
        i = j;
    }
    return false;
}

}  // namespace zevo::convert::epub
