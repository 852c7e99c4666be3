// Freezing a year: no document or stock movement may be dated in it any more.
#include "call.h"
#include "refusal.h"
#include "values.h"

namespace demo_erp {

namespace {

Answer FreezeYear(CallContext& context, const std::string& year_text) {
  auto year = ParseScaled(year_text, 1);
  bool four_digits =
      year_text.size() == 4 && year_text.find_first_not_of("0123456789") == std::string::npos;
  if (!four_digits || !year) throw Refusal("Año no valido: " + year_text);
  if (*year > CurrentYear()) throw Refusal("No se puede congelar un año futuro");
  auto db = context.company().Borrow();
  component_support::WithWriteTransaction(*db, [&] {
    db->Prepare("INSERT OR IGNORE INTO congelados (anio, fecha, numuser) VALUES (?, ?, ?)")
        .BindAll(*year, Now(), context.numuser())
        .Run();
  });
  return Answer::Text("OK");
}

}  // namespace

void AddFreezeHandlers(HandlerTable& table) {
  table[ops::kCongelarDocumMovim] = &FreezeYear;
}

}  // namespace demo_erp
