// The sample container read back by ion-js: the document symbol table, container
// information, format capabilities, kfxgen metadata and every entity record decode, and
// hold the values written, every symbol resolving to the text it stands for.
#include <algorithm>

#include <gtest/gtest.h>

#include "convert/kfx/model/fragment.h"
#include "convert/kfx/container/testing.h"
#include "support/hex.h"
#include "support/kfx_ionjs.h"
#include "support/scratch.h"

using namespace zevo::convert::kfx;
using namespace zevo::convert::kfx::model;
using nlohmann::json;

namespace {

// What ion-js should read for a value of the container: symbols as the texts the
// document symbol table gives them.
class Expected {
public:
    // Keeps a reference, so the container has to outlive this object.
    explicit Expected(const container::Container& c) : c_(c) {}

    // Ids fall into three ranges. Ids 1 to 9 are Ion's system symbols, stored from index 0, so id
    // 4 reads entry 3. Other ids up to LargestKnownSymbol have no text of their own here and read
    // as a dollar sign and the number, such as $593. Higher ids index the container's local
    // symbols, counted from kFirstLocalSymbol; an id past the end throws.
    std::string Text(std::int64_t id) const {
        if (id >= 1 && id <= 9) return std::string(ion::kSystemSymbols[std::size_t(id - 1)]);
        if (id <= LargestKnownSymbol) return "$" + std::to_string(id);
        return std::string(c_.LocalSymbols().at(std::size_t(id - kFirstLocalSymbol)));
    }

