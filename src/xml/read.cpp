#include "xml/read.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/quote.h"
#include "common/strings.h"
#include "common/utf8.h"
#include "common/hashsort.h"

namespace zevo::xml {

using common::Error;
using common::Result;

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStart(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool IsNameChar(unsigned char c) {
    return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsXMLChar(char32_t r) {
    return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
           (r >= 0x10000 && r <= 0x10FFFF);
}

// Validation runs as a shift-based state machine: each byte's row holds, for every
// state (a bit offset), the next state. Accepted are UTF-8 sequences and the ASCII
// characters XML allows; U+FFFE and U+FFFF are looked for separately.
enum : std::uint64_t { kAcc = 0, kRej = 6, kC1 = 12, kC2 = 18, kC3 = 24, kE0 = 30, kED = 36, kF0 = 42, kF4 = 48 };

constexpr std::array<std::uint64_t, 256> MakeUTF8Rows() {
    std::array<std::uint64_t, 256> rows{};
    for (int b = 0; b < 256; ++b) {
        std::uint64_t r = 0;
        auto put = [&](std::uint64_t from, std::uint64_t to) { r |= to << from; };
        put(kRej, kRej);
        if ((b >= 0x20 && b < 0x80) || b == '\t' || b == '\n' || b == '\r') put(kAcc, kAcc);
        else if (b >= 0xC2 && b <= 0xDF) put(kAcc, kC1);
        else if (b == 0xE0) put(kAcc, kE0);
        else if (b == 0xED) put(kAcc, kED);
        else if (b >= 0xE1 && b <= 0xEF) put(kAcc, kC2);
        else if (b == 0xF0) put(kAcc, kF0);
        else if (b >= 0xF1 && b <= 0xF3) put(kAcc, kC3);
        else if (b == 0xF4) put(kAcc, kF4);
        else put(kAcc, kRej);
        bool cont = b >= 0x80 && b <= 0xBF;
        put(kC1, cont ? kAcc : kRej);
        put(kC2, cont ? kC1 : kRej);
        put(kC3, cont ? kC2 : kRej);
        put(kE0, (b >= 0xA0 && b <= 0xBF) ? kC1 : kRej);
        put(kED, (b >= 0x80 && b <= 0x9F) ? kC1 : kRej);
        put(kF0, (b >= 0x90 && b <= 0xBF) ? kC2 : kRej);
        put(kF4, (b >= 0x80 && b <= 0x8F) ? kC2 : kRej);
        rows[b] = r;
    }
    return rows;
}
constexpr auto kUTF8Rows = MakeUTF8Rows();

// True when the whole text is valid UTF-8 made of characters XML allows.
bool ValidXMLText(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    std::uint64_t st = kAcc;
    while (i < n) {
#if defined(__SSE2__)
        if (st == kAcc) {
            // Plain ASCII needs no check: skip to the first control byte or byte from 0x80 up.
            const __m128i limit = _mm_set1_epi8(0x20);
            while (i + 16 <= n) {
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, limit));  // signed: high bytes too
                if (mask != 0) {
                    i += static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                    break;
                }
                i += 16;
            }
        }
#endif
        std::size_t end = std::min(n, i + 64);
        for (; i < end; ++i) st = (kUTF8Rows[p[i]] >> (st & 63)) & 63;
        if (st == kRej) return false;
    }
    if (st != kAcc) return false;
    for (const void* f = std::memchr(p, 0xEF, n); f; ) {
        std::size_t at = static_cast<const unsigned char*>(f) - p;
        if (at + 2 < n && p[at + 1] == 0xBF && p[at + 2] >= 0xBE) return false;
        f = at + 1 < n ? std::memchr(p + at + 1, 0xEF, n - at - 1) : nullptr;
    }
    return true;
}

// The offset of the first byte that is not valid UTF-8 or begins a character XML does
// not allow (for the error message; only called when ValidXMLText said no).
std::size_t FindBadChar(std::string_view s, char32_t& bad, bool& invalid_utf8) {
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        char32_t r = common::utf8::Decode(s, i, size);
        if (r == common::utf8::kRuneError && size == 1) {
            invalid_utf8 = true;
            return i;
        }
        if (!IsXMLChar(r)) {
            bad = r;
            invalid_utf8 = false;
            return i;
        }
    }
    return std::string_view::npos;
}

