#include "call.h"

#include "refusal.h"

namespace demo_erp {

Company& CallContext::company() {
  if (!company_) {
    if (!bound()) throw Refusal("Instancia sin empresa asignada", "call setActivexParams first");
    company_ = OpenCompany(folder_);
  }
  return *company_;
}

namespace {

HandlerTable BuildTable() {
  HandlerTable table;
  AddAuthHandlers(table);
  AddArticleHandlers(table);
  AddMovementHandlers(table);
  AddCountHandlers(table);
  AddFreezeHandlers(table);
  AddCustomerHandlers(table);
  AddSalesHandlers(table);
  AddPricingHandlers(table);
  AddSupplierHandlers(table);
  AddPriceCheckerHandlers(table);
  AddLoyaltyHandlers(table);
  return table;
}

const HandlerTable& Table() {
  static const HandlerTable table = BuildTable();
  return table;
}

}  // namespace

Handler FindHandler(const std::string& class_name, const std::string& method) {
  auto found = Table().find(ops::Operation{class_name, method});
  return found != Table().end() ? found->second : nullptr;
}

std::vector<ops::Operation> ServedOperations() {
  std::vector<ops::Operation> served;
  for (const auto& [op, handler] : Table()) served.push_back(op);
  return served;
}

}  // namespace demo_erp
