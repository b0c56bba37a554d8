// List and dictionary functions. Lists are values: the functions return new lists.
// Dictionaries are shared: `set` changes the dictionary itself.
#include <algorithm>
#include <unordered_set>

#include "tmpl/funcs.h"
#include "tmpl/limits.h"

namespace zevo::tmpl::detail {

using common::Failf;

namespace {

// Registers the functions that build, slice, search and sort lists and that make and read
// dictionaries. Most list functions first pass their argument to ListArg, which gives a pointer
// into the value, or an error naming the attempted action and the actual type. That pointer owns
// nothing and must not outlive the argument, so the functions copy the elements they keep into a
// fresh list. The set function writes into its argument instead, after Reaches has confirmed that
// the new value does not lead back to that dictionary.
Result<const List*> ListArg(const Value& v, std::string_view what) {
    if (!v.IsList()) return Failf("Cannot {} on type {}", what, v.KindName());
    return &v.ListRef();
}

// Whether v holds the map m (directly or inside lists, maps and records). Each container
// is looked into once, with an explicit stack, so shared and deep values cost no more
// than their distinct parts.
bool Reaches(const Value& v, const Map* m) {
    // The stack holds pointers into the containers being walked, so nothing may change them during
    // the search.
    std::vector<const Value*> todo{&v};
    std::unordered_set<const void*> seen;
    while (!todo.empty()) {
        // x refers to the value itself, not to the stack slot, so it stays valid after pop_back
        // and the pushes below.
        const Value& x = *todo.back();
        todo.pop_back();
        switch (x.kind()) {
            case Value::Kind::Map:
                // Dictionaries are compared by address: a separate one with equal contents is not
                // a hit.
                if (&x.MapRef() == m) return true;
                // A failed insert means this container was already walked. Without the check, a
                // dictionary that holds the same child twice, repeated over 30 levels, would take
                // about 2^30 visits. The break leaves the switch, not the loop.
                if (!seen.insert(&x.MapRef()).second) break;
                for (const auto& [k, e] : x.MapRef()) todo.push_back(&e);
                break;
            case Value::Kind::List:
                if (!seen.insert(&x.ListRef()).second) break;
                for (const Value& e : x.ListRef()) todo.push_back(&e);
                break;
            case Value::Kind::Record:
                if (!seen.insert(&x.RecordRef()).second) break;
                for (const auto& mem : x.RecordRef().Members()) todo.push_back(&mem.value);
                break;
            default: break;
        }
    }
    return false;
}

}  // namespace

void AddListFuncs(FuncMap& m) {
    m.emplace("list", MakeFunction([](Args args) { return List(args.begin(), args.end()); }));
    m.emplace("append", MakeFunction([](const Value& l, const Value& v) -> Result<Value> {
                  auto list = ListArg(l, "push");
                  if (!list) return common::Fail(list.error());
                  // The first star unwraps the result and the second follows the pointer, so this
                  // copies the whole list before adding to it.
                  List out = **list;
                  out.push_back(v);
                  return Value(std::move(out));
              }));
    m.emplace("prepend", MakeFunction([](const Value& l, const Value& v) -> Result<Value> {
                  auto list = ListArg(l, "prepend");
                  if (!list) return common::Fail(list.error());
                  List out;
                  out.reserve((*list)->size() + 1);
                  out.push_back(v);
                  out.insert(out.end(), (*list)->begin(), (*list)->end());
                  return Value(std::move(out));
              }));
    m.emplace("first", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find first");
                  if (!list) return common::Fail(list.error());
                  // An empty list gives nil, not an error; front() on it would be undefined.
                  return (*list)->empty() ? Value() : (*list)->front();
              }));
    m.emplace("last", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find last");
                  if (!list) return common::Fail(list.error());
                  return (*list)->empty() ? Value() : (*list)->back();
              }));
    m.emplace("rest", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find rest");
                  if (!list) return common::Fail(list.error());
                  // Needed before the slice below, because begin() + 1 would pass the end of an
                  // empty list.
                  if ((*list)->empty()) return Value(List());
                  return Value(List((*list)->begin() + 1, (*list)->end()));
              }));
    m.emplace("initial", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find initial");
                  if (!list) return common::Fail(list.error());
                  // As in rest, the empty case must leave early: end() - 1 is invalid there.
                  if ((*list)->empty()) return Value(List());
                  return Value(List((*list)->begin(), (*list)->end() - 1));
              }));
    m.emplace("reverse", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find reverse");
                  if (!list) return common::Fail(list.error());
                  return Value(List((*list)->rbegin(), (*list)->rend()));
              }));
    m.emplace("uniq", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "find uniq");
                  if (!list) return common::Fail(list.error());
                  List out;
                  // Keeps the first of equal elements in their original order: b, a, b gives b, a.
                  for (const Value& v : **list) {
                      // Each element may be compared with all those kept so far, so the cost grows
                      // with out. One unit stands for 64 comparisons: 640 kept elements charge 10,
                      // fewer than 64 charge 0.
                      Charge(out.size() / 64);  // the comparisons made
                      if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
                  }
                  return Value(std::move(out));
              }));
    // has NEEDLE LIST
    m.emplace("has", MakeFunction([](const Value& needle, const Value& l) -> Result<Value> {
                  // A nil list holds nothing and gives false; other non-lists are an error.
                  if (l.IsNil()) return Value(false);
                  auto list = ListArg(l, "find has");
                  if (!list) return common::Fail(list.error());
                  return Value(std::find((*list)->begin(), (*list)->end(), needle) != (*list)->end());
              }));
    m.emplace("compact", MakeFunction([](const Value& l) -> Result<Value> {
                  auto list = ListArg(l, "compact");
                  if (!list) return common::Fail(list.error());
                  List out;
                  // Emptiness is the shared rule, so 0, false and empty lists are dropped along
                  // with nil and "".
                  for (const Value& v : **list)
                      if (!Empty(v)) out.push_back(v);
                  return Value(std::move(out));
              }));
    m.emplace("sortAlpha", MakeFunction([](const Value& l) {
                  // The result holds texts even when the input held numbers, and nil elements are
                  // gone. A non-list is no error here: it sorts as a list of one text.
                  std::vector<std::string> s = StrSlice(l);
                  // Plain string order: "10" comes before "9", and "B" before "a".
                  std::sort(s.begin(), s.end());
                  List out;
                  out.reserve(s.size());
                  for (auto& t : s) out.emplace_back(std::move(t));
                  return out;
              }));

    // dict K1 V1 K2 V2 ...: keys are texts (other keys in their text form); a key
    // without a value gets "".
    m.emplace("dict", MakeFunction([](Args args) {
                  Map out;
                  for (std::size_t i = 0; i < args.size(); i += 2) {
                      std::string key = StrVal(args[i]);
                      // A repeated key takes the last value: dict "a" 1 "a" 2 holds 2 under "a".
                      out.insert_or_assign(std::move(key), i + 1 < args.size() ? args[i + 1] : Value(""));
                  }
                  return out;
              }));
    m.emplace("get", MakeFunction([](const Map& d, std::string_view key) -> Value {
                  auto it = d.find(key);
                  // A missing key gives "", which looks the same as a stored empty text; hasKey
                  // tells them apart.
                  return it == d.end() ? Value("") : it->second;
              }));
    // The body indexes three arguments and reads a map and a text without checks of its own, so it
    // depends on the parameter kinds listed at its end.
    m.emplace("set", Function(
                         [](Args args) -> Result<Value> {
                             // A dictionary holding itself could never be printed or freed.
                             if (Reaches(args[2], &args[0].MapRef()))
                                 return Failf("cannot set a dictionary into itself");
                             // Must come after the Reaches test, as the write is seen by all
                             // holders of this dictionary.
                             args[0].SetMapEntry(args[1].Text(), args[2]);
                             return args[0];
                         },
                         {Param::Map, Param::Text, Param::Any}));
    m.emplace("hasKey", MakeFunction([](const Map& d, std::string_view key) { return d.find(key) != d.end(); }));
    // keys D1 D2 ...: the keys of all the dictionaries, each dictionary's in sorted order.
    m.emplace("keys", Function(
                          [](Args args) -> Result<Value> {
                              // A key found in two dictionaries is listed twice.
                              List out;
                              for (const Value& d : args)
                                  for (const auto& [k, v] : d.MapRef()) out.emplace_back(k);
                              return Value(std::move(out));
                          },
                          {Param::Map}, true));
}

}  // namespace zevo::tmpl::detail
