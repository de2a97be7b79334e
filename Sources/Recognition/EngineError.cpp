/*
 * Turns whatever an engine call threw into an EngineError. from rethrows the captured exception
 * and lets the first matching catch clause pick a translator. Each velnor error type has its own
 * helper, which maps its case to an application Code, keeps what() as the sentence the user sees,
 * and builds a fuller case-with-details text for the log. Anything not of an engine type takes the
 * caller's fallback code.
 */
#include "Sources/Recognition/EngineError.h"

#include <cctype>

#include "Platform/Foundation/PlatformError.h"
#include "Velnor/ASR/ASRError.h"
#include "Velnor/ASR/Streaming/StreamingAsrError.h"
#include "Velnor/ModelStore/AsrModelsError.h"
#include "Velnor/ModelStore/DownloadUtils.h"
#include "Velnor/ModelStore/NemoImportError.h"
#include "Velnor/Shared/CancellationError.h"
#include "Velnor/Shared/ErrorDescription.h"

namespace murmel {

namespace {

using Code = EngineError::Code;

// Wraps a detail in double quotes for the log text, so an empty detail still shows up as "".
std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Both loadingFailed and modelCompilationFailed become loadFailed; only the full description keeps
// which one it was.
EngineError fromModels(const velnor::AsrModelsError& error) {
  switch (error.code()) {
    case velnor::AsrModelsError::Code::modelNotFound:
      return {
          Code::modelNotFound, error.what(),
          "modelNotFound(" + quoted(error.detail()) + ", " + quoted(error.path().string()) + ")"};
    case velnor::AsrModelsError::Code::downloadFailed:
      return {Code::downloadFailed, error.what(), "downloadFailed(" + quoted(error.detail()) + ")"};
    case velnor::AsrModelsError::Code::loadingFailed:
      return {Code::loadFailed, error.what(), "loadingFailed(" + quoted(error.detail()) + ")"};
    case velnor::AsrModelsError::Code::modelCompilationFailed:
      return {Code::loadFailed, error.what(),
              "modelCompilationFailed(" + quoted(error.detail()) + ")"};
  }
  // Reached only when the code matches none of the cases above.
  return {Code::unknown, error.what(), error.what()};
}

// Every hub failure except modelNotFound counts as downloadFailed; a rate limit with status 429
// logs as rateLimited(statusCode: 429, message: "...").
EngineError fromHub(const velnor::DownloadUtils::HuggingFaceDownloadError& error) {
  using HubCode = velnor::DownloadUtils::HuggingFaceDownloadError::Code;
  switch (error.code()) {
    case HubCode::rateLimited:
      return {Code::downloadFailed, error.what(),
              "rateLimited(statusCode: " + std::to_string(error.statusCode()) +
                  ", message: " + quoted(error.message()) + ")"};
    case HubCode::downloadFailed:
      return {Code::downloadFailed, error.what(),
              "downloadFailed(path: " + quoted(error.path()) + ", underlying: " +
                  quoted(velnor::ErrorDescription::full(error.underlying())) + ")"};
    case HubCode::modelNotFound:
      return {Code::modelNotFound, error.what(), "modelNotFound(" + quoted(error.path()) + ")"};
    case HubCode::invalidResponse:
      return {Code::downloadFailed, error.what(), "invalidResponse"};
  }
  return {Code::unknown, error.what(), error.what()};
}

// A model that arrived but cannot be imported; the checkpoint is fine when only the disk was full,
// and the download keeps it for the next attempt.
EngineError fromImport(const velnor::NemoImportError& error) {
  if (error.code() == velnor::NemoImportError::Code::noSpace) {
    std::string sentence = error.what();
    // Only the first byte is raised to upper case, so "no space left" becomes "No space left. The
    // downloaded model is kept for the next attempt."
    if (!sentence.empty()) sentence.front() = static_cast<char>(std::toupper(sentence.front()));
    return {Code::diskFull, sentence + ". The downloaded model is kept for the next attempt.",
            "noSpace(" + quoted(error.what()) + ")"};
  }
  return {Code::modelUnusable, std::string("The downloaded model cannot be used: ") + error.what(),
          "modelUnusable(" + quoted(error.what()) + ")"};
}

EngineError fromRecognition(const velnor::ASRError& error) {
  switch (error.code()) {
    case velnor::ASRError::Code::notInitialized:
      return {Code::notInitialized, error.what(), "notInitialized"};
    case velnor::ASRError::Code::invalidAudioData:
      return {Code::invalidAudio, error.what(), "invalidAudioData"};
    case velnor::ASRError::Code::processingFailed:
      return {Code::recognitionFailed, error.what(),
              "processingFailed(" + quoted(error.message()) + ")"};
  }
  return {Code::unknown, error.what(), error.what()};
}

// Only modelsNotLoaded maps to notInitialized; every other streaming case is recognitionFailed,
// with the error's own debugDescription as the log text.
EngineError fromLive(const velnor::StreamingAsrError& error) {
  using LiveCode = velnor::StreamingAsrError::Code;
  Code code =
      error.code() == LiveCode::modelsNotLoaded ? Code::notInitialized : Code::recognitionFailed;
  return {code, error.what(), error.debugDescription()};
}

}  // namespace

EngineError::EngineError(Code code, std::string description, std::string fullDescription)
    : std::runtime_error(std::move(description)),
      code_(code),
      fullDescription_(std::move(fullDescription)) {}

EngineError::EngineError(std::string description, std::string fullDescription)
    : EngineError(Code::unknown, std::move(description), std::move(fullDescription)) {}

EngineError EngineError::from(const std::exception_ptr& error, Code otherwise) {
  // Catch order matters because the first matching clause wins: an EngineError passes through
  // unchanged, and std::exception comes after the specific types that may derive from it.
  try {
    std::rethrow_exception(error);
  } catch (const EngineError& engine) {
    return engine;
  } catch (const velnor::AsrModelsError& models) {
    return fromModels(models);
  } catch (const velnor::DownloadUtils::HuggingFaceDownloadError& hub) {
    return fromHub(hub);
  } catch (const velnor::NemoImportError& import) {
    return fromImport(import);
  } catch (const velnor::ASRError& recognition) {
    return fromRecognition(recognition);
  } catch (const velnor::StreamingAsrError& live) {
    return fromLive(live);
  } catch (const velnor::CancellationError& cancelled) {
    // Cancellation ignores otherwise and is always reported as cancelled.
    return {Code::cancelled, cancelled.what(), "cancelled"};
  } catch (const platform::PlatformError& platformError) {
    // A platform failure logs its domain and numeric code; for example, domain "io", code 5 and
    // what() "x" give "io error 5: x".
    return {otherwise, platformError.what(),
            platformError.domain() + " error " + std::to_string(platformError.code()) + ": " +
                platformError.what()};
  } catch (const std::exception& other) {
    return {otherwise, other.what(), other.what()};
  } catch (...) {
    // A thrown value of no exception type still yields an EngineError with a fixed sentence.
    return {otherwise, "Unknown error", "Unknown error"};
  }
}

}  // namespace murmel
