/*
 * Checks how templates inside YAML values are expanded and written back into the surrounding text,
 * and which host facts are looked up on the way. Most tests pass a small document to Offline,
 * whose look-ups fail the test when called, and compare the text or error message that comes back.
 * Tests on host names and addresses use FakeNet instead and read its call counts. The last test
 * parses the written text again and compares nodes in a canonical form, so it does not depend on
 * layout.
 */
#include "setloom/process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "common/paths.h"
#include "tmpl/template.h"
#include "utils/yaml/yaml.h"

using namespace zevo::setloom;
using ::testing::HasSubstr;
using zevo::common::Error;
using zevo::common::Result;

namespace {

// Look-ups that answer from tables and count their calls; nothing reaches the system.
struct FakeNet {
    // The defaults describe a host named box with no addresses or interfaces. A test overwrites
    // just what it needs, with a value or with a Fail result.
    Result<std::string> host = std::string("box");
    std::map<std::string, Result<std::vector<IP>>> names;
    Result<std::vector<NetInterface>> ifaces = std::vector<NetInterface>{};
    std::map<std::string, Result<std::vector<IP>>> addrs;
    int host_calls = 0, name_calls = 0, iface_calls = 0;

    // The look-ups hold a pointer to this object, so it must outlive them. Table changes made
    // after Get are still seen, and the counters can be read in the test.
    NetLookups Get() {
        return NetLookups{
            [this] { ++host_calls; return host; },
            [this](const std::string& h) -> Result<std::vector<IP>> {
                ++name_calls;
                auto it = names.find(h);
                // A name without an entry resolves to an empty list, not to an error; a test that
                // wants a failure stores one in the table.
                if (it == names.end()) return std::vector<IP>{};
                return it->second;
            },
            [this] { ++iface_calls; return ifaces; },
            [this](const NetInterface& i) -> Result<std::vector<IP>> {
                auto it = addrs.find(i.name);
                if (it == addrs.end()) return std::vector<IP>{};
                return it->second;
            },
        };
    }
    // Get runs when the option is made, and the option then copies that set of look-ups into the
    // processing options.
    ProcessingOption Option() {
        return [net = Get()](ProcessingOptions& o) { o.lookups = net; };
    }
};

IP V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return IP{a, b, c, d}; }
// The IPv4-mapped IPv6 form ::ffff:a.b.c.d, sixteen bytes with the IPv4 address in the last four.
IP Mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return IP{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}
// This is fe80::1, which has no IPv4 form, so the IPv4 search has to pass over it.
IP V6LinkLocal() { return IP{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}; }

// Processes text with look-ups that must not be used.
Result<std::string> Offline(std::string_view text, std::vector<ProcessingOption> options = {}) {
    // Appended after the caller's options. ADD_FAILURE records a failure without stopping the
    // test, so each look-up still has to return a value of its type.
    options.push_back([](ProcessingOptions& o) {
        o.lookups = NetLookups{
            [] { ADD_FAILURE() << "host name looked up"; return Result<std::string>(std::string()); },
            [](const std::string&) { ADD_FAILURE() << "name resolved"; return Result<std::vector<IP>>(); },
            [] { ADD_FAILURE() << "interfaces listed"; return Result<std::vector<NetInterface>>(); },
            [](const NetInterface&) { ADD_FAILURE() << "addresses listed"; return Result<std::vector<IP>>(); },
        };
    });
    return Process(text, options);
}

// Taken from the running machine, so that the expected texts hold whatever its processor count is.
std::string Cpus() { return std::to_string(ProcessorCount()); }

// The children of a mapping alternate between key and value, so the loop steps by two and compares
// keys only. Text that does not parse records a failure and gives an empty result, and an absent
// key gives "(missing)", so neither can be mistaken for a tag.
std::string TagOf(const std::string& yaml, const std::string& key) {
    auto doc = zevo::utils::yaml::Parse(yaml);
    EXPECT_TRUE(doc.has_value()) << yaml;
    if (!doc) return {};
    const auto* m = doc->Content();
    for (std::size_t i = 0; i + 1 < m->children.size(); i += 2)
        if (m->children[i]->value == key) return zevo::utils::yaml::ShortTag(*m->children[i + 1]);
    return "(missing)";
}

}  // namespace

