/*
 * Gives the context's error if it has one, else a result that is empty but for NextEID, which
 * stays at firstEID.
 */
#include "convert/kfx/storyline.h"

namespace zevo::convert::kfx {

common::Result<StorylineResult> generateStoryline(const common::Context& ctx, content::WriterState&,
                                                  style::StyleRegistry&, const model::imageResourceInfoByID&,
                                                  std::int64_t firstEID) {
    if (auto s = ctx.Err(); !s) return common::Fail(s.error());
    StorylineResult out;
    out.NextEID = firstEID;
    return out;
}

}  // namespace zevo::convert::kfx
