/*
 * Turns KFX property values into readable text and keeps a log of styling events that ends up as
 * one report file. Each Trace method returns at once when tracing is off; otherwise it formats its
 * arguments to text and hands them to Add, which stores an entry and raises a named counter.
 * Because the text is made at the time of the call, later changes to a style don't alter entries
 * already logged. Flush writes the counters and the numbered entries to the work directory and,
 * once the write succeeds, empties both so that the next report starts afresh.
 */
#include "convert/kfx/style/tracer.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "common/files.h"
#include "common/quote.h"
#include "convert/kfx/model/symbols.h"
#include "tmpl/print.h"

namespace zevo::convert::kfx::style {

using model::KFXSymbol;
using model::Value;

namespace {

// A symbol without a known name is written as "$" and its number, so an id of 99999 with no name
// gives "$99999".
void AppendSymbolName(std::string& out, KFXSymbol s) {
    if (auto n = model::YJName(s); !n.empty()) out.append(n);
    else fmt::format_to(std::back_inserter(out), "${}", std::int64_t(s));
}

bool IsYJID(std::int64_t n) { return !model::YJName(KFXSymbol(n)).empty(); }

// Declared ahead because AppendProperties and AppendValue call each other: a struct's fields are
// values, and a value may be a struct again.
void AppendValue(std::string& out, const Value& v);

// Writes "name: value" pairs in the struct's own order and adds nothing for an empty struct. The
// caller supplies the braces or a placeholder text.
void AppendProperties(std::string& out, const model::StructValue& props) {
    bool first = true;
    for (const auto& f : props) {
        if (!first) out.append(", ");
        first = false;
        AppendSymbolName(out, f.key);
        out.append(": ");
        AppendValue(out, f.value);
    }
}

// Appends the text of one value, recursing into structs and lists. The switch has no default, so a
// new kind needs its own case here or it leaves no text in the trace.
void AppendValue(std::string& out, const Value& v) {
    switch (v.kind()) {
        case model::Kind::Int: {
            const std::int64_t n = *v.As<std::int64_t>();
            // A plain integer equal to the id of a named symbol prints as that symbol. In the
            // trace it then looks the same as a value of kind Symbol.
            if (IsYJID(n)) {
                out.append("symbol(");
                AppendSymbolName(out, KFXSymbol(n));
                out.push_back(')');
            } else {
                fmt::format_to(std::back_inserter(out), "int({})", n);
            }
            return;
        }
        case model::Kind::Float: {
            const double f = *v.As<double>();
            // Whole floats get the same symbol lookup as integers. The tests before IsYJID must
            // stay first: converting NaN, infinity or a number too large for int64 is undefined in
            // C++, and the 1e6 bound keeps the cast in range. 2.5 fails the trunc test and prints
            // as a float.
            if (std::isfinite(f) && f == std::trunc(f) && f >= 0 && f < 1e6 && IsYJID(std::int64_t(f))) {
                out.append("symbol(");
                AppendSymbolName(out, KFXSymbol(std::int64_t(f)));
                out.push_back(')');
            } else {
                out.append("float(").append(tmpl::FormatFloat(f, 'g', -1)).push_back(')');
            }
            return;
        }
        case model::Kind::Decimal:
            out.append("decimal(");
            v.As<model::Decimal>()->AppendText(out);
            out.push_back(')');
            return;
        case model::Kind::Symbol:
            out.append("symbol(");
            AppendSymbolName(out, v.As<model::SymbolValue>()->id);
            out.push_back(')');
            return;
        case model::Kind::ReadSymbol:
            out.append("symbol(").append(v.As<model::ReadSymbolValue>()->text).push_back(')');
            return;
        case model::Kind::Struct: {
            const auto& s = *v.As<model::StructValue>();
            const Value* unit = s.Find(model::SymUnit);
            const Value* value = s.Find(model::SymValue);
            // A struct holding both a unit and a value is printed as a measure: the value's text
            // with the unit right behind it, such as "int(n)px". Other fields of such a struct are
            // not shown; a struct with just one of the two prints in braces like the rest.
            if (unit != nullptr && value != nullptr) {
                AppendValue(out, *value);
                out.append(unitSuffix(*unit));
                return;
            }
            out.push_back('{');
            AppendProperties(out, s);
            out.push_back('}');
            return;
        }
        case model::Kind::List: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : *v.As<model::ListValue>()) {
                if (!first) out.append(", ");
                first = false;
                AppendValue(out, item);
            }
            out.push_back(']');
            return;
        }
        // The unpacked copy goes through this function again, so the text does not show that the
        // value was packed.
        case model::Kind::Packed: AppendValue(out, Value(v.As<model::PackedList>()->Unpack())); return;
        case model::Kind::Null: out.append("<nil>"); return;
        case model::Kind::String: out.append(*v.As<std::string>()); return;
        case model::Kind::Bool: out.append(*v.As<bool>() ? "true" : "false"); return;
        // The name is quoted here, which tells a symbol known by name from one known by id or read
        // as text; those print bare inside "symbol(...)".
        case model::Kind::SymbolByName:
            out.append("symbol(");
            common::AppendQuoted(out, v.As<model::SymbolByNameValue>()->name);
            out.push_back(')');
            return;
        case model::Kind::StringStruct: {
            out.push_back('{');
            bool first = true;
            for (const auto& f : *v.As<model::StringStruct>()) {
                if (!first) out.append(", ");
                first = false;
                out.append(f.key).append(": ");
                AppendValue(out, f.value);
            }
            out.push_back('}');
            return;
        }
        // Binary kinds give their size only, so their bytes don't get into the report.
        case model::Kind::Blob:
            fmt::format_to(std::back_inserter(out), "<blob {} bytes>", v.As<model::BlobValue>()->bytes.size());
            return;
        case model::Kind::Raw:
            fmt::format_to(std::back_inserter(out), "<raw {} bytes>", v.As<model::RawValue>()->bytes.size());
            return;
    }
}

