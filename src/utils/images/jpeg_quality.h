// Estimates the quality setting a JPEG file was saved with, from how its luminance
// quantisation table compares with the example tables of the JPEG standard (ITU-T
// T.81 Annex K): the usual IJG scaling maps quality 50 to those tables unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <string_view>

#include "common/error.h"

namespace zevo::utils::images::jpegquality {

// The example tables in zig-zag order: index 0 luminance (K.1), index 1 chrominance (K.2).
extern const std::array<std::array<int, 64>, 2> deftabs;

// The most markers one estimate reads.
inline constexpr int maxMarkerIterations = 1000;

const common::Error& ErrInvalidJPEG();   // "invalid JPEG header"
const common::Error& ErrWrongTable();    // "wrong size for quantization table"
const common::Error& ErrShortSegment();  // "short segment length"
const common::Error& ErrShortDQT();      // "section DQT is too short"
// A table numbered 2 or 3 that comes before tables 0 and 1 in its segment has no
// example table to be compared with: "quantization table has no reference table".
const common::Error& ErrNoReference();

class Reader {
public:
    // Rewinds the stream, checks the FF D8 start and estimates. Read and seek failures
    // of the stream are returned as errors.
    static common::Result<Reader> New(std::istream& rs);
    static common::Result<Reader> NewFromBytes(std::string_view data);

    int Quality() const { return q_; }

private:
    explicit Reader(int q) : q_(q) {}
    int q_ = 0;
};

}  // namespace zevo::utils::images::jpegquality