    // Gives each value as an object with one key, its kind, and recurses into structs and lists.
    // Integers are compared as decimal text, since a JavaScript number cannot hold every 64-bit
    // value exactly.
    json Of(const Value& v) const {
        switch (v.kind()) {
            case Kind::Null: return {{"null", "null"}};
            case Kind::Int: return {{"int", std::to_string(*v.As<std::int64_t>())}};
            case Kind::Float: return {{"float", *v.As<double>()}};
            // The sign has a field of its own because a coefficient of 0 cannot carry one. For
            // example -1.5, with coefficient -15 and exponent -1, is negative through its
            // coefficient, while negative zero is so only through negative_zero.
            case Kind::Decimal: {
                const auto& d = *v.As<Decimal>();
                return {{"decimal",
                         {{"coefficient", std::to_string(d.coefficient)},
                          {"exponent", d.exponent},
                          {"negative", d.coefficient < 0 || d.negative_zero}}}};
            }
            case Kind::String: return {{"string", *v.As<std::string>()}};
            case Kind::Bool: return {{"bool", *v.As<bool>()}};
            case Kind::Blob: return {{"blob", zevo::testing::Hex(v.As<BlobValue>()->bytes.view(), "")}};
            case Kind::Symbol: return {{"symbol", Text(std::int64_t(v.As<SymbolValue>()->id))}};
            // The name is already the text, so it needs no lookup, but it must read back the same
            // as a symbol given by id.
            case Kind::SymbolByName: return {{"symbol", v.As<SymbolByNameValue>()->name}};
            case Kind::Struct: {
                // Fields are an array of name and value pairs rather than a JSON object, so that
                // their order and any repeated names take part in the comparison.
                json fields = json::array();
                for (const auto& f : *v.As<StructValue>()) fields.push_back(json::array({Text(f.key), Of(f.value)}));
                return {{"struct", fields}};
            }
            case Kind::StringStruct: {
                json fields = json::array();
                for (const auto& f : *v.As<StringStruct>()) {
                    // A key made of a dollar sign and digits stands for a symbol id and goes
                    // through Text: $593 stays $593, but $4 becomes the system symbol name. A lone
                    // dollar sign, or a key such as $12a, is taken as plain text.
                    const bool id = f.key.size() > 1 && f.key[0] == '$' &&
                                    std::all_of(f.key.begin() + 1, f.key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
                    fields.push_back(json::array({id ? Text(std::stoll(f.key.substr(1))) : f.key, Of(f.value)}));
                }
                return {{"struct", fields}};
            }
            case Kind::List: {
                json items = json::array();
                for (const auto& item : *v.As<ListValue>()) items.push_back(Of(item));
                return {{"list", items}};
            }
            // Kinds without a mapping give the type name, so that a failed comparison shows which
            // one turned up.
            default: return {{"unwritable", TypeName(v)}};
        }
    }

private:
    const container::Container& c_;
};

// Returns the first field of that name as a number. The value has to be an int, otherwise at()
// throws. A missing field fails the test and gives -1, so the remaining checks still run.
std::int64_t Field(const json& s, std::string_view name) {
    for (const auto& f : s.at("struct"))
        if (f.at(0) == name) return std::stoll(f.at(1).at("int").get<std::string>());
    ADD_FAILURE() << "no field " << name << " in " << s.dump();
    return -1;
}

}  // namespace

TEST(ContainerIonJS, DecodesEverythingWritten) {
    ZEVO_REQUIRE_IONJS();
    container::Container c = zevo::convert::kfx::container::testing::SampleContainer();
    auto file = c.WriteContainer();
    ASSERT_TRUE(file.has_value()) << file.error().Message();
    zevo::testing::ScratchDir dir;
    const std::string path = dir / "sample.kfx";
    zevo::testing::WriteFileBytes(path, *file);
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(path);
    // Has to stop the test, as everything below reads the decoded JSON.
    ASSERT_TRUE(decoded.ok) << decoded.error;
    const json& d = decoded.json;
    const Expected expect(c);

    // The document symbol table: YJ_symbols v10 with max_id 842, then the local texts.
    json symbols = json::array();
    // The order matters: a local symbol's id follows from its place in this list.
    for (std::string_view s : c.LocalSymbols()) symbols.push_back({{"string", std::string(s)}});
    const json import = {{"struct", json::array({json::array({"name", {{"string", "YJ_symbols"}}}),
                                                 json::array({"version", {{"int", "10"}}}),
                                                 json::array({"max_id", {{"int", "842"}}})})}};
    // The extra parentheses around the expected value keep the commas inside its braces from
    // splitting the macro's arguments.
    EXPECT_EQ(d.at("symbolTable"),
              (json{{"annotations", {"$ion_symbol_table"}},
                    {"struct", json::array({json::array({"imports", {{"list", json::array({import})}}}),
                                            json::array({"symbols", {{"list", symbols}}})})}}));

    // Format capabilities, annotated with $593.
    json caps = expect.Of(*c.FormatCapabilities);
    // Of never writes annotations, so the expected one is added by hand before comparing.
    caps["annotations"] = {"$593"};
    EXPECT_EQ(d.at("formatCapabilities"), caps);

    // Container information, its fields in order, its offsets tiling the header.
    const json& info = d.at("containerInfo");
    std::vector<std::string> names;
    for (const auto& f : info.at("struct")) names.push_back(f.at(0));
    EXPECT_EQ(names, (std::vector<std::string>{"$409", "$410", "$411", "$412", "$413", "$414", "$415", "$416",
                                               "$594", "$595"}));
    EXPECT_EQ(info.at("struct").at(0).at(1), (json{{"string", "CR!GOLDEN"}}));
    EXPECT_EQ(Field(info, "$412"), 4096);
    EXPECT_EQ(Field(info, "$413"), 18);
    // Each area starts where the one before it ends. If $414 were 100 and $416 were 50, $415 would
    // be 118, $594 would be 168, and the header's infoOffset would be 168 plus $595.
    EXPECT_EQ(Field(info, "$415"), 18 + Field(info, "$414"));
    EXPECT_EQ(Field(info, "$594"), Field(info, "$415") + Field(info, "$416"));
    EXPECT_EQ(d.at("header").at("infoOffset"), Field(info, "$594") + Field(info, "$595"));
    EXPECT_EQ(d.at("header").at("version"), 2);

    // The kfxgen metadata, its digest that of the entity area.
    json kfxgen = json::array();
    // Appends one key and value struct. The calls below must follow the written order, because the
    // list is compared as a whole.
    auto entry = [&](const std::string& k, const std::string& v) {
        kfxgen.push_back({{"struct", json::array({json::array({"key", {{"string", k}}}),
                                                  json::array({"value", {{"string", v}}})})}});
    };
    entry("kfxgen_package_version", "1.0");
    entry("kfxgen_application_version", "zevo");
    // The digest is taken from the decoder's output instead of being fixed here, so the sample's
    // content can change without touching this line.
    entry("kfxgen_payload_sha1", d.at("sha1"));
    entry("kfxgen_acr", "CR!GOLDEN");
    // The extra entry is expected last although its key would sort first, and its line break has
    // to survive writing and reading.
    entry("a_extra", "line\nbreak");
    EXPECT_EQ(d.at("kfxgen"), (json{{"list", kfxgen}}));
    EXPECT_EQ(c.KfxgenExtra.at("kfxgen_payload_sha1"), d.at("sha1"));

    // Every entity, in directory order: its row, its information and its payload.
    std::vector<const Fragment*> written;
    // Fragments of container types are left out, as they do not appear in the entity directory.
    // The rest must be in the same sorted order as the directory, since the loop pairs the two by
    // index.
    for (const Fragment* f : c.Fragments.SortedByType())
        if (!IsContainerType(f->FType)) written.push_back(f);
    const json& entities = d.at("entities");
    // Stops the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(entities.size(), written.size());
    // The running sum of the lengths so far. Entities lie back to back from 0, so lengths of 40
    // and 60 would put the third one at 100.
    std::uint64_t offset = 0;
    const json entity_info = {{"struct", json::array({json::array({"$410", {{"int", "0"}}}),
                                                       json::array({"$411", {{"int", "0"}}})})}};
    for (std::size_t i = 0; i < written.size(); ++i) {
        const Fragment& f = *written[i];
        const json& e = entities.at(i);
        // A fragment's name comes first and is looked up among the local symbols. Without a name,
        // a root fragment is stored under SymNull, and any other under its numeric FID.
        const std::int64_t id = !f.FIDName.empty() ? c.GetLocalSymbolID(f.FIDName)
                                : f.IsRoot()       ? std::int64_t(SymNull)
                                                   : std::int64_t(f.FID);
        EXPECT_EQ(e.at("id"), id) << f.String();
        EXPECT_EQ(e.at("type"), std::int64_t(f.FType)) << f.String();
        EXPECT_EQ(e.at("offset"), offset) << f.String();
        offset += e.at("length").get<std::uint64_t>();
        EXPECT_EQ(e.at("recordVersion"), 1);
        EXPECT_EQ(e.at("recordHeaderLength"), 21);
        EXPECT_EQ(e.at("info"), entity_info);
        // Raw fragments hold plain bytes, not Ion, so they are compared as hex. Their value is
        // either a RawValue or a BlobValue, and both give the same view of bytes.
        if (f.IsRaw()) {
            const auto* raw = f.Value.As<RawValue>();
            const auto bytes = raw ? raw->bytes.view() : f.Value.As<BlobValue>()->bytes.view();
            EXPECT_EQ(e.at("raw"), zevo::testing::Hex(bytes, "")) << f.String();
        } else {
            EXPECT_EQ(e.at("payload"), expect.Of(f.Value)) << f.String();
        }
    }
}

TEST(ContainerIonJS, RefusesWhatIsNotAContainer) {
    ZEVO_REQUIRE_IONJS();
    zevo::testing::ScratchDir dir;
    // The file exists and opens with CONT but goes on as ordinary words, so the refusal has to
    // come from its content.
    zevo::testing::WriteFileBytes(dir / "bad.kfx", "CONT not really");
    const auto decoded = zevo::testing::DecodeKFXWithIonJS(dir / "bad.kfx");
    EXPECT_FALSE(decoded.ok);
    // A false ok alone would not do: the message has to mention decode.js, which ties the failure
    // to the decoding script.
    EXPECT_NE(decoded.error.find("decode.js:"), std::string::npos) << decoded.error;
}
