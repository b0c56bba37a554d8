// Executing a parsed template over a data value.
#include <new>

#include "common/quote.h"
#include "tmpl/builtins.h"
#include "tmpl/funcs.h"
#include "tmpl/limits.h"
#include "tmpl/node.h"
#include "tmpl/print.h"
#include "tmpl/template.h"

namespace zevo::tmpl {

// Errorf and ErrorCalling both wrap this error, so the failures they raise share one common cause.
const Error& ErrExecSentinel();

namespace detail {

namespace {

// Carries a finished error out of any depth of evaluation. Errorf and ErrorCalling throw it, and
// ExecuteTree catches it and turns it into a failed Status.
struct ExecFailure {
    Error err;
};

// Break and Continue travel upwards as return values of Walk until WalkRange takes them. The loops
// there test only for Break, because Continue has already done its work by cutting the body short.
enum class Flow { Normal, Break, Continue };

using NodeArgs = std::span<const NodePtr>;

// Holds what one execution needs: the output, the variable stack and the node in hand for error
// messages. It keeps references to the tree, output and limits, so these must outlive it. After a
// throw the stack is left as it was, which is harmless because the whole object is discarded.
class State {
public:
    State(const Tree& tree, std::string& out, const Limits& limits)
        : tree_(tree), out_(out), limits_(limits), start_(out.size()) {}

    void Run(const Value& data) {
        // Static because vars_ stores a pointer to the name, not a copy.
        static const std::string kDollar = "$";
        LimitScope scope(limits_);
        // The root data sits at the bottom of the stack as $, so it stays reachable wherever dot
        // has moved.
        vars_.emplace_back(&kDollar, data);
        try {
            Walk(data, *tree_.root);
        } catch (const LimitExceeded& e) {
            Errorf(e.message);  // at the node in hand when the limit was reached
        }
    }

private:
    // ---- Errors ----
    void At(const Node& n) { node_ = &n; }

    // Until At has been called there is no node to locate, so the message then names only the
    // template.
    std::string Message(std::string_view msg) const {
        if (node_ == nullptr) return fmt::format("template: {}: {}", tree_.name, msg);
        std::string location, context;
        ErrorContext(tree_, *node_, location, context);
        return fmt::format("template: {}: executing {} at <{}>: {}", location, common::Quote(tree_.name), context, msg);
    }
    [[noreturn]] void Errorf(std::string_view msg) const {
        throw ExecFailure{Error::WrapWith(ErrExecSentinel(), Message(msg))};
    }
    [[noreturn]] void ErrorCalling(std::string_view name, const Error& cause) const {
        std::string msg = Message(fmt::format("error calling {}: {}", name, cause.Message()));
        // Joins the cause with the sentinel, so the error keeps what the called function returned
        // as well as the general execution failure.
        throw ExecFailure{Error::WrapWith(Error::Join({ErrExecSentinel(), cause}), std::move(msg))};
    }

    // ---- Variables ----
    std::size_t Mark() const { return vars_.size(); }
    // The mark must come from an earlier Mark() and not exceed the present size: a larger one
    // would grow the stack with null name pointers, which the lookups dereference.
    void Pop(std::size_t mark) { vars_.resize(mark); }
    // Keeps the address of the name, which must outlive the entry; names passed here belong to the
    // tree. An existing variable of that name is shadowed, not replaced.
    void Push(const std::string& name, Value v) { vars_.emplace_back(&name, std::move(v)); }
    // Searches from the newest entry down, so an assignment changes the innermost variable of that
    // name. If that variable belongs to an outer scope, the new value survives the end of the
    // inner one.
    void SetVar(const std::string& name, Value v) {
        for (auto i = vars_.rbegin(); i != vars_.rend(); ++i) {
            if (*i->first == name) {
                i->second = std::move(v);
                return;
            }
        }
        Errorf("undefined variable: " + name);
    }
    // Counts from the top of the stack: 1 is the variable pushed last, 2 the one before it.
    void SetTopVar(std::size_t n, Value v) { vars_[vars_.size() - n].second = std::move(v); }
    // The reference points into the stack and is invalid after the next push, so copy the value
    // before evaluating anything else.
    const Value& VarValue(const std::string& name) const {
        for (auto i = vars_.rbegin(); i != vars_.rend(); ++i)
            if (*i->first == name) return i->second;
        Errorf("undefined variable: " + name);
    }

