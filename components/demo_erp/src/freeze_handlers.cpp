// Freezing a year: no document or stock movement may be dated in it any more.
#include "call.h"
#include "refusal.h"
#include "values.h"

namespace demo_erp {

namespace {

Answer freeze_year(CallContext& context, const std::string& year_text) {
  auto year = parse_scaled(year_text, 1);
  bool four_digits =
      year_text.size() == 4 && year_text.find_first_not_of("0123456789") == std::string::npos;
  if (!four_digits || !year) throw Refusal("Año no valido: " + year_text);
  if (*year > current_year()) throw Refusal("No se puede congelar un año futuro");
  auto db = context.company().borrow();
  component_support::with_write_transaction(*db, [&] {
    db->prepare("INSERT OR IGNORE INTO congelados (anio, fecha, numuser) VALUES (?, ?, ?)")
        .bind_all(*year, Now(), context.numuser())
        .run();
  });
  return Answer::Text("OK");
}

}  // namespace

void add_freeze_handlers(HandlerTable& table) {
  table[ops::kCongelarDocumMovim] = {&freeze_year, kCongelarSupervisor};
}

}  // namespace demo_erp
