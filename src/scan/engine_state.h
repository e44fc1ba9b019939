// Back to the state the program starts in: no drives, no results, no open
// device, nothing remembered from an earlier scan or recovery. Every test
// fixture starts from here, so no test sees what another one left.
#pragma once

namespace rtv {

void resetEngineState();

} // namespace rtv
