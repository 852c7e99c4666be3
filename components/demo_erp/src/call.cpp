#include "call.h"

#include "refusal.h"

namespace demo_erp {

Company& CallContext::company() {
  if (!company_) {
    if (!bound()) throw Refusal("Instancia sin empresa asignada", "call setActivexParams first");
    company_ = open_company(folder_);
  }
  return *company_;
}

namespace {

HandlerTable build_table() {
  HandlerTable table;
  add_auth_handlers(table);
  add_article_handlers(table);
  add_movement_handlers(table);
  add_count_handlers(table);
  add_freeze_handlers(table);
  add_customer_handlers(table);
  add_sales_handlers(table);
  add_pricing_handlers(table);
  add_supplier_handlers(table);
  add_price_checker_handlers(table);
  add_loyalty_handlers(table);
  return table;
}

const HandlerTable& table() {
  static const HandlerTable table = build_table();
  return table;
}

}  // namespace

Handler find_handler(const std::string& class_name, const std::string& method) {
  auto found = table().find(ops::Operation{class_name, method});
  return found != table().end() ? found->second : nullptr;
}

std::vector<ops::Operation> served_operations() {
  std::vector<ops::Operation> served;
  for (const auto& [op, handler] : table()) served.push_back(op);
  return served;
}

}  // namespace demo_erp
