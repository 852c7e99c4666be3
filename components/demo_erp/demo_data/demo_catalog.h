// Article descriptions of the demo companies, built from families, sizes and
// variants so that searches find realistic groups ("TUERCA", "PARACETAMOL").
#pragma once

#include <string>
#include <vector>

#include "demo_random.h"

namespace demo_erp {

struct DemoArticleKind {
  std::string descrip;
  std::string unidad;
  std::string unidad_alt;  // empty when sold in one unit only
  int factor_alt = 0;
  bool wholesale = false;  // sold by quantity at the wholesale price
};

std::vector<DemoArticleKind> hardware_catalog(DemoRandom& random, int count);
std::vector<DemoArticleKind> pharmacy_catalog(DemoRandom& random, int count);

}  // namespace demo_erp
