// What a reader finds in a book and in what zevo made of it, read independently of
// zevo's own reader: a lenient markup scanner, the words of a book's texts, and
// the words of an EPUB's documents or of a text or Markdown file.
#pragma once

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/strings.h"
#include "common/utf8.h"

namespace zevo::e2e::testing {

// Runs of letters and digits in lower case (a writer may set a heading in capitals),
// each counted.
using WordCounts = std::unordered_map<std::string, std::int64_t>;

// Calls word with each word of s, in order.
inline void ForEachWord(std::string_view s, const std::function<void(std::string)>& word) {
    std::size_t start = std::string_view::npos;
    auto end_word = [&](std::size_t at) {
        if (start != std::string_view::npos) word(common::ToLower(s.substr(start, at - start)));
        start = std::string_view::npos;
    };
    for (std::size_t i = 0, size = 0; i < s.size(); i += size) {
        const char32_t r = common::utf8::Decode(s, i, size);
        if (!u_isalnum(static_cast<UChar32>(r))) end_word(i);
        else if (start == std::string_view::npos) start = i;
    }
    end_word(s.size());
}

inline void AddWords(std::string_view s, WordCounts& out) {
    ForEachWord(s, [&](std::string w) { ++out[std::move(w)]; });
}

// Callbacks of ScanMarkup: element names come without their prefix, text with its
// character references resolved (unknown entities stay as written).
struct MarkupEvents {
    std::function<void(std::string_view name)> open = [](std::string_view) {};
    std::function<void(std::string_view name)> close = [](std::string_view) {};
    std::function<void(std::string_view text)> text = [](std::string_view) {};
};

namespace detail {

inline std::string_view LocalName(std::string_view qname) {
    const auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

inline bool NameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

inline void AppendDecoded(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t amp = s.find('&', i);
        out.append(s.substr(i, amp == std::string_view::npos ? std::string_view::npos : amp - i));
        if (amp == std::string_view::npos) return;
        const std::size_t semi = s.find(';', amp);
        const std::string_view ref =
            semi == std::string_view::npos || semi - amp > 12 ? std::string_view{} : s.substr(amp + 1, semi - amp - 1);
        std::string_view named;
        if (ref == "amp") named = "&";
        else if (ref == "lt") named = "<";
        else if (ref == "gt") named = ">";
        else if (ref == "quot") named = "\"";
        else if (ref == "apos") named = "'";
        else if (ref == "nbsp") named = "\u00a0";
        if (!named.empty()) {
            out.append(named);
        } else if (ref.size() > 1 && ref[0] == '#') {
            const bool hex = ref[1] == 'x' || ref[1] == 'X';
            const std::string digits(ref.substr(hex ? 2 : 1));
            common::utf8::Append(out, static_cast<char32_t>(std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10)));
        } else {
            out.append(s.substr(amp, ref.empty() ? 1 : ref.size() + 2));
        }
        i = ref.empty() && named.empty() ? amp + 1 : semi + 1;
    }
}

}  // namespace detail

// Walks XML or HTML-like markup without judging it: comments, processing instructions
// and declarations are skipped, CDATA is text, a "<" that opens no tag is text.
inline void ScanMarkup(std::string_view doc, const MarkupEvents& ev) {
    std::string text;
    auto flush = [&] {
        if (!text.empty()) ev.text(text);
        text.clear();
    };
    std::size_t i = 0;
    while (i < doc.size()) {
        const std::size_t lt = doc.find('<', i);
        detail::AppendDecoded(doc.substr(i, lt == std::string_view::npos ? std::string_view::npos : lt - i), text);
        if (lt == std::string_view::npos) break;
        const std::string_view rest = doc.substr(lt);
        auto skip_to = [&](std::string_view end) {
            const std::size_t at = doc.find(end, lt);
            return at == std::string_view::npos ? doc.size() : at + end.size();
        };
        if (rest.starts_with("<!--")) {
            i = skip_to("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            const std::size_t end = doc.find("]]>", lt);
            text.append(doc.substr(lt + 9, end == std::string_view::npos ? std::string_view::npos : end - lt - 9));
            i = end == std::string_view::npos ? doc.size() : end + 3;
        } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
            i = skip_to(">");
        } else if (rest.size() > 1 && (detail::NameStart(rest[1]) || (rest[1] == '/' && rest.size() > 2))) {
            const std::size_t gt = doc.find('>', lt);
            if (gt == std::string_view::npos) break;
            const bool closing = rest[1] == '/';
            std::string_view tag = doc.substr(lt + (closing ? 2 : 1), gt - lt - (closing ? 2 : 1));
            const bool empty = !closing && tag.ends_with('/');
            const std::string_view name = detail::LocalName(tag.substr(0, tag.find_first_of(" \t\r\n/")));
            flush();
            if (closing) {
                ev.close(name);
            } else {
                ev.open(name);
                if (empty) ev.close(name);
            }
            i = gt + 1;
        } else {
            text.push_back('<');
            i = lt + 1;
        }
    }
    flush();
}

