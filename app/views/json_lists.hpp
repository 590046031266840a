// A list of records as the JSON array the page gets, one value a record, in order.
#pragma once

#include <utility>
#include <vector>

#include "core/json.hpp"

namespace tarnwick::app {

template <typename Element, typename Serialize>
core::JsonValue json_array_of(const std::vector<Element>& elements, Serialize serialize) {
    core::JsonValue::Array list;
    list.reserve(elements.size());
    for (const Element& element : elements)
        list.push_back(serialize(element));
    return core::JsonValue(std::move(list));
}

}  // namespace tarnwick::app
