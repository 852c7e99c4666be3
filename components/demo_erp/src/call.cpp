/*
 * Ties a call to its handler. The handler table is built once, on first use, from each business
 * area's add functions. find_handler turns a class and method pair into a Served entry, and
 * run_for_user checks that entry's Need against the permisos and usuarios rows before calling the
 * handler. CallContext opens the company only when a step first asks for it.
 */
#include "call.h"

#include "refusal.h"

namespace demo_erp {

// The company is opened on first use and the shared pointer is kept for the rest of the call, so a
// handler that never asks for the company runs on an unbound instance too.
Company& CallContext::company() {
  if (!company_) {
    if (!bound()) throw Refusal("Instancia sin empresa asignada", "call setActivexParams first");
    company_ = open_company(folder_);
  }
  return *company_;
}

// With session user "3", a record naming "" or "3" gets "3" back, while one naming "7" is refused.
const std::string& CallContext::author(const std::string& named_in_record) const {
  if (!named_in_record.empty() && named_in_record != numuser_) {
    throw Refusal("El documento es del usuario " + named_in_record +
                  " y la sesion del ERP es del usuario " + numuser_);
  }
  return numuser_;
}

namespace {

// Joins the class and the method with a dot for the refusal messages.
std::string name_of(const ops::Operation& op) {
  return std::string(op.clase) + "." + std::string(op.method);
}

// The permissions come from the same rows getPermisos reports, read at each
// call: a permission taken away takes effect at once.
void refuse_unless_allowed(const ops::Operation& op, const Need& need, CallContext& context) {
  // An empty key means kNoPermission: the call returns before any connection is borrowed.
  if (need.permiso.empty()) return;
  auto db = context.company().borrow();
  auto allowed = db->prepare("SELECT permitido FROM permisos WHERE numuser = ? AND permiso = ?");
  // A missing row and a row with permitido 0 are both refused.
  if (!allowed.bind_all(context.numuser(), need.permiso).step() || allowed.Int(0) == 0) {
    throw Refusal("El usuario " + context.numuser() + " no tiene el permiso " +
                      std::string(need.permiso) + " que requiere " + name_of(op),
                  "permission " + std::string(need.permiso) + " missing");
  }
  // Supervisor status is looked up only after the permission itself passed.
  if (!need.supervisor) return;
  auto user = db->prepare("SELECT supervisor FROM usuarios WHERE numuser = ?");
  if (!user.bind_all(context.numuser()).step() || user.Int(0) == 0) {
    throw Refusal(
        "El usuario " + context.numuser() + " no es supervisor y " + name_of(op) + " lo requiere",
        "supervisor required");
  }
}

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
  // A function-local static, so the table is built once, on the first look-up, and the language
  // makes that first build thread-safe.
  static const HandlerTable table = build_table();
  return table;
}

}  // namespace

const Served* find_handler(const std::string& class_name, const std::string& method) {
  auto found = table().find(ops::Operation{class_name, method});
  // The pointer refers into the static table and stays valid for the life of the program.
  return found != table().end() ? &found->second : nullptr;
}

Answer run_for_user(const ops::Operation& op, const Served& served, CallContext& context,
                    const std::string& param) {
  // A Refusal thrown here means the handler never runs.
  refuse_unless_allowed(op, served.need, context);
  return served.handler(context, param);
}

std::vector<ops::Operation> served_operations() {
  std::vector<ops::Operation> served;
  // The operations come out in the map's key order.
  for (const auto& [op, handler] : table()) served.push_back(op);
  return served;
}

}  // namespace demo_erp
