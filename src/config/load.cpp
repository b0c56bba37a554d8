// Loading the run's configuration: built-in text, user file, sanitising, validation.
#include "common/files.h"
#include "config/codec.h"
#include "config/config.h"
#include "setloom/sanitize.h"
#include "setloom/validate.h"
#include "tmpl/template.h"

namespace zevo::config {

using common::Error;
using common::Fail;
using common::Ok;
using common::Result;
using common::Status;

const std::vector<setloom::ProcessingOption>& RequiredOptions() {
    static const std::vector<setloom::ProcessingOption> options = {
        setloom::WithDoNotExpandField("output_name_template"),
        setloom::WithDoNotExpandField("title_template"),
        setloom::WithDoNotExpandField("creator_name_template"),
        setloom::WithDoNotExpandField("authors_template"),
        setloom::WithDoNotExpandField("backlink_template"),
        setloom::WithDoNotExpandField("label_template"),
        setloom::WithDoNotExpandField("destination_template"),
        setloom::WithDoNotExpandField("panic_destination_template"),
    };
    return options;
}

namespace {

// A configuration file is text a person writes; anything larger is a mistake.
constexpr std::uint64_t kMaxConfigFileSize = 16 * 1024 * 1024;

// The templates expanded per book are parsed here once, so that one that cannot be parsed
// stops the run before the first book instead of failing every book alike.
Status ParseBookTemplates(const DocumentConfig& doc) {
    const struct {
        std::string_view path;
        const std::string& text;
    } templates[] = {
        {"document.output_name_template", doc.OutputNameTemplate},
        {"document.footnotes.backlink_template", doc.Footnotes.BacklinkTemplate},
        {"document.footnotes.label_template", doc.Footnotes.LabelTemplate},
        {"document.toc_page.authors_template", doc.TOCPage.AuthorsTemplate},
        {"document.metainformation.title_template", doc.Metainformation.TitleTemplate},
        {"document.metainformation.creator_name_template", doc.Metainformation.CreatorNameTemplate},
    };
    for (const auto& t : templates) {
        const std::string_view name = t.path.substr(t.path.rfind('.') + 1);
        if (auto parsed = tmpl::Parse(std::string(name), t.text, tmpl::GenericFuncs()); !parsed)
            return Fail(common::Wrapf(parsed.error(), "unable to parse template field {}", t.path));
    }
    return Ok();
}

// Sanitises and validates cfg and checks its page frame and book templates.
Status Check(Config& cfg) {
    if (auto s = setloom::Sanitize(cfg); !s) return Fail(Error::Wrap(s.error(), "failed to sanitize configuration"));
    if (auto s = setloom::Validate(cfg); !s) return Fail(Error::Wrap(s.error(), "failed to validate configuration"));
    if (auto pts = cfg.Document.PDF.PageFramePoints(cfg.Document.Images.Screen); !pts)
        return Fail(Error::Wrap(pts.error(), "failed to validate configuration"));
    if (auto s = ParseBookTemplates(cfg.Document); !s)
        return Fail(Error::Wrap(s.error(), "failed to validate configuration"));
    return Ok();
}

// Decodes text over cfg and, when check is set, checks the result.
Status DecodeAndCheck(std::string_view text, Config& cfg, bool check) {
    if (auto s = Decode(text, cfg); !s) return s;
    return check ? Check(cfg) : Ok();
}

}  // namespace

Result<Config> LoadConfiguration(std::string_view path, const std::vector<setloom::ProcessingOption>& options) {
    std::vector<setloom::ProcessingOption> all = RequiredOptions();
    all.insert(all.end(), options.begin(), options.end());

    auto processed = setloom::ProcessKeepingTree(ConfigTmpl(), all);
    if (!processed) return Fail(Error::Wrap(processed.error(), "failed to process configuration template"));

    // The built-in text is read once: when processing expanded nothing, its tree is the
    // processed text's.
    Config cfg;
    Status decoded = processed->tree ? detail::DecodeDocument(*processed->tree, cfg) : Decode(processed->text, cfg);
    if (decoded && path.empty()) decoded = Check(cfg);
    if (!decoded) return Fail(Error::Wrap(decoded.error(), "failed to process configuration template"));
    if (path.empty()) return cfg;

    // The user's file is decoded over the built-in values, never template-expanded.
    auto data = common::ReadFile(std::string(path), kMaxConfigFileSize, "configuration file");
    if (!data) return Fail(Error::Wrap(data.error(), "failed to read config file"));
    if (auto s = DecodeAndCheck(*data, cfg, true); !s)
        return Fail(Error::Wrap(s.error(), "failed to process configuration file"));
    return cfg;
}

}  // namespace zevo::config
