#include "convert/pdf/content_stream.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "convert/pdf/docwriter/objects.h"
#include "convert/pdf/model/line_metrics.h"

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
    double FontSize = -1;
    double LetterSpacing = 0;
    pdfColor Color;
    bool ColorInitialized = false;
};

// The content being written: numbers and names appended without temporaries.
class Out {
public:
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

bool GlyphAbsent(const shapedGlyph& g) { return g.Missing != model::pdfMissingGlyphNone || g.GlyphID == 0; }

// The two-byte codes of glyphs, high byte first, absent glyphs left out, as a
// hexadecimal string (what docwriter writes for a HexString of those bytes).
void AppendGlyphString(std::string& buf, std::span<const shapedGlyph> glyphs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    buf += '<';
    for (const shapedGlyph& g : glyphs) {
        if (GlyphAbsent(g)) continue;
        const unsigned id = g.GlyphID;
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

void writePDFPageBorder(Out& out, const model::pdfPageBorder& b) {
    if (b.Width <= 0 || b.Height <= 0 || b.LineWidth <= 0) return;
    out << "q\n" << b.Color.strokeOperator() << '\n';
    out.num(b.LineWidth) << " w\n";
    out.point(b.X, b.Y) << ' ';
    out.point(b.Width, b.Height) << " re S\nQ\n";
}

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
    out << "1 0 0 1 ";
    out.point(x, y) << " Tm\n";
}

// The array of a run with absent glyphs: their places skipped, boxes recorded for the
// printable ones.
void syntheticGlyphArray(Out& out, std::span<const shapedGlyph> glyphs, double fontSize, double letterSpacing,
                         double extraWordSpacing, double startX, double baselineY, const pdfColor& color,
                         std::vector<pdfMissingGlyphBox>& boxes, bool& wroteItems) {
    const double size = fontSize <= 0 ? model::pdfRootFontSize : fontSize;
    std::string array = "[";
    ArrayItems items(array);
    double pen = startX;
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        const bool last = i + 1 == glyphs.size();
        const int advanceWidth = model::shapedGlyphAdvanceWidth(g);
        const bool absent = GlyphAbsent(g);
        if (absent) {
            const double advance = size * advanceWidth / 1000;
            if (g.Missing == model::pdfMissingGlyphPrintable && g.Width > 0) {
                double w = advance;
                if (w <= 0) w = 0.5 * size;
                boxes.push_back({pen, baselineY - 0.25 * size, w, size, color});
            }
            if (advance != 0) items.number(-1000 * advance / size);
            pen += advance;
        } else {
            items.glyph(g);
            if (!last && g.Width != advanceWidth) items.number(g.Width - advanceWidth);
            pen += size * advanceWidth / 1000;
        }
        if (!last) {
            pen += letterSpacing;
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

void positionedGlyphArray(Out& out, std::span<const shapedGlyph> glyphs, double extraWordSpacing, double fontSize) {
    out << '[';
    ArrayItems items(out.buf());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const shapedGlyph& g = glyphs[i];
        items.glyph(g);
        if (i + 1 == glyphs.size()) continue;
        double adjust = g.Width - model::shapedGlyphAdvanceWidth(g);
        if (g.Rune == kSpace) adjust += -1000 * extraWordSpacing / fontSize;
        if (adjust != 0) items.number(adjust);
    }
    out << "] TJ\n";
}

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
                const double y = !f.ImageID.empty() && f.ImageHeight > 0 ? base + 0.5 * f.ImageHeight
                                                                         : base + 0.3 * f.FontSize;
                writeDecorationLine(out, pen, y, pen + f.Width);
            }
            out << "Q\n";
        }
        pen += model::pdfPageFragmentAdvance(line, f, i + 1 < line.Fragments.size());
    }
}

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

}  // namespace

std::string pageContent(const model::pdfPage& page) {
    std::string buf;
    buf.reserve(256 + 64 * page.Lines.size());
    Out out(buf);

    writePDFPageBorder(out, page.PageFrame);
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
        out.num(s.LineWidth) << " w\n1 J\n";
        out.point(s.X1, s.Y1) << " m ";
        out.point(s.X2, s.Y2) << " l S\nQ\n";
    }
    for (const model::pdfPageImage& img : page.Images) {
        if (img.Name.empty() || img.Width <= 0 || img.Height <= 0) continue;
        out << "q\n";
        out.num(img.Width) << " 0 0 ";
        out.num(img.Height) << ' ';
        out.point(img.X, img.Y) << " cm\n/" << img.Name << " Do\nQ\n";
    }

    out << "q\nBT\n";
    pdfTextDrawingState state;
    std::vector<pdfMissingGlyphBox> boxes;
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
    pageTextDecorations(out, page);
    return buf;
}

}  // namespace zevo::convert::pdf
