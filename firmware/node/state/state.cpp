#include "node/state/state.h"

namespace node::state {
State state;
}  // namespace node::state
