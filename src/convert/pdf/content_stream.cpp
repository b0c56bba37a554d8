/*
 * Writes a laid-out page as PDF content operators, and lets its text wait in compact form until
 * font names and glyph ids are settled. packPDFPageText turns the lines into deflated runs and
 * ready decoration operators and frees them; the spool can then move those bytes to a file. Before
 * pageContent writes such a page, its bytes must be restored and resolvePDFPackedFonts must have
 * mapped the font indexes given out while packing. Packed and unpacked lines both go through
 * writeTextGlyphs, sharing one text state and one list of boxes for absent glyphs.
 */
#include "convert/pdf/content_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <libdeflate.h>

#include "common/files.h"
#include "common/panic.h"
#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/model/line_metrics.h"
#include "utils/deflate/compressor.h"

namespace zevo::convert::pdf {

namespace {

using docwriter::AppendNumber;
using model::pdfColor;
using model::shapedGlyph;

constexpr char32_t kSpace = U' ';

// A box drawn where an absent glyph stands.
struct pdfMissingGlyphBox {
    double X = 0;
    double Y = 0;
    double Width = 0;
    double Height = 0;
    pdfColor Color;
};

// What the page's text object has set so far.
struct pdfTextDrawingState {
    std::string FontName;
    // With the empty name, this makes the first run write its Tf; a PDF page starts with no font
    // set.
    double FontSize = -1;
    // PDF's own initial character spacing, so no Tc is needed until a run differs.
    double LetterSpacing = 0;
    pdfColor Color;
    // A first run whose color equals the default of Color must still write its operator; this flag
    // forces that.
    bool ColorInitialized = false;
};

// The content being written: numbers and names appended without temporaries.
class Out {
public:
    // Keeps a reference, so buf must outlive this object. Text appended to buf directly lands in
    // sequence with what goes through the operators.
    explicit Out(std::string& buf) : buf_(buf) {}
    Out& operator<<(std::string_view s) {
        buf_ += s;
        return *this;
    }
    Out& operator<<(char c) {
        buf_ += c;
        return *this;
    }
    Out& num(double v) {
        AppendNumber(buf_, v);
        return *this;
    }
    // "x y" of a point.
    Out& point(double x, double y) {
        num(x);
        buf_ += ' ';
        return num(y);
    }
    std::string& buf() { return buf_; }

private:
    std::string& buf_;
};

// Glyph id 0 counts as absent even when no missing kind is set, since it is the font's own "no
// such glyph" entry.
bool GlyphAbsent(const shapedGlyph& g) { return g.Missing != model::pdfMissingGlyphNone || g.GlyphID == 0; }

// The two-byte codes of glyphs, high byte first, absent glyphs left out, as a
// hexadecimal string (what docwriter writes for a HexString of those bytes).
void AppendGlyphString(std::string& buf, std::span<const shapedGlyph> glyphs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    buf += '<';
    for (const shapedGlyph& g : glyphs) {
        if (GlyphAbsent(g)) continue;
        const unsigned id = g.GlyphID;
        // Four digits for a 16-bit id: 300 is 0x012C and gives "012C".
        const char digits[4] = {kHex[(id >> 12) & 0xF], kHex[(id >> 8) & 0xF], kHex[(id >> 4) & 0xF], kHex[id & 0xF]};
        buf.append(digits, 4);
    }
    buf += '>';
}

// Array items separated by one space.
class ArrayItems {
public:
    explicit ArrayItems(std::string& buf) : buf_(buf) {}
    void number(double v) {
        sep();
        AppendNumber(buf_, v);
    }
    void glyph(const shapedGlyph& g) {
        sep();
        AppendGlyphString(buf_, std::span<const shapedGlyph>(&g, 1));
    }
    bool any() const { return wrote_; }

private:
    void sep() {
        if (wrote_) buf_ += ' ';
        wrote_ = true;
    }
    std::string& buf_;
    bool wrote_ = false;
};

// Strokes the rectangle inside its own q and Q, so its color and line width do not reach what
// follows. A border without area or line width writes nothing.
void writePDFPageBorder(Out& out, const model::pdfPageBorder& b) {
    if (b.Width <= 0 || b.Height <= 0 || b.LineWidth <= 0) return;
    out << "q\n" << b.Color.strokeOperator() << '\n';
    out.num(b.LineWidth) << " w\n";
    out.point(b.X, b.Y) << ' ';
    out.point(b.Width, b.Height) << " re S\nQ\n";
}

// Brings the text object to the run's font, size, spacing and color, writing just those that
// differ from state, then places the run. state must stay in step with the stream: a Tf, Tc or
// color operator written past it would make a later run leave out one it needs.
void writeTextState(Out& out, std::string_view fontName, pdfTextDrawingState& state, double fontSize,
                    double letterSpacing, const pdfColor& color, double x, double y) {
    if (fontName != state.FontName || fontSize != state.FontSize) {
        out << '/' << fontName << ' ';
        out.num(fontSize) << " Tf\n";
        state.FontName = std::string(fontName);
        state.FontSize = fontSize;
    }
    if (letterSpacing != state.LetterSpacing) {
        out.num(letterSpacing) << " Tc\n";
        state.LetterSpacing = letterSpacing;
    }
    if (!state.ColorInitialized || color != state.Color) {
        out << color.contentOperator() << '\n';
        state.Color = color;
        state.ColorInitialized = true;
    }
    // Tm sets an absolute position, so a run does not depend on where the one before it ended.
    out << "1 0 0 1 ";
    out.point(x, y) << " Tm\n";
}

// The array of a run with absent glyphs: their places skipped, boxes recorded for the
// printable ones.
void syntheticGlyphArray(Out& out, std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing,
                         double extraWordSpacing, double startX, double baselineY, const pdfColor& color,
                         std::vector<pdfMissingGlyphBox>& boxes, bool& wroteItems) {
    // The size is a divisor below, so zero or less is replaced by the root size.
    const double size = fontSize <= 0 ? model::pdfRootFontSize : fontSize;
    // Built apart from out, because a run of absent glyphs without advance can yield no items, and
    // then nothing is written.
    std::string array = "[";
    ArrayItems items(array);
    double pen = startX;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        const bool last = i + 1 == glyphs.size();
        const int advanceWidth = model::shapedGlyphAdvanceWidth(g);
        const bool absent = GlyphAbsent(g);
        if (absent) {
            // TJ numbers are thousandths of the font size and are subtracted, so a negative one
            // moves right. At size 10 an advance of 600 is 6 points and is written as -600, which
            // leaves the gap.
            const double advance = size * advanceWidth / 1000;
            if (g.Missing == model::pdfMissingGlyphPrintable && g.Width > 0) {
                double w = advance;
                // A glyph with a width but no advance still gets a visible box: 5 points wide at
                // size 10.
                if (w <= 0) w = 0.5 * size;
                // The box starts a quarter of the size below the baseline: at size 10 and baseline
                // 100 it reaches from 97.5 to 107.5.
                boxes.push_back({pen, baselineY - 0.25 * size, w, size, color});
            }
            if (advance != 0) items.number(-1000 * advance / size);
            pen += advance;
        } else {
            items.glyph(g);
            // Showing the glyph moves the pen by the font's width, so the difference from the
            // wanted advance is corrected: width 500 and advance 550 give -50, which moves 50
            // thousandths further right.
            if (!last && g.Width != advanceWidth) items.number(g.Width - advanceWidth);
            pen += size * advanceWidth / 1000;
        }
        if (!last) {
            pen += letterSpacing;
            // Tc acts on shown glyphs, so the place of an absent one has to bring its letter
            // spacing itself. At size 10 a spacing of 0.5 becomes -50.
            if (absent && letterSpacing != 0) items.number(-1000 * letterSpacing / size);
            if (g.Rune == kSpace && extraWordSpacing != 0) {
                items.number(-1000 * extraWordSpacing / size);
                pen += extraWordSpacing;
            }
        }
    }
    array += ']';
    wroteItems = items.any();
    if (wroteItems) out << array << " TJ\n";
}

// Shows a run without absent glyphs as one TJ array, with corrections between the glyphs. Letter
// spacing is not added here: the Tc from writeTextState already applies it.
void positionedGlyphArray(Out& out, std::span<const shapedGlyph> glyphs, double extraWordSpacing, double fontSize) {
    out << '[';
    ArrayItems items(out.buf());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        items.glyph(g);
        if (i + 1 == glyphs.size()) continue;
        double adjust = g.Width - model::shapedGlyphAdvanceWidth(g);
        // PDF's own word spacing operator acts on the single-byte code 32 and has no effect on
        // two-byte codes, so the extra space goes into the array. At size 10, 2 points become
        // -200.
        if (g.Rune == kSpace) adjust += -1000 * extraWordSpacing / fontSize;
        if (adjust != 0) items.number(adjust);
    }
    out << "] TJ\n";
}

