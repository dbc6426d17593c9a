#pragma once

// The nlohmann::json code every test uses, compiled once in the test support library
// (json_instantiations.cc) instead of in each test: unoptimised and instrumented, that code is most of
// a test object. Tests see these declarations through the precompiled header.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#define ORVO_JSON_INSTANTIATIONS(how)                                                                        \
  how class nlohmann::basic_json<>;                                                                          \
  how class nlohmann::detail::json_ref<nlohmann::json>;                                                      \
  how class nlohmann::detail::iter_impl<const nlohmann::json>;                                               \
  how class nlohmann::detail::serializer<nlohmann::json>;                                                    \
  how class nlohmann::detail::json_sax_dom_parser<nlohmann::json>;                                           \
  how class nlohmann::detail::json_sax_dom_callback_parser<nlohmann::json>;                                  \
  how class nlohmann::detail::lexer<nlohmann::json,                                                          \
                                    nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>;  \
  how class nlohmann::detail::parser<nlohmann::json,                                                         \
                                     nlohmann::detail::iterator_input_adapter<std::string::const_iterator>>; \
  how class nlohmann::detail::lexer<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>;  \
  how class nlohmann::detail::parser<nlohmann::json, nlohmann::detail::iterator_input_adapter<const char*>>; \
  how class std::vector<nlohmann::json>;                                                                     \
  how class std::map<std::string, nlohmann::json, std::less<>>;

ORVO_JSON_INSTANTIATIONS(extern template)
