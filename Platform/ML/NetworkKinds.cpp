#include "Platform/ML/NetworkKinds.h"

#include "Platform/ML/Kinds/FastConformerEncoder.h"
#include "Platform/ML/Kinds/LstmPrediction.h"
#include "Platform/ML/Kinds/MelPreprocessor.h"
#include "Platform/ML/Kinds/TdtJoint.h"
#include "Platform/ML/Network.h"

namespace mlrt {

// Maps four manifest kind strings to their kinds' create functions; calling it again registers the
// same factories over the earlier entries.
void registerBuiltinNetworkKinds() {
  registerNetworkKind("mel_preprocessor", &MelPreprocessor::create);
  registerNetworkKind("fastconformer_encoder", &FastConformerEncoder::create);
  registerNetworkKind("lstm_prediction", &LstmPrediction::create);
  registerNetworkKind("tdt_joint", &TdtJoint::create);
}

}  // namespace mlrt
