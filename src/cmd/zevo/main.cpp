// zevo: converts FictionBook 2 books into EPUB, KEPUB, KFX, PDF, text and Markdown.
#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    if (argc > 1 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-version" ||
                     std::string_view(argv[1]) == "-v")) {
        std::printf("zevo version %s\n", ZEVO_VERSION);
        return 0;
    }
    std::printf("zevo - FictionBook 2 converter\n\nUsage: zevo [global options] command [options] [arguments...]\n");
    return 0;
}