    // ---- Walking ----
    void CheckOutput() {
        // Counts only bytes added by this run, leaving out what the caller already had in the
        // output. Exactly max_size bytes still pass.
        if (out_.size() - start_ > limits_.max_size) Errorf(SizeMessage());
    }

    // Visits one node and its children with the given dot, writing output as it goes. Each visit
    // costs one step, so a loop with a nearly empty body is charged too.
    Flow Walk(const Value& dot, const Node& node) {
        Charge(1);
        switch (node.type) {
            case NodeType::List:
                for (const auto& n : static_cast<const ListNode&>(node).nodes) {
                    Flow f = Walk(dot, *n);
                    // A break or continue skips the remaining siblings and is handed to the
                    // enclosing node.
                    if (f != Flow::Normal) return f;
                }
                return Flow::Normal;
            case NodeType::Text:
                out_ += static_cast<const TextNode&>(node).text;
                CheckOutput();
                return Flow::Normal;
            case NodeType::Action: {
                const auto& a = static_cast<const ActionNode&>(node);
                Value v = EvalPipeline(dot, *a.pipe);
                // A pipeline that declares or assigns variables prints nothing. Variables it
                // declares stay on the stack until the enclosing if, with or range pops them.
                if (a.pipe->decl.empty()) PrintValue(a, v);
                return Flow::Normal;
            }
            case NodeType::If:
            case NodeType::With: return WalkIfOrWith(dot, static_cast<const BranchNode&>(node));
            case NodeType::Range: return WalkRange(dot, static_cast<const BranchNode&>(node));
            case NodeType::Break: return Flow::Break;
            case NodeType::Continue: return Flow::Continue;
            default: At(node); Errorf("unknown node: " + node.String());
        }
    }

    void PrintValue(const Node& n, const Value& v) {
        At(n);
        if (v.IsNil()) {
            // A nil value, such as that of a missing map key, prints as a placeholder and is not
            // an error.
            out_ += "<no value>";
        } else if (v.IsFunc()) {
            Errorf(fmt::format("can't print {} of type {}", n.String(), v.TypeName()));
        } else {
            AppendValue(out_, v);
            CheckOutput();
        }
    }

    Flow WalkIfOrWith(const Value& dot, const BranchNode& n) {
        // Marked before the pipeline runs, so a variable declared in the condition is visible in
        // both branches and gone afterwards.
        std::size_t mark = Mark();
        Value val = EvalPipeline(dot, *n.pipe);
        Flow f = Flow::Normal;
        if (val.Truth()) {
            // Only with moves dot to the tested value; if, and the else branch of either, keep the
            // outer dot.
            f = Walk(n.type == NodeType::With ? val : dot, *n.list);
        } else if (n.else_list) {
            f = Walk(dot, *n.else_list);
        }
        // Reached for Break and Continue as well, so leaving a loop from inside a branch still
        // drops the branch's variables.
        Pop(mark);
        return f;
    }

