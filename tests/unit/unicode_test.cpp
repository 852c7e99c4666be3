// Simple upper-casing letter by letter, and code point counting, over text
// that is not always well-formed UTF-8.
#include "pkg/text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace velt::text {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string upper;
  size_t code_points;
};

class Unicode : public ::testing::TestWithParam<Case> {};

TEST_P(Unicode, UpperCasesAndCounts) {
  const Case& c = GetParam();
  EXPECT_EQ(upper_simple(c.in), c.upper);
  EXPECT_EQ(code_points(c.in), c.code_points);
}

INSTANTIATE_TEST_SUITE_P(
    table, Unicode,
    ::testing::Values(
        Case{"empty", "", "", 0}, Case{"ascii", "tuerca 3/8 mm-x_Z{}~", "TUERCA 3/8 MM-X_Z{}~", 20},
        Case{"latin1_letters", "camión ñandú ü", "CAMIÓN ÑANDÚ Ü", 14},
        Case{"y_diaeresis_leaves_latin1", "ÿ", "Ÿ", 1},
        // Only one-to-one mappings: the full mapping would give "SS" and "FI".
        Case{"sharp_s_stays", "straße", "STRAßE", 6},
        Case{"ligature_stays", "\uFB01n", "\uFB01N", 2},
        Case{"digraph_to_upper_not_title", "ǆ ǅ", "Ǆ Ǆ", 3},
        Case{"greek_final_sigma", "\u1F40\u03B4\u03C5\u03C3\u03C3\u03B5\u03CD\u03C2",
             "\u1F48\u0394\u03A5\u03A3\u03A3\u0395\u038E\u03A3", 8},
        Case{"cyrillic", "\u0449\u0451\u0442\u043A\u0430", "\u0429\u0401\u0422\u041A\u0410", 5},
        // Byte length changes: two bytes to one, and two bytes to three.
        Case{"dotless_i_and_long_s", "ıſ", "IS", 2}, Case{"grows_to_three_bytes", "ɐ", "\u2C6F", 1},
        Case{"shrinks_to_two_bytes", "\u2C65", "\u023A", 1},
        Case{"outside_the_bmp", "\U00010428", "\U00010400", 1},
        Case{"no_case", "日本 ١٢ €", "日本 ١٢ €", 7},
        Case{"nul_kept", std::string("a\0b", 3), std::string("A\0B", 3), 3},
        // Bytes that do not form UTF-8 come back as they are, one by one.
        Case{"latin1_byte", "caf\xE9 x", "CAF\xE9 X", 6},
        Case{"lone_continuation",
             "\x80"
             "a",
             "\x80"
             "A",
             2},
        Case{"truncated_sequence_then_ascii",
             "\xE2\x82"
             "a",
             "\xE2\x82"
             "A",
             3},
        Case{"truncated_at_end", "é\xC3", "É\xC3", 2},
        Case{"overlong_slash",
             "\xC0\xAF"
             "é",
             "\xC0\xAF"
             "É",
             3},
        Case{"encoded_surrogate",
             "\xED\xA0\x80"
             "ä",
             "\xED\xA0\x80"
             "Ä",
             4},
        Case{"past_u10ffff", "\xF4\x90\x80\x80", "\xF4\x90\x80\x80", 4},
        Case{"invalid_lead_bytes",
             "\xF5\xFF"
             "ñ",
             "\xF5\xFF"
             "Ñ",
             3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velt::text
