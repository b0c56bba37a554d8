// Kobo reading-position spans: one span per sentence, numbered by the Kobo paragraph
// and sentence counters of the Content, which every document starts again from 0.
#include <fmt/format.h>

#include "convert/epub/render.h"

namespace zevo::convert::epub {

xml::Element* Renderer::KoboSpan(xml::Element* parent) {
    content::KoboSpanPos pos = st_.KoboSpanNextSentence();
    xml::Element* span = Elem(parent, "span");
    Attr(span, "class", "koboSpan");
    Attr(span, "id", fmt::format("kobo.{}.{}", pos.Paragraph, pos.Sentence));
    return span;
}

}  // namespace zevo::convert::epub
