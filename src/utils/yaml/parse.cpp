// Reading a YAML text into a node tree with libyaml's event parser.
#include <yaml.h>

#include <algorithm>
#include <unordered_map>

#include "common/quote.h"
#include "utils/yaml/yaml.h"

namespace zevo::utils::yaml {

using common::Error;
using common::Errorf;
using common::Fail;
using common::Failf;
using common::Result;

Document::Document() { nodes_.emplace_back().kind = NodeKind::Document; }

Node* Document::NewNode(NodeKind kind, Style style, std::string value) {
    Node& n = nodes_.emplace_back();
    n.kind = kind;
    n.style = style;
    n.value = std::move(value);
    return &n;
}

const Error& ErrEndOfInput() {
    static const Error e = Error::Sentinel("EOF");
    return e;
}

namespace {

// libyaml counts mark indexes in characters; this turns them into byte offsets. Marks
// arrive nearly in order, so a cursor that walks forward (or back) is enough.
class MarkMapper {
public:
    explicit MarkMapper(std::string_view text) : text_(text) {}

    Mark Map(const yaml_mark_t& m) {
        return Mark{ToByte(m.index), static_cast<int>(m.line) + 1, static_cast<int>(m.column) + 1};
    }

private:
    std::size_t ToByte(std::size_t index) {
        while (chars_ < index && bytes_ < text_.size()) {
            bytes_ += SeqLen(static_cast<unsigned char>(text_[bytes_]));
            ++chars_;
        }
        bytes_ = std::min(bytes_, text_.size());
        while (chars_ > index && bytes_ > 0) {
            --bytes_;
            while (bytes_ > 0 && (static_cast<unsigned char>(text_[bytes_]) & 0xC0) == 0x80) --bytes_;
            --chars_;
        }
        return bytes_;
    }

    static std::size_t SeqLen(unsigned char c) {
        if (c < 0x80) return 1;
        if ((c & 0xE0) == 0xC0) return 2;
        if ((c & 0xF0) == 0xE0) return 3;
        return 4;
    }

    std::string_view text_;
    std::size_t chars_ = 0;
    std::size_t bytes_ = 0;
};

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {
        yaml_parser_initialize(&p_);
        yaml_parser_set_encoding(&p_, YAML_UTF8_ENCODING);
        // libyaml refuses a null input even when it is empty.
        const char* data = text.empty() ? "" : text.data();
        yaml_parser_set_input_string(&p_, reinterpret_cast<const unsigned char*>(data), text.size());
    }
    ~Parser() { yaml_parser_delete(&p_); }
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    Result<Document> Run();

private:
    struct Frame {
        Node* node;
        std::unordered_map<std::string_view, int> keys;  // scalar keys of a mapping -> line
    };

    Error ReaderError() const;
    std::optional<Error> Add(Node* n);
    Node* NewFromEvent(const yaml_event_t& ev);