TEST(Process, KeepsTheTextAndReportsYAMLErrors) {
    const std::string text = "# comment\nkey: '{{ .CPUs }}'\nlist:\n    - a   # trailing\n";
    // With key excluded there is nothing left to expand, so even the three spaces before the
    // trailing comment must survive.
    auto out = Offline(text, {WithDoNotExpandField("key")});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, text);

    out = Offline("a: [1\nb: 2\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), "yaml: line 2: did not find expected ',' or ']'");

    // A repeated key is refused instead of the later value winning, and the message names both
    // lines.
    out = Offline("a: 1\na: 2\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().Message(), "yaml: line 2: mapping key \"a\" already defined at line 1");
}

// The source's tree comes back only when it is the tree of the processed text.
TEST(Process, KeepsTheTreeOnlyWhenNothingIsExpanded) {
    const std::string text = "key: '{{ .CPUs }}'\nother: x\n";
    auto kept = ProcessKeepingTree(text, {WithDoNotExpandField("key")});
    ASSERT_TRUE(kept.has_value()) << kept.error().Message();
    EXPECT_EQ(kept->text, text);
    ASSERT_TRUE(kept->tree.has_value());
    const zevo::utils::yaml::Node* map = kept->tree->Content();
    ASSERT_NE(map, nullptr);
    // Two entries make four children, key and value in turn, so the value of key is at index 1.
    ASSERT_EQ(map->children.size(), 4u);
    EXPECT_EQ(map->children[1]->value, "{{ .CPUs }}");

    auto expanded = ProcessKeepingTree(text);
    ASSERT_TRUE(expanded.has_value()) << expanded.error().Message();
    EXPECT_EQ(expanded->text, "key: " + std::to_string(ProcessorCount()) + "\nother: x\n");
    EXPECT_FALSE(expanded->tree.has_value());

    // A template that gives nothing fails as Process does, tree or not.
    auto empty = ProcessKeepingTree("key: '{{ \"\" }}'\n");
    ASSERT_FALSE(empty.has_value());
    EXPECT_THAT(empty.error().Message(), HasSubstr("produced no value to write"));
}

TEST(Process, Options) {
    // Exclusions add up across options, and the repeated "a" collapses because they are kept in a
    // set. No option here sets root_dir, so it has its default, the absolute form of the empty
    // path.
    auto opts = ApplyOptions({WithDoNotExpandField("a"), WithDoNotExpandField("b"), WithDoNotExpandField("a"),
                              [](ProcessingOptions& o) { o.args = {"x"}; }});
    ASSERT_TRUE(opts.has_value());
    EXPECT_EQ(opts->do_not_expand, (std::set<std::string, std::less<>>{"a", "b"}));
    EXPECT_EQ(opts->args, std::vector<std::string>{"x"});
    EXPECT_EQ(opts->root_dir, *zevo::common::AbsPath(""));

    opts = ApplyOptions({[](ProcessingOptions& o) { o.root_dir = "/project"; }});
    EXPECT_EQ(opts->root_dir, "/project");
    EXPECT_TRUE(ApplyOptions({})->do_not_expand.empty());
}

