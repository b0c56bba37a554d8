// The shared-until-changed declaration map of a rule.
#include "css/model.h"

namespace zevo::css {

namespace {

// One shared empty map lets map() return a reference when nothing is stored, and makes begin() and
// end(), fetched separately, belong to the same map.
const Properties::Map& EmptyMap() {
    static const Properties::Map empty;
    return empty;
}

}  // namespace

Properties::Properties(std::initializer_list<value_type> init) : m_(std::make_shared<Map>(init)) {}

Properties::Properties(Map m) : m_(std::make_shared<Map>(std::move(m))) {}

const Properties::Map& Properties::map() const { return m_ ? *m_ : EmptyMap(); }

const css::Value* Properties::Get(std::string_view name) const {
    if (!m_) return nullptr;
    const auto it = m_->find(name);
    return it == m_->end() ? nullptr : &it->second;
}

// Copies the map only while another Properties shares it. Do not keep the reference across a copy
// of this object, as writes through it would then show in both.
Properties::Map& Properties::Mutable() {
    if (!m_) {
        m_ = std::make_shared<Map>();
    } else if (m_.use_count() > 1) {
        m_ = std::make_shared<Map>(*m_);
    }
    return *m_;
}

void Properties::Set(std::string name, css::Value v) { Mutable().insert_or_assign(std::move(name), std::move(v)); }

bool Properties::Erase(std::string_view name) {
    // Checking first spares a shared map from being copied when there is nothing to remove.
    if (!contains(name)) return false;
    Map& m = Mutable();
    m.erase(m.find(name));
    return true;
}

// The pointers lead into records owned by Items and must not outlive them.
std::vector<const FontFace*> Stylesheet::FontFaces() const {
    std::vector<const FontFace*> out;
    for (const auto& item : Items)
        if (item.FontFace && !item.FontFace->Family.empty()) out.push_back(&*item.FontFace);
    return out;
}

}  // namespace zevo::css
