/*
 * Defines, once, the nlohmann::json instantiations that every test declares extern.
 */
#include "tests/support/json_instantiations.h"

ORVO_JSON_INSTANTIATIONS(template)
