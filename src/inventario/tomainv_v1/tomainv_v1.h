// Count documents: a named list of counted articles per warehouse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pkg/json/value.h"
#include "pkg/record/record.h"
#include "pkg/result/result.h"

namespace velt::tomainvv1 {

// One counted article.
struct TomaInvItem {
  std::string NumArt;
  float Cant = 0;
};
VELT_RECORD(TomaInvItem, VELT_F(NumArt, "numart"), VELT_F(Cant, "cant"));

// One count document. A null entry of "items" stays absent: it is written
// as nothing and fails validation as an item without an article.
struct TomaInvV1 {
  std::string NumAlm;
  std::string NumDoc;
  std::vector<std::optional<TomaInvItem>> Items;
};
VELT_RECORD(TomaInvV1, VELT_F(NumAlm, "numalm"), VELT_F(NumDoc, "numdoc"), VELT_F(Items, "items"));

// A new document's name (1 to 10 characters), at least one item, and each
// item with its article and a count other than zero; the first failure wins.
Result<void> validacion(TomaInvV1& doc);

// The component writes a whole count without a decimal point, so the rows
// bring it as a text; each row's "cant" is made a number (0 when the text
// is not one). A row without "cant" is left as it is; a count beyond single
// precision cannot be answered truthfully and is a fault.
Value cant_numerica(Value rows);

}  // namespace velt::tomainvv1
