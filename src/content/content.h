// The prepared book that every writer receives: the normalised FB2 model, the indexes
// over it, the per-book settings copied out of the configuration, the optional
// hyphenator and sentence splitter and the work directory. Writers only read it; what
// a writer advances while it emits the book lives in its own WriterState
// (content/writer_state.h). The one exception is OnBodiesRead, through which a writer
// that is done with the bodies lets their owner release them.
//
// Prepare (content/prepare.h) makes one Content per book.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/enums.h"
#include "content/images.h"
#include "content/text/hyphenator.h"
#include "content/text/splitter.h"
#include "fb2/indexes.h"
#include "fb2/model.h"

namespace zevo::content {

class Content {
public:
    Content() = default;
    Content(const Content&) = delete;
    Content& operator=(const Content&) = delete;

    std::string SrcName;  // the source name the driver gave
    common::OutputFmt OutputFormat = common::OutputFmtEpub2;
    bool KindleEbook = false;  // the ebook switch, kfx and azw8 only
    std::string ASIN;          // the normalised ASIN switch (any format), or ""
    common::FootnotesMode FootnotesMode = common::FootnotesModeDefault;
    std::string FootnoteLabelTemplate;
    std::int64_t PageSize = 0;  // code points per page; 0 without a page map
    bool AdobeDE = false;       // Adobe page map: epub2 and kepub with the page map on
    std::string BacklinkTemplate;
    std::string MoreParaStr;
    std::int64_t ScreenWidth = 0;
    std::int64_t ScreenHeight = 0;
    std::unique_ptr<fb2::FictionBook> Book;
    std::string CoverID;  // id of the cover binary (no "#"), or ""
    fb2::FootnoteRefs FootnotesIndex;
    BookImages ImagesIndex;  // referenced images only
    // The ids and their kinds, the paths only while a debug report is written; kept for
    // the EPUB writers and the debug dump only (empty for the other formats).
    fb2::IDIndex IDsIndex;
    fb2::ReverseLinkIndex LinksRevIndex;  // empty once Prepare returns (its dump has it)
    text::Splitter Splitter;  // kepub and kepub3 only; may be absent (tests false)
    text::Hyphenator Hyphen;  // with insert_soft_hyphen only; may be absent (tests false)
    std::string WorkDir;
    bool Debug = false;  // a debug report is being written

    // Called by a writer once it has read all it means to of the bodies, the binaries
    // and the id index (what it keeps of them it holds itself, as a PDF table block
    // holds its table). Set by an owner that reads none of them after the writer (the
    // driver, which releases them: ReleaseBodies); absent where the book outlives its
    // writer (tests, tools), and then nothing is released.
    std::function<void()> OnBodiesRead;

    // One part of a body as a writer passes it: a top-level section (its position among
    // the body's sections), or with kBodyHead the body's own title, epigraphs and image.
    struct BodyPart {
        static constexpr std::size_t kBodyHead = static_cast<std::size_t>(-1);
        std::size_t Body = 0;  // position in Book->Bodies
        std::size_t Section = kBodyHead;
    };
    // Called by a writer once it has read all it means to of one part of a body, so
    // that the part is let go while the writer goes on with the rest (what it made of
    // the part is then never held beside the whole model). The writer calls it only for
    // a part nothing reads later: not for a note that another part reads at its
    // reference, nor in a debug run. Set by the owner where OnBodiesRead is (the
    // driver: ReleaseBodyPart); absent elsewhere, and then nothing is released.
    std::function<void(BodyPart)> OnBodyPartRead;

    // Lets go of the content of every body (sections, epigraphs, title, image: the
    // bodies themselves stay with their names and kinds, so the positions in
    // FootnotesIndex still name them), of the binaries (ImagesIndex keeps the prepared
    // images) and of IDsIndex, whose ids name elements in them. A record still held
    // elsewhere lives on. The description, stylesheets and settings stay.
    void ReleaseBodies();

    // Lets go of one part of a body: a section's record (with everything it holds)
    // gives its place in the body's list to one empty section shared by all the parts
    // let go, so that the list and the positions in FootnotesIndex keep their meaning;
    // the head's are the body's title, epigraphs and image. The record pool's wholly
    // free slabs go back to the allocator once a few megabytes of records were let go
    // since the last time, so that what the writer makes next takes them. A part out
    // of range is left alone.
    void ReleaseBodyPart(BodyPart part);

    // The indented debug dump: the model dump, then the non-empty indexes.
    std::string String() const;
};

// The dump of content, or "<nil Content>".
std::string String(const Content* content);

}  // namespace zevo::content