// Gives each glyph its own Tm, since a TJ number shifts along the baseline and cannot raise a
// glyph. Each Tm replaces the position, so advance, letter spacing and word spacing are summed in
// x here. An offset enters the written position but not x, so it moves its own glyph and not the
// ones after it: 100 at size 10 is 1 point.
void writeOffsetGlyphs(Out& out, std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing,
                       double extraWordSpacing, double x, double y) {
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        out << "1 0 0 1 ";
        out.point(x + g.XOffset * fontSize / 1000, y + g.YOffset * fontSize / 1000) << " Tm\n";
        AppendGlyphString(out.buf(), std::span<const shapedGlyph>(&g, 1));
        out << " Tj\n";
        x += model::glyphAdvancePoints(g, fontSize);
        if (i + 1 < glyphs.size()) {
            x += letterSpacing;
            if (g.Rune == kSpace) x += extraWordSpacing;
        }
    }
}

// Sets the text state, then picks how the glyphs are written; the first case that applies wins.
// Absent glyphs are tested first because AppendGlyphString drops them without leaving a gap.
// Offsets take a Tm per glyph, word spacing or an advance unlike the width takes a TJ array, and
// otherwise a single Tj string is enough.
void writeTextGlyphs(Out& out, std::string_view fontName, std::span<const shapedGlyph> glyphs,
                     pdfTextDrawingState& state, double fontSize, double letterSpacing, const pdfColor& color, double x,
                     double y, double extraWordSpacing, std::vector<pdfMissingGlyphBox>& boxes) {
    writeTextState(out, fontName, state, fontSize, letterSpacing, color, x, y);
    bool anyAbsent = false;
    bool anyOffset = false;
    bool anyWidthDiffers = false;
    for (const shapedGlyph& g : glyphs) {
        anyAbsent = anyAbsent || GlyphAbsent(g);
        anyOffset = anyOffset || g.XOffset != 0 || g.YOffset != 0;
        anyWidthDiffers = anyWidthDiffers || g.Width != model::shapedGlyphAdvanceWidth(g);
    }
    if (anyAbsent) {
        bool wrote = false;
        syntheticGlyphArray(out, glyphs, fontSize, letterSpacing, extraWordSpacing, x, y, color, boxes, wrote);
    } else if (anyOffset) {
        writeOffsetGlyphs(out, glyphs, fontSize, letterSpacing, extraWordSpacing, x, y);
    } else if (extraWordSpacing != 0 || anyWidthDiffers) {
        positionedGlyphArray(out, glyphs, extraWordSpacing, fontSize);
    } else {
        AppendGlyphString(out.buf(), glyphs);
        out << " Tj\n";
    }
}