// Keeps an absent margin apart from a zero one: no value gives "nil", 0 gives "0.00000lh", and
// 0.8333333 gives "0.83333lh".
std::string Margin(std::optional<double> m) { return m ? fmt::format("{:.5f}lh", *m) : std::string("nil"); }

}  // namespace

// The placeholder applies to the outermost struct only; an empty struct nested in a value prints
// as "{}".
std::string traceFormatProperties(const model::StructValue& props) {
    if (props.Empty()) return "(no properties)";
    std::string out;
    AppendProperties(out, props);
    return out;
}

// The map is sorted by name, so declarations appear in alphabetical order and not as they stood in
// the CSS. Testing out for emptiness is enough to place the commas, since an entry adds at least
// ": ".
std::string traceFormatCSS(const std::map<std::string, std::string>& props) {
    if (props.empty()) return "(none)";
    std::string out;
    for (const auto& [name, value] : props) {
        if (!out.empty()) out.append(", ");
        out.append(name).append(": ").append(value);
    }
    return out;
}

std::string traceFormatValue(const Value& v) {
    std::string out;
    AppendValue(out, v);
    return out;
}

// The text behind a measure's number. A unit that isn't of kind Symbol gives an empty suffix, so
// the number stands alone; a symbol outside this list shows its id, as in "($99999)".
std::string unitSuffix(const Value& unit) {
    const auto* s = unit.As<model::SymbolValue>();
    if (s == nullptr) return {};
    switch (s->id) {
        case model::SymUnitEm: return "em";
        case model::SymUnitLh: return "lh";
        case model::SymUnitPercent: return "%";
        case model::SymUnitPt: return "pt";
        case model::SymUnitPx: return "px";
        case model::SymUnitRem: return "rem";
        default: return fmt::format("(${})", std::int64_t(s->id));
    }
}

// An empty directory switches tracing off. Members are initialised in the order the class declares
// them, so enabled_ must be declared before workDir_: it reads the argument that workDir_ then
// moves from.
StyleTracer::StyleTracer(std::string workDir) : enabled_(!workDir.empty()), workDir_(std::move(workDir)) {}

