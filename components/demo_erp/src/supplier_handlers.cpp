// Suppliers.
#include "call.h"
#include "search.h"
#include "xml_answer.h"

namespace demo_erp {

namespace {

Answer list_suppliers(CallContext& context, const std::string& param) {
  SearchRequest search = parse_search(param, 20);
  const std::vector<std::string> columns = {"numprov", "nombre", "rfc"};
  auto db = context.company().borrow();
  auto query = db->prepare(
      "SELECT numprov, nombre, rfc, telefono, email, ciudad FROM proveedores WHERE " +
      words_condition(search.words.size(), columns) + " ORDER BY nombre LIMIT ? OFFSET ?");
  int next = bind_words(query, 1, search.words, columns.size());
  query.bind(next, search.paging.limit).bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.step()) {
    rows.push_back(Row{{"numprov", query.Text(0)},
                       {"nombre", query.Text(1)},
                       {"rfc", query.Text(2)},
                       {"telefono", query.Text(3)},
                       {"email", query.Text(4)},
                       {"ciudad", query.Text(5)}});
  }
  return Answer::Text(rows_to_xml(rows));
}

}  // namespace

void add_supplier_handlers(HandlerTable& table) {
  table[ops::kProveedoresList] = {&list_suppliers, kProveedores};
}

}  // namespace demo_erp
