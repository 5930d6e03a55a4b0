// The parser for JSON from outside the process: nlohmann's own (iterative) tokenizer, with a
// value builder of our own that counts the depth and appends members without looking them up.
#include "fw/json.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace fw {

namespace {

// Objects with more members than this get an index of their names; smaller ones are searched.
constexpr std::size_t kIndexFrom = 16;

// Receives the tokenizer's events and grows the document in root_. frames_ has one entry per
// container still open, so its size is the current depth and its back is where the next value
// goes. A callback that returns false stops the parse.
class Builder {
  public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;

    explicit Builder(std::size_t max_depth) : max_depth_(max_depth) {}

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool v) { return add(Json(v)); }
    bool number_integer(number_integer_t v) { return add(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return add(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return add(Json(v)); }
    bool string(string_t& v) { return add(Json(std::move(v))); }
    bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& name) {
        // Kept in the object's frame until place() gets the value that belongs to it.
        frames_.back().key = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    base::Result<Json> take(bool parsed) {
        // Asked first, because the depth limit stops the parse without an error text and would
        // otherwise be reported as "invalid JSON".
        if (too_deep_)
            return base::err(fmt::format("the JSON nests deeper than {} levels", max_depth_));
        if (!parsed || !done_)
            return base::err(error_.empty() ? std::string("invalid JSON") : error_);
        return std::move(root_);
    }

  private:
    struct Frame {
        // Points into root_. While a frame is open its parent gets no further members, so no
        // vector growth can move the container it points to.
        Json* value;
        std::string key;  // of the next member, in an object
        std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;
    };

    // Puts a finished value where it belongs; returns where it now lies.
    Json* place(Json v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            done_ = true;
            return &root_;
        }
        Frame& f = frames_.back();
        if (f.value->is_array()) {
            auto& a = f.value->get_ref<Json::array_t&>();
            a.push_back(std::move(v));
            return &a.back();
        }
        auto& members = f.value->get_ref<Json::object_t&>();
        auto& list = static_cast<Json::object_t::Container&>(members);
        // Ends as the position of an existing member with this name, or stays list.size() when the
        // name is new.
        std::size_t at = list.size();
        if (f.index) {
            auto [it, fresh] = f.index->emplace(f.key, at);
            if (!fresh) at = it->second;
        } else {
            for (std::size_t i = 0; i < list.size(); ++i)
                if (list[i].first == f.key) at = i;
            // With 15 members present and a new name, the index is built from those 15 plus the
            // one about to be appended at position 15.
            if (at == list.size() && list.size() + 1 >= kIndexFrom) {
                f.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
                for (std::size_t i = 0; i < list.size(); ++i) f.index->emplace(list[i].first, i);
                f.index->emplace(f.key, at);
            }
        }
        // A repeated name replaces the earlier value in its old position: {"a":1,"b":2,"a":3}
        // gives a=3, then b=2.
        if (at < list.size()) {
            list[at].second = std::move(v);
            return &list[at].second;
        }
        // The name can be moved out, since the index, if there is one, holds its own copy.
        list.emplace_back(std::move(f.key), std::move(v));
        return &list.back().second;
    }

    bool add(Json v) {
        place(std::move(v));
        return true;
    }

    bool open(Json container) {
        // With a limit of 2, [[1]] passes and the third bracket of [[[1]]] is refused.
        if (frames_.size() >= max_depth_) {
            too_deep_ = true;
            return false;
        }
        // Must run before the new frame is pushed: place() writes into the innermost open
        // container, which is still the parent here.
        Json* at = place(std::move(container));
        // A document that is only a container is not done until it closes.
        if (frames_.empty()) done_ = false;
        frames_.push_back({at, {}, nullptr});
        return true;
    }

    bool close() {
        frames_.pop_back();
        if (frames_.empty()) done_ = true;
        return true;
    }

    std::size_t max_depth_;
    std::vector<Frame> frames_;
    Json root_;
    bool done_ = false;
    bool too_deep_ = false;
    std::string error_;
};

}  // namespace

base::Result<Json> parse_json(std::string_view text, std::size_t max_depth) {
    Builder builder(max_depth);
    bool parsed = false;
    try {
        // The first flag makes anything but whitespace after the value an error, the second does
        // the same for comments.
        parsed = Json::sax_parse(text.begin(), text.end(), &builder,
                                 nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& e) {
        return base::err(std::string(e.what()));
    }
    return builder.take(parsed);
}

}  // namespace fw