// The book's bytes as UTF-8: a byte order mark, else the XML declaration's encoding.
inline std::string BookAsUTF8(std::string_view data) {
    std::string from = "UTF-8";
    if (data.starts_with("\xEF\xBB\xBF")) {
        data.remove_prefix(3);
    } else if (data.starts_with("\xFF\xFE")) {
        from = "UTF-16LE";
        data.remove_prefix(2);
    } else if (data.starts_with("\xFE\xFF")) {
        from = "UTF-16BE";
        data.remove_prefix(2);
    } else {
        const std::string_view head = data.substr(0, data.find("?>"));
        if (auto at = head.find("encoding="); at != std::string_view::npos && at + 10 < head.size()) {
            const char q = head[at + 9];
            from = std::string(head.substr(at + 10, head.find(q, at + 10) - at - 10));
        }
    }
    // Text that is valid UTF-8 is read as such whatever its declaration says.
    if (from == "UTF-8" || from == "utf-8" || common::utf8::Valid(data)) return std::string(data);
    std::string out(data.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_convert("UTF-8", from.c_str(), out.data(), static_cast<int32_t>(out.size()), data.data(),
                                   static_cast<int32_t>(data.size()), &status);
    out.resize(U_SUCCESS(status) ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Every text of the book's bodies, in reading order, one call per piece that stands
// apart: paragraphs, titles, subtitles, verses, text authors, table cells, dates, and
// text standing anywhere else in a body (directly in a container, or in markup of
// another vocabulary). Inside a paragraph-like element everything joins the words
// around it, and FB2's inline markup does so everywhere; elsewhere every element
// stands apart. With links_apart a link's text stands apart from the words around it
// (as it does in markup), else it joins them (as in plain text).
inline void BookTexts(std::string_view fb2_utf8, bool links_apart, const std::function<void(std::string_view)>& text) {
    int body = 0, para = 0;
    std::string buf;
    auto is_para = [](std::string_view n) {
        return n == "p" || n == "v" || n == "subtitle" || n == "text-author" || n == "td" || n == "th" || n == "date";
    };
    auto is_inline = [](std::string_view n) {
        return n == "strong" || n == "emphasis" || n == "style" || n == "strikethrough" || n == "sub" || n == "sup" ||
               n == "code";
    };
    auto flush = [&] {
        text(buf);
        buf.clear();
    };
    auto edge = [&](std::string_view n) {
        if (n == "a") {
            if (links_apart) buf += ' ';
        } else if (para == 0 && !is_inline(n)) {
            flush();
        }
    };
    ScanMarkup(fb2_utf8, {
                             .open = [&](std::string_view n) {
                                 if (n == "body") ++body;
                                 else if (body == 0) return;
                                 else if (is_para(n) && para++ == 0) flush();
                                 else edge(n);
                             },
                             .close = [&](std::string_view n) {
                                 if (n == "body" && body > 0) --body;
                                 else if (body == 0) return;
                                 else if (para > 0 && is_para(n) && --para == 0) flush();
                                 else edge(n);
                             },
                             .text = [&](std::string_view t) {
                                 if (body > 0) buf.append(t);
                             },
                         });
    flush();
}

// The words of those texts.
inline WordCounts BookWords(std::string_view fb2_utf8, bool links_apart) {
    WordCounts out;
    BookTexts(fb2_utf8, links_apart, [&](std::string_view t) { AddWords(t, out); });
    return out;
}

// The same words in reading order.
inline std::vector<std::string> BookWordList(std::string_view fb2_utf8, bool links_apart) {
    std::vector<std::string> out;
    BookTexts(fb2_utf8, links_apart,
              [&](std::string_view t) { ForEachWord(t, [&](std::string w) { out.push_back(std::move(w)); }); });
    return out;
}

// The words a reader sees in (X)HTML-like markup: inline elements join their text to
// the words around them, links and every other element stand apart; styles, scripts
// and the head are left out.
inline void MarkupWords(std::string_view doc, WordCounts& out) {
    static const std::vector<std::string_view> kInline = {"span", "em", "strong", "b", "i", "sub", "sup", "code",
                                                          "del", "s", "strike", "u", "small", "big", "tt", "q"};
    std::string buf;
    int hidden = 0;
    auto is_hidden = [](std::string_view n) { return n == "head" || n == "style" || n == "script"; };
    auto edge = [&](std::string_view n) {
        for (std::string_view k : kInline)
            if (k == n) return;
        buf += ' ';
    };
    ScanMarkup(doc, {
                        .open = [&](std::string_view n) {
                            if (is_hidden(n)) ++hidden;
                            edge(n);
                        },
                        .close = [&](std::string_view n) {
                            if (is_hidden(n) && hidden > 0) --hidden;
                            edge(n);
                        },
                        .text = [&](std::string_view t) {
                            if (hidden == 0) buf.append(t);
                        },
                    });
    AddWords(buf, out);
}

// Markdown as markup for MarkupWords: its inline HTML stays markup, emphasis markers
// join the words they touch, while code blocks, code spans and backslash-escaped
// characters are literal text.
inline std::string MarkdownAsMarkup(std::string_view md) {
    std::string out;
    out.reserve(md.size() + md.size() / 8);
    auto literal = [&](std::string_view s) {
        for (char c : s) {
            if (c == '<') out += "&lt;";
            else if (c == '&') out += "&amp;";
            else out += c;
        }
    };
    bool fenced = false;
    for (std::size_t start = 0; start < md.size();) {
        std::size_t end = md.find('\n', start);
        end = end == std::string_view::npos ? md.size() : end + 1;
        const std::string_view line = md.substr(start, end - start);
        start = end;
        const std::string_view trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
        if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
            fenced = !fenced;
            out += '\n';
            continue;
        }
        if (fenced) {
            literal(line);
            continue;
        }
        for (std::size_t i = 0; i < line.size();) {
            const char c = line[i];
            if (c == '\\' && i + 1 < line.size() && std::ispunct(static_cast<unsigned char>(line[i + 1]))) {
                literal(line.substr(i + 1, 1));
                i += 2;
            } else if (c == '*' || c == '~') {
                ++i;
            } else if (line[i] == '`') {
                const std::size_t run = line.find_first_not_of('`', i) == std::string_view::npos
                                            ? line.size() - i
                                            : line.find_first_not_of('`', i) - i;
                const std::string ticks(run, '`');
                const std::size_t close = line.find(ticks, i + run);
                if (close == std::string_view::npos) {
                    out.append(ticks);
                    i += run;
                    continue;
                }
                literal(line.substr(i + run, close - i - run));
                i = close + run;
            } else {
                out += line[i++];
            }
        }
    }
    return out;
}

// The named entries of a ZIP archive whose names end in one of suffixes; empty when it
// does not open.
inline std::vector<std::pair<std::string, std::string>> ZipEntries(const std::string& path,
                                                                    const std::vector<std::string>& suffixes) {
    std::vector<std::pair<std::string, std::string>> out;
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (z == nullptr) return out;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const std::string name = zip_get_name(z, static_cast<zip_uint64_t>(i), 0);
        bool want = false;
        for (const std::string& s : suffixes) want = want || name.ends_with(s);
        zip_stat_t st;
        if (!want || zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
        zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
        if (f == nullptr) continue;
        std::string data(static_cast<std::size_t>(st.size), '\0');
        const zip_int64_t got = zip_fread(f, data.data(), data.size());
        zip_fclose(f);
        data.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        out.emplace_back(name, std::move(data));
    }
    zip_discard(z);
    return out;
}

// The words of the book's text in a converted file: the documents of an EPUB, the
// Markdown (whose inline HTML is read as markup) or the plain text.
inline WordCounts OutputWords(const std::string& path, std::string_view data) {
    WordCounts out;
    if (path.ends_with(".epub") || path.ends_with(".kepub.epub")) {
        for (const auto& [name, doc] : ZipEntries(path, {".xhtml", ".html", ".htm"})) MarkupWords(doc, out);
    } else if (path.ends_with(".md")) {
        MarkupWords(MarkdownAsMarkup(data), out);
    } else {
        AddWords(data, out);
    }
    return out;
}

// The words of want found fewer times in got than in want, as "word (n of m)", the
// first limit of them.
inline std::vector<std::string> MissingWords(const WordCounts& want, const WordCounts& got, std::size_t limit = 20) {
    std::vector<std::pair<std::string, std::int64_t>> sorted(want.begin(), want.end());
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> out;
    for (const auto& [word, n] : sorted) {
        const auto it = got.find(word);
        const std::int64_t have = it == got.end() ? 0 : it->second;
        if (have >= n) continue;
        if (out.size() == limit) {
            out.push_back("...");
            break;
        }
        out.push_back(word + " (" + std::to_string(have) + " of " + std::to_string(n) + ")");
    }
    return out;
}

}  // namespace zevo::e2e::testing
