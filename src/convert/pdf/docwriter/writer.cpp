#include "convert/pdf/docwriter/writer.h"

#include <iterator>

#include <fmt/format.h>

#include "common/panic.h"

namespace zevo::convert::pdf::docwriter {

namespace {

std::string Header(std::string_view version) {
    std::string h = "%PDF-";
    h += version.empty() ? std::string_view("1.4") : version;
    h += '\n';
    h += "%\xE2\xE3\xCF\xD3\n";
    return h;
}

}  // namespace

Writer::Writer(std::string_view version)
    : version_(version.empty() ? std::string("1.4") : std::string(version)), buf_(Header(version_)) {}

void Writer::SetVersion(std::string_view version) {
    if (!offsets_.empty() || closed_) {
        common::ThrowPanic("pdf header version changed after objects were written");
    }
    version_ = version.empty() ? std::string("1.4") : std::string(version);
    buf_ = Header(version_);
}

common::Status Writer::startObject(std::int64_t id) {
    if (closed_) return common::Fail(common::Error("pdf writer is already closed"));
    if (id <= 0) return common::Failf("invalid object number: {}", id);
    if (offsets_.contains(id)) return common::Failf("duplicate object number: {}", id);
    offsets_.emplace(id, buf_.size());
    fmt::format_to(std::back_inserter(buf_), "{} 0 obj\n", id);
    return common::Ok();
}

common::Status Writer::Object(std::int64_t id, const docwriter::Object& obj) {
    if (auto s = startObject(id); !s) return s;
    obj.writePDF(buf_);
    buf_ += "\nendobj\n";
    return common::Ok();
}

common::Status Writer::StreamObject(std::int64_t id, const Dict& dict, std::string_view data) {
    if (auto s = startObject(id); !s) return s;
    Dict withLength = dict;
    withLength.Set("Length", Integer{static_cast<std::int64_t>(data.size())});
    docwriter::Object(std::move(withLength)).writePDF(buf_);
    buf_.reserve(buf_.size() + data.size() + 32);
    buf_ += "\nstream\n";
    buf_ += data;
    buf_ += "\nendstream\nendobj\n";
    return common::Ok();
}

common::Result<std::string> Writer::Finish(Ref root, std::optional<Ref> info) {
    if (closed_) return common::Fail(common::Error("pdf writer is already closed"));
    if (root.ObjectNumber <= 0) return common::Fail(common::Error("trailer root reference is required"));

    const std::size_t xref = buf_.size();
    const std::int64_t maxID = offsets_.empty() ? 0 : offsets_.rbegin()->first;
    buf_.reserve(buf_.size() + 20 * static_cast<std::size_t>(maxID + 1) + 128);
    fmt::format_to(std::back_inserter(buf_), "xref\n0 {}\n", maxID + 1);
    buf_ += "0000000000 65535 f \n";
    auto it = offsets_.begin();
    for (std::int64_t id = 1; id <= maxID; ++id) {
        if (it != offsets_.end() && it->first == id) {
            fmt::format_to(std::back_inserter(buf_), "{:010d} 00000 n \n", it->second);
            ++it;
        } else {
            buf_ += "0000000000 65535 f \n";
        }
    }
    Dict trailer{{"Root", root}, {"Size", Integer{maxID + 1}}};
    if (info) trailer.Set("Info", *info);
    buf_ += "trailer\n";
    docwriter::Object(std::move(trailer)).writePDF(buf_);
    fmt::format_to(std::back_inserter(buf_), "\nstartxref\n{}\n%%EOF\n", xref);
    closed_ = true;
    return std::move(buf_);
}

}  // namespace zevo::convert::pdf::docwriter