    // Uses two marks. The first lies below the loop variables and is restored at the end; the
    // second lies above them and is restored after each round. With only $ on the stack and two
    // variables declared, the marks are 1 and 3, so the body's own variables vanish each round
    // while the two loop slots are reused.
    Flow WalkRange(const Value& dot, const BranchNode& r) {
        At(r);
        std::size_t mark = Mark();
        // This also pushes the declared loop variables, each holding the whole ranged value for
        // now; every round then overwrites those slots.
        Value val = EvalPipeline(dot, *r.pipe);
        std::size_t inner = Mark();
        const auto& decl = r.pipe->decl;
        auto one = [&](const Value& index, const Value& elem) -> Flow {
            if (!decl.empty()) {
                if (r.pipe->is_assign) {
                    // A single variable receives the element; with two, the first receives the
                    // index or key and the second the element.
                    SetVar(decl[0]->ident[0], decl.size() > 1 ? index : elem);
                } else {
                    // The variables were pushed in order, so for two of them the element is on top
                    // and the index lies just below. With one variable, the top slot is that
                    // variable.
                    SetTopVar(1, elem);
                }
            }
            if (decl.size() > 1) {
                if (r.pipe->is_assign) {
                    SetVar(decl[1]->ident[0], elem);
                } else {
                    SetTopVar(2, index);
                }
            }
            Flow f = Walk(elem, *r.list);
            Pop(inner);
            return f;
        };
        bool ran = false;
        switch (val.kind()) {
            case Value::Kind::List: {
                const List& l = val.ListRef();
                for (std::size_t i = 0; i < l.size(); ++i) {
                    // Set before the body runs, so a break in the first round still counts as
                    // having run and the else branch is skipped.
                    ran = true;
                    if (one(Value(static_cast<std::int64_t>(i)), l[i]) == Flow::Break) break;
                }
                break;
            }
            case Value::Kind::Map: {
                // Iterate over a snapshot of the keys: the body may change the map.
                std::vector<std::pair<Value, Value>> entries;
                for (const auto& [k, v] : val.MapRef()) entries.emplace_back(Value(k), v);
                for (const auto& [k, v] : entries) {
                    ran = true;
                    if (one(k, v) == Flow::Break) break;
                }
                break;
            }
            case Value::Kind::Int: {
                if (decl.size() > 1)
                    Errorf(fmt::format("can't use {} to iterate over more than one variable", val.Int()));
                // Counts from zero up to but not including the value: 3 gives 0, 1 and 2. Zero or
                // a negative number gives no rounds and so leads to the else branch.
                for (std::int64_t i = 0; i < val.Int(); ++i) {
                    ran = true;
                    Value v(i);
                    if (one(v, v) == Flow::Break) break;
                }
                break;
            }
            // Nil is treated like an empty collection, not as an error.
            case Value::Kind::Nil: break;
            default: Errorf("range can't iterate over " + FormatValue(val));
        }
        if (!ran && r.else_list) Walk(dot, *r.else_list);
        Pop(mark);
        return Flow::Normal;
    }

    // ---- Evaluation ----
    Value EvalPipeline(const Value& dot, const PipeNode& pipe) {
        At(pipe);
        Value value;
        bool have = false;
        for (const auto& cmd : pipe.cmds) {
            if (!have) {
                // A null pointer means that nothing was piped in. A piped nil value arrives as a
                // non-null pointer and so still counts as an argument.
                value = EvalCommand(dot, *cmd, nullptr);
                have = true;
            } else {
                // The previous result moves into its own variable, which stays alive while the
                // next command reads it as its final argument.
                Value prev = std::move(value);
                value = EvalCommand(dot, *cmd, &prev);
            }
        }
        // Variables are set only after all commands have run, so the commands still see the
        // earlier values of those names. Each declared name gets the result of the last command.
        for (const auto& v : pipe.decl) {
            if (pipe.is_assign) {
                SetVar(v->ident[0], value);
            } else {
                Push(v->ident[0], value);
            }
        }
        return value;
    }

    void NotAFunction(NodeArgs args, const Value* final) {
        // The argument list includes the command's first word, so a size of 1 means no real
        // arguments.
        if (args.size() > 1 || final != nullptr)
            Errorf("can't give argument to non-function " + (args.empty() ? std::string() : args[0]->String()));
    }

    // Evaluates one command, which must have at least one word. The first switch covers the words
    // that deal with arguments themselves or open a nested pipeline; the second covers plain
    // values, which refuse arguments.
    Value EvalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
        Charge(1);
        const Node& first = *cmd.args[0];
        NodeArgs args = cmd.args;
        switch (first.type) {
            case NodeType::Field: return EvalFieldNode(dot, static_cast<const FieldNode&>(first), args, final);
            case NodeType::Chain: return EvalChainNode(dot, static_cast<const ChainNode&>(first), args, final);
            case NodeType::Identifier:
                return EvalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, args, final);
            case NodeType::Pipe:
                NotAFunction(args, final);
                return EvalPipeline(dot, static_cast<const PipeNode&>(first));
            case NodeType::Variable:
                return EvalVariableNode(dot, static_cast<const VariableNode&>(first), args, final);
            default: break;
        }
        At(first);
        NotAFunction(args, final);
        switch (first.type) {
            case NodeType::Bool: return Value(static_cast<const BoolNode&>(first).value);
            case NodeType::Dot: return dot;
            // A bare nil is refused here, though EvalArg accepts it as an argument. Errorf does
            // not return, so control cannot fall into the next case.
            case NodeType::Nil: Errorf("nil is not a command");
            case NodeType::Number: return IdealConstant(static_cast<const NumberNode&>(first));
            case NodeType::String: return static_cast<const StringNode&>(first).value;
            default: break;
        }
        Errorf("can't evaluate command " + common::Quote(first.String()));
    }