void writeDecorationLine(Out& out, double x1, double y, double x2) {
    out.point(x1, y) << " m ";
    out.point(x2, y) << " l S\n";
}

// The decoration of a line without fragments spans its drawn width, justification
// spacing included.
double decoratedLineWidth(const model::pdfPageLine& line) { return model::pdfPageLineDrawnWidth(line); }

// Moves the pen by the same steps as the text in pageContent and packPDFPageText, so the lines
// land at their glyphs; undecorated fragments move it too. The stroke is an eighteenth of the font
// size but at least 0.4: size 12 gives about 0.67, size 6 gives 0.4.
void writeFragmentDecorations(Out& out, const model::pdfPageLine& line) {
    double pen = line.X;
    for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
        const model::pdfPageLineFragment& f = line.Fragments[i];
        if (f.Width > 0 && (f.Underline || f.Strikethrough) && (!f.Text.Glyphs.empty() || !f.ImageID.empty())) {
            out << "q\n" << f.Color.strokeOperator() << '\n';
            out.num(std::max(f.FontSize / 18, 0.4)) << " w\n";
            const double base = line.Y + f.BaselineShift;
            if (f.Underline) writeDecorationLine(out, pen, base - 0.12 * f.FontSize, pen + f.Width);
            if (f.Strikethrough) {
                // An image is struck through at half its height, text at 0.3 of the font size: 3.6
                // above the baseline at size 12.
                const double y = !f.ImageID.empty() && f.ImageHeight > 0 ? base + 0.5 * f.ImageHeight
                                                                         : base + 0.3 * f.FontSize;
                writeDecorationLine(out, pen, y, pen + f.Width);
            }
            out << "Q\n";
        }
        pen += model::pdfPageFragmentAdvance(line, f, i + 1 < line.Fragments.size());
    }
}

// A line with fragments is decorated fragment by fragment, and its own Underline and Strikethrough
// are then not read.
void pageTextDecorations(Out& out, const model::pdfPage& page) {
    for (const model::pdfPageLine& line : page.Lines) {
        if (!line.Fragments.empty()) {
            writeFragmentDecorations(out, line);
            continue;
        }
        if (line.Text.Glyphs.empty() || !(line.Underline || line.Strikethrough)) continue;
        const double width = decoratedLineWidth(line);
        if (width <= 0) continue;
        out << "q\n" << line.Color.strokeOperator() << '\n';
        out.num(std::max(line.FontSize / 18, 0.4)) << " w\n";
        if (line.Underline) writeDecorationLine(out, line.X, line.Y - 0.12 * line.FontSize, line.X + width);
        if (line.Strikethrough) writeDecorationLine(out, line.X, line.Y + 0.3 * line.FontSize, line.X + width);
        out << "Q\n";
    }
}

