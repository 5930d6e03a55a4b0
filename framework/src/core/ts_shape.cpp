/*
 * Checks JSON values against types written in a small subset of TypeScript. parse_ts_type runs a
 * recursive-descent parser over the text and wraps the resulting tree in a TsShape; ts_mismatch
 * then walks that tree and the value together and returns nothing on a fit, or a text naming the
 * place and the fault. Parsed nodes are held as const and not changed after parsing. The only
 * mutable shared state is an atomic count of reported mismatches, which report_contract_mismatch
 * raises and contract_mismatches reads.
 */
#include "fw/ts_shape.hpp"

#include <atomic>
#include <cctype>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"

namespace fw {

// One node of a parsed type. kind decides which of the other fields mean anything; the rest stay
// empty.
struct TsShape::Node {
    enum class Kind {
        String,
        Number,
        Boolean,
        Null,
        Never,
        Unknown,
        Literal,
        Union,
        Array,
        Tuple,
        Object,
        Record
    };
    struct Member {
        std::string key;
        bool optional = false;
        std::shared_ptr<const Node> type;
    };
    Kind kind = Kind::Unknown;
    std::string literal;                             // Literal
    std::vector<std::shared_ptr<const Node>> items;  // Union alternatives, Tuple elements;
                                                     // Array and Record: the one element
    std::vector<Member> members;                     // Object
};

namespace {

using Node = TsShape::Node;
using Kind = Node::Kind;
using NodePtr = std::shared_ptr<const Node>;

// The nesting of the calls sets the precedence: type() splits at "|", postfix() adds "[]", and
// primary() reads a single type or a bracketed one. Each method starts at pos_ and on success
// leaves it just behind what it consumed.
class Parser {
  public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Text left over is an error, so "string x" fails at offset 7 instead of passing as string.
    base::Result<NodePtr> whole() {
        auto t = type();
        if (!t) return t;
        skip_space();
        if (pos_ != text_.size()) return fail("unexpected text");
        return t;
    }

