/*
 * Tests values for zero through their untyped addresses. The two functions recurse into each
 * other: a record asks about its fields, and a field of kind Record asks about its nested table,
 * stopping at the first non-zero value.
 */
#include "setloom/record.h"

namespace zevo::setloom {

bool IsZeroValue(const FieldDesc& f, const void* p) {
    switch (f.kind) {
        case ValueKind::Bool: return !*static_cast<const bool*>(p);
        case ValueKind::Int: return *static_cast<const std::int64_t*>(p) == 0;
        case ValueKind::Float: return *static_cast<const double*>(p) == 0;
        case ValueKind::String: return static_cast<const std::string*>(p)->empty();
        case ValueKind::StringList: return static_cast<const std::vector<std::string>*>(p)->empty();
        case ValueKind::Enum: return f.enum_ops->get(p) == 0;
        case ValueKind::Record: return IsZeroRecord(f.record(), p);
    }
    return true;
}

bool IsZeroRecord(const RecordDesc& desc, const void* record) {
    // The accessor takes a mutable pointer, hence the cast; the record is only read.
    for (const auto& f : desc.fields)
        if (!IsZeroValue(f, f.address(const_cast<void*>(record)))) return false;
    return true;
}

}  // namespace zevo::setloom