TEST(Process, PossiblyTemplate) {
    // Both marks must stand on the same line with the opening one first: "{{\n}}" and "}} {{" are
    // refused, while a pair on the second of three lines is enough.
    const std::pair<std::string_view, bool> cases[] = {
        {"{{}}", true},     {"a {{ .X }} b", true}, {"x\n{{ .Y }}\nz", true}, {"{{\n}}", false},
        {"}} {{", false},   {"{ { } }", false},     {"{{}", false},           {"", false},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(PossiblyTemplate(text), want) << text;
}

// One value in, its written form out: data is written plain whatever the quoting, text
// keeps the old quoting unless the output brings its own.
TEST(Process, ScalarResults) {
    // The output is read as YAML to choose its form. 1.5 and ~ are not strings, so the old quotes
    // go; abc is a string and keeps the quotes it stood in; a "4" that brings its own double
    // quotes keeps those. A folded header ">-" becomes "|-" with its comment kept, and the anchor
    // &x stays in front of the new value so that *x still resolves.
    const std::pair<std::string, std::string> cases[] = {
        {"k: '{{ .CPUs }}'", "k: " + Cpus()},
        {"k: \"{{ `true` }}\"", "k: true"},
        {"k: '{{ \"~\" }}'", "k: ~"},
        {"k: '{{ \"1.5\" }}'", "k: 1.5"},
        {"k: '{{ \"abc\" }}'", "k: 'abc'"},
        {"k: \"{{ `abc` }}\"", "k: \"abc\""},
        {"k: x{{ \"yz\" }}", "k: xyz"},
        {"k: '{{ \"\\\"4\\\"\" }}'", "k: \"4\""},
        {"k: '{{ \"!!str 4\" }}'", "k: !!str 4"},
        {"k: '{{ \"[1, two]\" }}'", "k: [1, two]"},
        {"k: '{{ \"{a: 1}\" }}'", "k: {a: 1}"},
        {"k: '{{ .Name }}' # note", "k: 'k' # note"},
        {"k: '{{ joinPath \"a\" \"\" \"b/../c\" }}'", "k: 'a/c'"},
        {"k: '{{ joinPath \"/\" \"x/\" }}'", "k: '/x'"},
        {"k: |-\n    {{ \"one\" }}\n", "k: |-\n    one\n"},
        {"k: >- # folded\n    {{ \"one\" }}\n\nz: 1", "k: |- # folded\n    one\n\nz: 1"},
        {"k: &x '{{ 4 }}'\nb: *x", "k: &x 4\nb: *x"},
    };
    for (const auto& [in, want] : cases) {
        auto out = Offline(in);
        ASSERT_TRUE(out.has_value()) << in << ": " << out.error().Message();
        EXPECT_EQ(*out, want) << in;
        // Also guards the table itself: an expected text that is not valid YAML fails here.
        EXPECT_TRUE(zevo::utils::yaml::Parse(*out).has_value()) << *out;
    }
    // The type follows the written form: the bare number reads back as an integer, while the
    // explicit !!str keeps 4 a string.
    EXPECT_EQ(TagOf(*Offline("k: '{{ .CPUs }}'\n"), "k"), "!!int");
    EXPECT_EQ(TagOf(*Offline("k: '{{ \"!!str 4\" }}'\n"), "k"), "!!str");
}

TEST(Process, MultiLineValues) {
    // Each action on one line: expanded (and the output, a list, replaces the text).
    // "{{" and "}}" on different lines: no template.
    const std::string in = "a: |\n    - {{ .OS }}\n    - {{ .ARCH }}\nb: |\n    {{\n    .OS }}\n";
    auto out = Offline(in);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    // The "|" header goes from a because its value is now a list, but stays on b, whose text is
    // untouched.
    EXPECT_EQ(*out, "a:\n    - " + std::string(BuildOS()) + "\n    - " + std::string(BuildArch()) +
                        "\nb: |\n    {{\n    .OS }}\n");
}

TEST(Process, CollectionResults) {
    // Block output moves below its key, indented four columns deeper than the key: in "- k:" the
    // key is at column 6, so x lands at column 10. Inside a flow mapping the output has to become
    // flow style, and the item a,b gains quotes because a bare comma would split it. In the last
    // case the anchor comes from the action and the alias from the literal text after it, so the
    // two only make sense when parsed together as one value.
    const std::pair<std::string, std::string> cases[] = {
        {"k: '{{ \"a: b\" }}'\n", "k:\n    a: b\n"},
        {"outer:\n    k: '{{ \"a: b\\nc: [1, 2]\" }}' # note\n    next: 1\n",
         "outer:\n    k: # note\n        a: b\n        c: [1, 2]\n    next: 1\n"},
        {"list:\n    - k: '{{ \"x: 1\" }}'\n      m: 2\n", "list:\n    - k:\n          x: 1\n      m: 2\n"},
        {"f: {k: '{{ \"a: b\" }}', n: 1}\n", "f: {k: {a: b}, n: 1}\n"},
        {"f: {k: '{{ \"- x\\n- a,b\" }}'}\n", "f: {k: [x, 'a,b']}\n"},
        {"k: '{{ \"- a: 1\\n  b: 2\\n- c\\n- - d\" }}'", "k:\n    -   a: 1\n        b: 2\n    - c\n    -   - d\n"},
        {"k: '{{ \"|\\n  l1\\n  l2\\n\" }}'\nz: 1\n", "k: |\n    l1\n    l2\nz: 1\n"},
        {"k: |-\n    {{ \"a: &v 1\" }}\n    b: *v\n\n# after\n", "k:\n    a: &v 1\n    b: *v\n\n# after\n"},
    };
    for (const auto& [in, want] : cases) {
        auto out = Offline(in);
        ASSERT_TRUE(out.has_value()) << in << ": " << out.error().Message();
        EXPECT_EQ(*out, want) << in;
        EXPECT_TRUE(zevo::utils::yaml::Parse(*out).has_value()) << *out;
    }
}

TEST(Process, CommentsAndQuotingKept) {
    // Comments, blank lines, mixed quoting and a "{{" pair split over two lines surround the one
    // value that is expanded, so a change anywhere else shows up in the comparison.
    const std::string in =
        "# head comment\n"
        "\n"
        "top: 'single'   # trailing\n"
        "\"quoted key\": \"double\"\n"
        "plain: value\n"
        "block: |-\n"
        "    keep {{ this\n"
        "    }} as is\n"
        "list:\n"
        "    - '{{ .CPUs }}'   # list items are never expanded\n"
        "    - {k: v}\n"
        "nested:\n"
        "    # inner comment\n"
        "    cpus: '{{ .CPUs }}'  # replaced\n"
        "    after: ~\n"
        "\n"
        "# tail comment\n";
    // Only this span may differ. The two spaces before the comment stay, although the new value is
    // shorter than the old one.
    std::string want = in;
    const std::string old = "cpus: '{{ .CPUs }}'  # replaced";
    want.replace(want.find(old), old.size(), "cpus: " + Cpus() + "  # replaced");
    auto out = Offline(in);
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, want);
}