// The offset of the first byte from `from` on that equals one of a, b, c, d; n if none.
std::size_t FindAny(std::string_view s, std::size_t from, char a, char b, char c, char d) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i eq = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        if (int mask = _mm_movemask_epi8(eq))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return i;
    return n;
}

// The value of a pseudo-attribute of the XML declaration ("encoding"), or "".
std::string_view DeclAttr(std::string_view decl, std::string_view name) {
    std::size_t pos = 0;
    while ((pos = decl.find(name, pos)) != std::string_view::npos) {
        std::size_t i = pos + name.size();
        bool starts = pos == 0 || IsXMLSpace(decl[pos - 1]);
        pos = i;
        if (!starts) continue;
        while (i < decl.size() && IsXMLSpace(decl[i])) ++i;
        if (i >= decl.size() || decl[i] != '=') continue;
        ++i;
        while (i < decl.size() && IsXMLSpace(decl[i])) ++i;
        if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) continue;
        char q = decl[i++];
        auto end = decl.find(q, i);
        if (end == std::string_view::npos) return {};
        return decl.substr(i, end - i);
    }
    return {};
}

}  // namespace

// Builds the tree of one document in a single pass over its text.
class Reader {
public:
    Reader(Document& doc, std::string_view src, const ReadOptions& opts)
        : doc_(doc), s_(src), n_(src.size()), opts_(opts) {}

    // False after a failure, which Err() then holds.
    bool Run(std::size_t start);
    const Error& Err() const { return err_; }

private:
    Error SyntaxError(std::size_t off, std::string_view msg) const;
    // Records a syntax error at off; returns false.
    bool Fail(std::size_t off, std::string_view msg) {
        err_ = SyntaxError(off, msg);
        return false;
    }
    void Append(Node* node);
    bool Text(std::size_t from, std::size_t to, bool plain);
    bool CData(std::size_t p, std::size_t& next);
    bool Comment(std::size_t p, std::size_t& next);
    bool ProcInst(std::size_t p, std::size_t& next);
    bool Directive(std::size_t p, std::size_t& next);
    bool StartTag(std::size_t p, std::size_t& next);
    bool EndTag(std::size_t p, std::size_t& next);
    std::string_view Name(std::size_t& i) const;
    void SkipSpace(std::size_t& i) const {
        while (i < n_ && IsXMLSpace(s_[i])) ++i;
    }
    bool StartsWith(std::size_t i, std::string_view lit) const { return s_.substr(i, lit.size()) == lit; }
    // Resolves references and line ends of s_[from, to); plain text (no "&" and no
    // carriage return, as the caller found) is returned as it stands.
    bool Decode(std::size_t from, std::size_t to, bool plain, std::string_view& out);
    std::string_view NormaliseLineEnds(std::string_view raw);

    Document& doc_;
    std::string_view s_;
    std::size_t n_;
    const ReadOptions& opts_;
    // Adds a (named qname in the source) to the attributes of the element being read,
    // or gives its value to an earlier one of the same name while there are few.
    void AddAttr(const Attr& a);
    // Sizes the working array for the attributes from s_[from] to the end of the tag.
    void ReserveAttrs(std::size_t from);
    // Merges the repeated attributes of an element with more than a few, once all are read.
    void MergeRepeatedAttrs();

