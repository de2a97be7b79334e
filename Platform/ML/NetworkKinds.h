#pragma once

namespace mlrt {

// Registers the network kinds built into the runtime. Registration is explicit because the
// static initialisers of a static library's unused objects are dropped by the linker.
// MLModel::load calls it once before it looks a kind up.
void registerBuiltinNetworkKinds();

}  // namespace mlrt