TEST(Process, ExcludedKeysInEverySection) {
    const std::string in =
        "logging:\n"
        "    file:\n"
        "        destination_template: '{{ .AppName }}.log'\n"
        "        level: '{{ \"debug\" }}'\n"
        "reporting:\n"
        "    destination_template: '{{ .AppName }}-report.zip'\n";
    // The exclusion goes by key name and applies in both sections, at different depths, while
    // level, right beside an excluded key, is still expanded.
    auto out = Offline(in, {WithDoNotExpandField("destination_template")});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    std::string want = in;
    want.replace(want.find("'{{ \"debug\" }}'"), std::string("'{{ \"debug\" }}'").size(), "'debug'");
    EXPECT_EQ(*out, want);

    // Without the exclusion the processor's data has no AppName.
    out = Offline(in);
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error().Message(), HasSubstr("can't evaluate field AppName in type setloom.Values"));
}

TEST(Process, TemplateData) {
    // .Name is the key whose value is being expanded, hence the leading k in the result. The
    // comparison under n gives a boolean, which is written without the quotes.
    auto out = Offline("k: '{{ .Name }}|{{ .ProjectDir }}|{{ join \",\" .Arguments }}|{{ .OS }}|{{ .ARCH }}|{{ .Testing }}'\n"
                   "n: '{{ gt .CPUs 0 }}'\n",
                   {[](ProcessingOptions& o) {
                       o.root_dir = "/proj";
                       o.args = {"x", "y"};
                   }});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, "k: 'k|/proj|x,y|" + std::string(BuildOS()) + "|" + std::string(BuildArch()) + "|false'\nn: true\n");
}

