// Test helpers for PDF files: running the validators (qpdf, poppler), reading objects
// and streams out of a file the writer made, and inflating stream data.
#pragma once

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "convert/pdf/model/glyphs.h"

namespace zevo::convert::pdf::testing {

// A glyph of the given id, rune and width (its advance the same).
inline model::shapedGlyph Glyph(std::uint16_t id, char32_t rune, int width) {
    model::shapedGlyph g;
    g.GlyphID = id;
    g.Rune = rune;
    g.Width = width;
    g.Advance = width;
    g.HasAdvance = true;
    return g;
}

struct ToolRun {
    int status = -1;     // the exit status, -1 when the command did not run
    std::string output;  // standard output and standard error
};

// Runs a shell command.
inline ToolRun RunTool(const std::string& command) {
    ToolRun r;
    std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int rc = ::pclose(p);
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

inline bool HaveTool(const std::string& name) { return RunTool("command -v " + name).status == 0; }

// zlib data inflated; a failure fails the running test.
inline std::string Inflate(std::string_view in) {
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    std::string out;
    char buf[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END) << "stream data do not inflate";
    inflateEnd(&z);
    return out;
}

// The object numbers of a file in the order the objects stand in it.
inline std::vector<long long> ObjectOrder(const std::string& pdf) {
    std::vector<long long> out;
    for (std::size_t at = pdf.find(" 0 obj\n"); at != std::string::npos; at = pdf.find(" 0 obj\n", at + 1)) {
        std::size_t start = at;
        while (start > 0 && pdf[start - 1] >= '0' && pdf[start - 1] <= '9') --start;
        if (start == at || (start > 0 && pdf[start - 1] != '\n')) continue;
        out.push_back(std::stoll(pdf.substr(start, at - start)));
    }
    return out;
}

// The text of object id, between "id 0 obj\n" and "\nendobj\n" (a stream's data
// included); empty when the file has no such object.
inline std::string ObjectText(const std::string& pdf, long long id) {
    const std::string open = std::to_string(id) + " 0 obj\n";
    std::size_t at = pdf.starts_with(open) ? 0 : pdf.find("\n" + open);
    if (at == std::string::npos) return "";
    if (at != 0) ++at;
    at += open.size();
    // A stream's data may hold anything: skip it by its length.
    const std::size_t stream = pdf.find(">>\nstream\n", at);
    const std::size_t endobj = pdf.find("\nendobj\n", at);
    if (stream != std::string::npos && stream < endobj) {
        const std::size_t length = pdf.find("/Length ", at);
        if (length != std::string::npos && length < stream) {
            const std::size_t end = stream + 10 + std::stoull(pdf.substr(length + 8, 20));
            return pdf.substr(at, pdf.find("\nendobj\n", end) - at);
        }
    }
    return pdf.substr(at, endobj - at);
}

// The data of stream object id, as stored.
inline std::string StreamData(const std::string& pdf, long long id) {
    const std::string text = ObjectText(pdf, id);
    const std::size_t begin = text.find(">>\nstream\n");
    const std::size_t end = text.rfind("\nendstream");
    if (begin == std::string::npos || end == std::string::npos) return "";
    return text.substr(begin + 10, end - begin - 10);
}

// The dictionary of object id (a stream's dictionary without its data).
inline std::string ObjectDict(const std::string& pdf, long long id) {
    const std::string text = ObjectText(pdf, id);
    const std::size_t stream = text.find(">>\nstream\n");
    return stream == std::string::npos ? text : text.substr(0, stream + 2);
}

}  // namespace zevo::convert::pdf::testing
