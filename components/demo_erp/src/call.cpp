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

}  // namespace

Handler FindHandler(const std::string& class_name, const std::string& method) {
  static const HandlerTable table = BuildTable();
  auto found = table.find({class_name, method});
  return found != table.end() ? found->second : nullptr;
}

}  // namespace demo_erp
