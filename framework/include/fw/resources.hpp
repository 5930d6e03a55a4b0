#pragma once
// Handles that pages hold on native objects (open stores, file handles, images, menus). Each
// resource belongs to the page that opened it and goes away when that page is reloaded or its
// window is destroyed, or when the page closes it.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace fw {

using ResourceId = std::uint32_t;

class ResourceTable {
  public:
    template <class T>
    [[nodiscard]] ResourceId add(const std::string& owner, std::shared_ptr<T> value) {
        std::lock_guard l(m_);
        ResourceId id = next_++;
        items_[id] = {owner, std::type_index(typeid(T)), std::move(value)};
        return id;
    }
    // Null when the id is unknown, of another type, or owned by another page.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> get(ResourceId id, const std::string& owner) const {
        std::lock_guard l(m_);
        auto it = items_.find(id);
        if (it == items_.end() || it->second.owner != owner ||
            it->second.type != std::type_index(typeid(T)))
            return nullptr;
        return std::static_pointer_cast<T>(it->second.value);
    }
    bool close(ResourceId id, const std::string& owner) {
        std::lock_guard l(m_);
        auto it = items_.find(id);
        if (it == items_.end() || it->second.owner != owner) return false;
        items_.erase(it);
        return true;
    }
    void clear_owner(const std::string& owner) {
        std::lock_guard l(m_);
        std::erase_if(items_, [&](const auto& kv) { return kv.second.owner == owner; });
    }
    std::size_t size() const {
        std::lock_guard l(m_);
        return items_.size();
    }

  private:
    struct Item {
        std::string owner;
        std::type_index type = std::type_index(typeid(void));
        std::shared_ptr<void> value;
    };
    mutable std::mutex m_;
    std::map<ResourceId, Item> items_;
    ResourceId next_ = 1;
};

}  // namespace fw