TEST(Process, Errors) {
    auto out = Offline("k: '{{ if }}x'\n");
    ASSERT_FALSE(out.has_value());
    // An action that is malformed fails while the template is parsed; a field that does not exist,
    // as in the next case, fails only when the template runs.
    EXPECT_TRUE(zevo::tmpl::IsParseError(out.error()));
    // The template is named after its key, so the position in the message begins with k and then
    // the line within the template.
    EXPECT_THAT(out.error().Message(), HasSubstr("template: k:1:"));

    out = Offline("k: '{{ .Missing }}'\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(zevo::tmpl::IsExecError(out.error()));

    // The template itself succeeds here, but its output is an unclosed flow list, so the error
    // comes from reading that output as YAML.
    out = Offline("k: '{{ \"[1\" }}'\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_THAT(out.error().Message(), ::testing::StartsWith("yaml: line "));

    // A template whose output holds no YAML value leaves nothing to write.
    for (std::string_view in : {"a: 1\nk: '{{ \"\" }}'\n", "a: 1\nk: '{{ \"  \\n \" }}'\n", "a: 1\nk: '{{ \"# c\" }}'\n"}) {
        out = Offline(in);
        ASSERT_FALSE(out.has_value()) << in;
        EXPECT_EQ(out.error().Message(), "yaml: line 2: the template of \"k\" produced no value to write") << in;
    }
    // ...but a template failing further on is the error reported.
    out = Offline("k: '{{ \"\" }}'\nz: '{{ .Missing }}'\n");
    // The empty output of k therefore cannot end processing at once; the templates after it have
    // to run first.
    ASSERT_FALSE(out.has_value());
    EXPECT_TRUE(zevo::tmpl::IsExecError(out.error())) << out.error().Message();
}

TEST(Process, HostFactsOnlyWhenUsed) {
    FakeNet net;
    net.names["box"] = std::vector<IP>{V4(10, 0, 0, 7)};
    auto out = Process("a: '{{ .CPUs }}'\nb: '{{ .Name }}'\n", {net.Option()});
    ASSERT_TRUE(out.has_value());
    // The counters only go up, so a sum of zero means that none of the three look-ups was called.
    EXPECT_EQ(net.host_calls + net.name_calls + net.iface_calls, 0);

    out = Process("a: '{{ .Hostname }}'\nb: '{{ .Hostname }}-{{ .IPv4 }}'\nc: '{{ .IPv4 }}'\n", {net.Option()});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, "a: 'box'\nb: 'box-10.0.0.7'\nc: '10.0.0.7'\n");
    // Two values use the host name and two the address, yet each look-up ran once: the facts are
    // kept across keys within one Process call. Finding the address needs the host name too, and
    // that does not add a second call.
    EXPECT_EQ(net.host_calls, 1);
    EXPECT_EQ(net.name_calls, 1);

    // Failing look-ups give empty texts and never fail processing.
    FakeNet broken;
    broken.host = zevo::common::Fail(Error("gethostname: denied"));
    broken.ifaces = zevo::common::Fail(Error("route ip+net: denied"));
    out = Process("a: 'h={{ .Hostname }} ip={{ .IPv4 }}'\n", {broken.Option()});
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(*out, "a: 'h= ip='\n");
    // The host name look-up failed, so there was no name to resolve.
    EXPECT_EQ(broken.name_calls, 0);
}

TEST(Process, IPv4SearchOrder) {
    {  // the first IPv4 address of the name, also in its mapped form
        FakeNet n;
        // The mapped address is written in dotted form and wins over the plain one behind it, so
        // the order in the list decides, not the form.
        n.names["box"] = std::vector<IP>{V6LinkLocal(), Mapped(192, 0, 2, 1), V4(192, 0, 2, 2)};
        EXPECT_EQ(*LookupIPv4("box", n.Get()), "192.0.2.1");
    }
    {  // then the ".local" name
        FakeNet n;
        // A name that has only an IPv6 address counts as not found, which moves the search on to
        // box.local.
        n.names["box"] = std::vector<IP>{V6LinkLocal()};
        n.names["box.local"] = std::vector<IP>{V4(192, 0, 2, 9)};
        EXPECT_EQ(*LookupIPv4("box", n.Get()), "192.0.2.9");
    }
    {  // then the interfaces: up, not loopback, first non-loopback IPv4 address
        FakeNet n;
        n.ifaces = std::vector<NetInterface>{{"lo", true, true}, {"eth0", false, false}, {"eth1", true, false}};
        n.addrs["lo"] = std::vector<IP>{V4(127, 0, 0, 1)};
        n.addrs["eth0"] = std::vector<IP>{V4(10, 1, 1, 1)};
        n.addrs["eth1"] = std::vector<IP>{V6LinkLocal(), V4(127, 0, 0, 2), V4(172, 16, 0, 5)};
        EXPECT_EQ(*LookupIPv4("box.local", n.Get()), "172.16.0.5");
        EXPECT_EQ(n.name_calls, 1);  // no "box.local.local"
    }
    {  // nothing found: empty without errors, the errors joined otherwise
        FakeNet n;
        EXPECT_EQ(*LookupIPv4("box", n.Get()), "");
        n.names["box"] = zevo::common::Fail(Error("lookup box: no such host"));
        n.names["box.local"] = zevo::common::Fail(Error("lookup box.local: no such host"));
        n.ifaces = std::vector<NetInterface>{{"eth0", true, false}};
        n.addrs["eth0"] = zevo::common::Fail(Error("route ip+net: denied"));
        auto r = LookupIPv4("box", n.Get());
        ASSERT_FALSE(r.has_value());
        // The errors come in search order, one per line, which shows that a failed step does not
        // stop the ones after it.
        EXPECT_EQ(r.error().Message(), "lookup box: no such host\nlookup box.local: no such host\nroute ip+net: denied");
    }
}

TEST(Process, FreeLocalPortHandsOutDistinctPorts) {
    auto out = Offline("a: '{{ freeLocalPort }}'\nb: '{{ freeLocalPort }}'\n");
    ASSERT_TRUE(out.has_value()) << out.error().Message();
    EXPECT_EQ(TagOf(*out, "a"), "!!int");
    EXPECT_EQ(TagOf(*out, "b"), "!!int");
    long a = 0, b = 0;
    // A result of 2 means that both numbers were read, so the comparison below does not work on
    // the initial zeros.
    ASSERT_EQ(std::sscanf(out->c_str(), "a: %ld\nb: %ld\n", &a, &b), 2) << *out;
    EXPECT_NE(a, b);

    // Concurrent callers share one reservation table.
    std::vector<std::vector<std::int64_t>> got(4);
    // Each thread appends to its own vector, and got already has its final size, so the threads
    // need no lock here and the references they hold stay valid.
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g] {
            for (int i = 0; i < 16; ++i) {
                auto p = FreeLocalPort();
                // A failed ASSERT returns from this lambda only; the other threads carry on and
                // the ports gathered so far are still checked.
                ASSERT_TRUE(p.has_value()) << p.error().Message();
                g.push_back(*p);
            }
        });
    // The vectors may be read only after the joins, as nothing else orders those reads after the
    // threads' writes.
    for (auto& t : threads) t.join();
    std::set<std::int64_t> all;
    for (const auto& g : got)
        for (auto p : g) {
            EXPECT_GT(p, 0);
            EXPECT_LT(p, 65536);
            // insert reports false for a port that is already in the set, so this finds repeats
            // within a thread as well as between threads, over 4 * 16 = 64 ports.
            EXPECT_TRUE(all.insert(p).second) << "port " << p << " handed out twice";
        }
}

