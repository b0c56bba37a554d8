// Document metadata: the Info texts, the XMP packet byte for byte, and the hyphenator.
#include "convert/pdf/metadata.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "common/utf8.h"
#include "fb2/testing.h"

namespace zevo::convert::pdf {
namespace {

namespace ulog = utils::log;

// The log writes into the sink held beside it, so a test can read back what a call logged. The
// sink must stay declared before the log, because members are initialised in declaration order and
// the log's initialiser uses it.
struct Book {
    std::unique_ptr<content::Content> c = std::make_unique<content::Content>();
    std::shared_ptr<ulog::MemorySink> sink = std::make_shared<ulog::MemorySink>();
    ulog::Logger log{{sink}};

    std::vector<std::string> Messages(ulog::Level level) const {
        std::vector<std::string> out;
        // Matches the one level exactly, not that level and above, and keeps the order of logging.
        for (const auto& e : sink->Entries())
            if (e.level == level) out.push_back(e.message);
        return out;
    }
};

// A book with the given title-info and publish-info children.
Book Read(const std::string& titleInfo, const std::string& publishInfo = "", std::string srcName = "book.fb2") {
    // Each book gets the same document id, which is why an identifier shows up even in packets of
    // books that give nothing else. The publish-info element is left out altogether when there is
    // nothing to put in it.
    const std::string xml = "<FictionBook xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" +
                            titleInfo +
                            "</title-info><document-info><id>0f6c1e0a-7f4e-4f6a-9d2c-3b8e5a1d2c4b</id></document-info>" +
                            (publishInfo.empty() ? "" : "<publish-info>" + publishInfo + "</publish-info>") +
                            "</description><body><section><p>text</p></section></body></FictionBook>";
    auto parsed = fb2::testing::ParseText(xml);
    EXPECT_TRUE(parsed.book.has_value());
    Book b;
    // A failed parse has already been reported by the check above; the guard only avoids moving
    // from an empty result, and the test goes on with a default book.
    if (parsed.book) b.c->Book = std::move(*parsed.book);
    b.c->SrcName = std::move(srcName);
    b.c->OutputFormat = common::OutputFmtPdf;
    return b;
}

// Title, subject and keywords are worked out by their own functions and passed in; the packet
// takes the remaining fields from the book itself.
std::string Packet(const Book& b, const config::DocumentConfig* cfg = nullptr) {
    const std::string title = bookTitle(b.c.get(), cfg, b.log);
    return pdfXMPMetadata(b.c.get(), cfg, title, bookSubject(b.c.get()), bookKeywords(b.c.get()), b.log);
}

// The three constants are the fixed parts of a packet. The book's dc entries go between head and
// tail, the optional keywords between tail and end. The comparison is byte for byte, so line
// breaks and attribute order count.
constexpr std::string_view kPacketHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n";
constexpr std::string_view kPacketTail =
    "<xmp:CreatorTool>zevo</xmp:CreatorTool>\n"
    "<pdf:Producer>zevo</pdf:Producer>\n";
constexpr std::string_view kPacketEnd = "</rdf:Description>\n</rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";

TEST(XMPPacket, WholeBook) {
    // The input is full of near duplicates. Authors and genres that differ only in case merge into
    // the first spelling. The keywords split at ";" and ",", and "sf" falls away as it is already
    // there as a genre, giving sf, poems, verse. pdf:Keywords keeps the text unsplit. The date
    // comes from the value attribute, not from the "1912" shown to readers.
    Book b = Read(
        "<genre>sf</genre><genre>SF</genre>"
        "<author><first-name>Анна</first-name><last-name>Ахматова</last-name></author>"
        "<author><first-name>анна</first-name><last-name>АХМАТОВА</last-name></author>"
        "<author><first-name>Tom &amp; Jerry</first-name></author>"
        "<book-title>Q &lt;&amp;&gt; \"A's\"</book-title>"
        "<annotation><p>First  line.</p><p>Second\tline.</p></annotation>"
        "<keywords>poems; verse, sf</keywords><date value=\"1912-03-01\">1912</date><lang>ru</lang>"
        "<translator><nickname>tr</nickname></translator>",
        "<publisher> Pub </publisher><isbn>978-3-16-148410-0</isbn>");
    EXPECT_EQ(Packet(b),
              std::string(kPacketHead) +
                  "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Q &lt;&amp;&gt; &#34;A&#39;s&#34;</rdf:li>"
                  "</rdf:Alt></dc:title>\n"
                  "<dc:creator><rdf:Seq><rdf:li>Анна Ахматова</rdf:li><rdf:li>Tom &amp; Jerry</rdf:li></rdf:Seq>"
                  "</dc:creator>\n"
                  "<dc:contributor><rdf:Bag><rdf:li>tr</rdf:li></rdf:Bag></dc:contributor>\n"
                  "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">First line. Second line.</rdf:li>"
                  "</rdf:Alt></dc:description>\n"
                  "<dc:subject><rdf:Bag><rdf:li>sf</rdf:li><rdf:li>poems</rdf:li><rdf:li>verse</rdf:li></rdf:Bag>"
                  "</dc:subject>\n"
                  "<dc:publisher><rdf:Bag><rdf:li>Pub</rdf:li></rdf:Bag></dc:publisher>\n"
                  "<dc:date><rdf:Seq><rdf:li>1912-03-01</rdf:li></rdf:Seq></dc:date>\n"
                  "<dc:identifier><rdf:Bag><rdf:li>0f6c1e0a-7f4e-4f6a-9d2c-3b8e5a1d2c4b</rdf:li>"
                  "<rdf:li>ISBN:9783161484100</rdf:li></rdf:Bag></dc:identifier>\n"
                  "<dc:language><rdf:Bag><rdf:li>ru</rdf:li></rdf:Bag></dc:language>\n" +
                  std::string(kPacketTail) + "<pdf:Keywords>poems; verse, sf</pdf:Keywords>\n" +
                  std::string(kPacketEnd));
    // Both spellings of the author stay in the Info author line.
    EXPECT_EQ(bookAuthors(b.c.get(), nullptr, b.log), "Анна Ахматова, анна АХМАТОВА, Tom & Jerry");
}

TEST(XMPPacket, LeavesOutWhatTheBookLacks) {
    // The ISBN has a wrong check digit: the weighted sum of its first twelve digits is 100, so the
    // last must be 0, not 1. It is dropped and the document id stays as the only identifier.
    // Fields with no value leave no empty element behind.
    Book b = Read("<book-title>Plain</book-title><lang>und</lang>", "<isbn>978-3-16-148410-1</isbn>");
    const std::string packet = Packet(b);
    EXPECT_EQ(packet, std::string(kPacketHead) +
                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Plain</rdf:li></rdf:Alt></dc:title>\n"
                          "<dc:identifier><rdf:Bag><rdf:li>0f6c1e0a-7f4e-4f6a-9d2c-3b8e5a1d2c4b</rdf:li></rdf:Bag>"
                          "</dc:identifier>\n" +
                          std::string(kPacketTail) + std::string(kPacketEnd));
    // Exactly one message: the undetermined language "und" is left out without a word, and only
    // the bad ISBN is logged.
    EXPECT_EQ(b.Messages(ulog::Level::Debug), std::vector<std::string>{"Invalid ISBN metadata, skipping"});

    // The date has no value attribute and its text is no date, so the entry is skipped with a
    // debug message rather than written as free text.
    Book badDate = Read("<book-title>T</book-title><date>spring</date>");
    EXPECT_EQ(Packet(badDate).find("dc:date"), std::string::npos);
    EXPECT_EQ(badDate.Messages(ulog::Level::Debug), std::vector<std::string>{"Invalid date metadata, skipping"});
}

TEST(XMPPacket, WithoutABook) {
    // With no book the packet holds only the texts passed in, still escaped for XML, and has
    // neither identifier nor language.
    const std::string packet = pdfXMPMetadata(nullptr, nullptr, "T & U", "D", "K", {});
    EXPECT_EQ(packet, std::string(kPacketHead) +
                          "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">T &amp; U</rdf:li></rdf:Alt></dc:title>\n"
                          "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">D</rdf:li></rdf:Alt>"
                          "</dc:description>\n" +
                          std::string(kPacketTail) + "<pdf:Keywords>K</pdf:Keywords>\n" + std::string(kPacketEnd));
}

TEST(Metadata, SubjectIsAnExcerptOf500CodePoints) {
    std::string annotation;
    // Each paragraph is 7 characters once its line break is a space, so 80 of them with 79 joining
    // spaces make 639, enough to force the cut.
    for (int i = 0; i < 80; ++i) annotation += "<p>Слово\n" + std::to_string(i % 10) + "</p>";  // 639 characters
    Book b = Read("<book-title>T</book-title><annotation>" + annotation + "</annotation>");
    const std::string subject = bookSubject(b.c.get());
    // The limit counts code points, not bytes, and may fall inside a word: 62 groups of 8 are 496,
    // then come four letters of the next word.
    EXPECT_EQ(common::utf8::RuneCount(subject), 500u);
    EXPECT_EQ(subject.find("  "), std::string::npos);
    EXPECT_EQ(subject.find('\n'), std::string::npos);
    // The 25 is in bytes: each Cyrillic letter takes 2, so a group is 10 + 1 + 1 = 12, and two
    // groups with a space make 25.
    EXPECT_EQ(subject.substr(0, 25), "Слово 0 Слово 1");
    // A limit of 0 means no limit. White space is trimmed at the ends and shrinks to one space
    // inside; a cut adds no ellipsis.
    EXPECT_EQ(metadataExcerpt("  a \t b\n\nc ", 0), "a b c");
    EXPECT_EQ(metadataExcerpt("abcdef", 3), "abc");
    EXPECT_EQ(bookKeywords(b.c.get()), "");
}

TEST(Metadata, TitleTemplateAndFallbacks) {
    struct Case {
        const char* tmpl;
        bool transliterate;
        const char* srcName;
        const char* want;
        bool warns;
    };
    // An empty template means none is set, so the book title is used. One made of blanks is a
    // template that expands to nothing, so the source name is used. Only the lower-case ".fb2"
    // ending is removed from that name, and its directory stays.
    const Case cases[] = {
        {"", false, "b.fb2", "Война и мир", false},
        {"{{ .Title }} (PDF)", false, "b.fb2", "Война и мир (PDF)", false},
        {"{{ .Title", false, "b.fb2", "Война и мир", true},           // does not parse: the book title
        {"{{ if false }}x{{ end }}", false, "dir/b.fb2", "dir/b", false},  // expands to nothing: the source name
        {"   ", false, "BOOK.FB2", "BOOK.FB2", false},
        {"  ", false, ".fb2", "", false},
        {"", true, "b.fb2", "Voina i mir", false},
    };
    for (const Case& c : cases) {
        // A fresh book for each case also gives a fresh log, so warnings do not carry over from
        // one case to the next.
        Book b = Read("<book-title> Война и мир </book-title>", "", c.srcName);
        config::DocumentConfig cfg;
        cfg.Metainformation.TitleTemplate = c.tmpl;
        cfg.Metainformation.Transliterate = c.transliterate;
        EXPECT_EQ(bookTitle(b.c.get(), &cfg, b.log), c.want) << c.tmpl;
        const auto warnings = b.Messages(ulog::Level::Warn);
        // Only a template that fails is worth a warning; one that expands to nothing falls back
        // silently.
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.tmpl;
        // The second condition keeps a missing warning a failed size check instead of a read past
        // the end.
        if (c.warns && !warnings.empty()) {
            EXPECT_EQ(warnings[0], "Unable to expand title template for PDF metadata");
        }
    }
    content::Content noBook;
    noBook.SrcName = "lost.fb2";
    // Without a parsed title the source name is the last resort, and with no content at all the
    // title is empty.
    EXPECT_EQ(bookTitle(&noBook, nullptr, {}), "lost");
    EXPECT_EQ(bookTitle(nullptr, nullptr, {}), "");
}

TEST(Metadata, NameTemplateFailuresWarnAndKeepTheName) {
    Book b = Read("<author><first-name>A</first-name></author><translator><first-name>T</first-name></translator>");
    config::DocumentConfig cfg;
    // The action is never closed, so the template cannot be parsed. Authors and translators share
    // this one setting, and each call falls back to the plain name with a warning of its own.
    cfg.Metainformation.CreatorNameTemplate = "{{ .FirstName";
    EXPECT_EQ(bookAuthors(b.c.get(), &cfg, b.log), "A");
    EXPECT_EQ(bookTranslatorList(b.c.get(), &cfg, b.log), std::vector<std::string>{"T"});
    EXPECT_EQ(b.Messages(ulog::Level::Warn),
              (std::vector<std::string>{"Unable to expand author name template for PDF metadata",
                                        "Unable to expand translator name template for PDF metadata"}));
}

TEST(Metadata, InfoDictionary) {
    model::pdfDocumentSpec doc;
    doc.Title = "A & B";
    doc.Keywords = "k";
    // Values are UTF-16 with a leading FEFF mark, so "k" becomes FEFF006B. The "&" stays a plain
    // 0026, since XML escaping belongs to the XMP packet alone. Creator and Producer are written
    // though the document sets neither, and its unset fields are absent.
    EXPECT_EQ(docwriter::Format(infoDictionary(doc)),
              "<< /Creator <FEFF007A00650076006F> /Keywords <FEFF006B> /Producer <FEFF007A00650076006F> "
              "/Title <FEFF00410020002600200042> >>");
}

TEST(Metadata, Hyphenator) {
    // Callers must handle two kinds of "no hyphenation": a null pointer when there is no book or
    // no known language, and a working object that returns words unchanged when the language is
    // known but has no dictionary.
    EXPECT_EQ(pdfHyphenator(nullptr, {}), nullptr);
    EXPECT_EQ(pdfHyphenator(Read("<lang>und</lang>").c.get(), {}), nullptr);
    // The temporary book is destroyed at the end of this statement, so the hyphenator must not
    // hold on to anything inside it.
    auto en = pdfHyphenator(Read("<lang>en</lang>").c.get(), {});
    ASSERT_NE(en, nullptr);
    EXPECT_EQ(en->Hyphenate("hyphenation"), "hy\u00ADphen\u00ADation");
    // This book is kept in a variable because its log is read after the call.
    Book ja = Read("<lang>ja</lang>");
    auto none = pdfHyphenator(ja.c.get(), ja.log);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Hyphenate("hyphenation"), "hyphenation");
    EXPECT_EQ(ja.Messages(ulog::Level::Warn),
              std::vector<std::string>{"Unable to find suitable hyphenation dictionary, turning off hyphenation"});
}

}  // namespace
}  // namespace zevo::convert::pdf
