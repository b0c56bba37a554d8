// Book stylesheets with @font-face rules over fonts of our own, and the fixture fonts.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "convert/pdf/fonts/registry.h"
#include "convert/pdf/model/styles.h"
#include "css/parser.h"
#include "fb2/model.h"
#include "support/scratch.h"

namespace zevo::testfonts {

// tests/fixtures/fonts/<name> (made by make-fonts.py there).
inline std::string FixtureFont(const std::string& name) {
    return testing::ReadFileBytes(std::string(ZEVO_TEST_FIXTURES) + "/fonts/" + name);
}

struct Resource {
    std::string url, mime, data;
};

// One book stylesheet holding css, with the resources its url()s resolved to, parsed
// as the PDF writer parses it. The sheet lives as long as the object.
class BookSheets {
public:
    void Add(std::string css, const std::vector<Resource>& resources) {
        auto sheet = std::make_unique<fb2::Stylesheet>();
        sheet->Type = "text/css";
        sheet->Data = std::move(css);
        for (const auto& r : resources) {
            fb2::StylesheetResource res;
            res.OriginalURL = r.url;
            res.MimeType = r.mime;
            res.Data = r.data;
            sheet->Resources.push_back(std::move(res));
        }
        convert::pdf::model::pdfParsedStylesheet parsed;
        parsed.stylesheet = sheet.get();
        parsed.parsed = css::NewParser().Parse(sheet->Data, "pdf stylesheet");
        parsed_.push_back(std::move(parsed));
        sheets_.push_back(std::move(sheet));
    }
    const std::vector<convert::pdf::model::pdfParsedStylesheet>& Parsed() const { return parsed_; }

private:
    std::vector<std::unique_ptr<fb2::Stylesheet>> sheets_;
    std::vector<convert::pdf::model::pdfParsedStylesheet> parsed_;
};

}  // namespace zevo::testfonts
