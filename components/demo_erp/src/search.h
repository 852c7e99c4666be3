// The Search record of list methods and the word filter built from its Q.
#pragma once

#include <string>
#include <vector>

#include "component_support/sqlite.h"
#include "values.h"
#include "xml_param.h"

namespace demo_erp {

struct SearchRequest {
  std::vector<std::string> words;  // every word must match
  Paging paging;
};

SearchRequest parse_search(const std::string& param, int64_t default_limit);

// A WHERE condition requiring each word to appear in one of `columns`, with
// one placeholder per word and column; bind with bind_words from `first_index`.
std::string words_condition(size_t word_count, const std::vector<std::string>& columns);
int bind_words(component_support::Statement& query, int first_index,
               const std::vector<std::string>& words, size_t column_count);

// A full-text query for a trigram index that requires every word of three
// characters or more as a substring of one column (a trigram index cannot
// answer shorter ones); empty when no word is that long. What it finds is a
// superset of what words_condition accepts.
std::string trigram_match_query(const std::vector<std::string>& words);

}  // namespace demo_erp