  private:
    // The offset reported is the current pos_, so a method that wants to point at an earlier place
    // sets pos_ back first.
    base::Result<NodePtr> fail(std::string_view what) const {
        return base::err(fmt::format("{} at {} of \"{}\"", what, pos_, text_));
    }
    void skip_space() {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    }
    // Leading space is consumed even when the character does not match, which is harmless because
    // the other readers skip it too.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool peek(char c) {
        skip_space();
        return pos_ < text_.size() && text_[pos_] == c;
    }
    // Returns an empty text, without failing, when no word starts here; callers test for that.
    std::string word() {
        skip_space();
        const std::size_t start = pos_;
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '$'))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }

    // A single alternative is returned as it is, so a Union node has at least two items. In
    // "string | number[]" the brackets belong to number alone; "(string | number)[]" makes an
    // array of the union.
    base::Result<NodePtr> type() {
        std::vector<NodePtr> alternatives;
        do {
            auto t = postfix();
            if (!t) return t;
            alternatives.push_back(std::move(*t));
        } while (take('|'));
        if (alternatives.size() == 1) return alternatives.front();
        auto n = std::make_shared<Node>();
        n->kind = Kind::Union;
        n->items = std::move(alternatives);
        return NodePtr(n);
    }

    base::Result<NodePtr> postfix() {
        auto t = primary();
        if (!t) return t;
        NodePtr out = std::move(*t);
        // Each round wraps the type so far, so "string[][]" becomes an array of arrays of string.
        while (peek('[')) {
            const std::size_t at = pos_;
            take('[');
            if (!take(']')) {
                // Back to the opening bracket, so that the message points there and not behind it.
                pos_ = at;
                return fail("expected []");
            }
            auto n = std::make_shared<Node>();
            n->kind = Kind::Array;
            n->items = {std::move(out)};
            out = std::move(n);
        }
        return out;
    }

    base::Result<NodePtr> primary() {
        skip_space();
        if (take('(')) {
            auto t = type();
            if (!t) return t;
            if (!take(')')) return fail("expected )");
            return t;
        }
        // Only peeked at, because literal() takes the opening quote itself.
        if (peek('\'')) return literal();
        if (take('[')) return tuple();
        if (take('{')) return object();
        const std::string w = word();
        auto n = std::make_shared<Node>();
        if (w == "string")
            n->kind = Kind::String;
        else if (w == "number")
            n->kind = Kind::Number;
        else if (w == "boolean")
            n->kind = Kind::Boolean;
        else if (w == "null")
            n->kind = Kind::Null;
        else if (w == "never")
            n->kind = Kind::Never;
        else if (w == "unknown")
            n->kind = Kind::Unknown;
        else if (w == "Record")
            return record();
        else
            return fail(w.empty() ? "expected a type" : "unknown type " + w);
        return NodePtr(n);
    }

    // There are no escapes: the text runs to the next single quote, and spaces inside it are kept.
    base::Result<NodePtr> literal() {
        take('\'');
        const std::size_t end = text_.find('\'', pos_);
        if (end == std::string_view::npos) return fail("unterminated text");
        auto n = std::make_shared<Node>();
        n->kind = Kind::Literal;
        n->literal = std::string(text_.substr(pos_, end - pos_));
        pos_ = end + 1;
        return NodePtr(n);
    }

    base::Result<NodePtr> tuple() {
        auto n = std::make_shared<Node>();
        n->kind = Kind::Tuple;
        // "[]" in this place is the empty tuple, which fits only an empty array. After a comma
        // another element is required, so "[string,]" fails.
        if (take(']')) return NodePtr(n);
        do {
            // An element's name ("title: string") is documentation only.
            const std::size_t at = pos_;
            const std::string name = word();
            // A name shows itself only by the colon after it. In "[title: string]" the word title
            // is skipped; in "[string]" no colon follows, so pos_ goes back and type() reads the
            // word again as a type.
            if (name.empty() || !take(':')) pos_ = at;
            auto t = type();
            if (!t) return t;
            n->items.push_back(std::move(*t));
        } while (take(','));
        if (!take(']')) return fail("expected ]");
        return NodePtr(n);
    }

    base::Result<NodePtr> object() {
        auto n = std::make_shared<Node>();
        n->kind = Kind::Object;
        // The closing brace is tested before each member, which permits both "{}" and a separator
        // after the last member. At the end of the text the empty key ends the loop with an error.
        while (!take('}')) {
            Node::Member m;
            m.key = word();
            if (m.key.empty()) return fail("expected a key");
            m.optional = take('?');
            if (!take(':')) return fail("expected :");
            auto t = type();
            if (!t) return t;
            m.type = std::move(*t);
            n->members.push_back(std::move(m));
            // The brace is only peeked at, since the loop condition has to take it.
            if (!take(';') && !take(',') && !peek('}')) return fail("expected ; or }");
        }
        return NodePtr(n);
    }

    base::Result<NodePtr> record() {
        // The word Record is already consumed. The tests run from left to right, each moving pos_
        // on, so their order is the grammar.
        if (!take('<') || word() != "string" || !take(','))
            return fail("expected Record<string, T>");
        auto t = type();
        if (!t) return t;
        if (!take('>')) return fail("expected >");
        auto n = std::make_shared<Node>();
        n->kind = Kind::Record;
        n->items = {std::move(*t)};
        return NodePtr(n);
    }

    // A view, so the text must outlive the parser. The nodes copy their keys and literals and do
    // not depend on it.
    std::string_view text_;
    std::size_t pos_ = 0;
};

std::string shown(const Json& value) {
    std::string text = dump_json(value);
    // Keeps error messages short: a text over 80 bytes is cut to 77 plus three dots, 80 again.
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return text;
}

std::string describe(const Node& n);

std::string describe_items(const std::vector<NodePtr>& items, std::string_view between) {
    std::string out;
    for (const auto& i : items) {
        // An empty out marks the first item; this works because describe never returns an empty
        // text.
        if (!out.empty()) out += between;
        out += describe(*i);
    }
    return out;
}

// The type as the error message names it.
std::string describe(const Node& n) {
    switch (n.kind) {
        case Kind::String:
            return "string";
        case Kind::Number:
            return "number";
        case Kind::Boolean:
            return "boolean";
        case Kind::Null:
            return "null";
        case Kind::Never:
            return "never";
        case Kind::Unknown:
            return "unknown";
        case Kind::Literal:
            return "'" + n.literal + "'";
        case Kind::Union:
            return describe_items(n.items, " | ");
        case Kind::Array:
            // The element is put in parentheses whatever it is, so that a union stays readable:
            // "(string | null)[]". A plain string array shows as "(string)[]".
            return "(" + describe(*n.items.front()) + ")[]";
        case Kind::Tuple:
            return "[" + describe_items(n.items, ", ") + "]";
        case Kind::Object:
            return "an object";
        case Kind::Record:
            return "Record<string, " + describe(*n.items.front()) + ">";
    }
    return "?";
}

