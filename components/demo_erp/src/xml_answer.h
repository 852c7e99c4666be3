// Answers in the shape the server decodes: a root element holding one child
// element per row, the row's values as attributes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace demo_erp {

using Row = std::vector<std::pair<std::string, std::string>>;

std::string rows_to_xml(const std::vector<Row>& rows);

}  // namespace demo_erp
