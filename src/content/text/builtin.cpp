/*
 * Looks a name up in the embedded table and returns that file gunzipped; nothing is cached, so
 * each call inflates again.
 */
#include "content/text/builtin.h"

#include "common/embed.h"
#include "utils/deflate/gunzip.h"

namespace zevo::embed {
std::span<const EmbeddedFile> content_text_data();
}

namespace zevo::content::text {

using common::Error;
using common::Result;

Result<std::string> ReadBuiltin(std::string_view name) {
    const auto* f = embed::Find(embed::content_text_data(), name);
    if (!f) return common::Fail(Error::Wrap(common::ErrNotExist(), name));
    auto data = utils::deflate::Gunzip(f->data);
    // Keeps the cause of the failure and adds the name.
    if (!data) return common::Fail(Error::Wrap(data.error(), name));
    return data;
}

}  // namespace zevo::content::text
