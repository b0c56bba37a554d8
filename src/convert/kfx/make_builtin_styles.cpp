// Build tool: writes the style registry snapshot of the built-in stylesheet, as the KFX
// writer combines it for a book without a stylesheet of its own (the text and a line
// break), to be embedded into the program.
//
//   zevo_kfx_builtin_styles <stylesheet.css> <out>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/kfx/style/snapshot.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s STYLESHEET OUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    css += '\n';
    const std::string bytes =
        zevo::convert::kfx::style::EncodeRegistrySnapshot(zevo::convert::kfx::style::MakeRegistrySnapshot(css));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