    Value IdealConstant(const NumberNode& n) {
        At(n);
        // An overflowing literal fails only when execution reaches it, so one in a branch that is
        // not taken raises no error.
        if (n.overflow) Errorf(n.text + " overflows int");
        return n.value;
    }

    Value EvalArg(const Value& dot, const Node& n) {
        At(n);
        switch (n.type) {
            case NodeType::Dot: return dot;
            case NodeType::Nil: return Value();
            // Passes neither arguments nor a piped value: a method or function named as an
            // argument is called with none, and its result becomes the argument.
            case NodeType::Field: return EvalFieldNode(dot, static_cast<const FieldNode&>(n), {}, nullptr);
            case NodeType::Variable: return EvalVariableNode(dot, static_cast<const VariableNode&>(n), {}, nullptr);
            case NodeType::Pipe: return EvalPipeline(dot, static_cast<const PipeNode&>(n));
            case NodeType::Identifier:
                return EvalFunction(dot, static_cast<const IdentifierNode&>(n), n, {}, nullptr);
            case NodeType::Chain: return EvalChainNode(dot, static_cast<const ChainNode&>(n), {}, nullptr);
            case NodeType::Bool: return Value(static_cast<const BoolNode&>(n).value);
            case NodeType::Number: return IdealConstant(static_cast<const NumberNode&>(n));
            case NodeType::String: return static_cast<const StringNode&>(n).value;
            default: break;
        }
        Errorf("can't handle " + n.String() + " for arg");
    }

    Value EvalFieldNode(const Value& dot, const FieldNode& field, NodeArgs args, const Value* final) {
        At(field);
        // Dot is passed twice, as the context for evaluating arguments and as the value whose
        // field is looked up.
        return EvalFieldChain(dot, dot, field, field.ident, args, final);
    }

    Value EvalChainNode(const Value& dot, const ChainNode& chain, NodeArgs args, const Value* final) {
        At(chain);
        // Only a literal nil is refused here. An expression that merely evaluates to nil goes on
        // and yields nil from EvalField.
        if (chain.node->type == NodeType::Nil) Errorf("indirection through explicit nil in " + chain.String());
        Value pipe = EvalArg(dot, *chain.node);
        return EvalFieldChain(dot, pipe, chain, chain.field, args, final);
    }

    Value EvalVariableNode(const Value& dot, const VariableNode& var, NodeArgs args, const Value* final) {
        At(var);
        // A copy: evaluating arguments may declare variables and move the stack.
        Value value = VarValue(var.ident[0]);
        if (var.ident.size() == 1) {
            NotAFunction(args, final);
            return value;
        }
        // The first identifier is the variable itself, so $x.A.B looks up A and then B in the
        // value of $x.
        return EvalFieldChain(dot, value, var, std::span<const std::string>(var.ident).subspan(1), args, final);
    }

    Value EvalFieldChain(const Value& dot, const Value& receiver, const Node& node, std::span<const std::string> ident,
                         NodeArgs args, const Value* final) {
        // Needs at least one name. Only the last name receives the arguments and the piped value:
        // for .A.B.C with an argument, A and B are looked up without any, and C gets it.
        if (ident.size() == 1) return EvalField(dot, ident[0], node, args, final, receiver);
        Value r = EvalField(dot, ident[0], node, {}, nullptr, receiver);
        for (std::size_t i = 1; i + 1 < ident.size(); ++i) {
            Value next = EvalField(dot, ident[i], node, {}, nullptr, r);
            r = std::move(next);
        }
        return EvalField(dot, ident.back(), node, args, final, r);
    }

