#pragma once

#include <QNetworkAccessManager>

#include "Platform/Desktop/Http/HttpClient.h"
#include "Platform/MainLoop/MainLoop.h"

namespace platform {

// GET requests through Qt's network access. The body is read as it arrives, so that a request is
// ended as soon as it passes the size limit; the time-out runs on the main loop's clock.
class QtHttpClient final : public HttpClient {
 public:
  explicit QtHttpClient(MainLoop& loop) : loop_(loop) {}
  QtHttpClient(const QtHttpClient&) = delete;
  QtHttpClient& operator=(const QtHttpClient&) = delete;

  Task<HttpResult> get(QUrl url, HttpLimits limits) override;

 private:
  struct ReplyAwaiter;

  MainLoop& loop_;
  QNetworkAccessManager manager_;
};

}  // namespace platform