// Draws each box with both diagonals. It must run after the text object has ended, since PDF
// allows no path operators between BT and ET. The stroke is an eighth of the shorter side but at
// least 0.35: a box of 6 by 10 gets 0.75.
void pageMissingGlyphBoxes(Out& out, const std::vector<pdfMissingGlyphBox>& boxes) {
    for (const pdfMissingGlyphBox& b : boxes) {
        if (b.Width <= 0 || b.Height <= 0) continue;
        out << "q\n" << b.Color.strokeOperator() << '\n';
        out.num(std::max(std::min(b.Width, b.Height) * 0.125, 0.35)) << " w\n";
        out.point(b.X, b.Y) << ' ';
        out.point(b.Width, b.Height) << " re S\n";
        out.point(b.X, b.Y) << " m ";
        out.point(b.X + b.Width, b.Y + b.Height) << " l S\n";
        out.point(b.X, b.Y + b.Height) << " m ";
        out.point(b.X + b.Width, b.Y) << " l S\nQ\n";
    }
}

// A packed glyph: a flags byte, then the face's glyph id and the width as unsigned
// LEB128, then, as the flags say, the advance's difference from the width and the two
// offsets, zigzag-encoded.
constexpr std::uint8_t kPackedSpace = 1;
// When this is clear, no advance is stored and the reader takes the width for it.
constexpr std::uint8_t kPackedAdvance = 2;
constexpr std::uint8_t kPackedXOffset = 4;
constexpr std::uint8_t kPackedYOffset = 8;
// The width is stored as a magnitude, so its sign needs a bit of its own.
constexpr std::uint8_t kPackedNegativeWidth = 16;
constexpr int kPackedMissingShift = 5;  // two bits of the missing kind

// Seven bits per byte, lowest first, with the top bit set on each byte but the last: 300 becomes
// AC 02.
void putVarint(std::string& out, std::uint32_t v) {
    while (v >= 0x80) {
        out += static_cast<char>((v & 0x7F) | 0x80);
        v >>= 7;
    }
    out += static_cast<char>(v);
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 0, -1, 1, -2
// become 0, 1, 2, 3.
std::uint32_t zigzag(std::int32_t v) {
    return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}

// The right operand is 0 for an even v and all ones for an odd one: 3 gives 1 with all bits
// flipped, which is -2.
std::int32_t unzigzag(std::uint32_t v) { return static_cast<std::int32_t>((v >> 1) ^ (~(v & 1) + 1)); }

// Moves p past the number. p must stand at one that putVarint wrote, since the loop ends at a byte
// with a clear top bit.
std::uint32_t getVarint(const char*& p) {
    std::uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const auto b = static_cast<std::uint8_t>(*p++);
        v |= static_cast<std::uint32_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
    }
}

// Must stay in step with unpackGlyph: the same order of fields, and a flagged field present just
// when its flag is set. Of the rune, only whether it is a space is kept, which is what the writers
// above compare. After the flags byte and the id, width 500 with advance 550 takes F4 03 for the
// width and 64 for the zigzagged difference of 50.
void packGlyph(std::string& out, const shapedGlyph& g) {
    const int advance = model::shapedGlyphAdvanceWidth(g);
    std::uint8_t flags = static_cast<std::uint8_t>((static_cast<unsigned>(g.Missing) & 3u) << kPackedMissingShift);
    if (g.Rune == kSpace) flags |= kPackedSpace;
    if (advance != g.Width) flags |= kPackedAdvance;
    if (g.XOffset != 0) flags |= kPackedXOffset;
    if (g.YOffset != 0) flags |= kPackedYOffset;
    if (g.Width < 0) flags |= kPackedNegativeWidth;
    out += static_cast<char>(flags);
    putVarint(out, g.GlyphID);
    // Negated as unsigned, which is defined for the lowest int too, where -g.Width would overflow.
    putVarint(out, g.Width < 0 ? 0u - static_cast<std::uint32_t>(g.Width) : static_cast<std::uint32_t>(g.Width));
    if (flags & kPackedAdvance) putVarint(out, zigzag(advance - g.Width));
    if (flags & kPackedXOffset) putVarint(out, zigzag(g.XOffset));
    if (flags & kPackedYOffset) putVarint(out, zigzag(g.YOffset));
}

