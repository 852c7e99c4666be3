// What a business method receives and answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "company.h"
#include "velt_operations.h"

namespace demo_erp {

// The answer of exec3: a text, or nothing at all (an empty VARIANT).
struct Answer {
  std::optional<std::string> text;

  static Answer Text(std::string value) { return Answer{std::move(value)}; }
  static Answer nothing() { return Answer{std::nullopt}; }
};

// The instance's binding as it was when the call began.
class CallContext {
 public:
  CallContext(std::string folder, std::string numuser)
      : folder_(std::move(folder)), numuser_(std::move(numuser)) {}

  bool bound() const { return !folder_.empty(); }
  const std::string& numuser() const { return numuser_; }
  // The company the instance is bound to; refuses an unbound instance.
  Company& company();

 private:
  std::string folder_;
  std::string numuser_;
  std::shared_ptr<Company> company_;
};

namespace ops = velt::ops;

using Handler = Answer (*)(CallContext& context, const std::string& param);
// Keyed by the operation catalog's names, which live as long as the program:
// the ERP serves the pairs the server calls, spelt as the server spells them.
using HandlerTable = std::map<ops::Operation, Handler>;

// Looks a class and method pair up; null when the ERP has no such method.
Handler find_handler(const std::string& class_name, const std::string& method);
// Every pair the ERP serves.
std::vector<ops::Operation> served_operations();

// Each business area adds its pairs to the table.
void add_auth_handlers(HandlerTable& table);
void add_article_handlers(HandlerTable& table);
void add_movement_handlers(HandlerTable& table);
void add_count_handlers(HandlerTable& table);
void add_freeze_handlers(HandlerTable& table);
void add_customer_handlers(HandlerTable& table);
void add_sales_handlers(HandlerTable& table);
void add_pricing_handlers(HandlerTable& table);
void add_supplier_handlers(HandlerTable& table);
void add_price_checker_handlers(HandlerTable& table);
void add_loyalty_handlers(HandlerTable& table);

}  // namespace demo_erp