// Returns nothing when the value fits, otherwise the first fault found, or for a union the chosen
// one. path is where v lies in the whole value and grows with each step down, as in
// "$.rows[2].name". Every message starts with that path and a colon, which the Union case relies
// on.
std::optional<std::string> mismatch(const Node& n, const Json& v, const std::string& path) {
    auto expected = [&] {
        return fmt::format("{}: expected {}, got {}", path, describe(n), shown(v));
    };
    switch (n.kind) {
        case Kind::String:
            if (v.is_string()) return std::nullopt;
            return expected();
        case Kind::Number:
            if (v.is_number()) return std::nullopt;
            return expected();
        case Kind::Boolean:
            if (v.is_boolean()) return std::nullopt;
            return expected();
        case Kind::Null:
            if (v.is_null()) return std::nullopt;
            return expected();
        case Kind::Never:
            return expected();
        case Kind::Unknown:
            return std::nullopt;
        case Kind::Literal:
            if (v.is_string() && v.get_ref<const std::string&>() == n.literal) return std::nullopt;
            return expected();
        case Kind::Union: {
            // The alternative that came nearest: the one whose mismatch lies deepest.
            std::optional<std::string> nearest;
            for (const auto& alt : n.items) {
                auto m = mismatch(*alt, v, path);
                if (!m) return std::nullopt;
                // The offset of the first colon is the length of the path, and stands for depth.
                // For {a: number} | string and the value {"a":"x"}, the first alternative fails at
                // "$.a" (offset 3) and the second at "$" (offset 1), so the first is kept. On a
                // tie the earlier alternative stays.
                if (!nearest || m->find(':') > nearest->find(':')) nearest = std::move(m);
            }
            // A fault below this level is more telling than the list of alternatives. If all of
            // them failed right here, as with the value 5 in that example, the message names the
            // whole union instead.
            if (nearest && nearest->find(':') > path.size()) return nearest;
            return expected();
        }
        case Kind::Array: {
            if (!v.is_array()) return expected();
            // An empty array fits whatever the element type is.
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = mismatch(*n.items.front(), v[i], fmt::format("{}[{}]", path, i)))
                    return m;
            return std::nullopt;
        }
        case Kind::Tuple: {
            // The length must match exactly, which also keeps the index into n.items in range
            // below.
            if (!v.is_array() || v.size() != n.items.size()) return expected();
            for (std::size_t i = 0; i < v.size(); ++i)
                if (auto m = mismatch(*n.items[i], v[i], fmt::format("{}[{}]", path, i))) return m;
            return std::nullopt;
        }
        case Kind::Object: {
            if (!v.is_object()) return expected();
            for (const auto& m : n.members) {
                const auto it = v.find(m.key);
                if (it == v.end()) {
                    // Optional excuses only an absent key. A key that is present with null must
                    // still fit the member's type.
                    if (m.optional) continue;
                    return fmt::format("{}: missing {}", path, m.key);
                }
                if (auto e = mismatch(*m.type, *it, fmt::format("{}.{}", path, m.key))) return e;
            }
            // Objects are closed: a key the type does not name is a mismatch too, so a misspelt
            // optional key is reported and not silently ignored.
            for (const auto& [key, _] : v.items()) {
                bool named = false;
                for (const auto& m : n.members) named = named || m.key == key;
                if (!named) return fmt::format("{}: {} is not in the type", path, key);
            }
            return std::nullopt;
        }
        case Kind::Record: {
            if (!v.is_object()) return expected();
            // Keys are free and only the values are checked, so an empty object fits.
            for (const auto& [key, item] : v.items())
                if (auto m = mismatch(*n.items.front(), item, fmt::format("{}.{}", path, key)))
                    return m;
            return std::nullopt;
        }
    }
    // Every kind returns inside the switch; this line serves only a value outside the enum.
    return expected();
}

// Atomic, so that reports from several threads are all counted without a lock.
std::atomic<std::uint64_t> g_mismatches{0};

}  // namespace

base::Result<TsShape> parse_ts_type(std::string_view text) {
    auto root = Parser(text).whole();
    if (!root) return base::err(root.error());
    return TsShape(std::move(*root));
}

std::optional<std::string> ts_mismatch(const TsShape& type, const Json& value) {
    // "$" stands for the whole value, so a fault at the top reads "$: expected ...".
    return mismatch(type.root(), value, "$");
}

// Only counts and logs; it neither throws nor returns a result, so what happens to the mismatching
// value is up to the caller.
void report_contract_mismatch(std::string_view what, std::string_view name,
                              std::string_view detail) {
    g_mismatches.fetch_add(1);
    base::log::error("fw::contract", "bridge contract: {} {} does not match its type: {}", what,
                     name, detail);
}

std::uint64_t contract_mismatches() {
    return g_mismatches.load();
}

}  // namespace fw