// Fills g from the packed glyph at p (the fields the content stream reads) and moves
// p past it.
void unpackGlyph(const char*& p, shapedGlyph& g) {
    // writePackedText reuses its glyphs from run to run, so fields whose flag is clear are
    // assigned as well; otherwise they would keep an earlier glyph's values.
    const auto flags = static_cast<std::uint8_t>(*p++);
    g.GlyphID = static_cast<std::uint16_t>(getVarint(p));
    const std::uint32_t width = getVarint(p);
    g.Width = (flags & kPackedNegativeWidth) ? static_cast<int>(0u - width) : static_cast<int>(width);
    g.Advance = (flags & kPackedAdvance) ? g.Width + unzigzag(getVarint(p)) : g.Width;
    g.HasAdvance = true;
    g.XOffset = (flags & kPackedXOffset) ? unzigzag(getVarint(p)) : 0;
    g.YOffset = (flags & kPackedYOffset) ? unzigzag(getVarint(p)) : 0;
    g.Rune = (flags & kPackedSpace) ? kSpace : 0;
    g.Missing = static_cast<model::pdfMissingGlyphKind>((flags >> kPackedMissingShift) & 3u);
}

// Appends the glyphs to the page's shared byte string, and a run with their count and byte length
// but not their start. The reader finds a run by adding up the lengths before it, so runs and
// glyph bytes must keep the same order.
void packRun(model::pdfPackedTextLists& t, std::uint32_t font, std::span<const shapedGlyph> glyphs, double fontSize,
             double letterSpacing, const pdfColor& color, double x, double y, double extraWordSpacing) {
    model::pdfPackedTextRun run;
    run.Font = font;
    const std::size_t start = t.Glyphs.size();
    for (const shapedGlyph& g : glyphs) packGlyph(t.Glyphs, g);
    run.GlyphCount = static_cast<std::uint32_t>(glyphs.size());
    run.GlyphBytes = static_cast<std::uint32_t>(t.Glyphs.size() - start);
    run.FontSize = fontSize;
    run.LetterSpacing = letterSpacing;
    run.X = x;
    run.Y = y;
    run.ExtraWordSpacing = extraWordSpacing;
    run.Color = color;
    t.Runs.push_back(run);
}

// The packed runs of a page with their subset glyph ids, as writeTextGlyphs takes them.
void writePackedText(Out& out, const model::pdfPackedTextLists& t, const pdfPackedFontResources& fonts,
                     pdfTextDrawingState& state, std::vector<pdfMissingGlyphBox>& boxes) {
    std::vector<shapedGlyph> glyphs;
    const char* next = t.Glyphs.data();
    for (const model::pdfPackedTextRun& run : t.Runs) {
        const char* p = next;
        // Moved on before the run can be skipped, or the next run would read this one's glyphs.
        next += run.GlyphBytes;
        if (run.Font >= fonts.Names.size() || fonts.Names[run.Font].empty()) continue;
        const fonts::pdfCIDMap* cids = fonts.CIDMaps[run.Font];
        glyphs.resize(run.GlyphCount);
        for (shapedGlyph& g : glyphs) {
            unpackGlyph(p, g);
            // Ids were packed as the face numbers them and are replaced here by the subset's.
            // Absent glyphs, and ids the map does not hold, keep theirs.
            if (cids != nullptr && !cids->empty() && g.GlyphID != 0 && g.Missing == model::pdfMissingGlyphNone) {
                auto it = cids->find(g.GlyphID);
                if (it != cids->end()) g.GlyphID = it->second;
            }
        }
        writeTextGlyphs(out, fonts.Names[run.Font], glyphs, state, run.FontSize, run.LetterSpacing, run.Color, run.X,
                        run.Y, run.ExtraWordSpacing, boxes);
    }
}

// Packed text waits for the end of the last layout, so it is held deflated: at a low
// level, since it is inflated once. The inflated form is the run count and the glyph
// byte count, then per run its fields, then the glyph bytes and the decorations.
constexpr int kPackedDeflateLevel = 1;

template <typename T>
void putRaw(std::string& out, const T& v) {
    // The bytes as they lie in memory, without conversion: fit for plain values that the same
    // program reads back.
    out.append(reinterpret_cast<const char*>(&v), sizeof v);
}

template <typename T>
void getRaw(const char*& p, T& v) {
    // Copied rather than read through a cast pointer, since p need not be aligned for T.
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
}

// Calls f on each field of a packed run, in the order the deflated form stores them.
template <typename Run, typename F>
void eachPackedRunField(Run& r, F&& f) {
    // Writing and reading both go through this list, so a field added to the run has to be added
    // here too, or it comes back with its default value.
    f(r.Font);
    f(r.GlyphCount);
    f(r.GlyphBytes);
    f(r.FontSize);
    f(r.LetterSpacing);
    f(r.X);
    f(r.Y);
    f(r.ExtraWordSpacing);
    f(r.Color.R);
    f(r.Color.G);
    f(r.Color.B);
}

