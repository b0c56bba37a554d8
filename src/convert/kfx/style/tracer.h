// The style trace: a debugging record of what the KFX style code did to one book (CSS
// rules converted, styles registered, inherited, post-processed, merged and assigned,
// margins accumulated and collapsed), written once as "book.style-trace.txt" in the
// book's work directory. Every record is formatted when it is made; a tracer that is
// absent (a null pointer) or disabled takes nothing, and callers test IsEnabled before
// computing costly arguments.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/kfx/model/value.h"

namespace zevo::convert::kfx::style {

// The name of the trace file in the work directory.
inline constexpr std::string_view kStyleTraceFile = "book.style-trace.txt";

class StyleTracer {
public:
    // Enabled exactly when workDir is not empty.
    explicit StyleTracer(std::string workDir);

    bool IsEnabled() const { return enabled_; }

    // REGISTER (counter "registered"): the properties.
    void TraceRegister(std::string_view name, const model::StructValue& props);
    // INHERIT ("inherited"): "inherits from <parent>" or "(no parent)", then the properties.
    void TraceInheritance(std::string_view name, std::string_view parent, const model::StructValue& finalProps);
    // AUTOCREATE ("auto_created"): "inferred parent: <parent>" or "(no parent)".
    void TraceAutoCreate(std::string_view name, std::string_view inferredParent);
    // ASSIGN ("assigned"): "to <type> "<id>" at <location>", then "  from spec: <spec>" when
    // there is one.
    void TraceAssign(std::string_view contentType, std::string_view contentID, std::string_view styleName,
                     std::string_view location, std::string_view styleSpec);
    // POSTPROC ("postprocessed"): the enhancement text, then the properties.
    void TracePostProcess(std::string_view name, std::string_view enhancement, const model::StructValue& props);
    // CSS->KFX ("css_converted"): the properties a selector gave.
    void TraceCSSConvert(std::string_view selector, const model::StructValue& props);
    // NORMALIZE ("normalized"): the CSS declarations before and after normalisation.
    void TraceNormalize(std::string_view wrapper, const std::map<std::string, std::string>& original,
                        const std::map<std::string, std::string>& normalized);
    // MAP ("mapped"): subject "<key> via <transformer>" (or the key alone), the properties.
    void TraceMap(std::string_view key, std::string_view transformer, const model::StructValue& emitted);
    // MERGE ("merged"): "rule=<rule> existing=<v> incoming=<v> result=<v>".
    void TraceMerge(std::string_view prop, std::string_view rule, const model::Value& existing,
                    const model::Value& incoming, const model::Value& result);
    // COLLAPSE ("collapse_<type>"): margins in lh before and after, "nil" when absent.
    void TraceMarginCollapse(std::string_view collapseType, std::string_view nodeID, std::optional<double> beforeMT,
                             std::optional<double> beforeMB, std::optional<double> afterMT,
                             std::optional<double> afterMB, std::string_view containerInfo);
    // VARIANT ("style_reused" when the names are equal, else "style_created").
    void TraceStyleVariant(std::string_view originalStyle, std::string_view newStyle, std::optional<double> marginTop,
                           std::optional<double> marginBottom);
    // MARGIN ("margin_<action>"): subject "<type> via <style>"; a null existing value is
    // left out, a container path of "(no containers)" too.
    void TraceMarginAccumulate(std::string_view marginType, std::string_view styleName, std::string_view action,
                               const model::Value& existing, const model::Value& incoming, const model::Value& result,
                               std::string_view containerPath);

    // Writes the trace file (0644) and returns its path, then starts afresh. Nothing is
    // written, and "" returned, when the tracer is disabled or holds no record; a failed
    // write returns "" and keeps the records.
    std::string Flush();

    struct Entry {
        std::string operation;
        std::string styleName;
        std::string details;
    };
    const std::vector<Entry>& Entries() const { return entries_; }
    // Records per counter, by counter name.
    const std::map<std::string, std::int64_t, std::less<>>& Sections() const { return sections_; }

private:
    void Add(std::string_view operation, std::string subject, std::string details, std::string_view counter);

    bool enabled_ = false;
    std::string workDir_;
    std::vector<Entry> entries_;
    std::map<std::string, std::int64_t, std::less<>> sections_;
};

// True when the tracer exists and is enabled.
inline bool TraceEnabled(const StyleTracer* t) { return t != nullptr && t->IsEnabled(); }

// "(no properties)" for an empty map, else "<name>: <value>" in ascending symbol id
// (names from the YJ table, "$N" otherwise), joined by ", ".
std::string traceFormatProperties(const model::StructValue& props);
// "(none)" for an empty map, else "<name>: <value>" in byte order, joined by ", ".
std::string traceFormatCSS(const std::map<std::string, std::string>& props);
// symbol(name) for symbols and for integers (and integral floats) that are YJ ids,
// int(N), float(shortest), decimal(Ion text), a measure as its number and unit suffix
// (decimal(1.5)lh), lists as [a, b]; texts as they are, booleans true or false.
std::string traceFormatValue(const model::Value& v);
// em, lh, %, pt, px, rem; "($N)" for another unit symbol; "" for a value that is no symbol.
std::string unitSuffix(const model::Value& unit);

}  // namespace zevo::convert::kfx::style
