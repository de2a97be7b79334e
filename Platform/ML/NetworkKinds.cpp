#include "Platform/ML/NetworkKinds.h"

#include "Platform/ML/Network.h"

namespace mlrt {

void registerBuiltinNetworkKinds() {
  // The production kinds (mel_preprocessor, fastconformer_encoder, lstm_prediction, tdt_joint)
  // register here with registerNetworkKind.
}

}  // namespace mlrt
