// Person names: the creator-name template with the default name as fallback, and
// transliteration when configured.
#include "convert/metainfo/metainfo.h"

#include "common/strings.h"
#include "fb2/templates.h"
#include "fb2/transliterate.h"

namespace zevo::convert::metainfo {

PersonNamer::PersonNamer(const fb2::FictionBook* book, const config::MetainformationConfig* cfg,
                         common::OutputFmt format)
    : book_(book), format_(format) {
    if (!cfg) return;
    // Set before the template checks so that default names are transliterated too, even when there
    // is no book or the template is blank.
    transliterate_ = cfg->Transliterate;
    // useTemplate_ becomes true only with a book, which is what lets Name dereference book_
    // without a test.
    if (!book || common::TrimSpace(cfg->CreatorNameTemplate).empty()) return;
    useTemplate_ = true;
    // The template text itself is parsed as written; only its result is trimmed.
    if (auto t = fb2::CompileMetaTemplate(kCreatorNameField, cfg->CreatorNameTemplate)) compiled_ = std::move(*t);
    else compileError_ = std::move(t.error());
}

PersonNameResult PersonNamer::Name(std::int64_t index, const fb2::Author* person) const {
    PersonNameResult r;
    if (!person) return r;
    if (useTemplate_) {
        if (compileError_) {
            // Copied, not moved: the same parse error must go out again with the next person.
            r.error = compileError_;
        } else if (auto out = fb2::ExpandTemplateAuthorName(*book_, compiled_, format_, index, *person)) {
            r.name = common::TrimSpace(*out);
        } else {
            r.error = std::move(out.error());
        }
    }
    // A failure and a blank expansion both leave r.name empty, so this one test covers them along
    // with the case of no template.
    if (r.name.empty()) r.name = DefaultPersonName(*person);
    if (transliterate_) r.name = fb2::Transliterate(r.name);
    r.name = std::string(common::TrimSpace(r.name));
    return r;
}

PersonNameResult PersonName(const fb2::FictionBook* book, const config::MetainformationConfig* cfg,
                            common::OutputFmt format, std::int64_t index, const fb2::Author* person) {
    // Returning early spares parsing a template whose result would not be used.
    if (!person) return {};
    return PersonNamer(book, cfg, format).Name(index, person);
}

std::string DefaultPersonName(const fb2::Author& person) {
    std::string out;
    for (const std::string* part : {&person.FirstName, &person.MiddleName, &person.LastName}) {
        std::string_view p = common::TrimSpace(*part);
        if (p.empty()) continue;
        // The space goes in only after an earlier part, so "Anna", a blank middle name and "Lee"
        // give "Anna Lee".
        if (!out.empty()) out += ' ';
        out += p;
    }
    if (out.empty()) out = common::TrimSpace(person.Nickname);
    return out;
}

}  // namespace zevo::convert::metainfo
