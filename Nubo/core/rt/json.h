#pragma once
// The JSON layer: reading by key path, unescaping, rewriting, the compact writer with its builder
// expressions, and the pretty-printer.
#include "Nubo/core/rt/json_beautify.h"
#include "Nubo/core/rt/json_builder.h"
#include "Nubo/core/rt/json_reader.h"
#include "Nubo/core/rt/json_unescape.h"
#include "Nubo/core/rt/json_writer.h"
#include "Nubo/core/rt/tos_on_stack.h"
