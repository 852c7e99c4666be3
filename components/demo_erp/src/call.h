// What a business method receives and answers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  // The user the instance was logged in as: the author of whatever it
  // records and the holder of the permissions it is allowed.
  const std::string& numuser() const { return numuser_; }
  // The company the instance is bound to; refuses an unbound instance.
  Company& company();
  // The author of a document: the instance's user. A record that names
  // another user is refused, whatever its caller believes: nobody records
  // under someone else's name.
  const std::string& author(const std::string& named_in_record) const;

 private:
  std::string folder_;
  std::string numuser_;
  std::shared_ptr<Company> company_;
};

namespace ops = velt::ops;

using Handler = Answer (*)(CallContext& context, const std::string& param);

// What the instance's user must hold to call a pair: one of the permission
// keys getPermisos reports (empty: none, for the pairs a login, the price
// checker and the loyalty refresh use before or without a user's session),
// and for some pairs being a supervisor too.
struct Need {
  std::string_view permiso;
  bool supervisor = false;
};
inline constexpr Need kNoPermission{};
inline constexpr Need kClientes{"clientes"};
inline constexpr Need kInventario{"inventario"};
inline constexpr Need kMovimientos{"movimientos"};
inline constexpr Need kPrecios{"precios"};
inline constexpr Need kVentas{"ventas"};
inline constexpr Need kTomainv{"tomainv"};
inline constexpr Need kProveedores{"proveedores"};
// Freezing a year cannot be undone: a supervisor's decision.
inline constexpr Need kCongelarSupervisor{"congelar", true};

struct Served {
  Handler handler;
  Need need;
};

// Keyed by the operation catalog's names, which live as long as the program:
// the ERP serves the pairs the server calls, spelt as the server spells them.
using HandlerTable = std::map<ops::Operation, Served>;

// Looks a class and method pair up; null when the ERP has no such method.
const Served* find_handler(const std::string& class_name, const std::string& method);
// Runs a method for the instance's user, after refusing a user who lacks
// what the method needs.
Answer run_for_user(const ops::Operation& op, const Served& served, CallContext& context,
                    const std::string& param);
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
