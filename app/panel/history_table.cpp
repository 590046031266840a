#include "app/panel/history_table.hpp"

namespace tarnwick::app {

// Placeholder until the TABLE's headers and rows are built on their own branch: no column, no
// row and zero sums, so that the page around the table can be built and tested meanwhile.

core::JsonValue::Array build_history_table_columns(const AppModel&) {
    return {};
}

HistoryTableRows build_history_table_rows(const AppModel&, const std::set<std::string>&) {
    return {};
}

}  // namespace tarnwick::app
