// Reading the trained Punkt parameters from their JSON form, straight into the
// model's tables (no document tree: the largest models hold 80,000 words).
#include <nlohmann/json.hpp>

#include "content/text/punkt.h"

namespace zevo::content::text {

namespace {

using json = nlohmann::json;

// SAX handler that fills the model while the JSON is still being parsed. Each callback returns
// true to go on or false to stop the parse. depth_ counts the open containers: at 1 a key selects
// the section, at 2 a key is a word and its value must be an integer.
class ModelReader {
public:
    explicit ModelReader(PunktModel& m) : m_(m) {}

    bool null() { return Scalar("null"); }
    bool boolean(bool) { return Scalar("a boolean"); }
    bool number_integer(json::number_integer_t v) { return Number(v); }
    bool number_unsigned(json::number_unsigned_t v) {
        // The check comes before the cast, which would turn a larger value negative. In a skipped
        // section Scalar still accepts it.
        if (v > static_cast<json::number_unsigned_t>(INT64_MAX)) return Scalar("out of range");
        return Number(static_cast<std::int64_t>(v));
    }
    bool number_float(json::number_float_t, const std::string&) { return Scalar("not an integer"); }
    bool string(std::string&) { return Scalar("a string"); }
    bool binary(json::binary_t&) { return Scalar("binary"); }

    bool start_object(std::size_t) { return Open(true); }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(false); }
    bool end_array() { return Close(); }

    bool key(std::string& k) {
        if (depth_ == 1) {
            // Reset first, so that an unknown key after a known one does not inherit its section.
            section_ = Section::Skip;
            name_ = k;
            if (k == "AbbrevTypes") section_ = Section::Abbrev;
            else if (k == "Collocations") section_ = Section::Colloc;
            else if (k == "SentStarters") section_ = Section::Starters;
            else if (k == "OrthoContext") section_ = Section::Ortho;
        } else if (depth_ == 2) {
            key_ = std::move(k);
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        if (error_.empty()) error_ = e.what();
        return false;
    }

    const std::string& Err() const { return error_; }

private:
    enum class Section { Skip, Abbrev, Colloc, Starters, Ortho };

    // Keeps the first message; the false it returns travels back through the callback and ends the
    // parse.
    bool Fail(std::string msg) {
        if (error_.empty()) error_ = std::move(msg);
        return false;
    }

    // Only a skipped section may hold arrays or deeper nesting. Elsewhere this guarantees that
    // each value at depth 2 sits in an object, so key_ was set just before it.
    bool Open(bool object) {
        if (depth_ == 0 && !object) return Fail("model is not a JSON object");
        if (depth_ == 1 && section_ != Section::Skip && !object) return Fail(name_ + ": not an object");
        if (depth_ == 2 && section_ != Section::Skip) return Fail(name_ + ": " + key_ + ": not an integer");
        ++depth_;
        return true;
    }

    bool Close() {
        --depth_;
        return true;
    }

    // Refuses a non-integer unless its section is skipped: {"AbbrevTypes":{"dr":null}} fails with
    // "AbbrevTypes: dr: null".
    bool Scalar(const char* what) {
        if (depth_ == 0) return Fail("model is not a JSON object");
        if (section_ == Section::Skip || depth_ > 2) return true;
        if (depth_ == 1) return Fail(name_ + ": not an object");
        return Fail(name_ + ": " + key_ + ": " + what);
    }

    bool Number(std::int64_t v) {
        if (depth_ == 0) return Fail("model is not a JSON object");
        // Must precede the depth 1 test, or a plain number under an ignored top-level key would be
        // an error.
        if (section_ == Section::Skip || depth_ > 2) return true;
        if (depth_ == 1) return Fail(name_ + ": not an object");
        switch (section_) {
            // Membership comes from the key alone, so a word mapped to 0 is stored too. Moving
            // key_ out is fine because the next key refills it.
            case Section::Abbrev: m_.abbrev_types.insert(std::move(key_)); break;
            case Section::Colloc: m_.collocations.insert(std::move(key_)); break;
            case Section::Starters: m_.sent_starters.insert(std::move(key_)); break;
            // For a repeated word the last flags win.
            case Section::Ortho: m_.ortho_context.insert_or_assign(std::move(key_), static_cast<int>(v)); break;
            case Section::Skip: break;
        }
        return true;
    }

    PunktModel& m_;
    int depth_ = 0;
    Section section_ = Section::Skip;
    std::string name_;
    std::string key_;
    std::string error_;
};

}  // namespace

common::Result<PunktModel> PunktModel::FromJSON(std::string_view text) {
    PunktModel m;
    ModelReader r(m);
    bool ok = false;
    try {
        ok = json::sax_parse(text.begin(), text.end(), &r);
    } catch (const std::exception& e) {
        return common::Failf("sentence model: {}", e.what());
    }
    // A failed parse may leave m partly filled; it is dropped here and only the message is
    // returned.
    if (!ok) return common::Failf("sentence model: {}", r.Err().empty() ? "malformed JSON" : r.Err());
    return m;
}

}  // namespace zevo::content::text