    Value EvalField(const Value& dot, const std::string& name, const Node& node, NodeArgs args, const Value* final,
                    const Value& receiver) {
        // A field of nil is nil, so a chain continues quietly past an absent value. Arguments
        // given to such a field are not evaluated.
        if (receiver.IsNil()) return Value();
        bool has_args = args.size() > 1 || final != nullptr;
        switch (receiver.kind()) {
            case Value::Kind::Record: {
                const Record::Member* m = receiver.RecordRef().Find(name);
                // An unknown record member leaves the switch and reaches the error at the end,
                // unlike a missing map key, which yields nil.
                if (m == nullptr) break;
                if (m->IsMethod()) return EvalCall(dot, m->method, Builtin::None, node, name, args, final);
                if (has_args) Errorf(name + " has arguments but cannot be invoked as function");
                return m->value;
            }
            case Value::Kind::Map: {
                if (has_args) Errorf(name + " is not a method but has arguments");
                const Map& map = receiver.MapRef();
                auto it = map.find(name);
                // Map entries are returned as they are; they are not called, even when they hold a
                // function.
                return it == map.end() ? Value() : it->second;
            }
            case Value::Kind::Time: {
                Function method = TimeMethod(receiver, name);
                if (!method) break;
                return EvalCall(dot, method, Builtin::None, node, name, args, final);
            }
            default: break;
        }
        Errorf(fmt::format("can't evaluate field {} in type {}", name, receiver.TypeName()));
    }

    Value EvalFunction(const Value& dot, const IdentifierNode& id, const Node& cmd, NodeArgs args, const Value* final) {
        At(id);
        return EvalCall(dot, id.fn, id.builtin, cmd, id.ident, args, final);
    }

    // Checks an argument against its parameter kind, reporting at the argument's node.
    void CheckArg(Param p, const Value& v, const Node* n) {
        if (Accepts(p, v)) return;
        std::string_view want = ParamName(p);
        // There is no node for a piped value, so its error is reported at the node already in
        // hand. Literals are quoted as written in the template; other arguments are described by
        // their type.
        if (n != nullptr) {
            At(*n);
            switch (n->type) {
                case NodeType::Nil: Errorf(fmt::format("cannot assign nil to {}", want));
                case NodeType::Bool:
                case NodeType::Number:
                case NodeType::String:
                    switch (p) {
                        case Param::Text: Errorf("expected string; found " + n->String());
                        case Param::Int: Errorf("expected integer; found " + n->String());
                        case Param::Float: Errorf("expected float; found " + n->String());
                        case Param::Bool: Errorf("expected bool; found " + n->String());
                        default: Errorf(fmt::format("can't handle {} for arg of type {}", n->String(), want));
                    }
                default: break;
            }
        }
        if (v.IsNil()) Errorf(fmt::format("invalid value; expected {}", want));
        Errorf(fmt::format("wrong type for value; expected {}; got {}", want, v.TypeName()));
    }

