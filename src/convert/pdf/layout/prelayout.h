// Text blocks broken into lines ahead of the page loop, on worker threads.
//
// The lines of a text block depend on its text, runs, resolved style and width alone,
// unless a drop cap shapes its first lines; which page it lands on changes nothing.
// So while the page loop places one block, workers break the blocks after it (those
// that open no drop cap) at the width of their column, and the loop takes a block's
// lines when it gets there with that width and no drop cap beside the block, or breaks
// the block itself as before. Each worker has its own copy of the font registry and
// its own shapers; the word shapes and the line breaker's measured words are one store
// for all, which keeps only what comes out alike whoever made it. Layout is a pure
// function of its inputs, so the pages are the same for any number of workers and any
// timing.
//
// What a layout logs (a substituted font, a missing glyph) must come where the page
// loop meets it. A worker's registry copy logs into a counter of its own; a block
// whose layout logged anything is left to the page loop, which logs as it always did.
// (A worker logs each thing once, in the first of its blocks that meets it, and that
// block has a lower index than any of its later ones; the page loop lays that block
// out itself before it reaches them, so it has logged the thing by then, and the
// later blocks would have logged nothing.)
//
// The workers stay within a window of text ahead of the page loop, so that only the
// lines of a few blocks are held at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "convert/pdf/model/lines.h"

namespace zevo::convert::pdf::layout {

class pdfPageLayout;

// The number of workers a book's layout uses by default: up to three besides the
// page loop, none where the process may use a single processor.
unsigned pdfDefaultLayoutWorkers();

class pdfTextPrelayout {
public:
    // Starts the workers over the text blocks of the layout from block from on, whose
    // block styles and content widths must be set; with no worker, or a document too
    // small to gain from them, nothing is laid out ahead and every call below finds
    // nothing.
    pdfTextPrelayout(const pdfPageLayout& l, unsigned workers, std::size_t from = 0);
    ~pdfTextPrelayout();  // stops the workers and waits for them
    pdfTextPrelayout(const pdfTextPrelayout&) = delete;
    pdfTextPrelayout& operator=(const pdfTextPrelayout&) = delete;

    // The page loop has reached block i: nothing before it is wanted any more, and no
    // worker reads a block before it once this returns (it waits for any still on one).
    void reach(std::size_t i);
    // The lines of block i broken at width, handed over once (waiting while a worker
    // is on them). None when they were not laid out ahead or were for another width;
    // a block no worker has started is then left to the caller for good.
    std::optional<std::vector<model::paragraphLine>> take(std::size_t i, double width);
    // The same lines left in place for take; null where take would find none.
    const std::vector<model::paragraphLine>* peek(std::size_t i, double width);
    // Keeps lines the caller broke for block i at width (a block left to it) for take.
    void keep(std::size_t i, double width, std::vector<model::paragraphLine> lines);

private:
    enum class slotState : std::uint8_t { waiting, working, ready, caller, gone };
    // A book has a slot for nearly every block, and only the few in the window ahead
    // hold lines: the lines are held apart, a slot is 32 bytes, and the slots are held
    // in chunks, each let go once the page loop has passed it.
    struct slot {
        double width = 0;
        std::size_t aheadEnd = 0;  // text bytes of the candidates up to and including this one
        std::unique_ptr<std::vector<model::paragraphLine>> lines;  // set while ready
        std::uint32_t block = 0;
        slotState state = slotState::waiting;
    };
    struct worker;

    static constexpr std::size_t kSlotsPerChunk = 4096;
    slot& at(std::size_t k) { return chunks_[k / kSlotsPerChunk][k % kSlotsPerChunk]; }
    // The slot of a block the page loop has not passed; null for any other.
    slot* slotOf(std::size_t block);
    // Waits, with the lock held, until no worker is on the slot; false when the slot
    // then has no lines to give.
    bool settle(std::unique_lock<std::mutex>& lock, slot& s, double width);
    void run(unsigned workers);
    void work(worker& w, std::size_t k);

    const pdfPageLayout& l_;
    // The candidate blocks, in block order: count_ slots, the chunks before the one
    // holding slot reached_ let go.
    std::vector<std::unique_ptr<slot[]>> chunks_;
    std::size_t count_ = 0;
    std::mutex mu_;
    std::condition_variable cv_;       // a slot settled, or the loop moved on
    std::size_t reached_ = 0;          // first slot the page loop still wants
    std::size_t reachedBytes_ = 0;     // aheadEnd of the slot before it (0 for none)
    bool stop_ = false;
    std::vector<std::unique_ptr<worker>> idle_;  // per-worker state not in use
    std::thread driver_;
};

}  // namespace zevo::convert::pdf::layout
