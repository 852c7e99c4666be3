/*
 * Builds the lists of article kinds for a demo hardware store and a demo pharmacy. Each catalog
 * names families, each with a unit and an optional alternate unit, plus a list of sizes and a list
 * of variants. combine crosses them all into descriptions, shuffles them with the numbers the
 * given DemoRandom yields, and takes the first `count`. Past the number of combinations the kinds
 * repeat with a model number appended, so any count can be met.
 */
#include "demo_catalog.h"

#include <utility>

namespace demo_erp {

namespace {

// A factor_alt above zero marks that the family has an alternate unit; the kind's last field is
// set from that test.
struct Family {
  const char* name;
  const char* unidad;
  const char* unidad_alt;
  int factor_alt;
};

// Every combination of family, size and variant, shuffled with the seed and
// cut to `count`; beyond the combinations, models are numbered.
std::vector<DemoArticleKind> combine(DemoRandom& random, int count,
                                     const std::vector<Family>& families,
                                     const std::vector<const char*>& sizes,
                                     const std::vector<const char*>& variants) {
  std::vector<DemoArticleKind> all;
  for (const Family& family : families) {
    for (const char* size : sizes) {
      for (const char* variant : variants) {
        all.push_back(DemoArticleKind{std::string(family.name) + " " + size + " " + variant,
                                      family.unidad, family.unidad_alt, family.factor_alt,
                                      family.factor_alt > 0});
      }
    }
  }
  // Shuffles from the back: each position i - 1 swaps with one of the first i positions.
  for (size_t i = all.size(); i > 1; --i) {
    std::swap(all[i - 1], all[random.next() % i]);
  }
  std::vector<DemoArticleKind> chosen;
  for (int i = 0; i < count; ++i) {
    // Families, sizes and variants must not be empty when count is above zero, since i %
    // all.size() divides by their product. With 864 combinations, i = 864 takes index 0 as " MOD
    // 1" and i = 1999 takes index 271 as " MOD 2".
    DemoArticleKind kind = all[static_cast<size_t>(i) % all.size()];
    int model = i / static_cast<int>(all.size());
    if (model > 0) kind.descrip += " MOD " + std::to_string(model);
    chosen.push_back(std::move(kind));
  }
  return chosen;
}

}  // namespace

// 24 families, 9 sizes and 4 variants give 864 combinations, so 50,000 articles reach " MOD 57".
std::vector<DemoArticleKind> hardware_catalog(DemoRandom& random, int count) {
  const std::vector<Family> families = {
      {"TUERCA HEXAGONAL", "PZA", "CAJA", 100},
      {"TUERCA MARIPOSA", "PZA", "CAJA", 100},
      {"TUERCA DE SEGURIDAD", "PZA", "CAJA", 100},
      {"TORNILLO HEXAGONAL", "PZA", "CAJA", 100},
      {"TORNILLO DE MAQUINA", "PZA", "CAJA", 100},
      {"PIJA PARA MADERA", "PZA", "CAJA", 100},
      {"ARANDELA PLANA", "PZA", "CAJA", 100},
      {"ARANDELA DE PRESION", "PZA", "CAJA", 100},
      {"TAQUETE PLASTICO", "PZA", "BOLSA", 50},
      {"CLAVO CON CABEZA", "KG", "", 0},
      {"BROCA PARA CONCRETO", "PZA", "", 0},
      {"BROCA PARA METAL", "PZA", "", 0},
      {"LLAVE ESPAÑOLA", "PZA", "", 0},
      {"LLAVE ALLEN", "PZA", "JUEGO", 9},
      {"DESARMADOR PLANO", "PZA", "", 0},
      {"DESARMADOR DE CRUZ", "PZA", "", 0},
      {"BISAGRA", "PZA", "PAR", 2},
      {"CANDADO", "PZA", "", 0},
      {"ABRAZADERA", "PZA", "CAJA", 10},
      {"CABLE THW", "MTS", "ROLLO", 100},
      {"TUBO PVC", "PZA", "", 0},
      {"CODO PVC", "PZA", "BOLSA", 10},
      {"COPLE GALVANIZADO", "PZA", "", 0},
      {"VALVULA DE ESFERA", "PZA", "", 0},
  };
  const std::vector<const char*> sizes = {"1/8", "3/16", "1/4", "5/16", "3/8",
                                          "1/2", "5/8",  "3/4", "1"};
  const std::vector<const char*> variants = {"ACERO", "GALVANIZADO", "INOXIDABLE", "LATON"};
  return combine(random, count, families, sizes, variants);
}

// 14 families, 4 strengths and 5 forms give 280 combinations, none with an alternate unit.
std::vector<DemoArticleKind> pharmacy_catalog(DemoRandom& random, int count) {
  const std::vector<Family> families = {
      {"PARACETAMOL", "CAJA", "", 0},   {"IBUPROFENO", "CAJA", "", 0},
      {"NAPROXENO", "CAJA", "", 0},     {"AMOXICILINA", "CAJA", "", 0},
      {"LORATADINA", "CAJA", "", 0},    {"OMEPRAZOL", "CAJA", "", 0},
      {"METFORMINA", "CAJA", "", 0},    {"LOSARTAN", "CAJA", "", 0},
      {"ATORVASTATINA", "CAJA", "", 0}, {"DICLOFENACO", "CAJA", "", 0},
      {"AMBROXOL", "FCO", "", 0},       {"CETIRIZINA", "CAJA", "", 0},
      {"KETOROLACO", "CAJA", "", 0},    {"ACIDO FOLICO", "CAJA", "", 0},
  };
  // Strengths and forms take the place of sizes and variants, as in "PARACETAMOL 500MG TABLETAS
  // C/10".
  const std::vector<const char*> strengths = {"10MG", "100MG", "250MG", "500MG"};
  const std::vector<const char*> forms = {"TABLETAS C/10", "TABLETAS C/20", "CAPSULAS C/14",
                                          "SUSPENSION 120ML", "GOTAS 15ML"};
  return combine(random, count, families, strengths, forms);
}

}  // namespace demo_erp