// The lists into the page's packed text, deflated where that can be done, else as
// they are.
void deflatePackedText(const model::pdfPackedTextLists& t, model::pdfPackedPageText& into) {
    std::string raw;
    raw.reserve(8 + t.Runs.size() * 68 + t.Glyphs.size() + t.Decorations.size());
    putRaw(raw, static_cast<std::uint32_t>(t.Runs.size()));
    putRaw(raw, static_cast<std::uint32_t>(t.Glyphs.size()));
    for (const model::pdfPackedTextRun& r : t.Runs) {
        eachPackedRunField(r, [&](const auto& v) { putRaw(raw, v); });
    }
    raw += t.Glyphs;
    // Last and without a length: the reader takes whatever follows the glyph bytes.
    raw += t.Decorations;
    // Kept because raw deflate data does not tell its size; inflatePackedText allocates this much
    // and checks that exactly this much comes out.
    into.InflatedSize = raw.size();
    into.Stored = true;
    // Out of memory for the compressor: the page keeps its lists as they are.
    if (libdeflate_compressor* c = utils::deflate::CompressorFor(kPackedDeflateLevel); c != nullptr) {
        std::string out(libdeflate_deflate_compress_bound(c, raw.size()), '\0');
        const std::size_t n = libdeflate_deflate_compress(c, raw.data(), raw.size(), out.data(), out.size());
        // 0 means that the result did not fit; raw then stays as it is, with Stored still true.
        if (n != 0) {
            out.resize(n);
            raw = std::move(out);
            into.Stored = false;
        }
    }
    // The output was sized for the worst case, and the spare room would otherwise be held as long
    // as the page waits.
    raw.shrink_to_fit();
    into.Deflated = std::move(raw);
}

// Lets the per-thread decompressor below be freed when its thread ends.
struct decompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The packed lists of t in scratch; empty ones for a page that was never packed.
const model::pdfPackedTextLists& inflatePackedText(const model::pdfPackedPageText& t,
                                                   model::pdfPackedTextLists& scratch) {
    // The result refers to scratch itself, so scratch must live as long as the lists are read.
    scratch = model::pdfPackedTextLists{};
    // Spooled text has an empty Deflated too, so it must be restored first, or the page would come
    // out as if it had no packed text.
    if (t.Deflated.empty()) return scratch;
    std::string inflated;
    if (!t.Stored) {
        // One per thread, since a libdeflate decompressor must not be used by two threads at once.
        thread_local std::unique_ptr<libdeflate_decompressor, decompressorDeleter> d(libdeflate_alloc_decompressor());
        if (!d) common::ThrowPanic("inflate packed page text: out of memory");
        inflated.assign(t.InflatedSize, '\0');
        std::size_t got = 0;
        if (libdeflate_deflate_decompress(d.get(), t.Deflated.data(), t.Deflated.size(), inflated.data(),
                                          inflated.size(), &got) != LIBDEFLATE_SUCCESS ||
            got != inflated.size()) {
            common::ThrowPanic("inflate packed page text: corrupt data");
        }
    }
    const std::string& raw = t.Stored ? t.Deflated : inflated;
    const char* p = raw.data();
    std::uint32_t runs = 0;
    std::uint32_t glyphBytes = 0;
    getRaw(p, runs);
    getRaw(p, glyphBytes);
    scratch.Runs.resize(runs);
    for (model::pdfPackedTextRun& r : scratch.Runs) {
        eachPackedRunField(r, [&](auto& v) { getRaw(p, v); });
    }
    const char* end = raw.data() + raw.size();
    scratch.Glyphs.assign(p, glyphBytes);
    p += glyphBytes;
    scratch.Decorations.assign(p, static_cast<std::size_t>(end - p));
    return scratch;
}

}  // namespace

// A font gets the next index at its first appearance and the same one after that. keys_ grows just
// then, so keys_[i] is the font of index i, which resolvePDFPackedFonts relies on.
std::uint32_t pdfPackedFonts::index(const model::pdfFontKey& key) {
    auto [it, added] = indexes_.try_emplace(key, static_cast<std::uint32_t>(keys_.size()));
    if (added) keys_.push_back(key);
    return it->second;
}

// Builds names and maps in index order. A font without a resource gets an empty name and no map,
// which makes writePackedText skip its runs. The maps are pointers into resources, which must stay
// alive and unmoved while the result is used. If two resources share a key, the first one counts.
pdfPackedFontResources resolvePDFPackedFonts(const pdfPackedFonts& packed,
                                             const std::vector<fonts::pdfFontResource>& resources) {
    std::map<model::pdfFontKey, const fonts::pdfFontResource*> byKey;
    for (const fonts::pdfFontResource& r : resources) byKey.emplace(r.Key, &r);
    pdfPackedFontResources out;
    out.Names.reserve(packed.keys().size());
    out.CIDMaps.reserve(packed.keys().size());
    for (const model::pdfFontKey& key : packed.keys()) {
        auto it = byKey.find(key);
        out.Names.push_back(it == byKey.end() ? std::string() : it->second->Name);
        out.CIDMaps.push_back(it == byKey.end() ? nullptr : &it->second->CIDMap);
    }
    return out;
}

