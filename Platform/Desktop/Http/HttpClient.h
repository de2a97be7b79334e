#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <optional>

#include "Platform/MainLoop/Task.h"

namespace platform {

// How much one request may take.
struct HttpLimits {
  // A longer body ends the request with an error.
  qint64 maxBodyBytes = 64 * 1024;
  // Seconds from the request to the end of its body.
  double timeout = 30;
};

// What came back for one GET: an error (no answer, the limits were passed), or the answer.
struct HttpResult {
  // A readable sentence; set when there is no usable answer.
  std::optional<QString> error;
  int status = 0;
  QByteArray body;
};

// Plain GET requests, answered on the main thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual Task<HttpResult> get(QUrl url, HttpLimits limits) = 0;
};

}  // namespace platform
