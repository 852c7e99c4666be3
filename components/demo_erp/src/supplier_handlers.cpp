// Suppliers.
#include "call.h"
#include "search.h"
#include "xml_answer.h"

namespace demo_erp {

namespace {

Answer ListSuppliers(CallContext& context, const std::string& param) {
  SearchRequest search = ParseSearch(param, 20);
  const std::vector<std::string> columns = {"numprov", "nombre", "rfc"};
  auto db = context.company().Borrow();
  auto query = db->Prepare(
      "SELECT numprov, nombre, rfc, telefono, email, ciudad FROM proveedores WHERE " +
      WordsCondition(search.words.size(), columns) + " ORDER BY nombre LIMIT ? OFFSET ?");
  int next = BindWords(query, 1, search.words, columns.size());
  query.Bind(next, search.paging.limit).Bind(next + 1, search.paging.offset);
  std::vector<Row> rows;
  while (query.Step()) {
    rows.push_back(Row{{"numprov", query.Text(0)},
                       {"nombre", query.Text(1)},
                       {"rfc", query.Text(2)},
                       {"telefono", query.Text(3)},
                       {"email", query.Text(4)},
                       {"ciudad", query.Text(5)}});
  }
  return Answer::Text(RowsToXml(rows));
}

}  // namespace

void AddSupplierHandlers(HandlerTable& table) {
  table[ops::kProveedoresList] = &ListSuppliers;
}

}  // namespace demo_erp
