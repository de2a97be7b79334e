#pragma once

// The feature names of the four networks of a token-and-duration transducer: what a bundle of
// each kind declares and what the engine feeds in and reads out. They are part of the model
// format, so they are spelled here once.
namespace mlrt::features {

// The mel preprocessor: samples in, log-mel features out.
namespace preprocessor {
inline constexpr const char* audioSignal = "audio_signal";  // [1, N] float32
inline constexpr const char* audioLength = "audio_length";  // [1] int32
inline constexpr const char* mel = "mel";                   // output, float32
inline constexpr const char* melLength = "mel_length";      // output, int32
}  // namespace preprocessor

// The encoder: the preprocessor's outputs in, encoder frames out.
namespace encoder {
inline constexpr const char* mel = preprocessor::mel;
inline constexpr const char* melLength = preprocessor::melLength;
inline constexpr const char* encoder = "encoder";               // output, float32
inline constexpr const char* encoderLength = "encoder_length";  // output, int32
}  // namespace encoder

// The prediction network: a token and the recurrent memory in, its output and the new memory out.
namespace decoder {
inline constexpr const char* targets = "targets";             // [1, 1] int32
inline constexpr const char* targetLength = "target_length";  // [1] int32
inline constexpr const char* hIn = "h_in";                    // float32
inline constexpr const char* cIn = "c_in";                    // float32
inline constexpr const char* decoder = "decoder";             // output, float32
inline constexpr const char* hOut = "h_out";                  // output, float32
inline constexpr const char* cOut = "c_out";                  // output, float32
}  // namespace decoder

// The joint network: one encoder frame and one decoder output in, a decision out.
namespace joint {
inline constexpr const char* encoderStep = "encoder_step";  // float32
inline constexpr const char* decoderStep = "decoder_step";  // float32
inline constexpr const char* tokenId = "token_id";          // output, int32
inline constexpr const char* tokenProb = "token_prob";      // output, float32
inline constexpr const char* duration = "duration";         // output, int32
}  // namespace joint

}  // namespace mlrt::features
