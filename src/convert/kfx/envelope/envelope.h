// The ProtectedData 2.0 envelope ("DRMION") around a finished KFX container,
// unencrypted: the container cut into pages, each stored as it is ("plaintext") or
// compressed with classic LZMA1 ("lzma"). Encode builds an envelope and checks it with
// Inspect, the structural checker, which reads every marker, the index, the metadata
// and each page header without decompressing anything.
//
// File layout ("stored" offsets count from the byte after the 8-byte magic):
//   magic EA "DRMION" EE | prefix datagram (doctype) | frame datagram (the envelope
//   list: metadata, then one PlainText struct per page) | end marker (enddoc, in the
//   frame's symbol context) | index datagram ([[P, F, 0, N]]) | 0x28 | BE64 stored
//   offset of the index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"
#include "common/error.h"
#include "convert/kfx/ion/reader.h"
#include "convert/kfx/ion/writer.h"

namespace zevo::convert::kfx::envelope {

inline constexpr std::uint64_t MaxDecodedSize = 1073741824;  // 1 GiB, the largest container
inline constexpr std::uint64_t PageSize = 4096;              // the smallest page
inline constexpr std::uint64_t MaxPageSize = 65536;          // the largest page
inline constexpr std::uint64_t targetPageCount = 256;
inline constexpr std::uint32_t dictionarySize = 8388608;  // stated in every LZMA page header

// The magic at the start of every envelope.
inline constexpr std::string_view kMagic{"\xEA" "DRMION" "\xEE", 8};

// The page coding: "plaintext" or "lzma".
using Mode = std::string;
inline constexpr std::string_view kModePlaintext = "plaintext";
inline constexpr std::string_view kModeLZMA = "lzma";

struct PageInfo {
    std::int64_t Number = 0;
    std::uint64_t DecodedOffset = 0;
    std::uint64_t DecodedSize = 0;
    std::uint64_t StoredSize = 0;
    // The LZMA page header: filter byte, properties byte, stated dictionary size (0 for
    // plaintext pages).
    std::uint8_t Filter = 0;
    std::uint8_t Properties = 0;
    std::uint32_t Dictionary = 0;
};

struct Info {
    std::string Mode;  // as read back from the metadata: "plaintext" or "lzma"
    std::uint64_t EncodedSize = 0;
    std::uint64_t DecodedSize = 0;
    std::uint64_t PageSize = 0;
    std::uint64_t FrameOffset = 0, FrameLength = 0;
    std::uint64_t IndexOffset = 0, IndexLength = 0;
    std::vector<PageInfo> Pages;

    // "KFX envelope: ProtectedData@2.0, unencrypted, compression=..., pages=..., ..."
    std::string Summary() const;
    // The multi-line description: the summary, the symbols, records, offsets of every
    // region and one line per page.
    std::string String() const;
};

// A checked envelope: its description and the stored page blobs in order (views into
// the bytes given to Inspect).
struct Envelope {
    struct Info Info;
    std::vector<std::string_view> Blobs;

    common::Status readFrame(const common::Context& ctx, std::string_view frame);
    common::Status readMetadata(ion::Reader& r);
};

struct Encoded {
    std::string Bytes;
    struct Info Info;
};

// Wraps a container of 1 byte to 1 GiB in an envelope of the given mode and checks it.
common::Result<Encoded> Encode(const common::Context& ctx, std::string_view container, std::string_view mode);
// Encode of the container in the file at path, read a few megabytes at a time, so that
// it is never held whole; failures to read it name the file.
common::Result<Encoded> EncodeFile(const common::Context& ctx, const std::string& path, std::string_view mode);

// Checks the structure of an envelope; the blobs point into bytes.
common::Result<Envelope> Inspect(const common::Context& ctx, std::string_view bytes);

// The ProtectedData shared symbol table (version 1, 64 symbols, ids 10 to 73 after the
// system symbols).
const ion::SharedSymbolTable& symbolTable();

// Runs fn on a fresh writer that has written the version marker and a local symbol table
// importing ProtectedData, and returns the finished datagram. An error of fn is returned
// as it is.
template <typename Fn>
common::Result<std::string> datagram(Fn&& fn);

// Writes a field name and an unsigned integer.
void writeUintField(ion::Writer& w, std::int64_t name, std::uint64_t n);

// One LZMA page blob: the filter byte 0, the classic 13-byte LZMA1 header (0x5D, the
// stated 8 MiB dictionary, the piece length) and the raw LZMA1 data of the piece with
// its end-of-stream marker.
common::Result<std::string> encodePage(std::string_view piece);

// The pre-check of an Ion region run before any reader sees it: the version marker,
// then bounds and nesting of every value; nulls are refused.
common::Status checkIon(const common::Context& ctx, std::string_view bytes);
// Reads a VarUInt at the start of bytes: the value and the bytes it took.
struct VarUInt {
    std::uint64_t Value = 0;
    std::size_t Used = 0;
};
common::Result<VarUInt> varUint(std::string_view bytes);

// The reader over a region, after the pre-check, whose catalog holds ProtectedData.
common::Result<ion::Reader> newReader(const common::Context& ctx, std::string_view bytes);

// The ProtectedData symbol ids the envelope uses.
namespace sym {
inline constexpr std::int64_t Size = 12, PageSizeField = 13, Data = 24, EnvelopeIndexTable = 25, Doctype = 50,
                              Enddoc = 52, ProtectedData = 66, Envelope = 67, EnvelopeMetadata = 68,
                              PlainText = 70, CompressionAlgorithm = 71, Compressed = 72;
}

// ---- implementation of the template

void beginDatagram(ion::Writer& w);

template <typename Fn>
common::Result<std::string> datagram(Fn&& fn) {
    ion::Writer w;
    beginDatagram(w);
    if (common::Status s = fn(w); !s) return common::Fail(s.error());
    std::string out;
    if (common::Status s = w.FinishTo(out); !s)
        return common::Fail(common::Error::Wrap(s.error(), "finish ProtectedData Ion"));
    return out;
}

}  // namespace zevo::convert::kfx::envelope
