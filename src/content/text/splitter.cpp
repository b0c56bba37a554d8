#include "content/text/splitter.h"

#include <mutex>
#include <optional>
#include <unordered_map>

#include "common/strings.h"
#include "common/utf8.h"
#include "content/text/builtin.h"
#include "content/text/punkt.h"

namespace zevo::content::text {

namespace log = utils::log;
using common::Error;
using common::LanguageTag;

namespace {

// What loading one model name gave: whether the file exists (is built in and
// inflates) and the tokenizer over it, or the reason its data was rejected.
struct Loaded {
    bool exists = false;
    std::optional<Error> error;
    std::shared_ptr<const PunktTokenizer> tok;
};

Loaded Load(const std::string& name) {
    Loaded l;
    auto data = ReadBuiltin("sentences/" + name + ".json.gz");
    if (!data) return l;
    l.exists = true;
    auto model = PunktModel::FromJSON(*data);
    if (!model) {
        l.error = model.error();
        return l;
    }
    l.tok = std::make_shared<const PunktTokenizer>(std::move(*model));
    return l;
}

// Models are read-only once parsed, so one process-wide cache serves every book.
const Loaded& Get(const std::string& name) {
    static std::mutex mu;
    // Never destroyed: tearing down tens of thousands of words at exit would cost the
    // run as much as reading them did.
    static auto& cache = *new std::unordered_map<std::string, std::unique_ptr<const Loaded>>;
    std::lock_guard lock(mu);
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, std::make_unique<const Loaded>(Load(name))).first;
    return *it->second;
}

// Length of the run of white space that begins s.
std::size_t LeadingSpace(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t sz;
        char32_t r;
        if (!common::utf8::ValidAt(s, i, r, sz) || !common::IsSpace(r)) break;
        i += sz;
    }
    return i;
}

}  // namespace

std::vector<std::string_view> Splitter::Sentences(std::string_view text) const {
    if (!tok_) return {text};
    std::vector<std::size_t> ends = tok_->SentenceEnds(text);
    std::vector<std::string_view> out;
    out.reserve(ends.size());
    std::size_t start = 0;
    for (std::size_t k = 0; k < ends.size(); ++k) {
        std::size_t end = ends[k];
        // The white space that begins the next sentence moves to the end of this
        // one, unless the next piece is nothing but white space.
        if (k + 1 < ends.size()) {
            std::string_view next = text.substr(end, ends[k + 1] - end);
            std::size_t ws = LeadingSpace(next);
            if (ws < next.size()) {
                end += ws;
                ends[k] = end;
            }
        }
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

Splitter NewSplitter(const LanguageTag& lang, const log::Logger& log) {
    std::string name = common::ToLower(lang.EnglishName());
    const Loaded* l = &Get(name);
    if (!l->exists) {
        auto [base, conf] = lang.Base();
        if (conf != common::Confidence::No) {
            name = common::ToLower(base.EnglishName());
            l = &Get(name);
        } else {
            log.Warn("Unable to determine language base",
                     {log::String("tag", lang.String()), log::String("base", base.String())});
        }
    }
    if (!l->exists) {
        log.Warn("Unable to find suitable sentence tokenizer model, turning off sentence splitting",
                 {log::String("language", lang.String())});
        return {};
    }
    if (l->error) {
        log.Warn("Unable to load sentences tokenizer data", {log::String("tag", lang.String()), log::Err(*l->error)});
        return {};
    }
    return Splitter(l->tok, name);
}

}  // namespace zevo::content::text