    std::vector<Element*> stack_;
    // With a release hook: for each open element, the storage mark taken right after
    // its node was made (its attributes and descendants come after it).
    std::vector<Document::StorageMark> marks_;
    // Asks the release hook about e, which just ended; mark was taken after its node.
    void Closed(Element* e, const Document::StorageMark& mark);
    std::vector<Attr> attrs_;
    // Working space of MergeRepeatedAttrs, kept from one element to the next.
    std::vector<common::ShortKey> attr_keys_, attr_sort_scratch_;
    std::vector<std::uint8_t> attr_dropped_;
    std::string scratch_;
    bool has_cr_ = false;
    Error err_;
};

Error Reader::SyntaxError(std::size_t off, std::string_view msg) const {
    if (off > n_) off = n_;
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < off; ++i) {
        if (s_[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1 + common::utf8::RuneCount(s_.substr(line_start, off - line_start));
    return common::Errorf("XML syntax error on line {}, column {}: {}", line, column, msg);
}

void Reader::Append(Node* node) {
    if (stack_.empty()) doc_.AppendChild(node);
    else stack_.back()->AppendChild(node);
}

std::string_view Reader::Name(std::size_t& i) const {
    std::size_t start = i;
    if (i >= n_ || !IsNameStart(static_cast<unsigned char>(s_[i]))) return {};
    ++i;
    while (i < n_ && IsNameChar(static_cast<unsigned char>(s_[i]))) ++i;
    return s_.substr(start, i - start);
}

std::string_view Reader::NormaliseLineEnds(std::string_view raw) {
    if (!has_cr_ || raw.find('\r') == std::string_view::npos) return raw;
    scratch_.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r') {
            scratch_.push_back('\n');
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else {
            scratch_.push_back(raw[i]);
        }
    }
    return doc_.Intern(scratch_);
}

bool Reader::Decode(std::size_t from, std::size_t to, bool plain, std::string_view& out) {
    std::string_view raw = s_.substr(from, to - from);
    if (plain || raw.find('&') == std::string_view::npos) {
        out = plain ? raw : NormaliseLineEnds(raw);
        return true;
    }
    scratch_.clear();
    scratch_.reserve(raw.size());
    std::size_t i = 0;
    const std::size_t n = raw.size();
    while (i < n) {
        char c = raw[i];
        if (c == '\r') {
            scratch_.push_back('\n');
            i += (i + 1 < n && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        if (c != '&') {
            std::size_t j = i + 1;
            while (j < n && raw[j] != '&' && raw[j] != '\r') ++j;
            scratch_.append(raw.substr(i, j - i));
            i = j;
            continue;
        }
        // A reference: "&#N;", "&#xH;" or "&name;". Anything else keeps its "&".
        std::size_t j = i + 1;
        if (j < n && raw[j] == '#') {
            ++j;
            bool hex = j < n && raw[j] == 'x';
            if (hex) ++j;
            std::size_t digits = j;
            std::uint64_t v = 0;
            bool overflow = false;
            for (; j < n; ++j) {
                unsigned char d = static_cast<unsigned char>(raw[j]);
                unsigned dv;
                if (d >= '0' && d <= '9') dv = d - '0';
                else if (hex && d >= 'a' && d <= 'f') dv = d - 'a' + 10;
                else if (hex && d >= 'A' && d <= 'F') dv = d - 'A' + 10;
                else break;
                v = v * (hex ? 16 : 10) + dv;
                if (v > 0x10FFFF) overflow = true, v = 0x110000;
            }
            if (j > digits && j < n && raw[j] == ';' && !overflow) {
                if (!IsXMLChar(static_cast<char32_t>(v)))
                    return Fail(from + i, fmt::format("illegal character code U+{:04X}", v));
                common::utf8::Append(scratch_, static_cast<char32_t>(v));
                i = j + 1;
                continue;
            }
        } else {
            while (j < n && j - i <= 64 &&
                   ((raw[j] >= 'a' && raw[j] <= 'z') || (raw[j] >= 'A' && raw[j] <= 'Z') || (raw[j] >= '0' && raw[j] <= '9')))
                ++j;
            if (j > i + 1 && j < n && raw[j] == ';') {
                std::string_view name = raw.substr(i + 1, j - i - 1);
                std::string_view text;
                bool found = true;
                if (name == "amp") text = "&";
                else if (name == "lt") text = "<";
                else if (name == "gt") text = ">";
                else if (name == "quot") text = "\"";
                else if (name == "apos") text = "'";
                else if (auto t = opts_.entities ? opts_.entities->Find(name) : std::nullopt) text = *t;
                else found = false;
                if (found) {
                    scratch_.append(text);
                    i = j + 1;
                    continue;
                }
            }
        }
        scratch_.push_back('&');
        ++i;
    }
    out = doc_.Intern(scratch_);
    return true;
}

bool Reader::Text(std::size_t from, std::size_t to, bool plain) {
    if (from == to) return true;
    std::string_view text;
    if (!Decode(from, to, plain, text)) return false;
    Node* node = doc_.NewNode(NodeKind::CharData);
    node->SetData(text);
    Append(node);
    return true;
}

bool Reader::CData(std::size_t p, std::size_t& next) {
    std::size_t start = p + 9;  // "<![CDATA["
    auto end = s_.find("]]>", start);
    if (end == std::string_view::npos) return Fail(p, "unterminated CDATA section");
    if (end > start) {
        Node* node = doc_.NewNode(NodeKind::CharData);
        node->SetData(NormaliseLineEnds(s_.substr(start, end - start)));
        Append(node);
    }
    next = end + 3;
    return true;
}

bool Reader::Comment(std::size_t p, std::size_t& next) {
    std::size_t start = p + 4;  // "<!--"
    auto end = s_.find("-->", start);
    if (end == std::string_view::npos) return Fail(p, "unterminated comment");
    Node* node = doc_.NewNode(NodeKind::Comment);
    node->SetData(s_.substr(start, end - start));
    Append(node);
    next = end + 3;
    return true;
}

bool Reader::ProcInst(std::size_t p, std::size_t& next) {
    std::size_t i = p + 2;
    std::string_view target = Name(i);
    if (target.empty()) return Fail(i, "expected target name after <?");
    std::size_t data = i;
    if (!StartsWith(i, "?>")) {
        if (i >= n_ || !IsXMLSpace(s_[i]))
            return Fail(i, "expected white space after the processing instruction target");
        SkipSpace(i);
        data = i;
    }
    auto end = s_.find("?>", data);
    if (end == std::string_view::npos) return Fail(p, "unterminated processing instruction");
    ProcInstNode* node = doc_.Make<ProcInstNode>();
    node->target_ = target;
    node->SetData(s_.substr(data, end - data));
    Append(node);
    next = end + 2;
    return true;
}

bool Reader::Directive(std::size_t p, std::size_t& next) {
    // "<!DOCTYPE ...>" and the like: kept whole, the internal subset included (quoted
    // texts, brackets and comments skipped over). Nothing in it is interpreted.
    std::size_t i = p + 2;
    char quote = 0;
    int depth = 0;
    for (; i < n_; ++i) {
        char c = s_[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (c == '<' && StartsWith(i, "<!--")) {
            auto end = s_.find("-->", i + 4);
            if (end == std::string_view::npos) return Fail(i, "unterminated comment");
            i = end + 2;
        } else if (c == '>' && depth == 0) {
            break;
        }
    }
    if (i >= n_) return Fail(p, "unterminated directive");
    Node* node = doc_.NewNode(NodeKind::Directive);
    node->SetData(s_.substr(p + 2, i - p - 2));
    Append(node);
    next = i + 1;
    return true;
}

// Attributes beyond this many are merged by name once the tag is read, not as they come.
constexpr std::size_t kScannedAttrs = 16;

namespace {

// The qualified name of an attribute read from the source, where its prefix and local
// name lie side by side.
std::string_view SourceQName(const Attr& a) {
    return a.prefix.empty() ? a.local : std::string_view(a.prefix.data(), a.prefix.size() + 1 + a.local.size());
}

}  // namespace

// An element with this many attributes has the rest counted before they are read, so
// that the working array is sized once rather than grown and copied again and again.
constexpr std::size_t kReservedFrom = 1024;

void Reader::ReserveAttrs(std::size_t from) {
    // Every "=" outside quotes up to the end of the tag starts a value: at most as many
    // attributes follow (a malformed tag fails while it is read).
    std::size_t more = 0;
    for (std::size_t i = from; i < n_;) {
        i = FindAny(s_, i, '=', '>', '"', '\'');
        if (i >= n_ || s_[i] == '>') break;
        if (s_[i] == '=') {
            ++more;
            ++i;
            continue;
        }
        const auto close = s_.find(s_[i], i + 1);
        if (close == std::string_view::npos) break;
        i = close + 1;
    }
    attrs_.reserve(attrs_.size() + more);
}

void Reader::AddAttr(const Attr& a) {
    if (attrs_.size() < kScannedAttrs) {
        const std::string_view qname = SourceQName(a);
        for (Attr& b : attrs_) {
            if (SourceQName(b) == qname) {
                b.value = a.value;
                return;
            }
        }
    }
    attrs_.push_back(a);
}

// The names are sorted by hash rather than looked up in a table one by one: with a few
// hundred thousand attributes a table outgrows the caches and nearly every look-up
// misses, while the sort reads and writes its arrays in order.
void Reader::MergeRepeatedAttrs() {
    const std::size_t n = attrs_.size();
    attr_keys_.clear();
    attr_keys_.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        attr_keys_.push_back(common::MakeShortKey(SourceQName(attrs_[k]), static_cast<std::uint32_t>(k)));
    // Names of up to seven bytes are told apart by their keys; the attributes themselves,
    // scattered over a large array, are read only for longer names and for repeats.
    const auto name_at = [this](std::uint32_t k) { return SourceQName(attrs_[k]); };
    common::SortShortKeys(attr_keys_, attr_sort_scratch_, name_at);
    bool merged = false;
    for (std::size_t i = 0; i < n;) {
        const std::uint32_t first = attr_keys_[i].pos;
        std::size_t j = i + 1;
        while (j < n && common::CompareShortKeys(attr_keys_[i], attr_keys_[j], name_at) == 0) ++j;
        if (j - i > 1) {
            // Equal names are in source order: the first keeps its place and takes the
            // last one's value.
            if (!merged) attr_dropped_.assign(n, 0);
            merged = true;
            attrs_[first].value = attrs_[attr_keys_[j - 1].pos].value;
            for (std::size_t m = i + 1; m < j; ++m) attr_dropped_[attr_keys_[m].pos] = 1;
        }
        i = j;
    }
    if (!merged) return;
    std::size_t kept = 0;
    for (std::size_t k = 0; k < n; ++k)
        if (!attr_dropped_[k]) attrs_[kept++] = attrs_[k];
    attrs_.resize(kept);
}

bool Reader::StartTag(std::size_t p, std::size_t& next) {
    std::size_t i = p + 1;
    std::string_view qname = Name(i);
    if (qname.empty()) return Fail(i, "expected element name after <");
    if (opts_.max_depth > 0 && stack_.size() >= static_cast<std::size_t>(opts_.max_depth))
        return Fail(p, fmt::format("element nesting exceeds the maximum depth of {}", opts_.max_depth));
    Element* e = doc_.Make<Element>();
    e->SetQName(qname);
    const bool hooked = static_cast<bool>(opts_.release);
    Document::StorageMark mark;
    if (hooked) mark = doc_.Mark();

    attrs_.clear();
    bool empty = false;
    for (;;) {
        SkipSpace(i);
        if (i >= n_) return Fail(i, fmt::format("unexpected end of input in element <{}>", qname));
        if (s_[i] == '>') {
            ++i;
            break;
        }
        if (s_[i] == '/') {
            if (i + 1 < n_ && s_[i + 1] == '>') {
                i += 2;
                empty = true;
                break;
            }
            return Fail(i, fmt::format("expected /> in element <{}>", qname));
        }
        std::size_t at = i;
        std::string_view aname = Name(i);
        if (aname.empty())
            return Fail(i, fmt::format("invalid character {} in element <{}>",
                                                           common::QuoteRune(static_cast<unsigned char>(s_[i])), qname));
        SkipSpace(i);
        if (i >= n_ || s_[i] != '=')
            return Fail(i, fmt::format("attribute {} without = in element <{}>", aname, qname));
        ++i;
        SkipSpace(i);
        if (i >= n_ || (s_[i] != '"' && s_[i] != '\''))
            return Fail(i, fmt::format("unquoted or missing value of attribute {} in element <{}>", aname, qname));
        char q = s_[i++];
        bool plain = true;
        std::size_t end = i;
        for (;;) {
            end = FindAny(s_, end, q, '<', '&', '\r');
            if (end >= n_) return Fail(at, "unterminated attribute value");
            if (s_[end] == q) break;
            if (s_[end] == '<') return Fail(end, "unescaped < inside quoted string");
            plain = false;
            ++end;
        }
        std::string_view value;
        if (!Decode(i, end, plain, value)) return false;
        i = end + 1;
        Attr a;
        SplitQName(aname, a.prefix, a.local);
        a.value = value;
        AddAttr(a);
        if (attrs_.size() == kReservedFrom) ReserveAttrs(i);
    }
    if (attrs_.size() > kScannedAttrs) MergeRepeatedAttrs();
    if (!attrs_.empty()) {
        auto count = static_cast<std::uint32_t>(attrs_.size());
        if (count >= kReservedFrom && count >= attrs_.capacity() / 2) {
            // A working array sized for this element alone: the document takes it as it
            // is rather than a copy, and the next element starts a fresh one.
            e->SetAttrs(doc_.KeepAttrs(std::move(attrs_)), count);
            attrs_ = {};
        } else {
            auto* arr = static_cast<Attr*>(doc_.Allocate(sizeof(Attr) * count, alignof(Attr)));
            for (std::uint32_t k = 0; k < count; ++k) new (&arr[k]) Attr(attrs_[k]);
            e->SetAttrs(arr, count);
        }
    }
    Append(e);
    next = i;
    if (empty) {
        if (hooked) Closed(e, mark);
        return true;
    }
    stack_.push_back(e);
    if (hooked) marks_.push_back(mark);
    return true;
}

void Reader::Closed(Element* e, const Document::StorageMark& mark) {
    if (!opts_.release(*e)) return;
    e->first_ = e->last_ = nullptr;
    e->attrs_ = nullptr;
    e->nattrs_ = 0;
    e->attrCap_ = 0;
    doc_.Rewind(mark);
}

bool Reader::EndTag(std::size_t p, std::size_t& next) {
    std::size_t i = p + 2;
    std::string_view qname = Name(i);
    if (qname.empty()) return Fail(i, "expected element name after </");
    SkipSpace(i);
    if (i >= n_ || s_[i] != '>')
        return Fail(i, fmt::format("invalid characters between </{} and >", qname));
    if (stack_.empty()) return Fail(p, fmt::format("unexpected end element </{}>", qname));
    Element* top = stack_.back();
    if (top->QName() != qname)
        return Fail(p, fmt::format("element <{}> closed by </{}>", top->QName(), qname));
    stack_.pop_back();
    next = i + 1;
    if (opts_.release) {
        const Document::StorageMark mark = marks_.back();
        marks_.pop_back();
        Closed(top, mark);
    }
    return true;
}

bool Reader::Run(std::size_t start) {
    has_cr_ = std::memchr(s_.data(), '\r', n_) != nullptr;
    char32_t bad = 0;
    bool invalid_utf8 = false;
    std::size_t badpos = ValidXMLText(s_) ? std::string_view::npos : FindBadChar(s_, bad, invalid_utf8);
    if (badpos != std::string_view::npos)
        return Fail(
            badpos, invalid_utf8 ? std::string("invalid UTF-8") : fmt::format("illegal character code U+{:04X}",
                                                                              static_cast<std::uint32_t>(bad)));

    // The context is looked at every kCheckNodes items of markup or text and whenever
    // kCheckBytes more of the text were read, whichever comes first.
    constexpr unsigned kCheckNodes = 4096;
    constexpr std::size_t kCheckBytes = std::size_t{4} << 20;
    unsigned items = 0;
    std::size_t checked_at = start;
    std::size_t p = start;
    while (p < n_) {
        if (opts_.ctx != nullptr && (++items == kCheckNodes || p - checked_at >= kCheckBytes)) {
            items = 0;
            checked_at = p;
            if (auto s = opts_.ctx->Check("xml.read"); !s) {
                err_ = s.error();
                return false;
            }
        }
        if (s_[p] != '<') {
            bool plain = true;
            std::size_t q = p;
            for (;;) {
                q = FindAny(s_, q, '<', '&', '\r', '<');
                if (q >= n_ || s_[q] == '<') break;
                plain = false;
                ++q;
            }
            if (!Text(p, q, plain)) return false;
            p = q;
            continue;
        }
        std::size_t next = p;
        bool ok;
        if (p + 1 >= n_) return Fail(p + 1, "unexpected end of input after <");
        char c = s_[p + 1];
        if (c == '/') ok = EndTag(p, next);
        else if (c == '?') ok = ProcInst(p, next);
        else if (c == '!') {
            if (StartsWith(p, "<!--")) ok = Comment(p, next);
            else if (StartsWith(p, "<![CDATA[")) ok = CData(p, next);
            else ok = Directive(p, next);
        } else {
            ok = StartTag(p, next);
        }
        if (!ok) return false;
        p = next;
    }
    if (!stack_.empty())
        return Fail(n_, fmt::format("unexpected end of input: element <{}> is not closed", stack_.back()->QName()));
    return true;
}

Result<Document> Read(std::string data, const ReadOptions& opts) {
    Document doc;
    std::string_view src = data;
    std::size_t skip = src.starts_with(kBOM) ? kBOM.size() : 0;

    // A declared encoding other than UTF-8: the hook turns what follows the
    // declaration into UTF-8 text.
    std::string_view head = src.substr(skip);
    if (head.starts_with("<?xml") && head.size() > 5 && (IsXMLSpace(head[5]) || head[5] == '?')) {
        auto end = head.find("?>");
        if (end != std::string_view::npos) {
            std::string_view label = DeclAttr(head.substr(5, end - 5), "encoding");
            if (!label.empty() && !common::EqualFoldAscii(label, "utf-8")) {
                if (!opts.charset)
                    return common::Failf("encoding {} declared but no character set decoder is available",
                                         common::Quote(label));
                std::size_t rest_at = skip + end + 2;
                auto converted = opts.charset(label, src.substr(rest_at));
                if (!converted) return common::Fail(converted.error());
                std::string joined;
                joined.reserve(rest_at + converted->size());
                joined.append(src.substr(0, rest_at));
                joined.append(*converted);
                data = std::move(joined);
            }
        }
    }

    if (data.size() > kMaxDocumentSize) return common::Failf("document of {} bytes is too large", data.size());
    std::string_view text = doc.Adopt(std::move(data));
    Reader reader(doc, text, opts);
    if (!reader.Run(skip)) return common::Fail(reader.Err());
    return doc;
}

}  // namespace zevo::xml
