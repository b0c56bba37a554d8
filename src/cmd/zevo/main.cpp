// zevo: converts FictionBook 2 books into EPUB, KEPUB, KFX, PDF, text and Markdown.
#include "cmd/zevo/app.h"
#include "common/heap.h"
#include "utils/log/crash.h"

int main(int argc, char** argv) {
    // First of all, so that a crash anywhere later leaves a report.
    zevo::utils::log::InstallCrashHandlers();
    zevo::common::MapLargeBlocksApart();
    return zevo::cmd::Main(argc, argv);
}