    std::string_view text_;
    yaml_parser_t p_;
    MarkMapper marks_{text_};
    Document doc_;
    std::vector<Frame> stack_;
    std::unordered_map<std::string, const Node*> anchors_;
    std::size_t flow_depth_ = 0;
};

struct EventGuard {
    yaml_event_t* ev;
    ~EventGuard() { yaml_event_delete(ev); }
};

std::string_view Str(const yaml_char_t* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

Error Parser::ReaderError() const {
    if (p_.error == YAML_MEMORY_ERROR) return Error("yaml: out of memory");
    std::string problem = p_.problem ? p_.problem : "unknown problem parsing YAML content";
    std::size_t line = 0;
    if (p_.error == YAML_READER_ERROR) {
        // Reader errors carry a byte offset rather than a mark.
        std::size_t off = std::min(p_.problem_offset, text_.size());
        line = 1 + static_cast<std::size_t>(std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(off), '\n'));
    } else {
        line = p_.problem_mark.line + 1;
    }
    return Errorf("yaml: line {}: {}", line, problem);
}

Node* Parser::NewFromEvent(const yaml_event_t& ev) {
    Node* n = nullptr;
    switch (ev.type) {
        case YAML_SCALAR_EVENT: {
            Style st = Style::Plain;
            switch (ev.data.scalar.style) {
                case YAML_SINGLE_QUOTED_SCALAR_STYLE: st = Style::SingleQuoted; break;
                case YAML_DOUBLE_QUOTED_SCALAR_STYLE: st = Style::DoubleQuoted; break;
                case YAML_LITERAL_SCALAR_STYLE: st = Style::Literal; break;
                case YAML_FOLDED_SCALAR_STYLE: st = Style::Folded; break;
                default: break;
            }
            n = doc_.NewNode(NodeKind::Scalar, st,
                             std::string(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length));
            n->tag = Str(ev.data.scalar.tag);
            n->anchor = Str(ev.data.scalar.anchor);
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
            n = doc_.NewNode(NodeKind::Sequence,
                             ev.data.sequence_start.style == YAML_FLOW_SEQUENCE_STYLE ? Style::Flow : Style::Block);
            n->tag = Str(ev.data.sequence_start.tag);
            n->anchor = Str(ev.data.sequence_start.anchor);
            break;
        case YAML_MAPPING_START_EVENT:
            n = doc_.NewNode(NodeKind::Mapping,
                             ev.data.mapping_start.style == YAML_FLOW_MAPPING_STYLE ? Style::Flow : Style::Block);
            n->tag = Str(ev.data.mapping_start.tag);
            n->anchor = Str(ev.data.mapping_start.anchor);
            break;
        case YAML_ALIAS_EVENT:
            n = doc_.NewNode(NodeKind::Alias, Style::Any, std::string(Str(ev.data.alias.anchor)));
            break;
        default:
            return nullptr;
    }
    n->start = marks_.Map(ev.start_mark);
    n->end = marks_.Map(ev.end_mark);
    return n;
}

// Links n under the innermost open node; refuses a scalar key already present in the
// same mapping.
std::optional<Error> Parser::Add(Node* n) {
    Frame& f = stack_.back();
    Node* parent = f.node;
    if (parent->kind == NodeKind::Mapping && parent->children.size() % 2 == 0 && n->kind == NodeKind::Scalar) {
        auto [it, inserted] = f.keys.emplace(n->value, n->start.line);
        if (!inserted)
            return Errorf("yaml: line {}: mapping key {} already defined at line {}", n->start.line,
                          common::Quote(n->value), it->second);
    }
    parent->children.push_back(n);
    return std::nullopt;
}

Result<Document> Parser::Run() {
    for (;;) {
        yaml_event_t ev;
        if (!yaml_parser_parse(&p_, &ev)) return Fail(ReaderError());
        EventGuard guard{&ev};
        switch (ev.type) {
            case YAML_STREAM_START_EVENT:
                break;
            case YAML_STREAM_END_EVENT:
                // Only reached when the stream held no document.
                return Fail(ErrEndOfInput());
            case YAML_DOCUMENT_START_EVENT:
                doc_.Root().start = marks_.Map(ev.start_mark);
                stack_.push_back(Frame{&doc_.Root(), {}});
                break;
            case YAML_DOCUMENT_END_EVENT:
                doc_.Root().end = marks_.Map(ev.end_mark);
                // The first document is the text's content; what follows is not read.
                return std::move(doc_);
            case YAML_ALIAS_EVENT: {
                Node* n = NewFromEvent(ev);
                auto it = anchors_.find(n->value);
                if (it == anchors_.end())
                    return Failf("yaml: line {}: unknown anchor '{}' referenced", n->start.line, n->value);
                n->target = it->second;
                if (auto err = Add(n)) return Fail(*err);
                break;
            }
            case YAML_SCALAR_EVENT: {
                Node* n = NewFromEvent(ev);
                if (auto err = Add(n)) return Fail(*err);
                if (!n->anchor.empty()) anchors_[n->anchor] = n;
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                Node* n = NewFromEvent(ev);
                // libyaml's scanner spends time on every token in proportion to the flow
                // nesting around it: stopping at the limit keeps reading linear. The
                // scanner runs ahead of these events only while a possible key is open,
                // which ends with its line or 1024 characters on, so it never nests more
                // than that far past the limit before the text is refused: the cost of a
                // refused text is bounded whatever its depth, and no stack grows with it.
                if (n->style == Style::Flow && ++flow_depth_ > kMaxFlowDepth)
                    return Failf("yaml: line {}: flow collections nested deeper than {} levels", n->start.line,
                                 kMaxFlowDepth);
                if (auto err = Add(n)) return Fail(*err);
                stack_.push_back(Frame{n, {}});
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Node* n = stack_.back().node;
                if (n->style == Style::Flow) --flow_depth_;
                n->end = marks_.Map(ev.end_mark);
                stack_.pop_back();
                // Anchors of collections count from their end, so an alias inside its own
                // anchored node is unknown and trees stay acyclic.
                if (!n->anchor.empty()) anchors_[n->anchor] = n;
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

Result<Document> Parse(std::string_view text) {
    Parser p(text);
    return p.Run();
}

}  // namespace zevo::utils::yaml
