// The small client tree under fixture/, embedded into the test binary.
#pragma once

#include "common/embedded.h"

namespace tidewell::webui::testing {
EmbeddedFiles FixtureFiles();
}  // namespace tidewell::webui::testing