// Does not look at enabled_, so callers must test it first. The counter is separate from the
// operation, which lets one operation feed several summary lines, as VARIANT does.
void StyleTracer::Add(std::string_view operation, std::string subject, std::string details,
                      std::string_view counter) {
    entries_.push_back(Entry{std::string(operation), std::move(subject), std::move(details)});
    // Looking up by string_view first means a key string is built only for a counter not seen
    // before.
    auto it = sections_.find(counter);
    if (it == sections_.end()) it = sections_.emplace(std::string(counter), 0).first;
    ++it->second;
}

void StyleTracer::TraceRegister(std::string_view name, const model::StructValue& props) {
    if (!enabled_) return;
    Add("REGISTER", std::string(name), traceFormatProperties(props), "registered");
}

void StyleTracer::TraceInheritance(std::string_view name, std::string_view parent,
                                   const model::StructValue& finalProps) {
    if (!enabled_) return;
    std::string details = parent.empty() ? std::string("(no parent)") : "inherits from " + std::string(parent);
    // Line breaks in details are part of the layout: Flush splits the text there and indents the
    // pieces one by one.
    details.push_back('\n');
    details.append(traceFormatProperties(finalProps));
    Add("INHERIT", std::string(name), std::move(details), "inherited");
}

void StyleTracer::TraceAutoCreate(std::string_view name, std::string_view inferredParent) {
    if (!enabled_) return;
    Add("AUTOCREATE", std::string(name),
        inferredParent.empty() ? std::string("(no parent)") : "inferred parent: " + std::string(inferredParent),
        "auto_created");
}

void StyleTracer::TraceAssign(std::string_view contentType, std::string_view contentID, std::string_view styleName,
                              std::string_view location, std::string_view styleSpec) {
    if (!enabled_) return;
    std::string details = fmt::format("to {} {} at {}", contentType, common::Quote(contentID), location);
    // The two blanks after the break add to the seven that Flush puts before a line, so this line
    // sits deeper than the first.
    if (!styleSpec.empty()) details.append("\n  from spec: ").append(styleSpec);
    Add("ASSIGN", std::string(styleName), std::move(details), "assigned");
}

void StyleTracer::TracePostProcess(std::string_view name, std::string_view enhancement,
                                   const model::StructValue& props) {
    if (!enabled_) return;
    std::string details(enhancement);
    details.push_back('\n');
    details.append(traceFormatProperties(props));
    Add("POSTPROC", std::string(name), std::move(details), "postprocessed");
}

void StyleTracer::TraceCSSConvert(std::string_view selector, const model::StructValue& props) {
    if (!enabled_) return;
    Add("CSS->KFX", std::string(selector), traceFormatProperties(props), "css_converted");
}

void StyleTracer::TraceNormalize(std::string_view wrapper, const std::map<std::string, std::string>& original,
                                 const std::map<std::string, std::string>& normalized) {
    if (!enabled_) return;
    Add("NORMALIZE", std::string(wrapper),
        "original: " + traceFormatCSS(original) + "\nnormalized: " + traceFormatCSS(normalized), "normalized");
}

void StyleTracer::TraceMap(std::string_view key, std::string_view transformer, const model::StructValue& emitted) {
    if (!enabled_) return;
    std::string subject(key);
    if (!transformer.empty()) subject.append(" via ").append(transformer);
    Add("MAP", std::move(subject), traceFormatProperties(emitted), "mapped");
}

void StyleTracer::TraceMerge(std::string_view prop, std::string_view rule, const Value& existing,
                             const Value& incoming, const Value& result) {
    if (!enabled_) return;
    // A null existing value is still written, as "<nil>", unlike in TraceMarginAccumulate, which
    // leaves it out.
    std::string details = "rule=";
    details.append(rule).append(" existing=");
    AppendValue(details, existing);
    details.append(" incoming=");
    AppendValue(details, incoming);
    details.append(" result=");
    AppendValue(details, result);
    Add("MERGE", std::string(prop), std::move(details), "merged");
}