namespace {

// A node as tag and content, aliases resolved.
std::string Canonical(const zevo::utils::yaml::Node& node) {
    const auto& n = node.Resolved();
    std::string out = zevo::utils::yaml::ShortTag(n) + "(";
    if (n.IsScalar()) {
        // A null can be spelled null, ~ or nothing at all, so its text is left out and every
        // spelling gives "!!null()".
        if (!out.starts_with("!!null")) out += n.value;
    } else {
        // The list [a, 1] becomes "!!seq(!!str(a),!!int(1),)". Order counts, and a mapping
        // contributes its keys and values in turn.
        for (const auto* c : n.children) out += Canonical(*c) + ",";
    }
    return out + ")";
}

// Looks at a mapping's own keys before going deeper, so the nearest match wins: when the output
// under test is "k:", the outer k is found and not the one inside its value. The result points
// into the tree, so the parsed document must stay alive while it is used; null means the key was
// not found.
const zevo::utils::yaml::Node* Find(const zevo::utils::yaml::Node& n, std::string_view key) {
    if (n.kind == zevo::utils::yaml::NodeKind::Mapping)
        for (std::size_t i = 0; i + 1 < n.children.size(); i += 2)
            if (n.children[i]->value == key) return n.children[i + 1];
    for (const auto* c : n.children)
        if (const auto* f = Find(*c, key)) return f;
    return nullptr;
}

}  // namespace

