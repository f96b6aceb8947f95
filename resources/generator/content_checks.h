#pragma once

#include "factory_catalogue.h"

#include <string>
#include <vector>

// Checks the generated content before it is sealed: every capture loads through the model core
// and plays finite, non-silent output, and along every gain sweep the level of a test tone rises
// from each capture to the next. Returns the problems found (empty when all is well).
[[nodiscard]] std::vector<std::string> checkFactoryContent(const std::vector<FactoryResource>& resources);

// The RMS output of a capture for a 48 kHz sine (after the model has settled). Throws what the
// model core throws for a capture that does not load.
[[nodiscard]] double captureSineLevel(const std::string& modelText, double frequency, double amplitude);