namespace {

// The spool's buffer is written out once it holds this much.
constexpr std::size_t kSpoolPieceBytes = std::size_t{1} << 20;

}  // namespace

pdfPackedTextSpool::~pdfPackedTextSpool() {
    if (fd_ >= 0) ::close(fd_);
}

// Moves the deflated bytes into the buffer and leaves their position and size in the page.
// Positions count through file and buffer together: two texts of 600000 bytes get 0 and 600000,
// the second passes 1 MiB and causes a flush, and the next text gets 1200000. After a failed
// write, or without a folder, a text stays in its page.
void pdfPackedTextSpool::put(model::pdfPackedPageText& text) {
    if (failed_ || dir_.empty() || text.Deflated.empty()) return;
    text.SpooledAt = flushed_ + buffer_.size();
    text.SpooledSize = text.Deflated.size();
    buffer_ += text.Deflated;
    // Swapping with an empty string gives the memory back, which clear() need not do.
    std::string().swap(text.Deflated);
    if (buffer_.size() >= kSpoolPieceBytes) flush();
}

// flushed_ grows only after the whole buffer was written. On failure the buffer therefore still
// begins at position flushed_, and restore finds its texts there, even if part of it reached the
// file.
void pdfPackedTextSpool::flush() {
    if (failed_ || buffer_.empty()) return;
    // Opened at the first write, so a spool that was given no text creates no file.
    if (fd_ < 0) fd_ = common::OpenUnlinkedFile(dir_);
    // What the file does not take stays in the buffer, and nothing more is put.
    if (fd_ < 0 || !common::WriteAll(fd_, buffer_, dir_)) {
        failed_ = true;
        return;
    }
    flushed_ += buffer_.size();
    buffer_.clear();
}

// Meant for after the last put: writes out the rest and frees the buffer. After a failed write the
// buffer has to stay, as it holds the texts that the file did not take.
void pdfPackedTextSpool::finish() {
    flush();
    if (buffer_.empty()) std::string().swap(buffer_);
}