// Whatever a template produces and wherever its value stands, the written text reads
// back as the node the output gave, and its neighbours stay as they were.
TEST(Process, ResultsReadBackUnchanged) {
    // Several entries change meaning if their text is copied without care: a,b would split in a
    // flow mapping, "- not a list" would turn into a list without its quotes, and '#not a comment'
    // into a comment.
    const std::string_view results[] = {
        "\"  padded  \"", "'it''s'", "\"line1\\nline2\"", "|\n  a\n   b\n\n  c\n", "|2-\n   lead\n  x", ">\n  folded\n  text\n",
        "a: {b: [1, 2, {c: d}]}", "- - - deep", "{\"k:x\": \"v,w\"}", "[a, [b, c], {d: e}]", "- a\n-\n- c", "k:",
        "日本語: テキスト", "- &a x\n- *a", "!!binary aGVsbG8=", "- |\n  block in list\n- x", "a:\n  - |\n    nested\n  - y",
        "'#not a comment'", "\"- not a list\"", "0x1F", "-.inf", "null", "FALSE", "\"\"", "a,b", "x: [a,b]", "'a: b'",
        "multi\n  line\n  plain", "\"tab\\there\"", "[]", "{}", "- []\n- {}",
    };
    // The output is passed through .Arguments, so it needs no escaping inside the template. The
    // places differ in quoting, block style, depth and flow style, and each has a z after k as the
    // neighbour to check.
    const std::string_view contexts[] = {
        "k: '{{ index .Arguments 0 }}'\nz: 1\n",
        "k: \"{{ index .Arguments 0 }}\" # c\nz: 1\n",
        "k: |-\n    {{ index .Arguments 0 }}\nz: 1\n",
        "outer:\n    - k: '{{ index .Arguments 0 }}'\n      z: 1\n",
        "f: {k: '{{ index .Arguments 0 }}', z: 1}\n",
        "top:\n    deeper:\n        k: > # c\n            {{ index .Arguments 0 }}\n\n        z: 1\n",
    };
    for (std::string_view result : results) {
        // The output parsed on its own, free of any surroundings, sets the node that each context
        // has to reproduce.
        auto expected = zevo::utils::yaml::Parse(result);
        ASSERT_TRUE(expected.has_value()) << result;
        for (std::string_view ctx : contexts) {
            auto out = Offline(ctx, {[&](ProcessingOptions& o) { o.args = {std::string(result)}; }});
            ASSERT_TRUE(out.has_value()) << result << " in " << ctx << ": " << out.error().Message();
            auto doc = zevo::utils::yaml::Parse(*out);
            ASSERT_TRUE(doc.has_value()) << *out << ": " << doc.error().Message();
            const auto* k = Find(doc->Root(), "k");
            const auto* z = Find(doc->Root(), "z");
            ASSERT_TRUE(k && z) << *out;
            EXPECT_EQ(Canonical(*k), Canonical(*expected->Content())) << result << " in " << ctx << " gave\n" << *out;
            // As z follows k, an output that ran past its end or got the wrong indentation would
            // alter z or hide it.
            EXPECT_EQ(Canonical(*z), "!!int(1)") << *out;
        }
    }
}