void StyleTracer::TraceMarginCollapse(std::string_view collapseType, std::string_view nodeID,
                                      std::optional<double> beforeMT, std::optional<double> beforeMB,
                                      std::optional<double> afterMT, std::optional<double> afterMB,
                                      std::string_view containerInfo) {
    if (!enabled_) return;
    std::string details = fmt::format("before: mt={} mb={}\n  after: mt={} mb={}", Margin(beforeMT),
                                      Margin(beforeMB), Margin(afterMT), Margin(afterMB));
    if (!containerInfo.empty()) details.append("\n  container: ").append(containerInfo);
    // The collapse type becomes part of the counter's name, so each distinct type gets its own
    // line in the summary. The node id goes into the subject only and does not split the count.
    Add("COLLAPSE", fmt::format("{} @ {}", collapseType, nodeID), std::move(details),
        "collapse_" + std::string(collapseType));
}

void StyleTracer::TraceStyleVariant(std::string_view originalStyle, std::string_view newStyle,
                                    std::optional<double> marginTop, std::optional<double> marginBottom) {
    if (!enabled_) return;
    // Equal names mean that no new style was made. This picks both the first line of the details
    // and the counter, "style_reused" or "style_created".
    const bool reused = originalStyle == newStyle;
    std::string details = reused ? std::string("(reused existing style)") : "original: " + std::string(originalStyle);
    details.append(fmt::format("\n  margins: mt={} mb={}", Margin(marginTop), Margin(marginBottom)));
    Add("VARIANT", std::string(newStyle), std::move(details), reused ? "style_reused" : "style_created");
}

void StyleTracer::TraceMarginAccumulate(std::string_view marginType, std::string_view styleName,
                                        std::string_view action, const Value& existing, const Value& incoming,
                                        const Value& result, std::string_view containerPath) {
    if (!enabled_) return;
    std::string details = "action: ";
    details.append(action);
    if (!existing.IsNull()) {
        details.append(", existing: ");
        AppendValue(details, existing);
    }
    details.append(", incoming: ");
    AppendValue(details, incoming);
    details.append(", result: ");
    AppendValue(details, result);
    // Only this exact text suppresses the containers line, so a caller without containers has to
    // pass it letter for letter.
    if (containerPath != "(no containers)") details.append("\n  containers: ").append(containerPath);
    Add("MARGIN", fmt::format("{} via {}", marginType, styleName), std::move(details),
        "margin_" + std::string(action));
}

// Gives the path of the written report, or an empty string when tracing is off, nothing was logged
// or the write failed.
std::string StyleTracer::Flush() {
    if (!enabled_ || entries_.empty()) return {};
    std::string text = "=== KFX Style Trace ===\n\nSummary:\n";
    for (const auto& [name, count] : sections_) fmt::format_to(std::back_inserter(text), "  {}: {}\n", name, count);
    text.append("\nDetailed Trace:\n").append(80, '-').push_back('\n');
    std::size_t n = 0;
    for (const auto& e : entries_) {
        // The number is padded to four digits, as in "[0007]", and simply grows wider past 9999.
        // It restarts at 1 with each report.
        fmt::format_to(std::back_inserter(text), "[{:04d}] {}: {}\n", ++n, e.operation, e.styleName);
        if (!e.details.empty()) {
            std::string_view rest = e.details;
            // The piece is written before the test for the end, so the last line, or a text
            // without a break, is not lost: "a\nb" gives two indented lines. With no break found,
            // substr takes all that is left.
            for (;;) {
                const auto nl = rest.find('\n');
                text.append(7, ' ').append(rest.substr(0, nl)).push_back('\n');
                if (nl == std::string_view::npos) break;
                rest.remove_prefix(nl + 1);
            }
        }
        text.push_back('\n');
    }
    const std::string path = (std::filesystem::path(workDir_) / kStyleTraceFile).string();
    // Entries and counters are cleared only after a successful write. On failure they stay, and a
    // later Flush tries again with them and whatever was added since.
    if (!common::WriteFile(path, text, 0644)) return {};
    entries_.clear();
    sections_.clear();
    return path;
}

}  // namespace zevo::convert::kfx::style