// Brings the deflated bytes back into the page; a size of 0, as an earlier restore leaves it,
// means there is nothing to fetch. Flushing takes the buffer as a whole, so a text lies entirely
// in the file or entirely in the buffer, and comparing its start with flushed_ is enough.
common::Status pdfPackedTextSpool::restore(model::pdfPackedPageText& text) const {
    if (text.SpooledSize == 0) return common::Ok();
    text.Deflated.resize(text.SpooledSize);
    if (text.SpooledAt >= flushed_) {
        buffer_.copy(text.Deflated.data(), text.SpooledSize, text.SpooledAt - flushed_);
    } else {
        std::size_t got = 0;
        while (got < text.SpooledSize) {
            // May return fewer bytes than asked, hence the loop. pread takes its position as an
            // argument and leaves the file offset alone.
            const ssize_t n = ::pread(fd_, text.Deflated.data() + got, text.SpooledSize - got,
                                      static_cast<off_t>(text.SpooledAt + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return common::Fail(common::ErrnoError("read back page text", dir_, errno));
            if (n == 0) return common::Fail(common::Error("read back page text: the spool file ends early"));
            got += static_cast<std::size_t>(n);
        }
    }
    // Cleared once all the bytes are back, so a failed read leaves the position in place and a
    // second restore does nothing.
    text.SpooledAt = 0;
    text.SpooledSize = 0;
    return common::Ok();
}

// Replaces the page's lines by packed text and records their vertical extent, which could not be
// worked out afterwards. Font indexes come from fonts, so one object must serve all pages that are
// later written with the same resolved resources.
void packPDFPageText(model::pdfPage& page, pdfPackedFonts& fonts) {
    model::pdfPackedPageText& packed = page.PackedText;
    model::pdfPackedTextLists t;
    for (const model::pdfPageLine& line : page.Lines) {
        // A line reaches from 0.2 of its size below the baseline to a full size above it: 98 to
        // 110 at Y 100 and size 10. Lines without glyphs count too.
        const double low = line.Y - 0.2 * line.FontSize;
        const double high = line.Y + line.FontSize;
        const double lo = std::min(low, high);
        const double hi = std::max(low, high);
        if (!packed.HasLineExtent) {
            packed.HasLineExtent = true;
            packed.LinesTop = hi;
            packed.LinesBottom = lo;
        } else {
            packed.LinesTop = std::max(packed.LinesTop, hi);
            packed.LinesBottom = std::min(packed.LinesBottom, lo);
        }
        if (!line.Fragments.empty()) {
            double pen = line.X;
            for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
                const model::pdfPageLineFragment& f = line.Fragments[i];
                if (!f.Text.Glyphs.empty()) {
                    // Keeps the key's index and not a font name; the name is looked up when the
                    // page is written.
                    packRun(t, fonts.index(f.FontKey), f.Text.Glyphs, f.FontSize,
                            line.ExtraCharSpacing + f.LetterSpacing, f.Color, pen, line.Y + f.BaselineShift,
                            line.ExtraWordSpacing);
                }
                // Also done for fragments without glyphs, such as images, so that the text after
                // them keeps its place.
                pen += model::pdfPageFragmentAdvance(line, f, i + 1 < line.Fragments.size());
            }
        } else if (!line.Text.Glyphs.empty()) {
            packRun(t, fonts.index(line.FontKey), line.Text.Glyphs, line.FontSize,
                    line.ExtraCharSpacing + line.LetterSpacing, line.Color, line.X, line.Y, line.ExtraWordSpacing);
        }
    }
    // Must come before the lines are freed, since the decorations are computed from them.
    Out decorations(t.Decorations);
    pageTextDecorations(decorations, page);
    std::vector<model::pdfPageLine>().swap(page.Lines);
    deflatePackedText(t, packed);
}

// Later parts paint over earlier ones: frame, backgrounds, borders, strokes, images, text,
// absent-glyph boxes, decorations. Each part restores the graphics state it changed, so their
// order can change without one coloring another. Packed runs are written only when packed is
// given.
std::string pageContent(const model::pdfPage& page, const pdfPackedFontResources* packed,
                        const model::pdfPageBorder& frame) {
    std::string buf;
    buf.reserve(256 + 64 * page.Lines.size());
    Out out(buf);

    writePDFPageBorder(out, frame);
    for (const model::pdfPageRect& r : page.Backgrounds) {
        if (r.Width <= 0 || r.Height <= 0) continue;
        out << "q\n" << r.Color.contentOperator() << '\n';
        out.point(r.X, r.Y) << ' ';
        out.point(r.Width, r.Height) << " re f\nQ\n";
    }
    for (const model::pdfPageBorder& b : page.Borders) writePDFPageBorder(out, b);
    for (const model::pdfPageStroke& s : page.Strokes) {
        if (s.LineWidth <= 0 || (s.X1 == s.X2 && s.Y1 == s.Y2)) continue;
        out << "q\n" << s.Color.strokeOperator() << '\n';
        // "1 J" gives round ends, which reach half the line width past both points.
        out.num(s.LineWidth) << " w\n1 J\n";
        out.point(s.X1, s.Y1) << " m ";
        out.point(s.X2, s.Y2) << " l S\nQ\n";
    }
    for (const model::pdfPageImage& img : page.Images) {
        if (img.Name.empty() || img.Width <= 0 || img.Height <= 0) continue;
        out << "q\n";
        // PDF draws an image into a unit square, so the matrix scales it to Width by Height and
        // puts its lower left corner at X, Y.
        out.num(img.Width) << " 0 0 ";
        out.num(img.Height) << ' ';
        out.point(img.X, img.Y) << " cm\n/" << img.Name << " Do\nQ\n";
    }

    out << "q\nBT\n";
    // Fresh for each page, as a new content stream starts from PDF's defaults; it then serves all
    // runs of the one text object.
    pdfTextDrawingState state;
    std::vector<pdfMissingGlyphBox> boxes;
    model::pdfPackedTextLists inflated;
    const model::pdfPackedTextLists& text = inflatePackedText(page.PackedText, inflated);
    if (packed != nullptr) writePackedText(out, text, *packed, state, boxes);
    for (const model::pdfPageLine& line : page.Lines) {
        if (!line.Fragments.empty()) {
            double pen = line.X;
            for (std::size_t i = 0; i < line.Fragments.size(); ++i) {
                const model::pdfPageLineFragment& f = line.Fragments[i];
                if (!f.Text.Glyphs.empty() && !f.FontName.empty()) {
                    writeTextGlyphs(out, f.FontName, f.Text.Glyphs, state, f.FontSize,
                                    line.ExtraCharSpacing + f.LetterSpacing, f.Color, pen, line.Y + f.BaselineShift,
                                    line.ExtraWordSpacing, boxes);
                }
                // Outside the condition above: a fragment that shows no text still takes its
                // width.
                pen += model::pdfPageFragmentAdvance(line, f, i + 1 < line.Fragments.size());
            }
        } else if (!line.Text.Glyphs.empty() && !line.FontName.empty()) {
            writeTextGlyphs(out, line.FontName, line.Text.Glyphs, state, line.FontSize,
                            line.ExtraCharSpacing + line.LetterSpacing, line.Color, line.X, line.Y,
                            line.ExtraWordSpacing, boxes);
        }
    }
    out << "ET\nQ\n";
    pageMissingGlyphBoxes(out, boxes);
    // The decorations packed with the text; the call after this one covers lines that were not
    // packed.
    out << text.Decorations;
    pageTextDecorations(out, page);
    return buf;
}

}  // namespace zevo::convert::pdf