    Value EvalCall(const Value& dot, const Function& fn, Builtin builtin, const Node& node, std::string_view name,
                   NodeArgs args, const Value* final) {
        // For "3 | f 1 2" the list arrives as f, 1, 2 and becomes 1, 2. The piped 3 makes num_in 3
        // and later goes last, so the call sees 1, 2, 3. A function used as a bare argument
        // arrives with an empty list.
        if (!args.empty()) args = args.subspan(1);  // the function's own node
        std::size_t num_in = args.size() + (final != nullptr ? 1 : 0);
        std::size_t fixed;
        bool variadic;
        if (builtin != Builtin::None) {
            BuiltinArity a = ArityOf(builtin);
            fixed = a.fixed;
            variadic = a.variadic;
        } else {
            fixed = fn.Fixed();
            variadic = fn.Variadic();
        }
        // The count is checked before any argument is evaluated, so a call with the wrong number
        // has no side effects from its arguments.
        if (variadic) {
            if (num_in < fixed)
                Errorf(fmt::format("wrong number of args for {}: want at least {} got {}", name, fixed, num_in));
        } else if (num_in != fixed) {
            Errorf(fmt::format("wrong number of args for {}: want {} got {}", name, fixed, num_in));
        }
        if (builtin == Builtin::And || builtin == Builtin::Or) {
            // Short-circuit: the first false (and) or true (or) argument is the result.
            Value v;
            for (const auto& a : args) {
                v = EvalArg(dot, *a);
                // For "and a b c" with a true and b false, a does not match and the loop goes on;
                // b matches and is returned, and c is never evaluated. If nothing matches, the
                // last value is the result.
                if (v.Truth() == (builtin == Builtin::Or)) return v;
            }
            // The piped value was computed before this call, so it cannot be skipped; it simply
            // takes the last place.
            if (final != nullptr) v = *final;
            return v;
        }
        auto param = [&](std::size_t i) {
            if (builtin != Builtin::None) return BuiltinParam(builtin, i);
            auto ps = fn.Params();
            // Arguments beyond the declared parameters take the kind of the last one: with
            // parameters text and int, arguments 2 and 3 are checked as int.
            return i < ps.size() ? ps[i] : ps.back();
        };
        std::vector<Value> argv;
        argv.reserve(num_in);
        for (std::size_t i = 0; i < args.size(); ++i) {
            Value a = EvalArg(dot, *args[i]);
            // Each argument is checked before the next one is evaluated, so the first unsuitable
            // one stops the call.
            CheckArg(param(i), a, args[i].get());
            argv.push_back(std::move(a));
        }
        if (final != nullptr) {
            CheckArg(param(argv.size()), *final, nullptr);
            argv.push_back(*final);
        }
        Result<Value> r = Value();
        try {
            r = builtin != Builtin::None ? CallBuiltin(builtin, argv) : fn.CallUnchecked(argv);
        } catch (const std::bad_alloc&) {
            // Turned into an ordinary failed result, so it is reported below as an error of the
            // called function.
            r = common::Failf("out of memory");
        } catch (const LimitExceeded& e) {
            // Evaluating the arguments has moved the node in hand, so it is set back to the call.
            // Leaving this exception to Run would report whichever node came last.
            At(node);
            Errorf(e.message);
        }
        if (!r) {
            At(node);
            ErrorCalling(name, r.error());
        }
        CheckProduced(node, *r, argv);
        return std::move(*r);
    }

    // Refuses a result past the size or depth limit, and counts the bytes a call took
    // in and gave back as steps.
    void CheckProduced(const Node& node, const Value& v, const std::vector<Value>& argv) {
        // Text is measured by its length, other values by Size().
        const std::uint64_t size = v.IsText() ? v.Text().size() : v.Size();
        if (size > limits_.max_size) {
            At(node);
            Errorf(SizeMessage());
        }
        if (v.Depth() > limits_.max_depth) {
            At(node);
            Errorf(DepthMessage());
        }
        std::uint64_t bytes = size;
        for (const Value& a : argv) bytes += a.Size();
        // Charges whole units only: a result of 640 bytes with arguments totalling 64 gives 704 /
        // 64 = 11 steps, while a total below 64 bytes costs nothing extra.
        Charge(bytes / kBytesPerStep);
    }

    static constexpr std::uint64_t kBytesPerStep = 64;

    const Tree& tree_;
    std::string& out_;
    const Limits& limits_;
    const std::size_t start_;
    // The variable stack, oldest first. Scopes are not stored; they exist only as marks held by
    // the walking methods.
    std::vector<std::pair<const std::string*, Value>> vars_;
    // The node that error messages point at: the one most recently passed to At, or null before
    // the first.
    const Node* node_ = nullptr;
};

}  // namespace

Status ExecuteTree(const Tree& tree, std::string& out, const Value& data, const Limits& limits) {
    // Remembers the caller's existing output. On failure everything after it is cut off, so no
    // half-written result remains, while earlier text is kept.
    std::size_t size = out.size();
    try {
        State(tree, out, limits).Run(data);
    } catch (const ExecFailure& f) {
        out.resize(size);
        return common::Fail(f.err);
    }
    return common::Ok();
}

}  // namespace detail
}  // namespace zevo::tmpl
