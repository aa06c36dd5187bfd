#include "driver/Pipeline.h"

int runPipeline(Settings&) { return 0; }
